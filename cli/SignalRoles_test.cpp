// The parts of the command that act on a signal share the process's one handler: the crash
// recorder starting while a container installs does not displace the install guard. A fault marks
// the install faulted before the recorder records it; an interrupt marks it interrupted and
// records nothing. Each case runs in a child started from this test program (the launch below).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kits/crash/recorder/CRKFile.h"
#include "kits/crash/recorder/CRKTestSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/ProcessSignals.h"
#include "tagmanager/container/TAGInstallGuard.h"
#include "testing/Fixtures.h"
#include "testing/TempHome.h"

// Named, as the tests of a folder are built as one unit.
namespace signal_roles {

const char* kFolderVariable = "ZV_SIGNAL_ROLES_FOLDER";
const char* kEndingVariable = "ZV_SIGNAL_ROLES_ENDING";

std::uintptr_t volatile gNullAddress = 0;

__attribute__((noinline, no_sanitize("address", "undefined"))) void faultByNullWrite() {
  *reinterpret_cast<volatile int*>(gNullAddress) = 1;
}

// At the end of the recorder's capture: copies the state byte the mark holds then.
class MarkAtRecord : public CRKCrashCallbackTarget {
 public:
  void deliverCrashDelegateCallback() override {
    char state = 0;
    if (::pread(mark, &state, 1, 0) == 1) (void)!::pwrite(seen, &state, 1, 0);
  }
  int mark = -1;
  int seen = -1;
};

// A launch as the command makes one: the handlers first, then a container installs on this
// thread, the crash recorder starts meanwhile, and the launch ends as asked.
TEST(SignalRolesLaunch, Run) {
  const char* folder = std::getenv(kFolderVariable);
  if (folder == nullptr) GTEST_SKIP() << "started by the signal role tests";
  const std::string ending = std::getenv(kEndingVariable);
  platform::ProcessSignals::install();
  static const std::string root = folder;
  static MarkAtRecord callback;
  callback.mark = ::open((root + "/mark").c_str(), O_RDWR | O_CLOEXEC);
  callback.seen = ::open((root + "/seen").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  TAGInstallGuard::Installing installing(::dup(callback.mark));
  static const std::string reports = root + "/report";
  static CRKContextParameters parameters;
  parameters.reportDirectory = reports.c_str();
  parameters.apiKey = "key";
  parameters.crashCallbackTarget = &callback;
  CRKProcessSetDebuggerAttachedForTesting(0);
  CRKContextInitialize(&parameters);
  ASSERT_TRUE(platform::DispatchQueue::waitUntilGlobalIdle(10));
  if (ending == "fault") faultByNullWrite();
  if (ending == "abort") std::abort();
  if (ending == "SIGINT") ::raise(SIGINT);
  if (ending == "SIGTERM") ::kill(::getpid(), SIGTERM);
  // A signal sent to the process may be taken by any thread that does not block it: the launch
  // waits for that thread's handler to end it rather than ending first.
  for (int i = 0; i < 100; ++i) ::usleep(100'000);
  ::_exit(0);
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SignalRolesTest, TheGuardMarksAnEndedInstallFirstAndOnlyFaultsAreRecorded) {
  struct Case {
    const char* ending;
    int signal;
    char state;      // what the mark says at the next launch
    int recordedAs;  // the signal number the crash record holds, 0 for none
  };
  const Case cases[] = {
      {"fault", SIGSEGV, TAGInstallGuard::kFaulted, 11},
      {"abort", SIGABRT, TAGInstallGuard::kFaulted, 6},
      {"SIGINT", SIGINT, TAGInstallGuard::kInterrupted, 0},
      {"SIGTERM", SIGTERM, TAGInstallGuard::kInterrupted, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    zvtest::TempHome home;
    const std::string folder = home.path() + "/launch";
    zvtest::writeFile(folder + "/report/.keep", "");
    const TAGInstallGuard::Mark mark{TAGInstallGuard::kInstalling, 0,
                                     platform::Data::fromString("digest")};
    zvtest::writeFile(folder + "/mark", mark.encoded().toString());
    const int status = crktest::runCrasher("SignalRolesLaunch.Run",
                                           {std::string(kFolderVariable) + "=" + folder,
                                            std::string(kEndingVariable) + "=" + c.ending});
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);

    const std::string left = fileText(folder + "/mark");
    auto after = TAGInstallGuard::Mark::decode(platform::Data::fromString(left));
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->state, c.state);
    EXPECT_EQ(TAGInstallGuard::verdict(*after).refused, c.state == TAGInstallGuard::kFaulted);

    auto sections = CRKFileReadSections(folder + "/report/signal.crkrecord", false)
                        .value_or(std::vector<platform::Value>{});
    if (c.recordedAs == 0) {
      EXPECT_TRUE(sections.empty());
      EXPECT_EQ(fileText(folder + "/seen"), "");
    } else {
      ASSERT_FALSE(sections.empty());
      EXPECT_EQ(sections[0]["signal"]["number"].intOr(0), c.recordedAs);
      // The recorder found the install already marked.
      EXPECT_EQ(fileText(folder + "/seen"), std::string(1, TAGInstallGuard::kFaulted));
    }
  }
}

}  // namespace signal_roles
