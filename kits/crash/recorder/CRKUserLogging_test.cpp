/*
 * Tests the key-value stores and the error files through the files they leave in a temporary
 * report directory. Each logging test starts a recorder, records through the public calls, drains
 * the logging queue and then reads the files back, since compactions and file switches run as
 * later jobs. Failures are forced with a directory in the file's place, a write function that
 * reports a full disk, and a child process that exits in mid-compaction. A last test checks the
 * interval arithmetic of the profile functions.
 */
#include "kits/crash/recorder/CRKUserLogging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "kits/crash/recorder/CRKProfile.h"
#include "kits/crash/recorder/CRKTestSupport.h"
#include "platform/app/PartialFile.h"
#include "platform/dispatch/DispatchQueue.h"
#include "testing/ScopeExit.h"

namespace {

using crktest::hex;

namespace fs = std::filesystem;
using platform::Value;

class CRKUserLoggingTest : public ::testing::Test {
 protected:
  // The parameters must be set before initialize, which reads them. The set-up jobs run on global
  // queues, so the wait comes before the check that the recorder is initialized.
  void start(std::uint32_t maxKeys = 64, bool errors = true, std::uint32_t errorLimit = 65'536) {
    recorder_.parameters().maxCustomKeys = maxKeys;
    recorder_.parameters().errorReportingEnabled = errors;
    recorder_.parameters().errorLogBufferSize = errorLimit;
    recorder_.initialize();
    ASSERT_TRUE(platform::DispatchQueue::waitUntilGlobalIdle(10));
    ASSERT_TRUE(CRKContextIsInitialized());
  }
  // The first sync waits for the jobs already queued; the second also waits for jobs that those
  // queued in turn, such as a compaction.
  static void drain() {
    CRKLoggingQueue()->sync([] {});
    CRKLoggingQueue()->sync([] {});
  }
  // Reads the raw sections, so keys and values are still hex and are compared with hex(). A file
  // without a result counts as empty.
  std::vector<Value> kv(const char* file) {
    return CRKFileReadSections(recorder_.path(file), false).value_or(std::vector<Value>{});
  }
  bool exists(const char* file) { return fs::exists(recorder_.path(file)); }
  // Names in the report directory a listing would pick up (hidden names excluded).
  std::vector<std::string> listed() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(recorder_.directory())) {
      std::string name = entry.path().filename().string();
      if (name[0] != '.') names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  crktest::RecorderScope recorder_;
};

TEST_F(CRKUserLoggingTest, The64thWriteCompactsOneLinePerKey) {
  start();
  // Write 1 of 64. The loop adds 62, which makes the 63 sections checked below, and the null value
  // for the same key is the 64th and starts the compaction.
  CRKUserLoggingRecordUserKeyValue("gone", Value("soon"));
  for (int i = 0; i < 62; ++i)
    CRKUserLoggingRecordUserKeyValue("k" + std::to_string(i % 5), Value(i));
  drain();
  EXPECT_EQ(kv("user_incremental_kv.crkrecord").size(), 63u);
  EXPECT_EQ(kv("user_incremental_kv.crkrecord")[0]["kv"]["key"].stringOr(""), hex("gone"));
  CRKUserLoggingRecordUserKeyValue("gone", Value());  // no description: removed
  drain();
  EXPECT_FALSE(exists("user_incremental_kv.crkrecord"));
  auto lines = kv("user_compacted_kv.crkrecord");
  // "gone" was removed, leaving k0 to k4 in the order they were first written. The loop's last
  // value is 61, so k0 ends at 60 (60 % 5 = 0) and k4 at 59.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0]["kv"]["key"].stringOr(""), hex("k0"));
  EXPECT_EQ(lines[0]["kv"]["value"].stringOr(""), hex("60"));
  EXPECT_EQ(lines[4]["kv"]["value"].stringOr(""), hex("59"));

  // The internal store keeps its own files; a missing key writes nothing.
  CRKUserLoggingWriteInternalKeyValue("vir.ezevirevadu.first-run-loop-time", Value(12.5));
  CRKUserLoggingRecordUserKeyValue(std::nullopt, Value("x"));
  drain();
  EXPECT_EQ(kv("internal_incremental_kv.crkrecord").size(), 1u);
  EXPECT_FALSE(exists("user_incremental_kv.crkrecord"));
}

// There is no drain between the 64th pair and the next one: the queued compaction has to run
// before "after" is appended, or that pair would be folded in as well.
TEST_F(CRKUserLoggingTest, APairAfterACompactionGoesToANewIncrementalFile) {
  start();
  for (int i = 0; i < 64; ++i) CRKUserLoggingRecordUserKeyValue("k", Value(i));
  CRKUserLoggingRecordUserKeyValue("after", Value("x"));
  drain();
  auto lines = kv("user_incremental_kv.crkrecord");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["kv"]["key"].stringOr(""), hex("after"));
  EXPECT_EQ(kv("user_compacted_kv.crkrecord").size(), 1u);
}

TEST_F(CRKUserLoggingTest, ACompactionAboveTheMaximumKeepsTheLastKeys) {
  start(16);
  // Twenty pairs stay below the threshold of 64, so the compaction is called directly. 20 - 16 = 4
  // keys are dropped, key0 to key3, and key4 comes first.
  for (int i = 0; i < 20; ++i)
    CRKUserLoggingRecordUserKeyValue("key" + std::to_string(i), Value("v"));
  drain();
  CRKUserLoggingCompactKVEntries(&gCRKContext.readonly->logging.userKVStorage);
  auto lines = kv("user_compacted_kv.crkrecord");
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0]["kv"]["key"].stringOr(""), hex("key4"));
  EXPECT_NE(recorder_.sdkLog().find("Truncating KV set, which is above max 16\n"),
            std::string::npos);
}

// The compacted path is a directory with something in it, so the new file can be written beside it
// but the rename fails. All 64 pairs must then still be in the incremental file.
TEST_F(CRKUserLoggingTest, AFailedCompactionKeepsEveryPair) {
  start();
  // Something in the compacted file's place that cannot be replaced.
  fs::create_directories(recorder_.path("user_compacted_kv.crkrecord") + "/inside");
  for (int i = 0; i < 64; ++i) CRKUserLoggingRecordUserKeyValue("k" + std::to_string(i), Value(i));
  drain();
  EXPECT_EQ(kv("user_incremental_kv.crkrecord").size(), 64u);
  EXPECT_TRUE(fs::exists(recorder_.path("user_compacted_kv.crkrecord") + "/inside"));
  EXPECT_NE(recorder_.sdkLog().find("Unable to replace the compacted k-v file"), std::string::npos);
  // The new file it wrote is gone again.
  for (const auto& entry : fs::directory_iterator(recorder_.directory())) {
    EXPECT_FALSE(platform::PartialFile::isPartialName(entry.path().filename().string()));
  }
}

TEST_F(CRKUserLoggingTest, ErrorsGoToTheActiveFileUntilItPassesTheLimit) {
  start(64, true, 1000);
  Value info = Value::map({{"NSLocalizedDescription", Value("it failed")}});
  auto record = [&] {
    CRKUserLoggingRecordError(platform::Error("viz.test", -7, info),
                              Value::map({{"extra", Value(3)}}));
    drain();
  };
  // Old content in the inactive file, there to show that a switch removes that file before using
  // it.
  zvtest::writeFile(recorder_.path("errors_b.crkrecord"), "stale\n");
  record();
  auto lines = kv("errors_a.crkrecord");
  ASSERT_EQ(lines.size(), 1u);
  const Value& error = lines[0]["error"];
  EXPECT_EQ(error["domain"].stringOr(""), hex("viz.test"));
  EXPECT_EQ(error["code"].intOr(0), -7);
  EXPECT_GT(error["stacktrace"].size(), 1u);
  EXPECT_EQ(error["info"][0][0].stringOr(""), hex("NSLocalizedDescription"));
  EXPECT_EQ(error["info"][0][1].stringOr(""), hex("it failed"));
  EXPECT_EQ(error["extra_info"][0][1].stringOr(""), hex("3"));
  // The entry that takes errors_a past the limit stays there; the next goes to a fresh errors_b.
  std::size_t written = 1;
  // Stops at the first size above 1000. The drain in record() has run the switch by then, so the
  // record after the loop must land in errors_b and leave errors_a unchanged.
  while (fs::file_size(recorder_.path("errors_a.crkrecord")) <= 1000) {
    record();
    ++written;
  }
  EXPECT_EQ(kv("errors_a.crkrecord").size(), written);
  record();
  EXPECT_EQ(kv("errors_a.crkrecord").size(), written);
  EXPECT_EQ(kv("errors_b.crkrecord").size(), 1u);
  EXPECT_EQ(zvtest::readFile(recorder_.path("errors_b.crkrecord")).find("stale"),
            std::string::npos);
}

TEST_F(CRKUserLoggingTest, ErrorsOffWriteNothing) {
  start(64, false, 65'536);
  CRKUserLoggingRecordError(platform::Error("viz.test", 1), Value());
  drain();
  EXPECT_FALSE(exists("errors_a.crkrecord"));
}

// Takes the place of the write call and fails as write does on a full disk: -1 with errno set to
// ENOSPC.
ssize_t diskFull(int, const void*, std::size_t) {
  errno = ENOSPC;
  return -1;
}

// A disk that fills up while the new compacted file is written keeps both files as they were.
TEST_F(CRKUserLoggingTest, AFullDiskDuringCompactionKeepsEveryKey) {
  start();
  // The 64 writes use just three keys (i % 3), so the compaction leaves 3 lines. The ten "new"
  // pairs after it stay in the incremental file, and both counts must survive the failed
  // compaction.
  for (int i = 0; i < 64; ++i)
    CRKUserLoggingRecordUserKeyValue("old" + std::to_string(i % 3), Value(i));
  drain();
  for (int i = 0; i < 10; ++i)
    CRKUserLoggingRecordUserKeyValue("new" + std::to_string(i), Value(i));
  drain();
  ASSERT_EQ(kv("user_compacted_kv.crkrecord").size(), 3u);
  ASSERT_EQ(kv("user_incremental_kv.crkrecord").size(), 10u);
  // Set only around the compaction, so the set-up before it and the writes after it work normally.
  CRKFileSetWriteFunction(&diskFull);
  CRKUserLoggingCompactKVEntries(&gCRKContext.readonly->logging.userKVStorage);
  CRKFileSetWriteFunction(nullptr);
  EXPECT_EQ(kv("user_compacted_kv.crkrecord").size(), 3u);
  EXPECT_EQ(kv("user_incremental_kv.crkrecord").size(), 10u);
  for (const auto& entry : fs::directory_iterator(recorder_.directory())) {
    EXPECT_FALSE(platform::PartialFile::isPartialName(entry.path().filename().string()));
  }
  // A writer that met the full disk says so when it is closed.
  CRKFile file;
  ASSERT_TRUE(CRKFileInitWithPath(&file, recorder_.path("other.crkrecord").c_str(), true));
  CRKFileSetWriteFunction(&diskFull);
  CRKFileWriteSectionStart(&file, "a");
  CRKFileWriteHashStart(&file);
  CRKFileWriteHashEnd(&file);
  CRKFileWriteSectionEnd(&file);
  // The section calls give no result that is checked here; the failed write shows in the result of
  // the close, which is what the compaction relies on before it renames.
  EXPECT_FALSE(CRKFileClose(&file));
  CRKFileSetWriteFunction(nullptr);
}

// _exit runs no destructors or exit handlers, so the temporary file stays behind as after a crash.
// The code 7 shows that the process ended in the hook and not elsewhere.
void exitInsideCompaction() { ::_exit(7); }

TEST_F(CRKUserLoggingTest, ACrashInsideCompactionLosesNoKey) {
  start();
  for (int i = 0; i < 64; ++i)
    CRKUserLoggingRecordUserKeyValue("old" + std::to_string(i % 3), Value(i));
  drain();
  ASSERT_EQ(kv("user_compacted_kv.crkrecord").size(), 3u);
  for (int i = 0; i < 10; ++i)
    CRKUserLoggingRecordUserKeyValue("new" + std::to_string(i), Value(i));
  drain();
  const CRKUserLoggingKVStorage* storage = &gCRKContext.readonly->logging.userKVStorage;
  // The statement runs in a child process: the hook is set only there, while the files it leaves
  // are on the disk that both processes see.
  EXPECT_EXIT(
      {
        CRKUserLoggingSetCompactionHookForTesting(&exitInsideCompaction);
        CRKUserLoggingCompactKVEntries(storage);
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(kv("user_compacted_kv.crkrecord").size(), 3u);
  EXPECT_EQ(kv("user_incremental_kv.crkrecord").size(), 10u);
  std::vector<std::string> names = listed();
  // Only the compacted and the incremental file are listed; the half-finished compaction left a
  // hidden name.
  EXPECT_EQ(std::count_if(names.begin(), names.end(),
                          [](const std::string& n) { return n.find("kv") != std::string::npos; }),
            2);
  auto hidden = [&] {
    int count = 0;
    for (const auto& entry : fs::directory_iterator(recorder_.directory())) {
      if (platform::PartialFile::isPartialName(entry.path().filename().string())) ++count;
    }
    return count;
  };
  // One temporary file remains from the child. The next compaction, without the hook, clears it
  // away and folds 3 old and 10 new keys into 13.
  EXPECT_EQ(hidden(), 1);
  CRKUserLoggingCompactKVEntries(storage);
  EXPECT_EQ(hidden(), 0);
  EXPECT_EQ(kv("user_compacted_kv.crkrecord").size(), 13u);
}

TEST(CRKProfileTest, MeasuresMillisecondsFromAMark) {
  // Moves the mark back by 2,500,000 ns, so at least 2.5 ms have passed without any sleeping. The
  // upper bound is wide to allow for a slow machine.
  std::uint64_t mark = CRKProfileMark() - 2'500'000;
  double elapsed = CRKProfileEndInterval(mark);
  EXPECT_GE(elapsed, 2.5);
  EXPECT_LT(elapsed, 1000.0);
  // A timebase with denominator 0 must give 0 instead of dividing by it. The ratio 2 to 1 doubles
  // the interval, so 2.5 ms become at least 5.
  EXPECT_EQ(CRKProfileEndIntervalWithTimebase(mark, 1, 0), 0.0);
  EXPECT_GE(CRKProfileEndIntervalWithTimebase(mark, 2, 1), 5.0);
  EXPECT_GT(CRKProfileMillisecondsSinceLoad(), 0.0);
}

}  // namespace
