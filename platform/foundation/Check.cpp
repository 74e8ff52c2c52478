/*
 * Prints the broken condition with its file and line to stderr, then aborts the process.
 */
#include "platform/foundation/Check.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

void checkFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

}  // namespace platform
