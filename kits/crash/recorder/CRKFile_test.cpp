/*
 * Checks the crash recorder's record files from both ends: the exact text the writer calls put
 * out, and what CRKFileReadSections makes of good, damaged and misplaced files. The fixture sets
 * up a recorder before each test, and most tests write through a CRKFile, close it and compare the
 * whole file. Two kinds of global state support this: a counting operator new, armed by one test,
 * and a replaceable write function, through which RecordedWrites notes how many bytes each write
 * asks for. Both must be switched on after the set-up whose effects should not count. The SDK log
 * is tested the same way, since it goes through the same write function.
 */
#include "kits/crash/recorder/CRKFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "kits/crash/recorder/CRKTestSupport.h"
#include "testing/Fixtures.h"

namespace {

// Counts heap allocations made on the arming thread.
thread_local bool tAllocationGuardArmed = false;
// Goes up only while the guard is armed, so allocations by the test framework do not show. A test
// sets it to 0 before arming.
thread_local int tAllocations = 0;

}  // namespace

// g++ judges free() of what this operator new gave as a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Replaces the global operator new for the whole test program, so allocations inside the recorder
// pass through it too. A size of 0 asks for one byte, because malloc(0) may return null and that
// would be taken for running out of memory.
void* operator new(std::size_t size) {
  if (tAllocationGuardArmed) ++tAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so it has to go back through free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A new fixture is built for each test, so each body starts with an initialized recorder and the
// SDK log in place.
class CRKFileTest : public ::testing::Test {
 protected:
  CRKFileTest() { recorder_.initialize(); }

  // What one writer produces in a fresh unbuffered file.
  std::string written(const std::function<void(CRKFile*)>& write, bool buffered = false) {
    // Each call uses this same name, and the result is compared whole, so an open with false as
    // the third argument has to drop what the call before left. CRKFileInitWithPath keeps it and
    // appends.
    std::string path = recorder_.path("out.crkrecord");
    CRKFile file;
    EXPECT_TRUE(CRKFileInitWithPathMode(&file, path.c_str(), false, buffered));
    write(&file);
    // The close comes before the read because a buffered file may still hold its last bytes in
    // memory until then.
    EXPECT_TRUE(CRKFileClose(&file));
    return zvtest::readFile(path);
  }

  crktest::RecorderScope recorder_;
};

TEST_F(CRKFileTest, WritesSectionsInTheLineGrammar) {
  struct Case {
    const char* name;
    std::function<void(CRKFile*)> write;
    const char* expected;
  };
  const Case cases[] = {
      {"empty array",
       [](CRKFile* f) {
         CRKFileWriteSectionStart(f, "threads");
         CRKFileWriteArrayStart(f);
         CRKFileWriteArrayEnd(f);
         CRKFileWriteSectionEnd(f);
       },
       "{\"threads\":[]}\n"},
      {"commas only between siblings",
       [](CRKFile* f) {
         // The writer has to work out the commas itself. "r0" opens a hash and gets none, "r1"
         // follows a sibling and gets one, and "stacktrace" gets one because the hash closed
         // before it counts as a sibling.
         CRKFileWriteSectionStart(f, "thread");
         CRKFileWriteHashStart(f);
         CRKFileWriteHashKey(f, "registers");
         CRKFileWriteHashStart(f);
         CRKFileWriteHashEntryUint64(f, "r0", 1);
         CRKFileWriteHashEntryUint64(f, "r1", 2);
         CRKFileWriteHashEnd(f);
         CRKFileWriteHashKey(f, "stacktrace");
         CRKFileWriteArrayStart(f);
         CRKFileWriteArrayEntryUint64(f, 1);
         CRKFileWriteArrayEntryUint64(f, 2);
         CRKFileWriteArrayEnd(f);
         CRKFileWriteHashEntryBoolean(f, "crashed", true);
         CRKFileWriteHashEnd(f);
         CRKFileWriteSectionEnd(f);
       },
       "{\"thread\":{\"registers\":{\"r0\":1,\"r1\":2},\"stacktrace\":[1,2],\"crashed\":true}}\n"},
      {"null, raw and hex strings, empty text left out",
       [](CRKFile* f) {
         CRKFileWriteSectionStart(f, "signal");
         CRKFileWriteHashStart(f);
         // Three kinds of nothing give three results: a null string is written as null, an empty
         // one through the NSString call drops its key as well, and an empty one in hex stays as
         // "".
         CRKFileWriteHashEntryString(f, "code_name", nullptr);
         CRKFileWriteHashEntryString(f, "name", "SIGSEGV");
         CRKFileWriteHashEntryNSString(f, "skipped", "");
         // The bytes of a"b are 61, 22 and 62, so the hex form is 612262 and holds no quote that
         // could end the JSON string early.
         CRKFileWriteHashEntryHexEncodedString(f, "reason", "a\"b");
         CRKFileWriteHashEntryHexEncodedString(f, "empty", "");
         CRKFileWriteHashEntryBoolean(f, "crashed", false);
         CRKFileWriteHashEnd(f);
         CRKFileWriteSectionEnd(f);
       },
       "{\"signal\":{\"code_name\":null,\"name\":\"SIGSEGV\",\"reason\":\"612262\",\"empty\":\"\","
       "\"crashed\":false}}\n"},
      {"numbers",
       [](CRKFile* f) {
         CRKFileWriteSectionStart(f, "n");
         CRKFileWriteArrayStart(f);
         CRKFileWriteArrayEntryUint64(f, 0);
         // The largest unsigned value needs 20 digits, the longest number the writer can meet.
         CRKFileWriteArrayEntryUint64(f, UINT64_MAX);
         CRKFileWriteArrayEnd(f);
         CRKFileWriteSectionEnd(f);
         CRKFileWriteSectionStart(f, "s");
         CRKFileWriteHashStart(f);
         CRKFileWriteHashEntryInt64(f, "neg", -42);
         // The smallest signed value has no positive counterpart in 64 bits, so a writer that
         // simply negates it before printing would overflow.
         CRKFileWriteHashEntryInt64(f, "min", INT64_MIN);
         CRKFileWriteHashEnd(f);
         CRKFileWriteSectionEnd(f);
       },
       "{\"n\":[0,18446744073709551615]}\n{\"s\":{\"neg\":-42,\"min\":-9223372036854775808}}\n"},
      {"long hex text crosses the 16-byte chunks",
       [](CRKFile* f) {
         CRKFileWriteSectionStart(f, "h");
         CRKFileWriteArrayStart(f);
         // 18 characters: the first 16 fill one chunk and "XY" (58 59) starts the next, giving 36
         // digits with no gap or repeat at the seam.
         CRKFileWriteArrayEntryHexEncodedString(f, "0123456789abcdefXY");
         CRKFileWriteArrayEntryString(f, nullptr);
         CRKFileWriteArrayEnd(f);
         CRKFileWriteSectionEnd(f);
       },
       "{\"h\":[\"303132333435363738396162636465665859\",null]}\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(written(c.write), c.expected) << c.name;
    // Buffering may change when bytes reach the descriptor but not which bytes, so the same
    // expected text serves both modes.
    EXPECT_EQ(written(c.write, true), c.expected) << c.name << " (buffered)";
  }
}

// Five lines go in and two come out. The quotes in "raw", the stray byte in "thread_names" and the
// missing end of "process_stats" each cost their own line only, so "hex" and "storage" become
// sections 0 and 1.
TEST_F(CRKFileTest, ReaderSkipsOnlyTheLinesThatCannotBeRead) {
  std::string path = recorder_.path("signal.crkrecord");
  CRKFile file;
  ASSERT_TRUE(CRKFileInitWithPath(&file, path.c_str(), false));
  CRKFileWriteSectionStart(&file, "raw");
  CRKFileWriteHashStart(&file);
  // The plain string call does not escape, so the line holds "say "hi"" with bare quotes inside
  // and is not valid JSON. The hex call below carries the same text without harm.
  CRKFileWriteHashEntryString(&file, "name", "say \"hi\"");
  CRKFileWriteHashEnd(&file);
  CRKFileWriteSectionEnd(&file);
  CRKFileWriteSectionStart(&file, "hex");
  CRKFileWriteHashStart(&file);
  CRKFileWriteHashEntryHexEncodedString(&file, "name", "say \"hi\"");
  CRKFileWriteHashEnd(&file);
  CRKFileWriteSectionEnd(&file);
  // A thread name that is not UTF-8, written raw.
  CRKFileWriteSectionStart(&file, "thread_names");
  CRKFileWriteArrayStart(&file);
  CRKFileWriteArrayEntryString(&file, "worker\xff");
  CRKFileWriteArrayEnd(&file);
  CRKFileWriteSectionEnd(&file);
  CRKFileWriteSectionStart(&file, "storage");
  CRKFileWriteHashStart(&file);
  CRKFileWriteHashEnd(&file);
  CRKFileWriteSectionEnd(&file);
  // A crash cut the last line short.
  CRKFileWriteSectionStart(&file, "process_stats");
  CRKFileWriteHashStart(&file);
  CRKFileWriteHashEntryUint64(&file, "active", 1);
  // Closing adds neither the missing braces nor the newline, so the file ends in
  // {"process_stats":{"active":1 just as after a crash.
  ASSERT_TRUE(CRKFileClose(&file));

  auto sections = CRKFileReadSections(path, false);
  ASSERT_TRUE(sections);
  ASSERT_EQ(sections->size(), 2u);
  // The reader hands hex text back undecoded; these digits are the bytes of say "hi".
  EXPECT_EQ((*sections)[0]["hex"]["name"].stringOr(""), "7361792022686922");
  EXPECT_TRUE((*sections)[1]["storage"].isMap());

  // The callback sees each section that was read, and returning nullopt drops it. Here "hex" goes
  // and "storage" stays. This second read works because the first one passed false and so left the
  // file in place.
  auto transformed = CRKFileReadSections(
      path, false, [](platform::Value section) -> std::optional<platform::Value> {
        if (section["hex"].isMap()) return std::nullopt;
        return section;
      });
  ASSERT_TRUE(transformed);
  ASSERT_EQ(transformed->size(), 1u);
}

TEST_F(CRKFileTest, OnlyARegularFileOfASaneSizeIsRead) {
  // A record elsewhere that a link in a record's place points to: never read, never removed.
  const std::string line = "{\"kv\":{\"key\":\"6b\",\"value\":\"76\"}}\n";
  const std::string outside = recorder_.path("outside/user_compacted_kv.crkrecord");
  zvtest::writeFile(outside, line);
  // What stands in the record's place, whether it is read, and whether it is gone after a
  // failed read that asked for removal (a link goes, not what it points to; a folder that holds
  // files stays).
  struct Case {
    const char* name;
    // An ASSERT that fails inside one of these lambdas leaves the lambda only; the loop goes on
    // and the later checks run too.
    std::function<void(const std::string& path)> make;
    bool read;
    bool removed;
  };
  const Case cases[] = {
      {"regular", [&](const std::string& path) { zvtest::writeFile(path, line); }, true, false},
      {"missing", [](const std::string&) {}, false, true},
      {"link to a record",
       [&](const std::string& path) { ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0); },
       false, true},
      {"folder", [](const std::string& path) { zvtest::writeFile(path + "/inside", "x"); }, false,
       false},
      {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false,
       true},
      {"larger than 16 MiB",
       [&](const std::string& path) {
         zvtest::writeFile(path, line);
         // Growing the file by truncate leaves its first line valid, so one byte above the limit
         // is the only thing that can get it refused.
         ASSERT_EQ(::truncate(path.c_str(), 16 * 1024 * 1024 + 1), 0);
       },
       false, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    for (bool remove : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (remove ? ", removed on failure" : ""));
      // Each run gets a path of its own, so nothing left by the run without removal can stand in
      // the way of the next one.
      const std::string path = recorder_.path("case-" + std::to_string(index++) + ".crkrecord");
      c.make(path);
      // For the FIFO, coming back at all is part of the test: a plain blocking open for reading
      // would wait for a writer that does not exist.
      auto sections = CRKFileReadSections(path, remove);
      EXPECT_EQ(sections.has_value(), c.read);
      if (c.read) {
        ASSERT_EQ(sections->size(), 1u);
        EXPECT_EQ((*sections)[0]["kv"]["key"].stringOr(""), "6b");
      }
      struct stat st;
      // lstat looks at the entry itself, so a link is judged by its own presence and not by that
      // of its target.
      const bool left = ::lstat(path.c_str(), &st) == 0;
      const bool there = std::string(c.name) != "missing";
      // With removal asked for, a FIFO gives true && !(true && true), so it must be gone; a folder
      // gives true && !(true && false), so it must still be there. Without removal whatever was
      // made stays.
      EXPECT_EQ(left, there && !(remove && c.removed));
    }
  }
  EXPECT_EQ(zvtest::readFile(outside), line);
  EXPECT_NE(recorder_.sdkLog().find("CRKFileReadSections: Unable to read file"), std::string::npos);
  // A file that is not there counts as successfully unlinked, so callers can clear a path without
  // checking it first.
  EXPECT_TRUE(CRKUnlinkIfExists(recorder_.path("never-there").c_str()));
}

// The records and the SDK log are private to the user, and what stands in a record's place (a
// link to a file elsewhere, a FIFO, a folder) is never written through or waited for.
TEST_F(CRKFileTest, RecordsAreWrittenOnlyToPrivateFilesOfTheirOwn) {
  // Logging a line first makes sure that sdk.log has been written to before its mode is checked at
  // the end.
  CRKSDKLog("%s: logged\n", "CRKTest");
  const std::string outside = zvtest::writeFile(recorder_.path("outside/theirs"), "theirs");
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    bool opened;
  };
  const Case cases[] = {
      {"new", [](const std::string&) {}, true},
      {"there with mode 0644",
       [](const std::string& path) {
         zvtest::writeFile(path, "");
         // chmod is not subject to the umask, so the file surely starts at 0644 and the open has
         // to narrow it to 0600.
         ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
       },
       true},
      {"link",
       [&](const std::string& path) { ASSERT_EQ(::symlink(outside.c_str(), path.c_str()), 0); },
       false},
      {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, false},
      {"folder", [](const std::string& path) { zvtest::writeFile(path + "/inside", "x"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = recorder_.path(std::string(c.name) + ".crkrecord");
    c.make(path);
    CRKFile file;
    ASSERT_EQ(CRKFileInitWithPath(&file, path.c_str(), false), c.opened);
    if (!c.opened) continue;
    // Each writer call reports success, and the chain stops at the first one that fails.
    EXPECT_TRUE(CRKFileWriteSectionStart(&file, "s") && CRKFileWriteHashStart(&file) &&
                CRKFileWriteHashEnd(&file) && CRKFileWriteSectionEnd(&file));
    EXPECT_TRUE(CRKFileClose(&file));
    EXPECT_EQ(zvtest::readFile(path), "{\"s\":{}}\n");
  }
  EXPECT_EQ(zvtest::readFile(outside), "theirs");
  for (const char* name : {"sdk.log", "new.crkrecord", "there with mode 0644.crkrecord"}) {
    struct stat st {};
    ASSERT_EQ(::stat(recorder_.path(name).c_str(), &st), 0) << name;
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so
    // the mode must be exactly 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
}

// The write function is a plain function pointer and can carry no state, so its target lists and
// descriptors are globals. A null list means nothing is being recorded.
std::vector<std::size_t>* gWrites = nullptr;
std::vector<std::size_t>* gOtherWrites = nullptr;
int gWatchedFd = -1;
int gOtherFd = -1;
// Notes the size asked for, not the size written, then passes the call on, so the file ends up
// with its normal content.
ssize_t recordingWrite(int fd, const void* bytes, std::size_t count) {
  if (gWrites != nullptr && fd == gWatchedFd) gWrites->push_back(count);
  if (gOtherWrites != nullptr && fd == gOtherFd) gOtherWrites->push_back(count);
  return ::write(fd, bytes, count);
}

// Records the size of every write the recorder makes to one descriptor (and to a second one,
// when given) while it lives.
class RecordedWrites {
 public:
  // Only one may live at a time: a second would take over the globals, and its end would stop the
  // first one's recording. The lists are in place before the function is installed.
  explicit RecordedWrites(int fd, int otherFd = -1) {
    gWrites = &sizes;
    gOtherWrites = &otherSizes;
    gWatchedFd = fd;
    gOtherFd = otherFd;
    CRKFileSetWriteFunction(&recordingWrite);
  }
  ~RecordedWrites() {
    // The function is taken out before the pointers are cleared; the lists they point to die right
    // after this body.
    CRKFileSetWriteFunction(nullptr);
    gWrites = gOtherWrites = nullptr;
  }
  // The globals hold the addresses of this object's own lists, and the end of a copy would switch
  // off the recording of the original.
  RecordedWrites(const RecordedWrites&) = delete;
  RecordedWrites& operator=(const RecordedWrites&) = delete;

  std::vector<std::size_t> sizes;
  std::vector<std::size_t> otherSizes;
};

TEST_F(CRKFileTest, BufferedWritesReachTheDescriptorIn999ByteChunks) {
  std::string path = recorder_.path("errors_a.crkrecord");
  CRKFile file;
  ASSERT_TRUE(CRKFileInitWithPath(&file, path.c_str(), true));
  // The descriptor is known only once the file is open, so the recording has to start after it.
  RecordedWrites recorded(file.fd);
  const auto& writes = recorded.sizes;
  std::string text(2498, 'x');
  CRKFileWriteArrayEntryString(&file, text.c_str());  // 2,500 bytes with the quotes
  std::uint64_t size = 0;
  ASSERT_TRUE(CRKFileCloseWithOffset(&file, &size));
  // Two full chunks take 1,998 of the 2,500 bytes; the other 502 go out on close.
  EXPECT_EQ(writes, (std::vector<std::size_t>{999, 999, 502}));
  EXPECT_EQ(size, 2500u);

  // Appending counts the bytes already there.
  ASSERT_TRUE(CRKFileInitWithPath(&file, path.c_str(), false));
  CRKFileWriteArrayEntryUint64(&file, 7);
  ASSERT_TRUE(CRKFileCloseWithOffset(&file, &size));
  // The 2,500 bytes from before plus the single digit 7.
  EXPECT_EQ(size, 2501u);
}

TEST_F(CRKFileTest, TheUnbufferedWriterWritesEachFinishedLineAtOnce) {
  std::string path = recorder_.path("lines.crkrecord");
  CRKFile file;
  ASSERT_TRUE(CRKFileInitWithPath(&file, path.c_str(), false));
  RecordedWrites recorded(file.fd);
  const auto& writes = recorded.sizes;
  auto section = [&file](const char* name) {
    CRKFileWriteSectionStart(&file, name);
    CRKFileWriteHashStart(&file);
    CRKFileWriteHashEntryString(&file, "path", "/usr/lib/libz.so.1");
    CRKFileWriteHashEntryUint64(&file, "base", 4096);
    CRKFileWriteHashEnd(&file);
    CRKFileWriteSectionEnd(&file);
  };
  const std::string line = "{\"load\":{\"path\":\"/usr/lib/libz.so.1\",\"base\":4096}}\n";
  section("load");
  // A finished line is on disk before the file is closed (a crash may never close it).
  EXPECT_EQ(zvtest::readFile(path), line);
  // A second line of the same size shows that the first one left nothing behind in the buffer.
  section("load");
  // A line that does not fit the buffer goes out in buffer-sized pieces.
  std::string longText(1500, 'x');
  CRKFileWriteArrayEntryString(&file, longText.c_str());
  // The text is 1,502 bytes with its quotes. The first 999 leave when the buffer is full; the
  // other 503 do not end in a newline and wait for the close, which makes the fourth write.
  EXPECT_EQ(writes, (std::vector<std::size_t>{line.size(), line.size(), 999}));
  std::uint64_t size = 0;
  ASSERT_TRUE(CRKFileCloseWithOffset(&file, &size));
  EXPECT_EQ(writes.size(), 4u);
  EXPECT_EQ(size, 2 * line.size() + 1502);
  EXPECT_EQ(zvtest::readFile(path), line + line + "\"" + longText + "\"");
}

// A capture's record as the crash handler writes it: a section per line, one of them many
// threads' traces long, and a log line per thread.
void writeCaptureLike(CRKFile* file) {
  CRKFileWriteSectionStart(file, "signal");
  CRKFileWriteHashStart(file);
  CRKFileWriteHashEntryUint64(file, "number", 11);
  CRKFileWriteHashEntryString(file, "code_name", nullptr);
  CRKFileWriteHashEnd(file);
  CRKFileWriteSectionEnd(file);
  CRKFileWriteSectionStart(file, "threads");
  CRKFileWriteArrayStart(file);
  for (int thread = 0; thread < 40; ++thread) {
    // Logged while the "threads" line is still open, so log output and record output are mixed as
    // they would be in a capture.
    CRKSDKLog("%s: recording thread %d data\n", "CRKProcessRecordAllThreads", thread);
    CRKFileWriteHashStart(file);
    CRKFileWriteHashKey(file, "stacktrace");
    CRKFileWriteArrayStart(file);
    for (int frame = 0; frame < 40; ++frame) {
      // Each address is a 15-digit number plus a separator, so 1,600 of them make a line of about
      // 25,600 bytes: far above 999, yet well inside the 64 KiB buffer lent below.
      CRKFileWriteArrayEntryUint64(file, 0x7f0000000000u + 16u * frame + thread);
    }
    CRKFileWriteArrayEnd(file);
    if (thread == 0) CRKFileWriteHashEntryBoolean(file, "crashed", true);
    CRKFileWriteHashEnd(file);
  }
  CRKFileWriteArrayEnd(file);
  CRKFileWriteSectionEnd(file);
  CRKFileWriteSectionStart(file, "thread_names");
  CRKFileWriteArrayStart(file);
  CRKFileWriteArrayEntryString(file, "main");
  CRKFileWriteArrayEntryHexEncodedString(file, "q\"");
  CRKFileWriteArrayEnd(file);
  CRKFileWriteSectionEnd(file);
}

// Runs the same capture twice, first with the file's own buffer and then with a lent buffer and a
// log batch, and expects equal bytes. Only the number of writes may differ.
TEST_F(CRKFileTest, ALentBufferAndALogBatchWriteTheSameBytesALineAtATime) {
  std::string own = recorder_.path("own.crkrecord");
  std::string lent = recorder_.path("lent.crkrecord");
  const std::string logBefore = recorder_.sdkLog();
  CRKFile file;
  ASSERT_TRUE(CRKFileInitWithPath(&file, own.c_str(), false));
  writeCaptureLike(&file);
  ASSERT_TRUE(CRKFileClose(&file));
  const std::string logAfter = recorder_.sdkLog();

  ASSERT_TRUE(CRKFileInitWithPath(&file, lent.c_str(), false));
  {
    RecordedWrites recorded(file.fd, gCRKContext.writable->sdkLogFd);
    std::vector<char> buffer(64 * 1024);
    char logBuffer[4096];
    {
      // The 40 log lines come to 2,110 bytes, so they fit this buffer and can leave in one write.
      CRKSDKLogBatch batch(logBuffer, sizeof logBuffer);
      CRKFileLendBuffer(&file, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
      writeCaptureLike(&file);
      // The buffer is taken back before it dies, because the file stays open beyond this block and
      // is closed after it.
      CRKFileLendBuffer(&file, nullptr, 0);
    }
    // Each line went out in one write; the log's 40 lines in one (as the threads' line ended).
    std::vector<std::size_t> lines;
    const std::string bytes = zvtest::readFile(own);
    // Rebuilds the expected write sizes from the finished file: each line's length counts its
    // newline, hence the + 1.
    for (std::size_t start = 0, end; (end = bytes.find('\n', start)) != std::string::npos;
         start = end + 1) {
      lines.push_back(end + 1 - start);
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_GT(lines[1], 20'000u);
    EXPECT_EQ(recorded.sizes, lines);
    EXPECT_EQ(recorded.otherSizes.size(), 1u);
  }
  ASSERT_TRUE(CRKFileClose(&file));
  // The same bytes, in the record and in the log.
  EXPECT_EQ(zvtest::readFile(lent), zvtest::readFile(own));
  // logAfter minus logBefore is what one capture logs, so the second run must add exactly that
  // once more.
  EXPECT_EQ(recorder_.sdkLog(), logAfter + logAfter.substr(logBefore.size()));
}

// A crash can strike while the thread holds the heap's lock, and an allocation in the handler
// could then wait forever. Opening, writing, closing and logging are therefore all counted.
TEST_F(CRKFileTest, TheUnbufferedWriterAllocatesNothing) {
  std::string path = recorder_.path("signal.crkrecord");
  tAllocations = 0;
  // The path string is built before this point, as its own allocation would count otherwise.
  tAllocationGuardArmed = true;
  CRKFile file;
  bool opened = CRKFileInitWithPath(&file, path.c_str(), false);
  CRKFileWriteSectionStart(&file, "signal");
  CRKFileWriteHashStart(&file);
  CRKFileWriteHashEntryUint64(&file, "number", 11);
  CRKFileWriteHashEntryInt64(&file, "code", -1);
  CRKFileWriteHashEntryString(&file, "name", "SIGSEGV");
  CRKFileWriteHashEntryHexEncodedString(&file, "reason", "a reason longer than sixteen bytes");
  CRKFileWriteHashEnd(&file);
  CRKFileWriteSectionEnd(&file);
  CRKFileClose(&file);
  CRKSDKLog("%s: Signal: %d %p\n", "CRKSignalHandler", 11, &file);
  // Disarmed before the checks, since the test macros and readFile allocate.
  tAllocationGuardArmed = false;
  ASSERT_TRUE(opened);
  EXPECT_EQ(tAllocations, 0);
  EXPECT_EQ(zvtest::readFile(path),
            "{\"signal\":{\"number\":11,\"code\":-1,\"name\":\"SIGSEGV\",\"reason\":"
            "\"6120726561736f6e206c6f6e676572207468616e207369787465656e206279746573\"}}\n");
}

TEST_F(CRKFileTest, SDKLogFormatsItsSmallSet) {
  // The formatter knows %s, %p, %d, %u and %x. The others are copied as they stand and take no
  // argument, which is why none is passed for %zu and %llx; a lone % is kept too.
  CRKSDKLog("%s: %p %s %d %u %x %zu %llx 100%\n", "CRKTest", reinterpret_cast<void*>(0x1000),
            static_cast<const char*>(nullptr), -12, 4000000000u, 255u);
  EXPECT_NE(recorder_.sdkLog().find("CRKTest: 0x1000 (null) -12 4000000000 ff %zu %llx 100%\n"),
            std::string::npos)
      << recorder_.sdkLog();
}

TEST_F(CRKFileTest, EachSDKLogLineIsWrittenAtOnce) {
  // Lines logged at once by several threads stay whole when each is one append.
  CRKSDKLog("%s: opened\n", "CRKTest");
  // Recording starts after the first line, so writes.front() belongs to the line logged next.
  RecordedWrites recorded(gCRKContext.writable->sdkLogFd);
  const auto& writes = recorded.sizes;
  CRKSDKLog("%s: %d of %u at %p\n", "CRKTest", 3, 7u, reinterpret_cast<void*>(0xbeef));
  std::string longText(1500, 'y');
  CRKSDKLog("%s: %s\n", "CRKTest", longText.c_str());
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.front(), std::string("CRKTest: 3 of 7 at 0xbeef\n").size());
  // A line longer than the buffer arrives whole, in few pieces.
  EXPECT_LE(writes.size(), 5u);
  EXPECT_NE(recorder_.sdkLog().find("CRKTest: " + longText + "\n"), std::string::npos);
}

}  // namespace
