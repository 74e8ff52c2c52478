/*
 * Looks up several kinds of address in the running test program and checks the name, start, image
 * path and image base reported for each, then that a stack address yields nothing.
 */
#include "platform/foundation/Symbols.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace platform {
namespace {

// File-local: no loader table holds these names, only the program's symbol table.
__attribute__((noinline)) int symbolsTestLocalFunction(int value) { return value * 7 + 3; }
int gSymbolsTestTable[16];

std::string demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> text(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  // A C name such as "zlibVersion" is not a mangled C++ name, so the demangler reports failure and
  // the name is compared as it stands.
  return status == 0 ? text.get() : name;
}

TEST(SymbolsTest, NamesTheProgramsOwnSymbolsAndThoseOfLibraries) {
  const auto function = reinterpret_cast<std::uintptr_t>(&symbolsTestLocalFunction);
  const auto table = reinterpret_cast<std::uintptr_t>(&gSymbolsTestTable[0]);
  // The lookup by name succeeds only if zlib is loaded in the test process.
  const auto library = reinterpret_cast<std::uintptr_t>(::dlsym(RTLD_DEFAULT, "zlibVersion"));
  struct Case {
    const char* what;
    std::uintptr_t address;
    std::uintptr_t start;
    std::string name;
    std::string image;
  };
  const Case cases[] = {
      {"a function's first byte", function, function,
       "platform::(anonymous namespace)::symbolsTestLocalFunction(int)", "foundation"},
      {"inside a function", function + 1, function,
       "platform::(anonymous namespace)::symbolsTestLocalFunction(int)", "foundation"},
      {"inside a variable", table + 3 * sizeof(int), table,
       "platform::(anonymous namespace)::gSymbolsTestTable", "foundation"},
      {"a library's function", library, library, "zlibVersion", "libz"},
  };
  for (const Case& c : cases) {
    auto symbol = Symbols::lookup(c.address);
    // Ends the test when a pointer is missing, because the checks below build strings from both
    // and must not be given null.
    ASSERT_TRUE(symbol && symbol->name && symbol->imagePath) << c.what;
    EXPECT_EQ(demangled(symbol->name), c.name) << c.what;
    EXPECT_EQ(symbol->start, c.start) << c.what;
    EXPECT_NE(std::string(symbol->imagePath).find(c.image), std::string::npos) << c.what;
    EXPECT_NE(symbol->imageBase, 0u) << c.what;
  }
  int onTheStack = 0;
  EXPECT_FALSE(Symbols::lookup(&onTheStack)) << "no image holds the stack";
  // Uses the function and the table themselves: 1 * 7 + 3 is 10, and the static table starts
  // zeroed, so the sum is 10.
  EXPECT_EQ(symbolsTestLocalFunction(1) + gSymbolsTestTable[0], 10);
}

}  // namespace
}  // namespace platform
