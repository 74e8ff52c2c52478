/*
 * Runs the event log's files, its directory tree and its gzip compression against a real file
 * system. The tests put files straight on disk, act through the classes under test, and then
 * compare the disk, or the bytes read back, with exact expected paths and contents. The repository
 * tests follow a fragment from "ACTIVE" through a prep directory to "PACKAGED" and its removal,
 * then the clean-up, then a whole maintenance run checked step by step against a repository that
 * has no run open. The compression tests cover single files and one gzipper reused over several,
 * including a source that cannot be read.
 */
#include "kits/tally/CRKEventLogSessionRepository.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>

#include "kits/tally/CRKAnalyticsGzipFile.h"
#include "kits/tally/CRKEventLogEvent.h"
#include "kits/tally/CRKEventLogFile.h"
#include "platform/foundation/Compression.h"
#include "platform/home/FileIO.h"
#include "testing/TempHome.h"

namespace {

namespace fs = std::filesystem;
using Repository = CRKEventLogSessionRepository;

// The file's bytes, unchanged by text translation. A file that cannot be opened gives an empty
// string, so a caller that has to tell missing from empty checks existence separately.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Writes behind the repository's back: it makes the parent directories and cuts an existing file
// down to the given text. Every parent must be a directory or absent, since create_directories
// throws when a plain file stands in the way.
void touch(const std::string& path, const std::string& text = "") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// GoogleTest builds a new fixture for each test, so every test starts with a temporary home of its
// own and can use the same paths as the others.
class CRKEventLogTest : public ::testing::Test {
 protected:
  // Nothing is made here: the directory is absent until a test or the code under test makes it. It
  // lies inside the home because a log file outside the home is refused.
  std::string root() const { return home_.path() + "/Library/Caches/analytics"; }
  zvtest::TempHome home_;
};

TEST_F(CRKEventLogTest, LogFileReplacesADirectoryAndAppendsWholeLines) {
  std::string path = root() + "/0.log";
  touch(path + "/inside");  // a directory where the file belongs
  auto file = CRKEventLogEventFile::open(path);
  ASSERT_TRUE(file);
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(file->fileSize(), 0u);
  CRKAnalyticsMetadataEvent metadata(0, 7, platform::Data::fromString("{}"));
  ASSERT_FALSE(file->appendEvent(metadata));
  // One byte for "7", eight for "metadata", one for "2", two for "{}", three tabs and the newline:
  // 16.
  EXPECT_EQ(file->fileSize(), 16u);
  auto read = file->readFromFile();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->toString(), "7\tmetadata\t2\t{}\n");
  // Reading reopened the file for writing at its end.
  ASSERT_FALSE(file->appendData(platform::Data::fromString("x\n")));
  EXPECT_EQ(contents(path), "7\tmetadata\t2\t{}\nx\n");
  // Lets go of the first file object, so the size checked next has to come from the disk and not
  // from a count it kept.
  file.reset();
  // Name and directory given apart reach the same file, and opening keeps what is in it: 16 bytes
  // and the two of "x\n" make 18.
  EXPECT_EQ(CRKEventLogFile::open("0.log", root())->fileSize(), 18u);

  EXPECT_FALSE(CRKEventLogFile::open("/tmp/outside-the-home.log"));
}

// A write that the file-size limit cuts short, then one it refuses outright, as on a full disk:
// both are errors, and the file keeps its earlier lines whole and nothing after them.
TEST_F(CRKEventLogTest, AFailedOrShortAppendIsAnErrorAndLeavesTheFileAsItWas) {
  std::string path = root() + "/1.log";
  fs::create_directories(root());
  auto file = CRKEventLogFile::open(path);
  ASSERT_TRUE(file);
  ASSERT_FALSE(file->appendData(platform::Data::fromString("first line\n")));
  // The size limit applies to a whole process and, once its hard value is lowered, an ordinary
  // process cannot raise it again. A child takes it on, so the test runner can still write its own
  // files.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The default action of SIGXFSZ would kill the child at the limit; ignored, the write reports
    // an error that the code under test can handle.
    std::signal(SIGXFSZ, SIG_IGN);
    // The file already holds the 11 bytes of "first line\n", so 5 of the second line's bytes still
    // fit and the write comes up short instead of failing at once.
    rlimit limit{16, 16};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Checks in the child are gathered as booleans, because a failed expectation there would be
    // recorded in the child's copy of the test state and not in the parent's.
    bool shortRefused =
        file->appendData(platform::Data::fromString("a longer second line\n")).has_value();
    bool sizeKept = file->fileSize() == 11 && fs::file_size(path) == 11;
    // After the reset, 16 bytes fill the file exactly to the limit. The next write then has no
    // room for even one byte and is refused outright, which is the second kind of failure.
    bool refilled =
        !file->resetFile() && !file->appendData(platform::Data::fromString(std::string(16, 'z')));
    bool fullRefused = file->appendData(platform::Data::fromString("y\n")).has_value();
    bool fullKept = file->fileSize() == 16 && fs::file_size(path) == 16;
    // Leaves without running exit handlers or flushing the stdio buffers copied by fork, so none
    // of the runner's output appears twice. Status 0 means that all five checks held.
    _exit(shortRefused && sizeKept && refilled && fullRefused && fullKept ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // False when a signal ended the child, in which case the exit status would mean nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(CRKEventLogTest, NamesAndPriorities) {
  struct Case {
    const char* name;
    int priority;
  };
  // The digit has to be 0 to 2 and ".log" has to end the name or be followed by a dot:
  // "1.log.prep" gives 1, while "0.logs" gives -1 although it starts like a log file.
  const Case cases[] = {{"0.log", 0},  {"2.log", 2},  {"0.log.zip", 0}, {"1.log.prep", 1},
                        {"3.log", -1}, {"x.log", -1}, {"0.logs", -1},   {"", -1}};
  for (const Case& c : cases)
    EXPECT_EQ(Repository::priorityForEventLogFileWithName(c.name), c.priority) << c.name;
  EXPECT_EQ(Repository::activeEventLogFileNameForPriority(1), "1.log");
  EXPECT_FALSE(Repository::activeEventLogFileNameForPriority(3));
  EXPECT_EQ(Repository::sessionDirectoryNameWithIdentifier("S", 12), "12_S");
  // The trailing slash must not keep the extension from landing on the directory's own name.
  EXPECT_TRUE(Repository::isPrepDirectoryURL(Repository::prepDirectoryForDirectoryURL("/a/b/")));
}

TEST_F(CRKEventLogTest, FragmentsMoveThroughPrepAndTakeTheirEmptyParentsAlong) {
  Repository repository(root());
  auto log = repository.eventLogFileURLForStateName(Repository::kActive, "S", 1, "F", 2, 0);
  ASSERT_TRUE(log);
  EXPECT_EQ(*log, root() + "/v1/ACTIVE/1_S/2_F/0.log");
  EXPECT_FALSE(fs::exists(*log));
  touch(*log, "line\n");
  std::string fragment = Repository::sessionFragmentDirectoryURLForLogFileURL(*log);

  // Above "2_F" there is only the root directory, so no session name can be taken from this path.
  EXPECT_FALSE(
      repository.prepSessionFragmentDirectoryURLForStateName(Repository::kPackaged, "/2_F"));
  auto prep =
      repository.prepSessionFragmentDirectoryURLForStateName(Repository::kPackaged, fragment);
  ASSERT_TRUE(prep);
  EXPECT_EQ(*prep, root() + "/v1/PACKAGED/1_S/2_F.prep");
  touch(*prep + "/0.log.zip");
  touch(root() + "/v1/PACKAGED/1_S/2_F/old");  // replaced by the prep directory
  auto packaged = repository.removePrepStatusFromSessionFragmentDirectoryURL(*prep);
  ASSERT_TRUE(packaged);
  EXPECT_TRUE(fs::exists(*packaged + "/0.log.zip"));
  EXPECT_FALSE(fs::exists(*packaged + "/old"));
  // The packaged path has lost the extension, so a second attempt is an error and the finished
  // fragment stays as it is.
  EXPECT_FALSE(repository.removePrepStatusFromSessionFragmentDirectoryURL(*packaged));

  auto all = repository.logFileURLsForAllStates();
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::vector<std::string>{*log, *packaged + "/0.log.zip"}));

  ASSERT_FALSE(repository.removeLogFile(*log));
  EXPECT_FALSE(fs::exists(root() + "/v1/ACTIVE"));  // fragment, session and state went with it
  ASSERT_TRUE(repository.logFileURLsForAllStates());
  EXPECT_FALSE(fs::exists(root() + "/v1/ACTIVE"));  // a listing makes no state directory
  // A second fragment in the same session, so the removal that follows has to stop at the session
  // directory.
  touch(root() + "/v1/PACKAGED/1_S/3_G/0.log.zip");
  ASSERT_FALSE(repository.removeSessionFragmentDirectory(*packaged));
  EXPECT_TRUE(fs::exists(root() + "/v1/PACKAGED/1_S"));  // another fragment is left

  // A prep directory with a file in it, as a packaging that did not finish leaves it; the purge
  // removes it with its contents.
  touch(root() + "/v1/PACKAGED/1_S/4_H.prep/0.log.zip");
  ASSERT_FALSE(repository.purgePrepSessionFragmentDirectoriesForStateName(Repository::kPackaged));
  EXPECT_FALSE(fs::exists(root() + "/v1/PACKAGED/1_S/4_H.prep"));
}

TEST_F(CRKEventLogTest, ADirectoryReplacesAFileStandingAtItsPlace) {
  Repository repository(root());
  const std::string session = root() + "/v1/ACTIVE/1_S";
  struct Case {
    std::string at;
    std::function<platform::Result<std::string>()> make;
  };
  // The order matters: the first case has to leave a real session directory, because touch() in
  // the second puts its file inside it. The third takes the session and fragment names from an
  // "ACTIVE" path and builds them again under "PACKAGED".
  const Case cases[] = {
      {session,
       [&] { return repository.sessionDirectoryURLForStateName(Repository::kActive, "S", 1); }},
      {session + "/2_F",
       [&] {
         return repository.sessionFragmentDirectoryURLForStateName(Repository::kActive, "S", 1, "F",
                                                                   2);
       }},
      {root() + "/v1/PACKAGED/1_S/2_F.prep",
       [&] {
         return repository.prepSessionFragmentDirectoryURLForStateName(Repository::kPackaged,
                                                                       session + "/2_F");
       }},
  };
  for (const Case& c : cases) {
    touch(c.at, "in the way");
    auto made = c.make();
    ASSERT_TRUE(made) << c.at;
    EXPECT_EQ(*made, c.at);
    EXPECT_TRUE(fs::is_directory(c.at)) << c.at;
  }
}

TEST_F(CRKEventLogTest, APrepDirectoryReplacesWhateverStandsAtItsFragment) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> standing;  // what stands at the fragment's path
  };
  // A POSIX rename of a directory succeeds over nothing or an empty directory, but fails over a
  // plain file or a directory with contents. The last two cases therefore pass only if the target
  // is cleared first.
  const Case cases[] = {
      {"nothing", [](const std::string&) {}},
      {"an empty directory", [](const std::string& at) { fs::create_directories(at); }},
      {"a directory with files", [](const std::string& at) { touch(at + "/sub/old", "x"); }},
      {"a plain file", [](const std::string& at) { touch(at, "x"); }},
  };
  Repository repository(root());
  for (const Case& c : cases) {
    const std::string fragment = root() + "/v1/PACKAGED/1_S/2_F";
    // Each case starts from a bare tree. The same repository can serve them all because no run is
    // open, so it reads the tree afresh.
    fs::remove_all(root());
    c.standing(fragment);
    touch(fragment + ".prep/0.log.zip", "zipped");
    auto packaged = repository.removePrepStatusFromSessionFragmentDirectoryURL(fragment + ".prep");
    ASSERT_TRUE(packaged) << c.name;
    EXPECT_EQ(*packaged, fragment) << c.name;
    EXPECT_FALSE(fs::exists(fragment + ".prep")) << c.name;
    std::vector<std::string> names;
    // Listing everything shows that the old directory was replaced and not merged: "sub" from the
    // third case must be gone.
    for (const auto& entry : fs::directory_iterator(fragment))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"0.log.zip"}) << c.name;
    EXPECT_EQ(contents(fragment + "/0.log.zip"), "zipped") << c.name;
  }
}

TEST_F(CRKEventLogTest, CleanUpRemovesStraysAndEmptyFragmentsButKeepsTheOpenOne) {
  Repository repository(root());
  std::string v1 = root() + "/v1";
  fs::create_directories(v1 + "/ACTIVE/1_S/2_open");  // the open fragment, empty
  touch(v1 + "/ACTIVE/1_S/3_closed/0.log");
  touch(v1 + "/ACTIVE/1_S/3_closed/notes.txt");
  // Named like a log file but one level too deep, so it counts as a stray.
  touch(v1 + "/ACTIVE/1_S/3_closed/sub/0.log");
  fs::create_directories(v1 + "/ACTIVE/1_S/4_empty");
  touch(v1 + "/ACTIVE/1_S/stray-file");
  touch(v1 + "/PACKAGED/5_T/6_F/1.log.zip");
  fs::create_directories(v1 + "/PACKAGED/7_U/8_F");
  touch(v1 + "/OTHER/9_V/1_F/0.log");
  // The path is spelled with a dot component and a trailing slash. The open fragment is empty and
  // would be deleted, so it survives only when paths are compared in normalised form.
  ASSERT_FALSE(repository.cleanUpEventLogRepositoryIgnorningSessionFragmentDirectoryURL(
      v1 + "/ACTIVE/1_S/./2_open/"));
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(v1))
    left.push_back(fs::relative(entry.path(), v1).string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  // Session "7_U" went along with its empty fragment, and "OTHER" went despite its log file
  // because it is neither of the two states. "1_S" stays, as it still holds the open and the
  // closed fragment.
  EXPECT_EQ(left, (std::vector<std::string>{"ACTIVE", "ACTIVE/1_S", "ACTIVE/1_S/2_open",
                                            "ACTIVE/1_S/3_closed", "ACTIVE/1_S/3_closed/0.log",
                                            "PACKAGED", "PACKAGED/5_T", "PACKAGED/5_T/6_F",
                                            "PACKAGED/5_T/6_F/1.log.zip"}));
  // An empty tree keeps its version directory.
  fs::remove_all(v1);
  ASSERT_FALSE(
      repository.cleanUpEventLogRepositoryIgnorningSessionFragmentDirectoryURL(std::nullopt));
  // The directory was deleted just before, so the clean-up must have made it again.
  EXPECT_TRUE(fs::is_directory(v1));
}

// Within a run the repository answers from what it listed and from its own changes: each answer
// matches that of a repository that reads the tree every time, through a run's steps and the
// writes the open fragment and a new prep directory get behind its back.
TEST_F(CRKEventLogTest, WithinARunListingsFollowTheRepositorysOwnChanges) {
  // Only this one gets a run; the other reads the tree on each call and so serves as the
  // reference.
  Repository kept(root());
  Repository fresh(root());
  // Compares the two at every level, going down by the reference's answers. Asking also fills the
  // listings that the first repository keeps, so the next step tests whether they are brought up
  // to date. A failed ASSERT leaves just this lambda, and the test goes on to its next step.
  auto same = [&](const std::string& when) {
    for (const char* state : {Repository::kActive, Repository::kPackaged}) {
      auto sessions = fresh.sessionDirectoryURLsForStateName(state);
      ASSERT_TRUE(sessions);
      EXPECT_EQ(*kept.sessionDirectoryURLsForStateName(state), *sessions) << when << " " << state;
      for (const auto& session : *sessions) {
        auto fragments = fresh.sessionFragmentDirectoryURLsForSessionDirectory(session);
        ASSERT_TRUE(fragments);
        EXPECT_EQ(*kept.sessionFragmentDirectoryURLsForSessionDirectory(session), *fragments)
            << when << " " << session;
        for (const auto& fragment : *fragments)
          EXPECT_EQ(*kept.logFileURLsForSessionFragmentDirectory(fragment),
                    *fresh.logFileURLsForSessionFragmentDirectory(fragment))
              << when << " " << fragment;
      }
    }
    EXPECT_EQ(*kept.logFileURLsForAllStates(), *fresh.logFileURLsForAllStates()) << when;
  };
  // Two closed fragments: one of a session that has packaged fragments, one of a session that
  // has none yet.
  const std::string closed[] = {root() + "/v1/ACTIVE/1_OLD/2_F", root() + "/v1/ACTIVE/3_NEW/4_F"};
  for (const auto& fragment : closed) {
    touch(fragment + "/0.log");
    touch(fragment + "/1.log");
  }
  touch(root() + "/v1/PACKAGED/1_OLD/0_E.prep/0.log.zip");  // left by a packaging cut short
  touch(root() + "/v1/PACKAGED/1_OLD/1_D/2.log.zip");
  kept.beginRun();
  same("at the start");
  auto open = kept.sessionFragmentDirectoryURLForStateName(Repository::kActive, "NOW", 5, "G", 6);
  ASSERT_TRUE(open);
  same("after a new fragment");
  // Written around the repository, as the priority queues do, so it shows up only because contents
  // of "ACTIVE" fragments are not kept.
  touch(*open + "/0.log");
  same("after a line in the open fragment");
  ASSERT_FALSE(kept.purgePrepSessionFragmentDirectoriesForStateName(Repository::kPackaged));
  same("after the purge");
  std::vector<std::string> packaged;
  // The first fragment joins a session already listed under "PACKAGED", beside "1_D"; the second
  // needs a new session directory there, so the state's own listing has to change too.
  for (const auto& fragment : closed) {
    auto prep = kept.prepSessionFragmentDirectoryURLForStateName(Repository::kPackaged, fragment);
    ASSERT_TRUE(prep);
    // These files arrive without the repository's knowledge, so after the rename it must not
    // answer that the fragment is empty.
    touch(*prep + "/0.log.zip");
    touch(*prep + "/1.log.zip");
    auto done = kept.removePrepStatusFromSessionFragmentDirectoryURL(*prep);
    ASSERT_TRUE(done);
    packaged.push_back(*done);
    ASSERT_FALSE(kept.removeSessionFragmentDirectory(fragment));
    same("after packaging " + fragment);
    // Its session held only it; the state directory keeps the open fragment's session.
    EXPECT_FALSE(
        fs::exists(Repository::sessionDirectoryURLForSessionFragmentDirectoryURL(fragment)));
    EXPECT_TRUE(fs::exists(*open));
  }
  // The session stays, because the newly packaged "2_F" is still in it.
  ASSERT_FALSE(kept.removeSessionFragmentDirectory(root() + "/v1/PACKAGED/1_OLD/1_D"));
  same("after an upload");
  // One of two files goes, so the fragment keeps "0.log.zip" and is not removed.
  ASSERT_FALSE(kept.removeLogFile(packaged[1] + "/1.log.zip"));
  same("after pruning");
  // The stray is the only thing in its fragment, so the clean-up below has to remove first the
  // file and then the emptied directory.
  touch(root() + "/v1/PACKAGED/1_OLD/3_C/stray.txt");
  kept.forgetListings();  // told of a change made elsewhere
  same("after a change it was told of");
  ASSERT_FALSE(kept.cleanUpEventLogRepositoryIgnorningSessionFragmentDirectoryURL(*open));
  same("after the clean-up");
  // Within the run a change it is not told of goes unseen, as another process's would; the
  // clean-up still never removes what it did not see.
  auto empty =
      kept.sessionFragmentDirectoryURLForStateName(Repository::kPackaged, "LATE", 8, "E", 9);
  ASSERT_TRUE(empty);
  // Besides comparing, this makes the repository list the new session, so the file added next
  // misses a listing that is already kept.
  same("after an empty fragment");
  const std::string unseen = root() + "/v1/PACKAGED/8_LATE/10_N/0.log.zip";
  touch(unseen);
  // The kept listing answers, so "10_N" is absent although it is on disk by now.
  EXPECT_EQ(*kept.sessionFragmentDirectoryURLsForSessionDirectory(root() + "/v1/PACKAGED/8_LATE"),
            std::vector<std::string>{*empty});
  // By the kept listing the session is empty once "9_E" has gone. On disk it still holds "10_N",
  // and since it is removed only while empty, it stays.
  ASSERT_FALSE(kept.cleanUpEventLogRepositoryIgnorningSessionFragmentDirectoryURL(*open));
  EXPECT_FALSE(fs::exists(*empty));
  EXPECT_TRUE(fs::exists(unseen));
  // The stale listing must have been dropped, because the reference now reports "10_N" and the two
  // have to agree.
  same("after a clean-up that met a change");
  kept.endRun();
  same("after the run");
}

TEST_F(CRKEventLogTest, GzipInflatesBackToTheSourceAndFailsWithoutItsEntryPoints) {
  std::mt19937 random(7);
  // The seed is fixed, so every run uses the same bytes. A mebibyte of noise hardly shrinks, which
  // makes the output as large as the input; the empty source is the other extreme.
  std::string noise(1 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  for (const std::string& source : {std::string(), noise}) {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::fwrite(source.data(), 1, source.size(), in);
    // The bytes were written through the same stream, so it has to go back to the start before
    // they can be read.
    std::rewind(in);
    ASSERT_EQ(CRKAnalyticsGzipFile(in, out), 0);
    // The write position after compression is the compressed size, as the output began empty.
    std::string zipped(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    ASSERT_EQ(std::fread(zipped.data(), 1, zipped.size(), out), zipped.size());
    auto inflated = platform::Compression::gunzip(zipped, source.size());
    ASSERT_TRUE(inflated);
    EXPECT_EQ(inflated->view(), source);
    std::fclose(in);
    std::fclose(out);
  }
  // Hides "deflate" alone and passes every other name on to the dynamic linker, so exactly one
  // entry point is missing.
  CRKAnalyticsGzipSetSymbolLookup([](const char* name) -> void* {
    return std::string_view(name) == "deflate" ? nullptr : dlsym(RTLD_DEFAULT, name);
  });
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  EXPECT_EQ(CRKAnalyticsGzipFile(in, out), -1);
  std::fclose(in);
  std::fclose(out);
  // The lookup was set through a free function and outlasts the test, so it has to be taken away
  // again before other tests compress.
  CRKAnalyticsGzipSetSymbolLookup(nullptr);
}

// The gzip bytes of `text` by `compress`, none when it fails.
std::optional<std::string> gzipWith(const std::function<int(std::FILE*, std::FILE*)>& compress,
                                    const std::string& text) {
  std::FILE* in = std::tmpfile();
  std::FILE* out = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), in);
  std::rewind(in);
  std::optional<std::string> zipped;
  if (compress(in, out) == 0) {
    zipped.emplace(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    // A short read counts as a failure too, so a caller gets the whole output or nothing.
    if (std::fread(zipped->data(), 1, zipped->size(), out) != zipped->size()) zipped.reset();
  }
  std::fclose(in);
  std::fclose(out);
  return zipped;
}

TEST_F(CRKEventLogTest, GzipperWritesEachFileAsAFreshCompressionWouldAfterSuccessesAndFailures) {
  std::mt19937 random(11);
  std::string noise(300000, '\0');
  // Seven different values make data that shrinks but still fills many blocks, unlike the short
  // line.
  for (char& c : noise) c = static_cast<char>(random() % 7);
  const std::string line = "1797219496797\tapp_launched\t16\t{\"eventId\":\"X\"}\n";
  CRKAnalyticsGzipper gzipper;
  auto reused = [&](std::FILE* in, std::FILE* out) { return gzipper.compress(in, out); };
  // A long text stands before an empty and a short one, so anything left over from it would show
  // in theirs.
  for (const std::string& text : {line, noise, std::string(), line + line}) {
    auto once = gzipWith(CRKAnalyticsGzipFile, text);
    ASSERT_TRUE(once);
    // Equal bytes are asked for, not just equal text after inflating, so neither the header nor
    // the compressed data may depend on what the gzipper did before.
    EXPECT_EQ(gzipWith(reused, text), once) << text.size();
  }
  // A source that cannot be read fails its file only; the next file is whole again.
  std::FILE* folder = std::fopen(home_.path().c_str(), "r");
  // On Linux a directory can be opened for reading, and the error comes with the first read. That
  // gives a source that opens and then fails.
  ASSERT_NE(folder, nullptr);
  std::FILE* out = std::tmpfile();
  EXPECT_EQ(gzipper.compress(folder, out), -1);
  std::fclose(folder);
  std::fclose(out);
  auto after = gzipWith(reused, line);
  ASSERT_TRUE(after);
  auto inflated = platform::Compression::gunzip(*after, line.size());
  ASSERT_TRUE(inflated);
  EXPECT_EQ(inflated->view(), line);
}

}  // namespace
