#include "platform/dispatch/SignalStack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

std::size_t pageSize() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

}  // namespace

// The pages are reserved, not touched: a thread that never takes a signal on them costs no memory.
SignalStack::SignalStack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) return;
  const std::size_t guard = pageSize();
  void* mapping = ::mmap(nullptr, guard + kSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) return;
  // Below the stack, so a handler that overflows it faults instead of writing past it.
  ::mprotect(mapping, guard, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + guard;
  stack.ss_size = kSize;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(mapping, guard + kSize);
    return;
  }
  mapping_ = mapping;
}

SignalStack::~SignalStack() {
  if (mapping_ == nullptr) return;
  void* stack = static_cast<char*>(mapping_) + pageSize();
  stack_t current{};
  // Another stack installed meanwhile (the crash recorder's) stays.
  if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == stack) {
    stack_t disable{};
    disable.ss_flags = SS_DISABLE;
    ::sigaltstack(&disable, nullptr);
  }
  ::munmap(mapping_, pageSize() + kSize);
}

}  // namespace platform
