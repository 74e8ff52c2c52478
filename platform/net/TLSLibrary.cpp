// The hold-back works by defining the TLS library's two set-up entry points (its TLS part and
// its crypto part, which libcurl's SSH layer prepares on its own) in the program itself: the
// dynamic linker binds libcurl's calls, and the library's own, to these definitions, which pass
// them to the library's (found with RTLD_NEXT), except while libcurl starts on the thread that
// holds the set-up back. The first call that passes afterwards takes what was held back with it.

#include "platform/net/TLSLibrary.h"

#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace platform::net {

namespace {

using SetUpFunction = int (*)(std::uint64_t, const OPENSSL_INIT_SETTINGS*);

// One of the library's set-up entry points and the options held back for it (0 when none wait).
// The options are cleared only once the library's set-up with them has returned, so a caller that
// saw them waits on the mutex until then.
struct SetUpStep {
  std::atomic<std::uint64_t> heldOptions{0};
  std::mutex mutex;
};

SetUpStep tlsStep;
SetUpStep cryptoStep;
thread_local bool holdingBack = false;
// The step this thread is running the library's set-up for: a nested call passes straight on.
thread_local const SetUpStep* settingUp = nullptr;

SetUpFunction libraryFunction(const char* symbol) {
  return reinterpret_cast<SetUpFunction>(dlsym(RTLD_NEXT, symbol));
}

int passOrHold(SetUpStep& step, SetUpFunction library, std::uint64_t options,
               const OPENSSL_INIT_SETTINGS* settings) {
  if (holdingBack && settings == nullptr && options != 0) {
    step.heldOptions.fetch_or(options, std::memory_order_acq_rel);
    return 1;
  }
  if (!library) return 0;
  if (step.heldOptions.load(std::memory_order_acquire) != 0 && settingUp != &step) {
    std::lock_guard lock(step.mutex);
    if (std::uint64_t held = step.heldOptions.load(std::memory_order_acquire)) {
      const SetUpStep* outer = settingUp;
      settingUp = &step;
      int ok = library(options | held, settings);
      settingUp = outer;
      step.heldOptions.store(0, std::memory_order_release);
      return ok;
    }
  }
  return library(options, settings);
}

}  // namespace

void TLSLibrary::holdingBackSetUp(const std::function<void()>& start) {
  holdingBack = true;
  start();
  holdingBack = false;
}

void TLSLibrary::prepare() {
  if (tlsStep.heldOptions.load(std::memory_order_acquire) != 0) OPENSSL_init_ssl(0, nullptr);
  if (cryptoStep.heldOptions.load(std::memory_order_acquire) != 0) OPENSSL_init_crypto(0, nullptr);
}

bool TLSLibrary::setUpHeldBack() {
  return tlsStep.heldOptions.load(std::memory_order_acquire) != 0 ||
         cryptoStep.heldOptions.load(std::memory_order_acquire) != 0;
}

}  // namespace platform::net

extern "C" int OPENSSL_init_ssl(std::uint64_t options, const OPENSSL_INIT_SETTINGS* settings) {
  static const auto library = platform::net::libraryFunction("OPENSSL_init_ssl");
  return platform::net::passOrHold(platform::net::tlsStep, library, options, settings);
}

extern "C" int OPENSSL_init_crypto(std::uint64_t options, const OPENSSL_INIT_SETTINGS* settings) {
  static const auto library = platform::net::libraryFunction("OPENSSL_init_crypto");
  return platform::net::passOrHold(platform::net::cryptoStep, library, options, settings);
}
