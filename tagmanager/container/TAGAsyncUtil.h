#pragma once

#include <exception>
#include <functional>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "tagmanager/core/TAGLog.h"

// Runs work on the global queue and hands its result to the main queue. An exception thrown by
// the work is logged as "Caught exception: <what>" and no result is delivered.
class TAGAsyncUtil {
 public:
  template <class T>
  static void invokeAsync(std::function<T()> work, std::function<void(T)> resultBlock = {}) {
    platform::dispatchGlobal([work = std::move(work), resultBlock = std::move(resultBlock)] {
      T result;
      try {
        result = work();
      } catch (const std::exception& e) {
        TAGLog::error(std::string("Caught exception: ") + e.what());
        return;
      } catch (...) {
        TAGLog::error("Caught exception: unknown");
        return;
      }
      if (!resultBlock) return;
      platform::dispatchMain(
          [resultBlock, result = std::move(result)]() mutable { resultBlock(std::move(result)); });
    });
  }
};
