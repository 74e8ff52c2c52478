/*
 * Tests which folders and paths the app may use under its home, what is refused with which
 * message, and how private the stored files are. Most tests point the home at a temporary folder,
 * build the links, files or folders of interest there and run a table of cases against them.
 * EnvironmentScope sets another home where the test needs a missing, linked or unsuitable one.
 * Functions answering an OptionalError hold a value on failure, so EXPECT_FALSE on such a call
 * means that it succeeded.
 */
#include "platform/home/Sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/app/DeviceFacts.h"
#include "platform/app/Keychain.h"
#include "platform/app/UserDefaults.h"
#include "platform/foundation/Environment.h"
#include "platform/home/FileIO.h"
#include "platform/home/HomeClaim.h"
#include "platform/home/HomeLock.h"
#include "testing/Fixtures.h"
#include "testing/TempHome.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(SandboxTest, FoldersLieUnderTheHomeAndExist) {
  zvtest::TempHome home;
  struct Case {
    SandboxFolder folder;
    const char* relative;
  };
  const Case cases[] = {
      {SandboxFolder::Documents, "Documents"},
      {SandboxFolder::Library, "Library"},
      {SandboxFolder::Caches, "Library/Caches"},
      {SandboxFolder::ApplicationSupport, "Library/Application Support"},
      {SandboxFolder::Preferences, "Library/Preferences"},
      {SandboxFolder::Tmp, "tmp"},
  };
  for (const auto& c : cases) {
    std::string path = Sandbox::path(c.folder);
    EXPECT_EQ(path, home.path() + "/" + c.relative);
    EXPECT_TRUE(fs::is_directory(path)) << path;
  }
  // The app's tmp is its own folder in the home, not the one the system shares between programs.
  EXPECT_NE(Sandbox::tmp(), fs::temp_directory_path().string());
  EnvironmentScope environment;
  // Normalizing folds "//./" into one trailing slash, which home() keeps. The folder paths drop
  // it, so Home compares equal to the plain path.
  environment.setHome(home.path() + "//./");
  EXPECT_EQ(Sandbox::home(), home.path() + "/");
  EXPECT_EQ(Sandbox::path(SandboxFolder::Home), home.path());
  EXPECT_EQ(Sandbox::documents(), home.path() + "/Documents");

  // A file where a folder is to be made is named as what it is, and stays.
  const std::string file = zvtest::writeFile(home.path() + "/a-file", "x");
  // The last component is an existing file, so the call must fail without replacing it; the
  // content is read again below to prove that.
  auto error = Sandbox::makeFolder(file);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription(),
            "the app folder " + file +
                " is not used: it is not a folder, where the app keeps a folder; move it out of "
                "the app home");
  EXPECT_EQ(zvtest::readFile(file), "x");
}

// Only HomeClaim makes a home: while the home is not there, nothing is made in it or on its way,
// whether a folder of it is asked for or its defaults are saved.
TEST(SandboxTest, NothingIsMadeInAHomeThatIsNotThere) {
  zvtest::TempHome temp;
  const std::string missing = temp.path() + "/missing";
  // Both spellings must give the same paths and messages, which name the home without its trailing
  // slash.
  for (const std::string& home : {missing + "/home", missing + "/home/"}) {
    SCOPED_TRACE(home);
    EnvironmentScope environment;
    environment.setHome(home);
    // The path is answered even though the folder cannot be made; a caller learns of the failure
    // from makeFolder or on writing.
    EXPECT_EQ(Sandbox::preferences(), missing + "/home/Library/Preferences");
    auto error = Sandbox::makeFolder(missing + "/home/Documents");
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription().find("the app home " + missing + "/home is not made"),
              std::string::npos)
        << error->localizedDescription();
    // The standard defaults are shared by the process, so they are reset before and after the
    // write to keep other homes' state apart from this one.
    UserDefaults::resetStandardUserDefaults();
    (void)UserDefaults::standardUserDefaults()->setObject(Value("x"), "key");
    UserDefaults::standardUserDefaults()->synchronize();
    UserDefaults::resetStandardUserDefaults();
    // Checks the parent of the home as well: a home made by mistake would have brought "missing"
    // into being.
    EXPECT_FALSE(fs::exists(missing));
  }
  // Folders elsewhere are made as asked.
  EXPECT_FALSE(Sandbox::makeFolder(missing + "/elsewhere"));
}

// A link (or a file) in the place of one of the app's folders, or of one on the way to it, is the
// user's: it stays as it is, nothing is made through it, and the error names it and what to do.
TEST(SandboxTest, AnAppFolderThatIsNotAFolderStaysAndIsRefusedWithWhatToDo) {
  zvtest::TempHome home;
  const std::string outside = zvtest::makeTree(home.path() + "/outside", {{"kept", "theirs"}});
  struct Case {
    SandboxFolder folder;
    const char* replaced;  // relative to the home
    bool link;
  };
  // The second case puts the link at "Library" but asks for Caches below it, so the error has to
  // name the entry in the way and not the folder asked for.
  const Case cases[] = {{SandboxFolder::Tmp, "tmp", true},
                        {SandboxFolder::Caches, "Library", true},
                        {SandboxFolder::Caches, "Library/Caches", true},
                        {SandboxFolder::Preferences, "Library/Preferences", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replaced);
    // Clears what the previous case made, so that each entry can be put in place afresh. For a
    // link, remove_all deletes the link and leaves its target alone.
    fs::remove_all(home.path() + "/Library");
    fs::remove_all(home.path() + "/tmp");
    const std::string entry = home.path() + "/" + c.replaced;
    fs::create_directories(fs::path(entry).parent_path());
    if (c.link) {
      fs::create_directory_symlink(outside, entry);
    } else {
      zvtest::writeFile(entry, "x");
    }
    // Asks for the path first, which must neither replace the entry nor make anything through it.
    // Only makeFolder below reports the reason.
    const std::string folder = Sandbox::path(c.folder);
    EXPECT_EQ(c.link, fs::is_symlink(fs::symlink_status(entry)));
    // The entry must not have been moved aside under another name either. Using symlink_status
    // finds a link there even if its target is missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(entry + ".corrupt")));
    auto error = Sandbox::makeFolder(folder);
    ASSERT_TRUE(error);
    const std::string line = error->localizedDescription();
    EXPECT_NE(line.find("the app folder " + entry + " is not used: "), std::string::npos) << line;
    EXPECT_NE(line.find(c.link ? "symbolic link to " + outside : "not a folder"), std::string::npos)
        << line;
    fs::remove_all(entry);
  }
  // With the count of one below, this shows that the link's target holds just its original file,
  // so nothing was made through any of the links.
  EXPECT_EQ(fs::directory_iterator(outside)->path().filename(), "kept");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), {}), 1);
}

TEST(SandboxTest, FileNamesThatCouldLeaveTheFolderAreRefused) {
  zvtest::TempHome home;
  // The absolute name matters as much as "..": joining a folder with an absolute path by the
  // filesystem library's "/" drops the folder altogether.
  for (const char* bad : {"", ".", "..", "../escape", "a/b", "/etc/passwd"}) {
    auto result = Sandbox::file(SandboxFolder::Documents, bad);
    ASSERT_FALSE(result.ok()) << bad;
    EXPECT_EQ(result.error().code, Sandbox::kInvalidFileNameError);
  }
  auto good = Sandbox::file(SandboxFolder::Documents, "Artist - Title.m4r");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, home.path() + "/Documents/Artist - Title.m4r");
}

TEST(SandboxTest, CheckedPathKeepsEveryPathInsideTheHome) {
  zvtest::TempHome home;
  // A sibling such as "/tmp/h-x" beside a home "/tmp/h". Comparing the paths as strings would take
  // it for a path inside, so the check has to go by whole components.
  fs::path outside =
      fs::path(home.path()).parent_path() / (fs::path(home.path()).filename().string() + "-x");
  fs::create_directories(home.path() + "/Documents");
  fs::create_symlink(fs::temp_directory_path(), home.path() + "/Documents/link");
  struct Case {
    std::string path;
    bool inside;
  };
  // Except for the home itself, the accepted rows name files that do not exist, so a path can be
  // checked before anything is written to it.
  const Case cases[] = {
      {home.path() + "/Documents/song.m4r", true},
      {"Library/Caches/a/b.png", true},  // relative to the home
      {home.path(), true},
      {home.path() + "//Documents/./song.m4r", true},
      {home.path() + "/Documents/../../escape", false},
      {"Documents/./../../escape", false},
      {"../escape", false},
      {"/etc/passwd", false},
      {outside.string() + "/file", false},            // shares the home's name as a prefix
      {home.path() + "/Documents/link/file", false},  // a symbolic link out of the home
  };
  for (const auto& c : cases) {
    auto result = Sandbox::checkedPath(c.path);
    EXPECT_EQ(result.ok(), c.inside) << c.path;
  }
}

// The answer is the path on disk: a home reached through a symbolic link, links inside the home
// and paths below entries that are not there yet all resolve as the file system would.
TEST(SandboxTest, CheckedPathAnswersTheResolvedPath) {
  zvtest::TempHome temp;
  // Resolved first, because the temporary folder may itself be reached through a link, and the
  // expected paths have to be those on disk.
  const fs::path real = fs::weakly_canonical(temp.path()) / "real-home";
  fs::create_directories(real / "Documents/inner");
  fs::create_symlink(real, temp.path() + "/linked-home");
  // This link stays within the home, so it is followed and not refused: "Documents/shortcut/a.png"
  // answers "Documents/inner/a.png".
  fs::create_symlink(real / "Documents/inner", real / "Documents/shortcut");
  EnvironmentScope environment;
  environment.setHome(temp.path() + "/linked-home");
  struct Case {
    std::string path;
    fs::path expected;
  };
  // The rows ending in "/." and "/" expect an answer without a trailing slash, so that one folder
  // has one spelling.
  const Case cases[] = {
      {"Documents/song.m4r", real / "Documents/song.m4r"},
      {temp.path() + "/linked-home/Documents", real / "Documents"},
      {(real / "Documents/./song.m4r").string(), real / "Documents/song.m4r"},
      {"Documents/shortcut/a.png", real / "Documents/inner/a.png"},
      {"Library/Caches/not/yet/there", real / "Library/Caches/not/yet/there"},
      {"Documents//inner/./a.png", real / "Documents/inner/a.png"},
      {"Documents/inner/.", real / "Documents/inner"},
      {"Documents/shortcut/", real / "Documents/inner"},
  };
  for (const auto& c : cases) {
    auto result = Sandbox::checkedPath(c.path);
    ASSERT_TRUE(result.ok()) << c.path;
    EXPECT_EQ(*result, c.expected.string()) << c.path;
  }  // An entry keeps its own last component, a link included, below its resolved folder.
  const Case entries[] = {
      {"Documents/shortcut", real / "Documents/shortcut"},
      {"Documents//shortcut/", real / "Documents/shortcut"},
      {"song.m4r", real / "song.m4r"},
      {temp.path() + "/linked-home/Documents/shortcut/a.png", real / "Documents/inner/a.png"},
  };
  for (const auto& c : entries) {
    auto result = Sandbox::checkedEntry(c.path);
    ASSERT_TRUE(result.ok()) << c.path;
    EXPECT_EQ(*result, c.expected.string()) << c.path;
  }
}

// Keeps only the read, write and execute bits; st_mode also holds the file type, which would spoil
// the comparison with 0700 or 0600.
mode_t permissionsOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// A umask for the life of the object.
class UmaskScope {
 public:
  // The call umask sets the new mask and returns the old one, which the destructor puts back. The
  // mask belongs to the whole process, not to one thread.
  explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(SandboxTest, FoldersAndStoredFilesArePrivateWhateverTheUmask) {
  zvtest::TempHome temp;
  // Mask 0 takes nothing away, so a mode asked for too widely would show. Mask 0222 removes write
  // permission: 0700 would become 0500 and 0600 would become 0400 if the mode were left to the
  // mask.
  for (mode_t mask : {mode_t(0), mode_t(0222)}) {
    UmaskScope umask(mask);
    // The mask is printed in decimal, so 0222 gives "home-146"; each mask gets a new home whose
    // entries were all created under it.
    const std::string home = temp.path() + "/home-" + std::to_string(mask);
    EnvironmentScope environment;
    environment.setHome(home);
    // The home does not exist yet, and folders are made only in a claimed one, so this comes
    // before every store below.
    ASSERT_FALSE(HomeClaim::claim());
    UserDefaults::resetStandardUserDefaults();
    ASSERT_FALSE(UserDefaults::standardUserDefaults()->setObject(Value("x"), "key"));
    ASSERT_FALSE(Keychain::defaultKeychain()->setPassword("s", "svc", "acct"));
    // Two levels are missing here, and both are checked below, since a folder made only on the way
    // must be as private as the last.
    ASSERT_FALSE(Sandbox::makeFolder(Sandbox::caches() + "/a/b"));
    ASSERT_FALSE(FileIO::append(Sandbox::caches() + "/a/b/events.log", "line\n", UINT64_MAX));
    // This call and the two after it are made for what they leave on disk; their results are not
    // needed.
    DeviceFacts::shared().identifierForVendor();
    Sandbox::documents();
    Sandbox::tmp();
    EXPECT_EQ(permissionsOf(home + "/" + Sandbox::kHomeMarkerName), 0600u);
    for (const char* folder :
         {"", "/Documents", "/Library", "/Library/Caches", "/Library/Caches/a",
          "/Library/Caches/a/b", "/Library/Preferences", "/Library/Keychains", "/tmp"}) {
      EXPECT_EQ(permissionsOf(home + folder), 0700u) << folder << " umask " << mask;
    }
    EXPECT_EQ(permissionsOf(UserDefaults::standardUserDefaults()->path()), 0600u);
    EXPECT_EQ(permissionsOf(Keychain::defaultKeychain()->path()), 0600u);
    EXPECT_EQ(permissionsOf(home + "/Library/Preferences/zorvik.device.plist"), 0600u);
    EXPECT_EQ(permissionsOf(home + "/Library/Caches/a/b/events.log"), 0600u);
    // The keychain is shared by the process and would otherwise carry over from this home to the
    // next one.
    Keychain::resetDefaultKeychains();
  }
  UserDefaults::resetStandardUserDefaults();
}

TEST(SandboxTest, ARefusedHomeSaysWhatIsWrongAndWhatWouldLetTheAppTakeIt) {
  zvtest::TempHome temp;
  const std::string t = temp.path();
  const std::string preferences = "Library/Preferences/viz.vesk.Zorvik.plist";
  fs::create_directories(t + "/user/me");
  fs::create_directories(t + "/marker-folder/" + Sandbox::kHomeMarkerName);
  zvtest::makeTree(t + "/marker-link", {{"target", "x"}});
  // The link leads to a regular file, so a check that followed links would accept it as the
  // marker; the claim has to look at the entry itself.
  fs::create_symlink(t + "/marker-link/target",
                     t + "/marker-link/" + std::string(Sandbox::kHomeMarkerName));
  // A home with the app's preferences but no marker, and a file that is not the app's. The message
  // is expected to name that file and to say what to do with it.
  zvtest::makeTree(t + "/earlier", {{preferences, "<plist/>"}, {"notes.txt", "mine"}});
  struct Case {
    std::string home, user;
    std::vector<std::string> said;
  };
  // Rows with an empty user leave HOME as it is. In the first three the home is the user's own
  // folder or one above it, and the wording must tell these apart.
  const Case cases[] = {
      {t + "/user/me", t + "/user/me", {"your own folder ($HOME)"}},
      {t + "/user", t + "/user/me", {"holds your own folder ($HOME)"}},
      {"/", t + "/user/me", {"holds every folder"}},
      {t + "/marker-folder", "", {"zorvik.home is a folder"}},
      {t + "/marker-link", "", {"zorvik.home is a link"}},
      {t + "/earlier", "", {"earlier version", "\"notes.txt\"", "move them out"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home);
    EnvironmentScope environment;
    environment.setHome(c.home);
    if (!c.user.empty()) environment.setVariables({{"HOME", c.user}});
    auto error = HomeClaim::claim();
    ASSERT_TRUE(error);
    // A refusal is told apart from other errors, so a claim that failed for some other reason
    // would not pass here.
    EXPECT_TRUE(HomeClaim::isRefusal(*error)) << error->toString();
    for (const auto& text : c.said)
      EXPECT_NE(error->localizedDescription().find(text), std::string::npos)
          << error->localizedDescription();
    // Nothing marked.
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(c.home + "/" + Sandbox::kHomeMarkerName)));
  }
}

TEST(SandboxTest, BoundedFileNamesFitAndAreNeverHidden) {
  const std::string longStem(300, 'x');
  std::string wide;
  // Each character takes two bytes, so the stem is 400 bytes long and an odd limit falls inside a
  // character.
  for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";  // é
  struct Case {
    std::string stem, suffix, expected;
  };
  // The suffix is kept whole and the stem gives way: 255 - 7 leaves 248 bytes for the long stem.
  // Leading dots go first, so "... - ..." becomes " - ..." before ".m4r" is added. Among the
  // controls the carriage return turns into a space, while the others and the stray byte \xC3
  // become U+FFFD, three bytes each.
  const Case cases[] = {
      {"Band - Song", "_1.m4r", "Band - Song_1.m4r"},
      {longStem, "_42.m4r", std::string(255 - 7, 'x') + "_42.m4r"},
      {"... - ...", ".m4r", " - ....m4r"},
      {".hidden", "_7.m4r", "hidden_7.m4r"},
      {wide, ".m4r", wide.substr(0, 250) + ".m4r"},  // 251 bytes would split a character
      // Controls are replaced as a terminal shows them, so a printed path is the file's.
      {"Band - \x1b[2JSo\ang\r", "_3.m4r", "Band - \xEF\xBF\xBD[2JSo\xEF\xBF\xBDng _3.m4r"},
      {"Caf\xC3 \xC2\x9B\x7F", ".m4r", "Caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD.m4r"},
      // A right-to-left override would show the name's end backwards.
      {"Song\xE2\x80\xAEr4m.exe", "_5.m4r", "Song\xEF\xBF\xBDr4m.exe_5.m4r"},
  };
  for (const auto& c : cases) {
    const std::string name = Sandbox::boundedFileName(c.stem, c.suffix);
    EXPECT_EQ(name, c.expected);
    EXPECT_TRUE(Sandbox::isSafeFileName(name)) << name;
  }
  // The limit covers the whole name: 96 bytes of stem and 4 of suffix.
  EXPECT_EQ(Sandbox::boundedFileName(longStem, ".m4r", 100).size(), 100u);
}

}  // namespace
}  // namespace platform
