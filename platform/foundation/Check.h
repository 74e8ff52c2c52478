#pragma once

// ZV_DCHECK(condition): a contract checked in debug and sanitizer builds and compiled out of
// release builds (NDEBUG), where the condition is not evaluated. A broken contract names the
// condition and its place on stderr and aborts.
#ifdef NDEBUG
#define ZV_DCHECK(condition) static_cast<void>(sizeof((condition) ? 1 : 0))
#else
#define ZV_DCHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::platform::checkFailed(#condition, __FILE__, __LINE__))
#endif

namespace platform {

[[noreturn]] void checkFailed(const char* condition, const char* file, int line);

}  // namespace platform
