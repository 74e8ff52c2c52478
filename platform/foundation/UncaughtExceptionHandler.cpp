#include "platform/foundation/UncaughtExceptionHandler.h"

#include <cxxabi.h>

#include <atomic>
#include <exception>
#include <typeinfo>

#include "platform/foundation/TypeName.h"

namespace platform {

namespace {

std::atomic<UncaughtExceptionHandler> gHandler{nullptr};
std::terminate_handler gPreviousTerminate = nullptr;

std::string typeName(const std::type_info* type) {
  return type ? demangledTypeName(*type) : "UnknownException";
}

void callHandler(std::exception_ptr current) {
  UncaughtExceptionHandler handler = gHandler.load();
  if (!handler || !current) return;
  try {
    std::rethrow_exception(current);
  } catch (const Exception& exception) {
    handler(&exception);
  } catch (const std::exception& exception) {
    Exception wrapped(typeName(&typeid(exception)), exception.what());
    handler(&wrapped);
  } catch (...) {
    Exception wrapped(typeName(abi::__cxa_current_exception_type()), "");
    handler(&wrapped);
  }
}

[[noreturn]] void terminateHook() {
  callHandler(std::current_exception());
  if (gPreviousTerminate) gPreviousTerminate();
  std::abort();
}

}  // namespace

UncaughtExceptionHandler getUncaughtExceptionHandler() { return gHandler.load(); }

void installUncaughtExceptionHook() {
  static const bool installed = (gPreviousTerminate = std::set_terminate(terminateHook), true);
  (void)installed;
}

void setUncaughtExceptionHandler(UncaughtExceptionHandler handler) {
  installUncaughtExceptionHook();
  gHandler.store(handler);
}

}  // namespace platform
