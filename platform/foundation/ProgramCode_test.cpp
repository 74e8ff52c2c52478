#include "platform/foundation/ProgramCode.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>

extern "C" void _init();
extern "C" char etext;

namespace platform {
namespace {

// Reads a byte of each page from `page` to `end`, unchecked by the address sanitizer (whose
// checks would fault its own shadow pages in).
__attribute__((no_sanitize("address"))) std::uintptr_t touchPages(const volatile char* page,
                                                                  const volatile char* end) {
  std::uintptr_t sum = 0;
  for (; page < end; page += 4096) sum += static_cast<unsigned char>(*page);
  return sum;
}

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

TEST(ProgramCodeTest, OnceMappedTheCodeRunsWithoutFaultingIn) {
  if (!ProgramCode::mapAll()) GTEST_SKIP() << "the kernel cannot map code ahead";
  EXPECT_TRUE(ProgramCode::mapAll());
  const auto* page = reinterpret_cast<const volatile char*>(
      reinterpret_cast<std::uintptr_t>(&_init) & ~std::uintptr_t{4095});
  const auto* end = reinterpret_cast<const volatile char*>(&etext);
  const long before = minorFaults();
  const std::uintptr_t sum = touchPages(page, end);
  EXPECT_LE(minorFaults() - before, 2) << sum;
}

}  // namespace
}  // namespace platform
