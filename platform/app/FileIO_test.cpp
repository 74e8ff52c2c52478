#include "platform/home/FileIO.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app/Bundle.h"
#include "platform/app/ContactsDatabase.h"
#include "platform/app/DeviceFacts.h"
#include "platform/app/Keychain.h"
#include "platform/app/PhotoLibrary.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/PropertyList.h"
#include "platform/home/HomeClaim.h"
#include "platform/home/HomeFolder.h"
#include "platform/home/HomeRefusal.h"
#include "platform/home/Sandbox.h"
#include "testing/Fixtures.h"
#include "testing/HangLimit.h"
#include "testing/TempHome.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kNoLimit = UINT64_MAX;

TEST(FileIOTest, AtomicWriteReplacesContentsWithTheGivenMode) {
  zvtest::TempHome home;
  std::string path = home.path() + "/file";
  zvtest::writeFile(path, "old contents that are longer");
  ASSERT_FALSE(FileIO::writeAtomically(path, Data::fromString("new"), 0600));
  EXPECT_EQ(zvtest::readFile(path), "new");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No other file is left beside it (the home's marker aside).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 2);
}

// Runs `work` in a child process with its own user and mount namespaces (where it may mount),
// seeing an empty /proc when asked; answers the child's exit status, or nullopt where the machine
// lets no process do that.
std::optional<int> inOwnNamespaces(bool emptyProc, const std::function<int()>& work) {
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    const std::string uid = "0 " + std::to_string(::getuid()) + " 1";
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
    const int map = ::open("/proc/self/uid_map", O_WRONLY);
    if (map < 0 || ::write(map, uid.data(), uid.size()) < 0) _exit(77);
    ::close(map);
    if (emptyProc && ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) _exit(77);
    _exit(emptyProc && ::access("/proc/self", F_OK) == 0 ? 78 : work());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 77)
    return std::nullopt;
  return WEXITSTATUS(status);
}

// Without /proc the files of the home are still written, replaced, added to and narrowed, each
// through what was checked.
TEST(FileIOTest, WritesWorkWithoutProc) {
  zvtest::TempHome home;
  const std::string store = Sandbox::preferences() + "/store.plist";
  const std::string log = home.path() + "/events.log";
  zvtest::writeFile(log, "first\n");
  ASSERT_FALSE(FileIO::writeAtomically(store, Data::fromString("old")));
  auto status = inOwnNamespaces(true, [&] {
    if (FileIO::writeAtomically(store, Data::fromString("new"))) return 1;
    if (FileIO::writeAtomically(home.path() + "/made", Data::fromString("made"))) return 2;
    if (FileIO::append(log, "second\n", kNoLimit)) return 3;
    if (HomeFolder::chmod(store.c_str(), 0644) != 0) return 4;
    return 0;
  });
  if (!status) GTEST_SKIP() << "this machine lets no process run with an empty /proc";
  ASSERT_EQ(*status, 0);
  EXPECT_EQ(zvtest::readFile(store), "new");
  EXPECT_EQ(zvtest::readFile(home.path() + "/made"), "made");
  EXPECT_EQ(zvtest::readFile(log), "first\nsecond\n");
  struct stat st {};
  ASSERT_EQ(::stat(store.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Another mount in the home is refused, and the line says where it is.
TEST(FileIOTest, AMountInTheHomeIsNamed) {
  zvtest::TempHome home;
  const std::string tmp = Sandbox::tmp();
  auto status = inOwnNamespaces(false, [&] {
    // The home is taken again in this namespace, where the mount is.
    if (::mount("none", tmp.c_str(), "tmpfs", 0, nullptr) != 0 || HomeClaim::claim()) return 2;
    auto error = FileIO::writeAtomically(tmp + "/file", Data::fromString("x"));
    if (!error || error->code != EXDEV) return 3;
    return error->localizedDescription().find(tmp + " is a mount point") == std::string::npos ? 4
                                                                                              : 0;
  });
  if (!status) GTEST_SKIP() << "this machine lets no process mount in its own namespace";
  EXPECT_EQ(*status, 0);
}

TEST(FileIOTest, AppendAddsToTheEndMakingTheFileAndItsFolder) {
  zvtest::TempHome home;
  const std::string path = home.path() + "/logs/day/events.log";
  ASSERT_FALSE(FileIO::append(path, "one\n", kNoLimit));
  ASSERT_FALSE(FileIO::append(path, "two\n", kNoLimit));
  EXPECT_EQ(zvtest::readFile(path), "one\ntwo\n");
  // A file where the folder should be: nothing is written, and the error says why.
  zvtest::writeFile(home.path() + "/taken", "kept");
  auto error = FileIO::append(home.path() + "/taken/events.log", "three\n", kNoLimit);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, ENOTDIR);
  EXPECT_EQ(zvtest::readFile(home.path() + "/taken"), "kept");
}

// Every writer of the home's files makes them private to the user, whatever the umask and
// whatever mode a file of that name had.
TEST(FileIOTest, FilesWrittenArePrivateWhateverTheUmaskOrTheModeFoundThere) {
  zvtest::TempHome home;
  const mode_t umask = ::umask(0);
  struct Case {
    const char* name;
    bool existing;  // a file of mode 0666 is there first
    std::function<bool(const std::string&)> write;
    const char* contents;
  };
  const auto openAndWrite = [](int flags) {
    return [flags](const std::string& path) {
      const int fd = FileIO::openPrivateFile(path.c_str(), flags);
      const bool written = fd >= 0 && ::write(fd, "ours", 4) == 4;
      return ::close(fd) == 0 && written;
    };
  };
  const auto append = [](const std::string& path) {
    return !FileIO::append(path, "ours", kNoLimit);
  };
  const auto replace = [](const std::string& path) {
    return !FileIO::writeAtomically(path, Data::fromString("ours"));
  };
  const Case cases[] = {
      {"made by append", false, append, "ours"},
      {"appended to", true, append, "theirsours"},
      {"made whole", false, replace, "ours"},
      {"replaced whole", true, replace, "ours"},
      {"opened to be truncated", true, openAndWrite(O_CREAT | O_TRUNC), "ours"},
      {"opened to be made only", false, openAndWrite(O_CREAT | O_EXCL), "ours"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = home.path() + "/" + c.name;
    if (c.existing) {
      zvtest::writeFile(path, "theirs");
      ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    }
    EXPECT_TRUE(c.write(path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(zvtest::readFile(path), c.contents);
  }
  ::umask(umask);
}

TEST(FileIOTest, ErrorsCarryTheSystemReason) {
  zvtest::TempHome home;
  auto missing = FileIO::read(home.path() + "/absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().domain, kPOSIXErrorDomain);
  EXPECT_EQ(missing.error().code, ENOENT);
  auto error = FileIO::writeAtomically(home.path() + "/no/such/folder/file", Data::fromString("x"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, ENOENT);
}

TEST(FileIOTest, ReadingARegularFileRefusesLinksSpecialFilesAndLargeFiles) {
  zvtest::TempHome home;
  const std::string dir = home.path() + "/";
  zvtest::writeFile(dir + "file", "1234");
  ASSERT_EQ(::symlink("file", (dir + "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir + "folder").c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::uint64_t maxBytes;
    int error;  // 0: read
  };
  for (const auto& c :
       {Case{"file", 4, 0}, Case{"file", 3, EFBIG}, Case{"link", 4, ELOOP}, Case{"fifo", 4, EINVAL},
        Case{"folder", 4, EINVAL}, Case{"absent", 4, ENOENT}}) {
    SCOPED_TRACE(c.name);
    auto read = FileIO::readRegularFile(dir + c.name, c.maxBytes);
    if (c.error == 0) {
      ASSERT_TRUE(read.ok());
      EXPECT_EQ(read->toString(), "1234");
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().code, c.error);
    }
  }
}

// What the app reads or appends to in its home may be replaced by a FIFO (which must not hold
// the call) or a link to a file elsewhere (which is neither read nor written through): a read
// refuses it, an append sets it aside and begins the log anew. A second name of a file elsewhere
// is read as the file, and an append gives the name a file of its own first.
TEST(FileIOTest, ReadAndAppendNeverBlockOnAFifoNorGoThroughALink) {
  zvtest::TempHome home;
  const std::string dir = home.path() + "/";
  const std::string outside = zvtest::writeFile(dir + "outside/target", "theirs");
  ASSERT_EQ(::chmod(outside.c_str(), 0444), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (dir + "link").c_str()), 0);
  ASSERT_EQ(::link(outside.c_str(), (dir + "hard").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir + "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir + "lonely").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((dir + "folder").c_str(), 0700), 0);
  // A reader on one FIFO, so that opening it to write succeeds and only its kind refuses it.
  const int reader = ::open((dir + "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  struct stat before {};
  ASSERT_EQ(::stat(outside.c_str(), &before), 0);
  struct Case {
    const char* name;
    int readError;
    int appendError;  // 0: set aside, the log begun anew
  };
  for (const auto& c : {Case{"fifo", EINVAL, 0}, Case{"lonely", EINVAL, 0}, Case{"link", ELOOP, 0},
                        Case{"folder", EINVAL, EISDIR}}) {
    SCOPED_TRACE(c.name);
    auto read = FileIO::read(dir + c.name);
    EXPECT_EQ(read.ok() ? 0 : read.error().code, c.readError);
    auto appended = FileIO::append(dir + c.name, "ours\n", kNoLimit);
    EXPECT_EQ(appended ? appended->code : 0, c.appendError);
    if (c.appendError) continue;
    EXPECT_EQ(zvtest::readFile(dir + c.name), "ours\n");
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir + c.name + ".corrupt")));
  }
  auto read = FileIO::read(dir + "hard");
  ASSERT_TRUE(read) << read.error().toString();
  EXPECT_EQ(read->toString(), "theirs");
  EXPECT_FALSE(FileIO::append(dir + "hard", "ours\n", kNoLimit));
  EXPECT_EQ(zvtest::readFile(dir + "hard"), "theirsours\n");
  ::close(reader);
  struct stat after {};
  ASSERT_EQ(::stat(outside.c_str(), &after), 0);
  EXPECT_EQ(zvtest::readFile(outside), "theirs");
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// A log never passes its limit: at it, the newest whole lines within half the limit stay and the
// new line follows them, whatever size the file was found at.
TEST(FileIOTest, AppendKeepsALogWithinItsLimit) {
  zvtest::TempHome home;
  const std::string log = home.path() + "/events.log";
  constexpr std::uint64_t kLimit = 64;
  for (int i = 0; i < 40; ++i) {
    auto error = FileIO::append(log, "line " + std::to_string(i) + "\n", kLimit);
    ASSERT_FALSE(error) << i << ": " << error->toString();
    EXPECT_LE(fs::file_size(log), kLimit);
  }
  const std::string text = zvtest::readFile(log);
  EXPECT_TRUE(text.ends_with("line 39\n"));
  EXPECT_TRUE(text.starts_with("line ")) << text;  // whole lines only
  // A file planted far larger (sparse here) is read only at its end, and replaced.
  ASSERT_EQ(::truncate(log.c_str(), 1ll << 32), 0);
  ASSERT_FALSE(FileIO::append(log, "after\n", kLimit));
  EXPECT_EQ(zvtest::readFile(log), "after\n");
  // A line that could never fit is refused, and the log stays.
  auto refused = FileIO::append(log, std::string(kLimit, 'x'), kLimit);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, EFBIG);
  EXPECT_EQ(zvtest::readFile(log), "after\n");
}

// A store file of the app's that is far too large is damaged: kept aside, said, and read as
// absent. What is not the app's (a link, a FIFO, a folder) is refused: it stays where it is, and
// the file a link names is left as it is.
TEST(FileIOTest, AStoreFileThatIsNotARegularFileOfASaneSizeIsNotRead) {
  zvtest::TempHome home;
  const std::string dir = home.path() + "/";
  auto list = PropertyList::write(Value::map({{"k", "v"}}), PropertyListFormat::Binary);
  ASSERT_TRUE(list);
  const std::string outside = dir + "outside.plist";
  ASSERT_FALSE(FileIO::writeAtomically(outside, *list));
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    std::uint64_t maxBytes;
    bool taken;
    bool keptAside = false;
  };
  const Case cases[] = {
      {"regular", [&](const std::string& p) { ASSERT_FALSE(FileIO::writeAtomically(p, *list)); },
       1024, true},
      {"link", [&](const std::string& p) { ASSERT_EQ(::symlink(outside.c_str(), p.c_str()), 0); },
       1024, false},
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 1024, false},
      {"folder", [](const std::string& p) { zvtest::writeFile(p + "/inside", "x"); }, 1024, false},
      {"too large", [&](const std::string& p) { ASSERT_FALSE(FileIO::writeAtomically(p, *list)); },
       4, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + c.name + ".plist";
    c.make(path);
    auto value = FileIO::readStoreFile(path, Value::Type::Map, c.maxBytes);
    EXPECT_EQ(value.has_value(), c.taken);
    EXPECT_EQ(fs::exists(fs::symlink_status(FileIO::keptAsidePrefix(path))), c.keptAside);
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), !c.keptAside);
  }
  EXPECT_EQ(FileIO::read(outside)->toString(), list->toString());
}

// What a store writes is always what its reader takes: a list over the reader's limit is not
// written, and the file stays as it was.
TEST(FileIOTest, AStoreFileIsNeverWrittenLargerThanItsReaderTakes) {
  zvtest::TempHome home;
  const std::string path = home.path() + "/store.plist";
  const Value small = Value::map({{"k", "v"}});
  ASSERT_FALSE(FileIO::writeStoreFile(path, small, 64));
  const Value large = Value::map({{"k", std::string(64, 'x')}});
  auto refused = FileIO::writeStoreFile(path, large, 64);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, EFBIG);
  EXPECT_EQ(FileIO::readStoreFile(path, Value::Type::Map, 64), small);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each kind of file of the home is read up to its limit in force: a file of exactly the limit is
// taken, one a byte larger is not (a reader still holding a built-in size would take both).
TEST(FileIOTest, EachKindOfFileIsReadUpToItsLimitInForce) {
  struct Case {
    const char* kind;
    std::uint64_t Limits::Files::*limit;
    // Leaves a file of the kind in the home (written by its owner where it writes one) and
    // answers its path.
    std::function<std::string(const std::string& home)> write;
    // Whether its owner takes the file it finds.
    std::function<bool(const std::string& home)> takes;
  };
  const std::string theirs = "11111111-2222-3333-4444-555555555555";
  const Case cases[] = {
      {"preferences", &Limits::Files::preferencesBytes,
       [](const std::string& home) {
         EXPECT_FALSE(UserDefaults(home + "/prefs.plist").setObject(Value("v"), "k"));
         return home + "/prefs.plist";
       },
       [](const std::string& home) {
         return UserDefaults(home + "/prefs.plist").stringForKey("k") == "v";
       }},
      {"vendor identifier", &Limits::Files::deviceFileBytes,
       [&](const std::string&) {
         const std::string path = *Sandbox::file(SandboxFolder::Preferences, "zorvik.device.plist");
         EXPECT_FALSE(FileIO::writeAtomically(
             path, *PropertyList::write(Value::map({{"identifierForVendor", theirs}}),
                                        PropertyListFormat::XML)));
         return path;
       },
       [&](const std::string&) { return DeviceFacts::shared().identifierForVendor() == theirs; }},
      {"bundle file", &Limits::Files::bundleFileBytes,
       [](const std::string& home) {
         const std::string path = home + "/bundle/Info.plist";
         zvtest::writeFile(path, PropertyList::write(Value::map({{"CFBundleIdentifier", "b"}}),
                                                     PropertyListFormat::XML)
                                     ->toString());
         return path;
       },
       [](const std::string& home) {
         auto bundle = Bundle::open(home + "/bundle");
         return bundle.ok() && (*bundle)->bundleIdentifier() == "b";
       }},
      {"keychain", &Limits::Files::keychainBytes,
       [](const std::string& home) {
         EXPECT_FALSE(Keychain(home + "/keys.plist").setPassword("secret", "svc", "acct"));
         return home + "/keys.plist";
       },
       [](const std::string& home) {
         return Keychain(home + "/keys.plist").password("svc", "acct") == "secret";
       }},
      {"contacts", &Limits::Files::contactsBytes,
       [](const std::string&) {
         auto database = ContactsDatabase::open();
         EXPECT_FALSE((*database)->addRecord(ContactRecord::createPerson()));
         EXPECT_FALSE((*database)->save());
         return ContactsDatabase::defaultPath();
       },
       [](const std::string&) {
         auto database = ContactsDatabase::open();
         return database.ok() && (*database)->people().size() == 1;
       }},
      {"photo library video", &Limits::Files::photoVideoBytes,
       [](const std::string& home) { return zvtest::writeFile(home + "/clip.mp4", "mp4 bytes"); },
       [](const std::string& home) {
         EXPECT_FALSE(
             PhotoLibrary::setAuthorizationStatus(PhotoLibraryAuthorizationStatus::Authorized));
         bool done = false;
         OptionalError error;
         PhotoLibrary().saveVideoAtPath(home + "/clip.mp4", PhotoLibrary::kSavedPhotosAlbum,
                                        [&](const auto&, const OptionalError& e) {
                                          error = e;
                                          done = true;
                                        });
         EXPECT_TRUE(RunLoop::main().runUntil([&] { return done; }, zvtest::kHangSeconds));
         return done && !error;
       }},
  };
  for (const Case& c : cases) {
    for (const bool over : {false, true}) {
      SCOPED_TRACE(std::string(c.kind) + (over ? ", a byte over the limit" : ", at the limit"));
      zvtest::TempHome home;
      const std::uint64_t size = fs::file_size(c.write(home.path()));
      Limits limits = Limits::current();
      limits.files.*c.limit = over ? size - 1 : size;
      EnvironmentScope environment;
      environment.setLimits(limits);
      EXPECT_EQ(c.takes(home.path()), !over);
    }
  }
}

TEST(FileIODeathTest, CrashBeforeRenameLeavesTheOldFile) {
  zvtest::TempHome home;
  std::string path = home.path() + "/prefs";
  zvtest::writeFile(path, "old");
  EXPECT_EXIT(
      {
        EnvironmentScope environment;
        environment.setBeforeRename([] { ::_exit(7); });
        (void)FileIO::writeAtomically(path, Data::fromString("new"));
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(zvtest::readFile(path), "old");
  // Nothing of the cut-off write is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(home.path())) {
    std::string name = entry.path().filename();
    if (name.rfind("prefs", 0) == 0) names.push_back(name);
  }
  EXPECT_EQ(names, std::vector<std::string>{"prefs"});
}

// A folder beside the test's home, with a file in it, removed at the end.
class FileIOSandboxTest : public ::testing::Test {
 protected:
  FileIOSandboxTest() : outside_(home_.path() + "-outside") {
    zvtest::writeFile(outside_ + "/keep", "keep");
    fs::create_directory_symlink(outside_, home_.path() + "/out-link");
  }
  ~FileIOSandboxTest() override { fs::remove_all(outside_); }

  zvtest::TempHome home_;
  const std::string outside_;
};

TEST_F(FileIOSandboxTest, EachOperationRefusesPathsOutsideTheHome) {
  using Operation = std::function<OptionalError(const std::string&)>;
  const std::string inside = zvtest::writeFile(home_.path() + "/Documents/a.m4r", "a");
  struct Case {
    const char* family;
    Operation run;
    bool followsLinks;
  };
  const Case cases[] = {
      {"exists", [](auto& p) { return FileIO::exists(p).optionalError(); }, false},
      {"isFile", [](auto& p) { return FileIO::isFile(p).optionalError(); }, false},
      {"modificationDate", [](auto& p) { return FileIO::modificationDate(p).optionalError(); },
       false},
      {"list", [](auto& p) { return FileIO::list(p).optionalError(); }, true},
      {"filesBelow", [](auto& p) { return FileIO::filesBelow(p).optionalError(); }, true},
      {"makeFolder", [](auto& p) { return FileIO::makeFolder(p + "/new"); }, true},
      {"remove", [](auto& p) { return FileIO::remove(p + "/keep").optionalError(); }, true},
      {"removeEmptyFolder",
       [](auto& p) { return FileIO::removeEmptyFolder(p + "/keep").optionalError(); }, true},
      {"removeAll", [](auto& p) { return FileIO::removeAll(p).optionalError(); }, false},
      {"move from", [&](auto& p) { return FileIO::move(p + "/keep", inside + ".2"); }, true},
      {"move to", [&](auto& p) { return FileIO::move(inside, p + "/keep"); }, true},
      {"move within", [](auto& p) { return FileIO::move(p + "/keep", p + "/moved"); }, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> refused = {outside_, home_.path() + "/Documents/../..", "/"};
    // Through a link inside the home: refused where the operation follows it.
    if (c.followsLinks) refused.push_back(home_.path() + "/out-link");
    for (const auto& path : refused) {
      auto error = c.run(path);
      const bool link = path == home_.path() + "/out-link";
      if (link && std::string_view(c.family) == "makeFolder") {
        // The link stands where a folder is made: it is refused, neither followed nor moved.
        ASSERT_TRUE(error);
        EXPECT_TRUE(HomeRefusal::isRefusal(*error)) << error->toString();
        EXPECT_TRUE(fs::is_symlink(home_.path() + "/out-link"));
        continue;
      }
      ASSERT_TRUE(error) << c.family << " " << path;
      // A link in the home is refused as one, never followed.
      if (link && error->domain == kPOSIXErrorDomain && error->code == ELOOP) continue;
      EXPECT_EQ(error->domain, kCocoaErrorDomain) << c.family << " " << path;
      EXPECT_TRUE(error->code == Sandbox::kOutsideHomeError ||
                  error->code == Sandbox::kInvalidFileNameError)
          << c.family << " " << path << ": " << error->toString();
    }
    EXPECT_EQ(zvtest::readFile(outside_ + "/keep"), "keep") << c.family;
    EXPECT_FALSE(fs::exists(outside_ + "/new")) << c.family;
    EXPECT_FALSE(fs::exists(outside_ + "/moved")) << c.family;
    EXPECT_EQ(zvtest::readFile(inside), "a") << c.family;
  }
  // Removing the link removes the link, never what it points to.
  EXPECT_EQ(*FileIO::removeAll(home_.path() + "/out-link"), 1u);
  EXPECT_EQ(zvtest::readFile(outside_ + "/keep"), "keep");
}

// A folder of more entries than one read of the listing holds, a folder inside, and a link to a
// folder outside the home: all of it goes, the link as a link.
TEST_F(FileIOSandboxTest, RemoveAllTakesLargeTreesAndLinksInsideThemAsLinks) {
  const std::string tree = home_.path() + "/Documents/tree";
  for (int i = 0; i < 600; ++i)
    zvtest::writeFile(tree + "/" + std::string(40, 'f') + std::to_string(i), "x");
  zvtest::writeFile(tree + "/sub/deeper/file", "x");
  fs::create_directory_symlink(outside_, tree + "/sub/out");
  auto removed = FileIO::removeAll(tree);
  ASSERT_TRUE(removed) << removed.error().toString();
  EXPECT_EQ(*removed, 600u + 5u);  // the files, sub, deeper, its file, the link, the tree
  EXPECT_FALSE(fs::exists(tree));
  EXPECT_EQ(zvtest::readFile(outside_ + "/keep"), "keep");
  EXPECT_EQ(*FileIO::removeAll(tree), 0u);
  EXPECT_EQ(*FileIO::removeAll(tree + "/below/a/missing/folder"), 0u);
}

// A deep tree removed on a thread with a small stack (as a worker's may be): each level of the
// walk costs the stack little, so the depth is bounded by the open folders, not the stack.
TEST_F(FileIOSandboxTest, RemoveAllTakesADeepTreeOnASmallStack) {
  constexpr int kDepth = 300;
  const std::string tree = home_.path() + "/Documents/deep";
  fs::create_directories(tree);
  int folder = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(::mkdirat(folder, "d", 0700), 0);
    const int below = ::openat(folder, "d", O_RDONLY | O_DIRECTORY);
    ::close(folder);
    folder = below;
  }
  ::close(::openat(folder, "file", O_WRONLY | O_CREAT, 0600));
  ::close(folder);

  struct Run {
    std::string tree;
    Result<std::uintmax_t> removed = std::uintmax_t{0};
  } run{tree};
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, 512 * 1024);
  pthread_t thread;
  ASSERT_EQ(::pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                  auto* run = static_cast<Run*>(argument);
                  run->removed = FileIO::removeAll(run->tree);
                  return nullptr;
                },
                &run),
            0);
  ::pthread_join(thread, nullptr);
  ::pthread_attr_destroy(&attributes);
  ASSERT_TRUE(run.removed) << run.removed.error().toString();
  EXPECT_EQ(*run.removed, kDepth + 2u);  // the folders, the file, the tree
  EXPECT_FALSE(fs::exists(tree));
}

// A call keeps the folder it started in while another thread swaps the home (in-process runs
// claim one home after another; threads of an ended run look at the next): it never works
// beneath a descriptor that was closed under it, nor beneath one that a later open was given.
TEST(FileIOTest, ACallKeepsItsFolderWhileAnotherThreadSwapsTheHome) {
  zvtest::TempHome base;
  const std::string claimed = zvtest::TempHome::makeMarkedHome(base.path() + "/claimed");
  const std::string library = base.path() + "/home/Library";
  const std::string decoy = base.path() + "/decoy";
  fs::create_directories(library);
  fs::create_directories(decoy + "/Library");
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::string> failures;
  auto fail = [&](std::string what) {
    std::lock_guard lock(mutex);
    failures.push_back(std::move(what));
  };
  std::vector<std::thread> threads;
  for (int writer = 0; writer < 3; ++writer) {
    threads.emplace_back([&, writer] {
      const std::string path = library + "/file-" + std::to_string(writer);
      while (!stop) {
        if (auto error = FileIO::writeAtomically(path, Data::fromString("kept"), 0600))
          fail(error->toString());
        if (auto read = FileIO::readRegularFile(path, 16); !read) fail(read.error().toString());
      }
    });
  }
  // Takes the descriptor numbers let go: a call beneath a stale one would land in the decoy.
  threads.emplace_back([&] {
    while (!stop) {
      int fds[8];
      for (int& fd : fds) fd = ::open(decoy.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      for (int fd : fds) ::close(fd);
    }
  });
  for (int swap = 0; swap < 300; ++swap) {
    {
      EnvironmentScope environment;
      environment.setHome(claimed);
      EXPECT_FALSE(HomeClaim::claim());
    }
    // The writers' home held anew, the claimed one let go.
    EXPECT_TRUE(HomeFolder::relative(library));
  }
  stop = true;
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();
  EXPECT_TRUE(fs::is_empty(decoy + "/Library"));
  EXPECT_TRUE(zvtest::fileExists(library + "/file-0"));
}

TEST(FileIOTest, OperationsInsideTheHome) {
  zvtest::TempHome home;
  const std::string docs = home.path() + "/Documents";
  zvtest::makeTree(docs, {{"a.m4r", "a"}, {"sub/b.m4r", "b"}, {"empty/", ""}});
  fs::create_symlink(docs + "/a.m4r", docs + "/link.m4r");
  fs::create_symlink(docs + "/gone", docs + "/dangling");

  EXPECT_TRUE(*FileIO::exists(docs + "/a.m4r"));
  EXPECT_TRUE(*FileIO::exists(docs + "/dangling"));
  EXPECT_FALSE(*FileIO::exists(docs + "/gone"));
  EXPECT_FALSE(*FileIO::isFile(docs + "/link.m4r"));  // a link is never followed in the home
  EXPECT_FALSE(*FileIO::isFile(docs + "/sub"));
  EXPECT_FALSE(*FileIO::isFile(docs + "/gone"));
  EXPECT_GT(FileIO::modificationDate(docs + "/a.m4r")->timeIntervalSince1970(), 0);
  EXPECT_EQ(FileIO::modificationDate(docs + "/gone").error().code, ENOENT);

  auto names = *FileIO::list(docs);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.m4r", "dangling", "empty", "link.m4r", "sub"}));
  const auto entries = FileIO::listEntries(docs);
  ASSERT_TRUE(entries);
  std::vector<std::string> folders;
  for (const auto& entry : *entries)
    if (entry.folder) folders.push_back(entry.name);
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"empty", "sub"}));
  auto files = *FileIO::filesBelow(docs);
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{docs + "/a.m4r", docs + "/sub/b.m4r"}));
  // A link in the home is not followed, even to a folder of the home; what is not a folder
  // cannot be listed.
  fs::create_symlink(docs + "/sub", home.path() + "/sub-link");
  EXPECT_EQ(FileIO::list(home.path() + "/sub-link").error().code, ELOOP);
  EXPECT_EQ(*FileIO::list("Documents/sub"), std::vector<std::string>{"b.m4r"});
  const std::pair<std::string, int> unlisted[] = {
      {docs + "/gone", ENOENT}, {docs + "/a.m4r", ENOTDIR}, {docs + "/a.m4r/x", ENOTDIR}};
  for (const auto& [path, code] : unlisted) {
    auto error = FileIO::list(path).error();
    EXPECT_EQ(error.domain, kPOSIXErrorDomain) << path;
    EXPECT_EQ(error.code, code) << path;
    EXPECT_NE(error.localizedDescription().find("Cannot list " + path), std::string::npos)
        << error.localizedDescription();
  }

  ASSERT_FALSE(FileIO::makeFolder(docs + "/x/y"));
  EXPECT_TRUE(fs::is_directory(docs + "/x/y"));
  EXPECT_FALSE(FileIO::makeFolder(docs + "/x/y"));
  EXPECT_TRUE(FileIO::makeFolder(docs + "/a.m4r/z"));
  EXPECT_TRUE(FileIO::makeFolder(docs + "/a.m4r"));
  // Private to the user whatever the umask, whether its parent was there or not.
  const mode_t umask = ::umask(0277);
  ASSERT_FALSE(FileIO::makeFolder(docs + "/x/private"));
  ASSERT_FALSE(FileIO::makeFolder(docs + "/new/private"));
  ::umask(umask);
  for (const char* folder : {"/x/private", "/new", "/new/private"}) {
    struct stat info {};
    ASSERT_EQ(::stat((docs + folder).c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
  fs::remove_all(docs + "/new");
  fs::remove(docs + "/x/private");

  ASSERT_FALSE(FileIO::move(docs + "/sub/b.m4r", docs + "/a.m4r"));
  EXPECT_EQ(zvtest::readFile(docs + "/a.m4r"), "b");
  EXPECT_EQ(FileIO::move(docs + "/sub/b.m4r", docs + "/c.m4r")->code, ENOENT);
  ASSERT_FALSE(FileIO::move(docs + "/a.m4r", docs + "/c.m4r"));
  EXPECT_EQ(zvtest::readFile(docs + "/c.m4r"), "b");
  EXPECT_EQ(FileIO::move(docs + "/a.m4r", docs + "/d.m4r")->code, ENOENT);
  EXPECT_EQ(FileIO::move(docs + "/c.m4r", docs + "/..")->code, Sandbox::kInvalidFileNameError);
  ASSERT_FALSE(FileIO::move(docs + "/c.m4r", docs + "/a.m4r"));

  EXPECT_TRUE(*FileIO::remove(docs + "/link.m4r"));
  EXPECT_TRUE(zvtest::fileExists(docs + "/a.m4r"));
  EXPECT_TRUE(*FileIO::remove(docs + "/empty"));
  EXPECT_FALSE(*FileIO::remove(docs + "/empty"));
  EXPECT_EQ(FileIO::remove(docs + "/x").error().code, ENOTEMPTY);
  EXPECT_EQ(FileIO::removeEmptyFolder(docs + "/x").error().code, ENOTEMPTY);
  EXPECT_EQ(FileIO::removeEmptyFolder(docs + "/a.m4r").error().code, ENOTDIR);
  EXPECT_EQ(zvtest::readFile(docs + "/a.m4r"), "b");
  EXPECT_TRUE(*FileIO::removeEmptyFolder(docs + "/x/y"));
  EXPECT_FALSE(*FileIO::removeEmptyFolder(docs + "/x/y"));
  EXPECT_FALSE(*FileIO::removeEmptyFolder(docs + "/gone/y"));
  ASSERT_FALSE(FileIO::makeFolder(docs + "/x/y"));
  EXPECT_EQ(*FileIO::removeAll(docs + "/x"), 2u);
  EXPECT_EQ(*FileIO::removeAll(docs + "/x"), 0u);
  EXPECT_EQ(*FileIO::removeAll(docs + "/a.m4r"), 1u);
}

}  // namespace
}  // namespace platform
