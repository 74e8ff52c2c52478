#include "cli/DemoCommand.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "cli/ZorvikProcess_test.h"
#include "testing/Fixtures.h"
#include "testing/TempHome.h"

namespace {

namespace fs = std::filesystem;

// Sets $TMPDIR for the processes started while it lives.
class TemporaryFolderVariable {
 public:
  explicit TemporaryFolderVariable(const std::string& folder) {
    if (const char* before = std::getenv("TMPDIR")) before_ = before;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryFolderVariable() {
    if (before_)
      ::setenv("TMPDIR", before_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> before_;
};

// An interrupted demo says on stderr where its folder is, and that folder is there.
TEST(DemoCommandTest, AnInterruptedDemoSaysWhereItsFolderIs) {
  zvtest::TempHome temp;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const std::string folder = temp.path() + "/" + std::to_string(signal);
    fs::create_directories(folder);
    std::optional<ZorvikProcess> demo;
    {
      TemporaryFolderVariable tmp(folder);
      demo.emplace(std::vector<std::string>{"demo"}, temp.path(), signal);
    }
    // Interrupted once it has said where its server and home are.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (demo->out().find("Development server on") == std::string::npos &&
           std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(demo->pid(), signal);
    ASSERT_TRUE(demo->endsWithin(60));
    std::string made;
    for (const auto& entry : fs::directory_iterator(folder)) made = entry.path().string();
    ASSERT_TRUE(made.starts_with(folder + "/zorvik-demo-")) << made;
    EXPECT_NE(
        demo->err().find("the demo was interrupted; what it made so far is kept in " + made + "\n"),
        std::string::npos)
        << demo->err();
  }
}

}  // namespace
