// The report tree, report objects and the kit's settings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kits/crash/CRKCrashTestSupport.h"
#include "kits/crash/CRKFileManager.h"
#include "kits/crash/CRKInternalReport.h"
#include "kits/crash/CRKSettings.h"
#include "kits/crash/recorder/CRKContext.h"
#include "platform/home/FileIO.h"
#include "testing/LogCapture.h"

namespace {

using platform::Value;

// Uses stat, which follows links, so a dangling link counts as absent, as does any path that
// cannot be examined.
bool existsAt(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

TEST(CRKFileManagerTest, HiddenEntriesAreNeverListedMovedOrRemoved) {
  crkkit::AppScope app;
  CRKFileManager files;
  EXPECT_EQ(files.rootPath(), app.home() + "/Library/Caches/vir.ezevirevadu.data/test.app");
  ASSERT_TRUE(files.prepareForNewLaunch());
  (void)zvtest::writeFile(files.activePath() + "/.hidden", "x");
  (void)zvtest::writeFile(files.activePath() + "/report/metadata.crkrecord", "x");
  // Entries come back as full paths, not bare names, and the hidden file is left out.
  EXPECT_EQ(files.activePathContents(), std::vector<std::string>{files.activePath() + "/report"});
  // Moves the children of the active folder, not the folder itself. The report arrives with its
  // contents and the hidden file stays behind.
  EXPECT_TRUE(files.moveItemsFromDirectory(files.activePath(), files.processingPath()));
  EXPECT_TRUE(existsAt(files.activePath() + "/.hidden"));
  EXPECT_TRUE(existsAt(files.processingPath() + "/report/metadata.crkrecord"));
  (void)zvtest::writeFile(files.processingPath() + "/.partial", "x");
  // Reports success although hidden entries remain, since they are passed over and do not count as
  // failures.
  EXPECT_TRUE(files.removeContentsOfAllPaths());
  EXPECT_TRUE(existsAt(files.activePath() + "/.hidden"));
  EXPECT_TRUE(existsAt(files.processingPath() + "/.partial"));
  EXPECT_FALSE(existsAt(files.processingPath() + "/report"));
}

TEST(CRKFileManagerTest, MovingADirectoryStopsAtTheFirstFailure) {
  crkkit::AppScope app;
  zvtest::LogCapture log;
  CRKFileManager files;
  ASSERT_TRUE(files.prepareForNewLaunch());
  for (const char* name : {"a", "b", "c"}) {
    (void)zvtest::writeFile(files.activePath() + "/" + name + "/file", "x");
  }
  // Every destination is taken by a non-empty folder of the same name, so no move can succeed.
  for (const char* name : {"a", "b", "c"}) {
    (void)zvtest::writeFile(files.processingPath() + "/" + name + "/other", "x");
  }
  // All three moves are bound to fail, so a single log line shows that the loop ended at the first
  // one. Going on would have logged three.
  EXPECT_FALSE(files.moveItemsFromDirectory(files.activePath(), files.processingPath()));
  EXPECT_EQ(files.activePathContents().size(), 3u);
  EXPECT_EQ(log.count("[FileManager] Failed to move file: "), 1u);
}

TEST(CRKFileManagerTest, TheLegacyCleanUpSparesTheCurrentTreeAndTheAnalyticsTree) {
  crkkit::AppScope app;
  zvtest::LogCapture log;
  CRKFileManager files;
  ASSERT_TRUE(files.prepareForNewLaunch());
  // "sendable" is the entry that marks an old layout. Its presence lets the clean-up remove
  // everything in the root except "analytics" and "v3".
  for (const char* name : {"analytics/v1/file", "sendable/x", "old/y", "loose"}) {
    (void)zvtest::writeFile(files.rootPath() + "/" + name, "x");
  }
  EXPECT_TRUE(files.removeLegacyDirectories());
  auto names = platform::FileIO::list(files.rootPath()).value();
  // Sorted first, because a directory listing has no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"analytics", "v3"}));
  EXPECT_TRUE(existsAt(files.activePath()));
  EXPECT_TRUE(
      log.contains("[Vovudivirez:FileManager] Removed legacy structure at " + files.rootPath()));
  // Without "sendable" nothing is touched.
  (void)zvtest::writeFile(files.rootPath() + "/other", "x");
  // The first call removed "sendable" too, so this second one finds no old layout. It still
  // returns true, as having nothing to do is not an error.
  EXPECT_TRUE(files.removeLegacyDirectories());
  EXPECT_TRUE(existsAt(files.rootPath() + "/other"));
}

TEST(CRKInternalReportTest, IdentityAndRecordsComeFromTheDirectory) {
  crkkit::AppScope app;
  zvtest::LogCapture log;
  const std::string directory = app.home() + "/report";
  crkkit::writeReport(directory, "session-1", {});
  // The same object is kept while records are written beneath it, so the answers that change below
  // must come from the directory at the time of each call.
  auto report = CRKInternalReport::reportWithPath(directory);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->identifier(), "session-1");
  EXPECT_EQ(report->APIKey(), "key");
  EXPECT_EQ(report->OSVersion(), "9.3.5");
  EXPECT_EQ(report->OSBuildVersion(), "13G36");
  EXPECT_EQ(report->bundleVersion(), "7");
  EXPECT_EQ(report->bundleShortVersionString(), "1.2");
  EXPECT_EQ(report->dateCreated()->timeIntervalSince1970(), 0);
  // The report has only its metadata at this point, which alone is not worth sending.
  EXPECT_FALSE(report->needsToBeSubmitted());
  crkkit::writeRecord(directory + "/errors_b.crkrecord", {R"({"error":{"domain":"d"}})"});
  // A logged error is enough to make a report worth sending, but it does not make it a crash.
  EXPECT_TRUE(report->needsToBeSubmitted());
  EXPECT_FALSE(report->isCrash());
  // A record the disk had no room for, or only an empty line of, holds no crash.
  for (const char* text : {"", "{}\n", "{\"exception\":{\"ty"}) {
    (void)zvtest::writeFile(directory + "/exception.crkrecord", text);
    // The last text is cut off in the middle of a key, as an interrupted write would leave it. The
    // file's mere existence must not count as a crash.
    EXPECT_FALSE(report->isCrash()) << text;
  }
  crkkit::writeRecord(directory + "/exception.crkrecord", {R"({"exception":{"type":"c++"}})"});
  EXPECT_TRUE(report->isCrash());

  // The new metadata has an API key but no session identifier. Without an identifier no report
  // object is made, and the caller gets null and a log line.
  crkkit::writeRecord(directory + "/metadata.crkrecord", {R"({"identity":{"api_key":"key"}})"});
  EXPECT_EQ(CRKInternalReport::reportWithPath(directory), nullptr);
  EXPECT_TRUE(log.contains("[Vovudivirez:Crash] Unable to read identifier at path " + directory));
}

TEST(CRKInternalReportTest, ReportSettersDoNothingBeforeTheRecorderStarts) {
  // A process of its own, whose recorder no other test started.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In threadsafe style the child process runs this test again from its start, so the scope and
  // the report folder are set up there as well.
  crkkit::AppScope app;
  const std::string directory = app.home() + "/report";
  crkkit::writeReport(directory, "s", {});
  // The child leaves through _exit, which skips destructors and exit handlers. Code 3 stands for
  // both conditions holding and 4 for either failing, so neither can be mistaken for an ordinary
  // exit with 0 or 1.
  EXPECT_EXIT(
      {
        CRKReport report(CRKInternalReport::reportWithPath(directory));
        report.setUserIdentifier("user");
        ::_exit(!CRKContextIsInitialized() &&
                        !existsAt(directory + "/internal_incremental_kv.crkrecord")
                    ? 3
                    : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST(CRKSettingsTest, DefaultsDownloadedValuesAndOverrides) {
  crkkit::AppScope app;
  (void)zvtest::writeFile(app.home() + "/en.lproj/Vovudivirez.strings",
                          "\"VovudivirezCrashSubmissionPromptMessage\" = \"App message\";\n");
  zvtest::LogCapture log;
  // Built without a downloaded dictionary, so the session, feature and beta values here are the
  // fallbacks in the code.
  CRKSettings none;
  EXPECT_TRUE(none.crashReportingEnabled());
  EXPECT_TRUE(none.errorReportingEnabled());
  EXPECT_TRUE(none.customExceptionsEnabled());
  EXPECT_FALSE(none.userPromptEnabled());
  EXPECT_EQ(none.logBufferSize(), 65536u);
  // There is no separate setting for the error log in the data used here: it follows
  // log_buffer_size, as the value 100 shows further down.
  EXPECT_EQ(none.errorLogBufferSize(), 65536u);
  EXPECT_EQ(none.maxCustomExceptions(), 16u);
  EXPECT_EQ(none.maxCustomKeys(), 16u);
  EXPECT_EQ(none.betaSuspendDuration(), 3600u);
  EXPECT_TRUE(none.shouldPackageReports() && none.shouldSubmitReports() &&
              none.canProcessUrgentReports());
  EXPECT_EQ(none.reportsEndpoint(), "https://reports.vovudivirez.invalid");
  EXPECT_EQ(none.interactivePromptCancelTitle(), "Don't Send");
  // An override line is logged only when an environment variable supplies a value, so its absence
  // shows that the local switches came from elsewhere.
  EXPECT_FALSE(log.contains("override"));

  // These values differ from the fallbacks, so a setting that was ignored would show.
  CRKSettings downloaded(Value::map(
      {{"features", Value::map({{"prompt_enabled", true}, {"collect_logged_exceptions", false}})},
       {"session", Value::map({{"max_custom_key_value_pairs", 0}, {"log_buffer_size", 100}})},
       {"prompt", Value::map({{"title", "Server title"}, {"message", "Server message"}})}}));
  EXPECT_TRUE(downloaded.userPromptEnabled());
  EXPECT_FALSE(downloaded.customExceptionsEnabled());
  // A downloaded zero is a real value and turns custom keys off. It must not be taken for a
  // missing one, which would give 16.
  EXPECT_EQ(downloaded.maxCustomKeys(), 0u);
  EXPECT_EQ(downloaded.errorLogBufferSize(), 100u);
  EXPECT_EQ(downloaded.interactivePromptTitle(), "Server title");
  // The app's own strings table beats the server's text.
  EXPECT_EQ(downloaded.interactivePromptMessage(), "App message");

  // Absurd numbers are brought into range.
  CRKSettings absurd(
      Value::map({{"session", Value::map({{"max_custom_key_value_pairs", 1e12},
                                          {"max_custom_exception_events", -3},
                                          {"log_buffer_size", std::int64_t{1} << 40}})},
                  {"beta", Value::map({{"update_suspend_duration", 1e300}})}}));
  // Each number is cut to the nearest end of its range: 1e12 to 256, -3 to 0, 2^40 to 2^20
  // (1048576), and 1e300 to 2592000 seconds, which is 30 days.
  EXPECT_EQ(absurd.maxCustomKeys(), 256u);
  EXPECT_EQ(absurd.maxCustomExceptions(), 0u);
  EXPECT_EQ(absurd.logBufferSize(), 1u << 20);
  EXPECT_EQ(absurd.betaSuspendDuration(), 30u * 86400);
}

TEST(CRKSettingsTest, LocalSwitchesComeFromTheEnvironmentThenInfoPlist) {
  {
    // SubmitReports is true in Info.plist and NO in the environment, so the two sources disagree
    // on purpose. The inner block ends this scope before the next one is set up.
    crkkit::AppScope app({{"Vovudivirez", Value::map({{"UrgentReports", false},
                                                      {"SubmitReports", true},
                                                      {"ReportsEndpoint", "http://plist"}})}},
                         {{"VovudivirezSubmitReports", "NO"}});
    zvtest::LogCapture log;
    CRKSettings settings;
    EXPECT_FALSE(settings.shouldSubmitReports());
    EXPECT_TRUE(log.contains("[Vovudivirez:Crash] override: 'SubmitReports' => 'NO'"));
    // Each of these three checks has its own source: UrgentReports comes from Info.plist,
    // PackageReports appears in neither place and uses the built-in default, and the endpoint
    // comes from Info.plist again.
    EXPECT_FALSE(settings.canProcessUrgentReports());
    EXPECT_TRUE(settings.shouldPackageReports());
    EXPECT_EQ(settings.reportsEndpoint(), "http://plist");
  }
  // The blank before "yes" must not matter. Once the variable is set, its text decides, and text
  // not read as true would switch packaging off instead of falling back to the default.
  crkkit::AppScope app({}, {{"VovudivirezPackageReports", " yes"}});
  EXPECT_TRUE(CRKSettings().shouldPackageReports());
}

}  // namespace
