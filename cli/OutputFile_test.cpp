#include "cli/OutputFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "analytics/ANL.h"
#include "analytics/ANLRecordingSender_test.h"
#include "cli/CommandFailure.h"
#include "cli/LocalDevServer_test.h"
#include "cli/OutputPrinter.h"
#include "cli/ScreenTable.h"
#include "cli/StandardOutput.h"
#include "cli/ZorvikCommand.h"
#include "platform/home/HomeLock.h"
#include "testing/Fixtures.h"
#include "testing/HeldPort.h"
#include "testing/ScopeExit.h"
#include "testing/TempHome.h"
#include "tools/devserver/DevServer.h"
#include "tools/devserver/media/MediaMaker.h"

namespace fs = std::filesystem;

namespace {

const std::string kPNGMagic = "\x89PNG\r\n\x1a\n";

// The kind of entry at a path (S_IFREG, S_IFIFO, ...; S_IFLNK for a link); 0 when none is there.
mode_t kindAt(const std::string& path) {
  struct stat entry {};
  return ::lstat(path.c_str(), &entry) == 0 ? (entry.st_mode & S_IFMT) : 0;
}

// Reads what a FIFO is given, on a thread of its own, until its writer closes it (a minute at
// most). The FIFO is open for reading from construction, so a writer finds a reader there.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    thread_ = std::thread([this] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      char buffer[65536];
      while (fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd readable{fd_, POLLIN, 0};
        if (::poll(&readable, 1, 50) <= 0) continue;
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) data_.append(buffer, static_cast<std::size_t>(n));
        // A writer came and went.
        if (n == 0 && (readable.revents & POLLHUP)) break;
      }
    });
  }
  ~FifoReader() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  // What the writer wrote, once it closed the FIFO.
  std::string take() {
    thread_.join();
    return data_;
  }

 private:
  int fd_;
  std::string data_;
  std::thread thread_;
};

// Binds a socket at the path (it stays as a socket entry once closed).
void makeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

// Commands of the executable's library run in process against a development server, in a home
// of the test's folder; their usage hits go to a recording dispatcher.
class CommandOutputTest : public testing::Test {
 protected:
  CommandOutputTest() {
    home_ = temp_.path() + "/home";
    server_ = zvtest::startDevServer(temp_.path() + "/server");
    ANL::setDispatcherFactory([] { return std::make_shared<ANLRecordingSender>(); });
  }
  ~CommandOutputTest() override { ANL::setDispatcherFactory(nullptr); }

  struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
  };

  // Runs the command with every service on the development server (but the catalogue on
  // `server` when given), the output in `out` when given.
  Outcome run(const std::vector<std::string>& command, std::ostream* out = nullptr,
              const std::optional<std::string>& server = std::nullopt,
              const std::string& timeout = "20") {
    const std::string local = server_->baseURL();
    std::vector<std::string> arguments{"--timeout", timeout, "--home", home_};
    arguments.insert(arguments.end(), {"--server", server.value_or(local)});
    for (const char* option :
         {"--gif-server", "--push-server", "--container-server", "--kit-server"})
      arguments.insert(arguments.end(), {option, local});
    arguments.insert(arguments.end(), command.begin(), command.end());
    std::ostringstream captured, err;
    environment_.out = out ? out : &captured;
    environment_.err = &err;
    Outcome outcome;
    outcome.status = runZorvik(arguments, environment_);
    outcome.out = captured.str();
    outcome.err = err.str();
    return outcome;
  }

  std::string song() {
    const std::string path = temp_.path() + "/song.m4a";
    if (!fs::exists(path)) {
      auto error =
          devserver::MediaMaker::makeDefault()->makeRingtone(path, devserver::ToneSpec{10, 3});
      EXPECT_FALSE(error) << error->toString();
    }
    return path;
  }

  zvtest::TempHome temp_;
  std::string home_;
  std::unique_ptr<devserver::DevServer> server_;
  CommandEnvironment environment_;
};

// What is at the path a command writes decides how it is written: nothing or a regular file is
// replaced whole, a FIFO or a character device is written in place, and everything else stays as
// it is while the command fails saying what is there.
TEST_F(CommandOutputTest, OutputPathsAreWrittenAndOnlyRegularFilesAreReplaced) {
  struct Kind {
    const char* name;
    // Puts the entry at the path; false when this process may not (a device node needs root).
    std::function<bool(const std::string& path)> make;
    mode_t after;
    // The start of the failure; empty when the picture is written.
    std::string failure;
  };
  std::unique_ptr<FifoReader> reader;
  const std::string elsewhere = temp_.path() + "/elsewhere.png";
  const std::vector<Kind> kinds = {
      {"absent", [](auto&) { return true; }, S_IFREG, ""},
      {"regular file",
       [](auto& path) {
         zvtest::writeFile(path, "old");
         return ::chmod(path.c_str(), 0640) == 0;
       },
       S_IFREG, ""},
      {"FIFO with a reader",
       [&](auto& path) {
         reader.reset();
         if (::mkfifo(path.c_str(), 0600) != 0) return false;
         reader = std::make_unique<FifoReader>(path);
         return true;
       },
       S_IFIFO, ""},
      {"character device that takes everything",
       [](auto& path) { return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
       S_IFCHR, ""},
      {"character device that is full",
       [](auto& path) { return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0; },
       S_IFCHR, "not written: No space left on device"},
      {"folder", [](auto& path) { return fs::create_directory(path); }, S_IFDIR,
       "not written: it is a folder, not a file"},
      {"dangling link", [&](auto& path) { return ::symlink(elsewhere.c_str(), path.c_str()) == 0; },
       S_IFLNK, "not written: it is a link to nothing"},
      {"link to a file",
       [&](auto& path) {
         zvtest::writeFile(elsewhere, "old");
         return ::symlink(elsewhere.c_str(), path.c_str()) == 0;
       },
       S_IFLNK, ""},
      {"socket",
       [](auto& path) {
         makeSocket(path);
         return kindAt(path) == S_IFSOCK;
       },
       S_IFSOCK, "not written: it is a socket, not a file"},
  };
  struct Command {
    const char* name;
    // Where the picture goes in the folder, and the command line.
    std::function<std::string(const std::string& folder)> picture;
    std::function<std::vector<std::string>(const std::string& folder, const std::string& picture)>
        line;
  };
  const std::vector<Command> commands = {
      {"waveform", [](auto& folder) { return folder + "/wave.png"; },
       [&](auto&, auto& picture) {
         return std::vector<std::string>{"waveform", song(), "--out", picture};
       }},
      {"screens",
       [](auto& folder) { return folder + "/" + screenTable().front().pictureName() + ".png"; },
       [](auto& folder, auto&) {
         return std::vector<std::string>{"screens", "--out", folder};
       }},
  };
  for (const auto& command : commands) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(command.name) + ", " + kind.name);
      const std::string folder = temp_.path() + "/out";
      fs::remove_all(folder);
      fs::remove(elsewhere);
      fs::create_directories(folder);
      const std::string picture = command.picture(folder);
      if (!kind.make(picture)) {
        std::cout << "[  SKIPPED ] " << command.name << ", " << kind.name
                  << ": cannot be made here\n";
        continue;
      }
      auto outcome = run(command.line(folder, picture));
      EXPECT_EQ(kindAt(picture), kind.after);
      if (!kind.failure.empty()) {
        EXPECT_EQ(outcome.status, 1) << outcome.out;
        EXPECT_EQ(outcome.err, "zorvik: " + picture + ": " + kind.failure + "\n");
        if (kind.after == S_IFLNK) {
          EXPECT_FALSE(fs::exists(elsewhere));
        }
        continue;
      }
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_NE(outcome.out.find(picture + "\n"), std::string::npos) << outcome.out;
      std::string written;
      if (kind.after == S_IFIFO) written = reader->take();
      if (kind.after == S_IFREG) written = zvtest::readFile(picture);
      if (kind.after == S_IFLNK) written = zvtest::readFile(elsewhere);
      if (kind.after != S_IFCHR) {
        EXPECT_TRUE(written.starts_with(kPNGMagic)) << written.size();
      }
      struct stat replaced {};
      if (std::string(kind.name) == "regular file" && ::stat(picture.c_str(), &replaced) == 0) {
        EXPECT_EQ(replaced.st_mode & 07777, 0640u) << "the replaced file's mode";
      }
    }
  }
}

// The folder of screens --out is made when missing; anything but a folder there stays, and the
// command fails on it before the app (and the page engine of its ads) starts.
TEST_F(CommandOutputTest, ScreensOutputFolderIsAFolderOrNothing) {
  const std::string path = temp_.path() + "/screens";
  struct Case {
    const char* name;
    std::function<void()> make;
    mode_t kind;
    const char* why;
  };
  const Case cases[] = {
      {"regular file", [&] { zvtest::writeFile(path, "x"); }, S_IFREG, "it is a file"},
      {"FIFO", [&] { ::mkfifo(path.c_str(), 0600); }, S_IFIFO, "it is a FIFO"},
      {"dangling link", [&] { fs::create_symlink(temp_.path() + "/none", path); }, S_IFLNK,
       "it is a link to nothing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path);
    c.make();
    auto outcome = run({"--ad-server", server_->baseURL(), "screens", "--out", path});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "zorvik: " + path + ": not a folder: " + c.why + "\n");
    EXPECT_EQ(kindAt(path), c.kind);
    EXPECT_FALSE(fs::exists(home_ + "/Library"));
  }
}

// A FIFO that no one reads, or whose reader stops reading or goes away, fails the write within
// the time-out and stays a FIFO; the process lives on.
TEST(OutputFileTest, AFifoThatIsNotReadFailsTheWriteWithinTheTimeout) {
  zvtest::TempHome temp;
  const std::string fifo = temp.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // More than the FIFO holds.
  const platform::Data picture = platform::Data::fromString(std::string(1 << 20, 'p'));
  struct Case {
    const char* reader;
    std::string why;
  };
  const Case cases[] = {
      {"none", "it is a FIFO and no reader came within 0.2 s"},
      {"stalls", "its reader took nothing for 0.2 s"},
      {"goes away", "its reader closed it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader);
    const std::string kind = c.reader;
    const int readerFd = kind == "none" ? -1 : ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    std::thread leaving;
    if (kind == "goes away") {
      leaving = std::thread([readerFd] {
        pollfd readable{readerFd, POLLIN, 0};
        ::poll(&readable, 1, 10000);
        ::close(readerFd);
      });
    }
    std::ostringstream err;
    CommandEnvironment environment;
    environment.err = &err;
    environment.timeoutSeconds = 0.2;
    environment.waitNoticeSeconds = 0.05;
    try {
      OutputFile::write(fifo, picture, environment);
      ADD_FAILURE() << "written";
    } catch (const CommandFailure& failure) {
      EXPECT_EQ(std::string(failure.what()), fifo + ": not written: " + c.why);
    }
    if (kind == "none") {
      EXPECT_EQ(err.str(), "zorvik: waiting for a reader of the FIFO " + fifo + "...\n");
    }
    if (leaving.joinable()) leaving.join();
    if (kind == "stalls") ::close(readerFd);
    EXPECT_EQ(kindAt(fifo), S_IFIFO);
  }
}

// Under any umask, a file of the home is private to the user; a file the user names gets what
// the standard tools give it.
TEST(OutputFileTest, HomeFilesArePrivateWhateverTheUmask) {
  zvtest::TempHome temp;
  const mode_t umask = ::umask(0);
  zvtest::ScopeExit restore([umask] { ::umask(umask); });
  struct Case {
    OutputFile::Links links;
    std::optional<mode_t> before;  // the mode of a file already there
    mode_t after;
  };
  const Case cases[] = {
      {OutputFile::Links::Replace, std::nullopt, 0600},
      {OutputFile::Links::Replace, 0644, 0600},
      {OutputFile::Links::Follow, std::nullopt, 0666},
      {OutputFile::Links::Follow, 0640, 0640},
  };
  CommandEnvironment environment;
  int index = 0;
  for (const auto& c : cases) {
    const std::string path = temp.path() + "/file-" + std::to_string(++index);
    if (c.before) {
      ASSERT_EQ(::chmod(zvtest::writeFile(path, "old").c_str(), *c.before), 0);
    }
    OutputFile::write(path, platform::Data::fromString("new"), environment, c.links);
    struct stat written {};
    ASSERT_EQ(::stat(path.c_str(), &written), 0);
    EXPECT_EQ(written.st_mode & 07777, c.after) << index;
  }
}

// A song that cannot be used is named with the system's reason, kept however long the path.
TEST_F(CommandOutputTest, ASongThatCannotBeReadSaysWhy) {
  const std::string song = this->song();
  std::string deep = temp_.path();
  while (deep.size() < 3000) deep += "/folder-that-is-not-there";
  const std::string fifo = temp_.path() + "/fifo.m4a";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string unreadable = temp_.path() + "/unreadable.m4a";
  fs::copy_file(song, unreadable);
  fs::permissions(unreadable, fs::perms::none);
  struct Case {
    std::string path;
    std::string reason;
  };
  std::vector<Case> cases = {
      {temp_.path(), "Is a directory"},
      {temp_.path() + "/none.m4a", "No such file or directory"},
      {song + "/inside.m4a", "Not a directory"},
      {deep + "/song.m4a", "No such file or directory"},
      {"/tmp/" + std::string(5000, 'x') + "/song.m4a", "File name too long"},
      {fifo, "not a regular file"},
  };
  // The owner of every file reads it anyway.
  if (::geteuid() != 0) cases.push_back({unreadable, "Permission denied"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    auto outcome = run({"waveform", c.path, "--out", temp_.path() + "/wave.png"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.err.starts_with("zorvik: " + c.path.substr(0, 20))) << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with(": " + c.reason + "\n")) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1);
  }
}

// Output that cannot be written fails the command with one line, as it does the standard tools.
// What the command did stands: a ringtone made and uploaded while its line could not be written
// is kept, listed once with the server's id, and no later command uploads it again.
TEST_F(CommandOutputTest, AFailedWriteOfTheOutputExitsOne) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full here";
  const std::vector<std::string> commands[] = {
      {"charts"}, {"make-ringtone", song(), "--start", "0", "--end", "10"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command.front());
    auto outcome = [&] {
      StandardOutput output(full);
      std::ostream out(&output);
      return run(command, &out);
    }();
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "zorvik: write error: No space left on device\n");
  }
  ::close(full);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(run({"sync"}).status, 0);
    auto listed = run({"--json", "my-ringtones"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::istringstream lines(listed.out);
    int made = 0;
    for (std::string line; std::getline(lines, line);) {
      auto object = platform::JSON::parse(line);
      ASSERT_TRUE(object) << line;
      EXPECT_GT(object.value()["id"].intOr(0), 0) << line;
      EXPECT_FALSE(object.value()["uploadPending"].boolOr(true)) << line;
      ++made;
    }
    EXPECT_EQ(made, 1) << listed.out;
  }
}

// Each line leaves when it ends; what follows the last line break waits for a flush.
TEST(StandardOutputTest, EachLineIsWrittenWhenItEnds) {
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_NONBLOCK | O_CLOEXEC), 0);
  auto available = [&] {
    char buffer[64];
    const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  };
  {
    StandardOutput output(pipe[1]);
    std::ostream out(&output);
    out << "first" << '\t' << 1 << "\n";
    EXPECT_EQ(available(), "first\t1\n");
    out << "second\nthird";
    EXPECT_EQ(available(), "second\n");
    out.flush();
    EXPECT_EQ(available(), "third");
    EXPECT_EQ(output.writeError(), 0);
  }
  ::close(pipe[0]);
  ::close(pipe[1]);
}

// A list leaves in one write; what was gathered before its printing failed leaves too.
TEST(OutputPrinterTest, AListLeavesInOneWriteHoweverItsPrintingEnds) {
  struct Chunks : std::streambuf {
    std::vector<std::string> written;
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      written.emplace_back(s, static_cast<std::size_t>(n));
      return n;
    }
  } chunks;
  std::ostream out(&chunks);
  OutputPrinter printer(out, false);
  printer.together([&] {
    for (const char* name : {"one", "two", "three"}) printer.record(platform::Value(), name);
  });
  EXPECT_EQ(chunks.written, (std::vector<std::string>{"one\ntwo\nthree\n"}));
  chunks.written.clear();
  EXPECT_THROW(printer.together([&] {
    printer.record(platform::Value(), "kept");
    throw std::runtime_error("the list could not be read");
  }),
               std::runtime_error);
  printer.record(platform::Value(), "after");
  EXPECT_EQ(chunks.written, (std::vector<std::string>{"kept\n", "after\n"}));
}

// The executable's output reaches a pipe line by line while the command still runs.
TEST_F(CommandOutputTest, ScreensLinesReachAPipeWhileTheCommandRuns) {
  const std::string server = server_->baseURL();
  std::vector<std::string> all{ZORVIK_EXECUTABLE, "--home", home_};
  for (const char* option : {"--server", "--gif-server", "--analytics-server", "--push-server",
                             "--container-server", "--kit-server"})
    all.insert(all.end(), {option, server});
  all.insert(all.end(), {"screens", "--out", temp_.path() + "/screens"});
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  std::string first;
  char c = 0;
  while (first.find('\n') == std::string::npos && ::read(pipe[0], &c, 1) == 1) first += c;
  // The process has not ended: the line came before the end of the run.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the first line came only at the end";
  EXPECT_EQ(first, temp_.path() + "/screens/" + screenTable().front().pictureName() + ".png\n");
  while (::read(pipe[0], &c, 1) == 1) {
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(pipe[0]);
}

// A command that waits says on stderr, once the wait is long enough, what it waits for, and its
// failure names who did not answer.
TEST_F(CommandOutputTest, WaitsSayWhatTheyWaitFor) {
  environment_.waitNoticeSeconds = 0.05;
  {
    fs::create_directories(home_);
    auto lock = platform::HomeLock::acquire(home_, 0);
    ASSERT_TRUE(lock);
    auto outcome = run({"charts"}, nullptr, std::nullopt, "0.3");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.err.starts_with("zorvik: waiting for another zorvik in this home (pid " +
                                        std::to_string(::getpid()) + ")...\n"))
        << outcome.err;
  }
  const zvtest::HeldPort silent(0, zvtest::HeldPort::Kind::Silent);
  ASSERT_NE(silent.port(), 0);
  const std::string host = "127.0.0.1:" + std::to_string(silent.port());
  auto outcome = run({"charts"}, nullptr, "http://" + host + "/", "0.5");
  EXPECT_EQ(outcome.status, 1);
  // Requests of the launch to other servers may still be on their way too.
  EXPECT_TRUE(outcome.err.starts_with("zorvik: waiting for sign-in (an answer from "))
      << outcome.err;
  const auto failure = outcome.err.find("zorvik: sign-in: no answer within 0.5 s (an answer from ");
  ASSERT_NE(failure, std::string::npos) << outcome.err;
  // Named by the role its option gives it; the local server plays several and goes unnamed.
  EXPECT_NE(outcome.err.find("the catalogue server " + host, failure), std::string::npos)
      << outcome.err;
  std::string local = server_->baseURL().substr(std::string("http://").size());
  local.pop_back();  // the trailing "/"
  EXPECT_EQ(outcome.err.find("server " + local), std::string::npos) << outcome.err;
}

}  // namespace
