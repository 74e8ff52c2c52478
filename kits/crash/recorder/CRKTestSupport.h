#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "kits/crash/recorder/CRKContext.h"
#include "testing/Fixtures.h"
#include "testing/LogCapture.h"
#include "testing/TempHome.h"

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

// Text as the records write hex strings: two lower-case digits a byte.
inline std::string hex(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

}  // namespace crktest
