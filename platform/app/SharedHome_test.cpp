#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/app/Keychain.h"
#include "platform/app/UserDefaults.h"
#include "testing/TempHome.h"

namespace platform {
namespace {

// Two processes of the app on one home share what it keeps: the child writes, the parent reads
// the files afresh once the child has exited.
TEST(SharedHomeTest, ASecondProcessSeesTheSameDefaultsAndKeychainItems) {
  zvtest::TempHome home;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = !UserDefaults::standardUserDefaults()->setObject(Value("http://127.0.0.1:8765/"),
                                                               "ServerURL") &&
              !Keychain::defaultKeychain()->setPassword("device-token", "viz.vesk.Zorvik",
                                                        "AUTHUserDeviceToken");
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  UserDefaults::resetStandardUserDefaults();
  EXPECT_EQ(UserDefaults::standardUserDefaults()->stringForKey("ServerURL"),
            "http://127.0.0.1:8765/");
  Keychain reopened(Keychain::defaultKeychain()->path());
  EXPECT_EQ(reopened.password("viz.vesk.Zorvik", "AUTHUserDeviceToken"), "device-token");
}

}  // namespace
}  // namespace platform
