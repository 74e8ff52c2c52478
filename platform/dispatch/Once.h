#pragma once

#include <mutex>
#include <utility>

namespace platform {

// Runs a block exactly once per flag, however many threads race for it; the others wait until
// it finished. A function-local static does the same for singletons.
using OnceFlag = std::once_flag;

template <class F>
void dispatchOnce(OnceFlag& flag, F&& block) {
  std::call_once(flag, std::forward<F>(block));
}

}  // namespace platform
