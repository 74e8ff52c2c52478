/*
 * Turns mangled symbols in recorded stack frames into readable names, editing the frames in place.
 * The entry point walks the frames and picks a decoder by prefix. Block symbols recurse through
 * that same choice once their wrapper is removed.
 */
#include "kits/crash/recorder/CRKDemangleOperation.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "platform/app/ClassRegistry.h"

namespace {

std::optional<std::string> cxaDemangle(const std::string& symbol) {
  int status = 0;
  // The returned buffer is malloc-allocated, so it must be released with free, not delete.
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !demangled) return std::nullopt;
  return std::string(demangled.get());
}

}  // namespace

void CRKThreadArrayOperation::enumerateFramesWithBlock(
    const std::function<void(CRKStackFrame&)>& block) {
  for (Thread& thread : threadArray_) {
    for (auto& frame : thread) {
      if (frame) block(*frame);
      if (isCancelled()) break;
    }
  }
}

std::string CRKDemangleOperation::demangleCppSymbol(const std::string& symbol) {
  return cxaDemangle(symbol).value_or(symbol);
}

std::optional<std::string> CRKDemangleOperation::demangleSymbol(
    const std::optional<std::string>& symbol) {
  if (!symbol) return std::nullopt;
  // The prefix test matters because __cxa_demangle also accepts bare type encodings: "i" would
  // become "int".
  if (symbol->rfind("_Z", 0) == 0) return cxaDemangle(*symbol);
  if (symbol->rfind("__Z", 0) == 0) return demangleBlockInvokeCppSymbol(*symbol);
  if (symbol->rfind("_T", 0) == 0) return demangleSwiftSymbol(*symbol);
  return std::nullopt;
}

std::optional<std::string> CRKDemangleOperation::demangleBlockInvokeCppSymbol(
    const std::string& symbol) {
  std::size_t position = symbol.rfind("_block_invoke");
  if (position == std::string::npos || position < 5) return std::nullopt;
  // Dropping one leading underscore and the suffix leaves an ordinary name:
  // "__Z3foov_block_invoke_2" gives "_Z3foov", then "foo()_block_invoke_2".
  auto function = demangleSymbol(symbol.substr(1, position - 1));
  if (!function) return std::nullopt;
  return *function + symbol.substr(position);
}

std::optional<std::string> CRKDemangleOperation::demangleSwiftSymbol(const std::string& symbol) {
  auto demangler = platform::ClassRegistry::shared().make<CRKDemangler>("CRKDemangler");
  if (!demangler) return std::nullopt;
  return demangler->demangle(symbol);
}

void CRKDemangleOperation::main() {
  enumerateFramesWithBlock([](CRKStackFrame& frame) {
    // Without a result the frame keeps its raw symbol.
    if (auto demangled = demangleSymbol(frame.symbol())) frame.setSymbol(std::move(demangled));
  });
}
