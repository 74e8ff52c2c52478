#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kits/crash/recorder/CRKStackFrame.h"

// The frames of a record's threads, worked on in place by the operations of report processing,
// each run synchronously by its caller.
class CRKThreadArrayOperation {
 public:
  using Thread = std::vector<std::shared_ptr<CRKStackFrame>>;
  virtual ~CRKThreadArrayOperation() = default;

  const std::vector<Thread>& threadArray() const { return threadArray_; }
  void setThreadArray(std::vector<Thread> threads) { threadArray_ = std::move(threads); }
  // Threads in order, frames in order; once cancelled, the rest of a thread's frames are skipped.
  void enumerateFramesWithBlock(const std::function<void(CRKStackFrame&)>& block);
  void cancel() { cancelled_ = true; }
  bool isCancelled() const { return cancelled_; }
  void start() {
    if (!cancelled_) main();
  }
  virtual void main() = 0;

 private:
  std::vector<Thread> threadArray_;
  std::atomic<bool> cancelled_{false};
};

// Demangling of recorded symbols.
class CRKDemangleOperation : public CRKThreadArrayOperation {
 public:
  // A mangled C++ name ("_Z"), the block form of one ("__Z..._block_invoke<n>"), or a "_T"
  // name when a "CRKDemangler" class is registered; none for anything else or a failure.
  static std::optional<std::string> demangleSymbol(const std::optional<std::string>& symbol);
  // The C++ symbol or type name demangled; the text itself when it is not a mangled name.
  static std::string demangleCppSymbol(const std::string& symbol);
  static std::optional<std::string> demangleBlockInvokeCppSymbol(const std::string& symbol);
  static std::optional<std::string> demangleSwiftSymbol(const std::string& symbol);

  // Replaces each frame's symbol by its demangled form when there is one.
  void main() override;
};

// What a registered "CRKDemangler" class answers for "_T" names.
class CRKDemangler {
 public:
  virtual ~CRKDemangler() = default;
  virtual std::optional<std::string> demangle(const std::string& symbol) = 0;
};
