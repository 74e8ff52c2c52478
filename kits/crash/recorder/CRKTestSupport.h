#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "kits/crash/recorder/CRKContext.h"
#include "testing/Fixtures.h"
#include "testing/ForegroundSpawn.h"
#include "testing/LogCapture.h"
#include "testing/TempHome.h"

extern char** environ;

namespace crktest {

// A report directory in a temporary home and the recorder initialized in it. The test runner's
// own process never gets the crash handlers: its recorder starts as under a debugger (crashes are
// recorded by child processes).
class RecorderScope {
 public:
  explicit RecorderScope(CRKContextParameters parameters = {}) : parameters_(parameters) {
    CRKProcessSetDebuggerAttachedForTesting(1);
    directory_ = home_.path() + "/report";
    (void)zvtest::writeFile(directory_ + "/.keep", "");
    parameters_.reportDirectory = directory_.c_str();
    if (parameters_.apiKey == nullptr) parameters_.apiKey = "api-key";
    if (parameters_.sessionIdentifier == nullptr) parameters_.sessionIdentifier = "session";
    if (parameters_.installIdentifier == nullptr) parameters_.installIdentifier = "install";
    if (parameters_.betaToken == nullptr) parameters_.betaToken = "beta";
  }
  // Waits for the set-up jobs and what they left on the recorder's queues: they work on the
  // process-wide context, which the next recorder replaces.
  ~RecorderScope() {
    platform::DispatchQueue::waitUntilGlobalIdle(10);
    for (const auto& queue : {CRKBinaryImagesQueue(), CRKLoggingQueue(), CRKExceptionQueue()}) {
      if (queue) queue->sync([] {});
    }
    platform::DispatchQueue::waitUntilGlobalIdle(10);
    CRKProcessSetDebuggerAttachedForTesting(-1);
  }
  void initialize() { CRKContextInitialize(&parameters_); }

  const std::string& directory() const { return directory_; }
  std::string path(const std::string& name) const { return directory_ + "/" + name; }
  // The SDK log ("" when nothing was logged).
  std::string sdkLog() const {
    std::ifstream in(path("sdk.log"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  CRKContextParameters& parameters() { return parameters_; }

 private:
  zvtest::TempHome home_;
  // The recorder's console lines stay out of the test output.
  zvtest::LogCapture console_;
  std::string directory_;
  CRKContextParameters parameters_;
};

// Starts this test program again running only the test `filter` (a crasher that does nothing
// unless the variables given ask it to), output dropped, and answers its wait status. Under the
// sanitizers the recorder, not the sanitizer, takes the crash signals.
inline int runCrasher(const std::string& filter, const std::vector<std::string>& added) {
  std::vector<std::string> variables;
  // The one test runs whichever share of the tests the program itself runs.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("GTEST_")) variables.emplace_back(*entry);
  }
  variables.insert(variables.end(), added.begin(), added.end());
  variables.push_back(
      "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigfpe=0:handle_sigill=0:"
      "allow_user_segv_handler=1:use_sigaltstack=0:detect_stack_use_after_return=0");
  std::vector<char*> environment;
  for (auto& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string filterArgument = "--gtest_filter=" + filter;
  std::string uncaught = "--gtest_catch_exceptions=0";
  char* arguments[] = {program.data(), filterArgument.data(), uncaught.data(), nullptr};
  pid_t child = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawn(&child, program.c_str(), &actions,
                                  zvtest::ForegroundSpawn().get(), arguments, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Text as the records write hex strings: two lower-case digits a byte.
inline std::string hex(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

}  // namespace crktest
