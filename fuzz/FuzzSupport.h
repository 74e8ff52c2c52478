#pragma once

// Shared by the fuzz targets: an invariant check that stops the process (so both libFuzzer and
// the regression runner report the input), and value comparison where NaN equals NaN.

#include <cstdio>
#include <cstdlib>

#include "platform/foundation/Value.h"

#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (0)

namespace fuzz {

// Value equality, except that a NaN (number or date) equals a NaN, as decoded bytes may hold one,
// and dates may dates may differ by up to dateTolerance seconds (for formats that round them).
bool sameValue(const platform::Value& a, const platform::Value& b, double dateTolerance = 0);

}  // namespace fuzz
