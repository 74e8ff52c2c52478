/*
 * Tests the stream that joins data blocks and the one that reports reads made through another
 * stream. The first group reads, seeks and sends events over small blocks. The second wraps a
 * scripted stream to check which results are reported and on which thread, then wraps a joined
 * stream to check that calls reach it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/RunLoop.h"
#include "testing/HangLimit.h"
#include "toolbox/TBXGatherInputStream.h"
#include "toolbox/TBXReadMonitorInputStream.h"

namespace {

using platform::Data;
using platform::net::StreamStatus;

std::shared_ptr<TBXGatherInputStream> gather(std::initializer_list<const char*> blocks) {
  std::vector<Data> data;
  for (const char* block : blocks) data.push_back(Data::fromString(block));
  auto stream = TBXGatherInputStream::streamWithArray(std::move(data));
  stream->open();
  return stream;
}

// A failed read and a read at the end both come back as an empty string, so callers check the
// status where the difference matters.
std::string readUpTo(platform::net::InputStream& stream, std::size_t size) {
  std::string buffer(size, '\0');
  long n = stream.read(reinterpret_cast<std::uint8_t*>(buffer.data()), size);
  buffer.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return buffer;
}

TEST(TBXGatherInputStreamTest, ReadsAcrossBlocksPassingEmptyOnesAndEnds) {
  auto stream = gather({"abc", "", "defg"});
  EXPECT_EQ(stream->status(), StreamStatus::Open);
  // Takes 3 bytes from the first block, passes the empty one and takes 2 of the third, leaving
  // "fg".
  EXPECT_EQ(readUpTo(*stream, 5), "abcde");
  EXPECT_EQ(stream->status(), StreamStatus::Open);
  EXPECT_EQ(stream->absoluteOffset(), 5);
  EXPECT_EQ(readUpTo(*stream, 5), "fg");
  // The short read has already reached the end; the next read only confirms that nothing follows.
  EXPECT_EQ(stream->status(), StreamStatus::AtEnd);
  EXPECT_EQ(readUpTo(*stream, 5), "");
  EXPECT_EQ(stream->length(), 7u);
  stream->close();
  EXPECT_EQ(stream->status(), StreamStatus::Closed);
}

TEST(TBXGatherInputStreamTest, CurrentOffsetPropertySeeks) {
  struct Case {
    std::int64_t offset;
    std::int64_t absolute;
    const char* rest;
  };
  // The cases are a block boundary, an offset past the end held at the length 7, a negative one
  // taken as 0, and one inside the second block (5 - 3 = 2).
  for (const Case& c :
       {Case{3, 3, "defg"}, Case{100, 7, ""}, Case{-5, 0, "abcdefg"}, Case{5, 5, "fg"}}) {
    SCOPED_TRACE(c.offset);
    auto stream = gather({"abc", "defg"});
    EXPECT_TRUE(
        stream->setProperty(platform::Value(c.offset), platform::net::kStreamFileCurrentOffsetKey));
    EXPECT_EQ(stream->absoluteOffset(), c.absolute);
    EXPECT_EQ(stream->propertyForKey(platform::net::kStreamFileCurrentOffsetKey)->intOr(-1),
              c.absolute);
    EXPECT_EQ(readUpTo(*stream, 10), c.rest);
  }
  auto stream = gather({"abc"});
  EXPECT_FALSE(stream->propertyForKey("NSStreamDataWrittenToMemoryStreamKey"));
  EXPECT_FALSE(stream->setProperty(platform::Value(1), "NSStreamDataWrittenToMemoryStreamKey"));
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  EXPECT_FALSE(stream->getBuffer(&bytes, &size));
}

TEST(TBXGatherInputStreamTest, PassesEventsToItsDelegateAsTheirSource) {
  struct Recorder : platform::net::StreamDelegate {
    std::vector<std::pair<platform::net::InputStream*, platform::net::StreamEvent>> events;
    void handleEvent(platform::net::InputStream& stream,
                     platform::net::StreamEvent event) override {
      events.emplace_back(&stream, event);
    }
  };
  auto stream = gather({"abc"});
  // Passed in as the sender below, so that the recorder can show the source is replaced by the
  // forwarding stream.
  auto other = gather({"x"});
  // Its own delegate, at first, when set so, and again once the delegate is cleared: the events
  // go nowhere.
  EXPECT_EQ(stream->delegate(), stream);
  // Returning at all is part of the check, since forwarding to itself would recurse without end.
  stream->handleEvent(*other, platform::net::StreamEvent::OpenCompleted);
  stream->setDelegate(stream);
  stream->handleEvent(*other, platform::net::StreamEvent::HasBytesAvailable);
  auto recorder = std::make_shared<Recorder>();
  stream->setDelegate(recorder);
  stream->handleEvent(*other, platform::net::StreamEvent::EndEncountered);
  stream->setDelegate({});
  EXPECT_EQ(stream->delegate(), stream);
  stream->handleEvent(*other, platform::net::StreamEvent::ErrorOccurred);
  // Four events were sent, and only the one sent while the recorder was set may arrive.
  ASSERT_EQ(recorder->events.size(), 1u);
  EXPECT_EQ(recorder->events[0].first, stream.get());
  EXPECT_EQ(recorder->events[0].second, platform::net::StreamEvent::EndEncountered);
}

// A stream answering a fixed series of read results.
class ScriptedStream : public platform::net::InputStream {
 public:
  explicit ScriptedStream(std::vector<long> results) : results_(std::move(results)) {}
  // The size is ignored, so a scripted count must fit the caller's buffer. A result of 3 writes
  // "abc", while 0 and -1 write nothing. at() throws if there are more reads than results.
  long read(std::uint8_t* buffer, std::size_t size) override {
    long n = results_.at(next_++);
    for (long i = 0; i < n; ++i) buffer[i] = static_cast<std::uint8_t>('a' + i);
    return n;
  }

 private:
  std::vector<long> results_;
  std::size_t next_ = 0;
};

// Holds its own copy of the bytes and the thread the delegate ran on, so both can be checked after
// the callback has returned.
struct Report {
  std::string bytes;
  std::thread::id thread;
};

TEST(TBXReadMonitorInputStreamTest, ReportsReadsOnTheCreatingThreadAndNothingForEmptyOrFailed) {
  // The four results are used in turn: a good read, an empty one, a failure, and the read made
  // from the second thread.
  auto monitor = TBXReadMonitorInputStream::inputStreamWithStream(
      std::make_shared<ScriptedStream>(std::vector<long>{3, 0, -1, 2}));
  std::vector<Report> reports;
  monitor->setReadDelegate(
      [&](TBXReadMonitorInputStream& stream, const std::uint8_t* bytes, std::int64_t count) {
        EXPECT_EQ(&stream, monitor.get());
        reports.push_back(
            {std::string(reinterpret_cast<const char*>(bytes), count), std::this_thread::get_id()});
      });
  std::uint8_t buffer[8];
  EXPECT_EQ(monitor->read(buffer, sizeof buffer), 3);
  ASSERT_EQ(reports.size(), 1u);  // at once on the creating thread
  EXPECT_EQ(reports[0].bytes, "abc");
  // Neither the empty nor the failed read may add a report, which the count of 1 after the join
  // confirms.
  EXPECT_EQ(monitor->read(buffer, sizeof buffer), 0);
  EXPECT_EQ(monitor->read(buffer, sizeof buffer), -1);
  std::thread reader([&] {
    EXPECT_EQ(monitor->read(buffer, sizeof buffer), 2);
    std::fill(std::begin(buffer), std::end(buffer), 'z');  // the report has its own copy
  });
  reader.join();
  // The second read is over, but its report waits for this thread's run loop. The reports list is
  // thus touched by this thread alone and needs no lock.
  EXPECT_EQ(reports.size(), 1u);
  // Runs the loop until the report arrives or the time limit passes; the assertion after it tells
  // which.
  platform::RunLoop::current().runUntil([&] { return reports.size() == 2; }, zvtest::kHangSeconds);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].bytes, "ab");
  EXPECT_EQ(reports[1].thread, std::this_thread::get_id());
}

TEST(TBXReadMonitorInputStreamTest, ForwardsTheStreamInterface) {
  auto inner = gather({"abc", "de"});
  auto monitor = TBXReadMonitorInputStream::inputStreamWithStream(inner);
  // Position 4 in "abc" and "de" is the second byte of the second block, so the read below asks
  // for 4 bytes and gets only "e".
  EXPECT_TRUE(monitor->setProperty(platform::Value(4), platform::net::kStreamFileCurrentOffsetKey));
  EXPECT_EQ(inner->absoluteOffset(), 4);
  EXPECT_EQ(monitor->length(), 5u);
  EXPECT_EQ(readUpTo(*monitor, 4), "e");
  EXPECT_EQ(monitor->status(), StreamStatus::AtEnd);
  monitor->close();
  EXPECT_EQ(inner->status(), StreamStatus::Closed);
}

}  // namespace
