#include "tagmanager/container/TAGInstallGuard.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr std::size_t kAltStackBytes = 64 * 1024;

// One install the handlers see: its open mark and the thread installing. `busy` counts handlers
// writing through the descriptor, so that it is closed only once none is.
struct Slot {
  std::atomic<bool> claimed{false};
  std::atomic<int> fd{-1};
  std::atomic<pid_t> thread{0};
  std::atomic<int> busy{0};
  // Whether an allocation failed on the installing thread: the machine refused it memory.
  std::atomic<bool> starved{false};
};

Slot gSlots[TAGInstallGuard::kSlots];

pid_t currentThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Whether another process sent the signal (kill -SEGV, kill -ABRT): then it says nothing of what
// this process did.
bool sentFromOutside(const siginfo_t* info) {
  return info && info->si_code <= 0 && info->si_pid != ::getpid();
}

// The guard's part of the process's signal handler: it marks, and the signal goes on its way. A
// fault of a thread whose allocation the machine refused (the abort of an uncaught
// std::bad_alloc) is the machine's, not the container's: marked as an interrupt. A fault signal
// another process sent is an interrupt too: it ended the launch with a word.
void markInstalls(int signal, siginfo_t* info, void*) {
  const bool faultSignal = platform::ProcessSignals::isFault(signal);
  if (!faultSignal && !platform::ProcessSignals::isInterrupt(signal)) return;
  const bool fault = faultSignal && !sentFromOutside(info);
  const int savedErrno = errno;
  const pid_t self = fault ? currentThread() : 0;
  for (Slot& slot : gSlots) {
    slot.busy.fetch_add(1);
    const int fd = slot.fd.load();
    if (fd >= 0 && (!fault || slot.thread.load() == self)) {
      const char state =
          fault && !slot.starved.load() ? TAGInstallGuard::kFaulted : TAGInstallGuard::kInterrupted;
      (void)!::pwrite(fd, &state, 1, 0);
    }
    slot.busy.fetch_sub(1);
  }
  errno = savedErrno;
}

std::new_handler gNewHandlerBefore = nullptr;

// Runs when operator new finds no memory: notes it on the install of this thread, then fails as
// the handler before it (or the language) would.
void noteRefusedAllocation() {
  const pid_t self = currentThread();
  for (Slot& slot : gSlots) {
    if (slot.fd.load() >= 0 && slot.thread.load() == self) slot.starved.store(true);
  }
  if (gNewHandlerBefore) return gNewHandlerBefore();
  throw std::bad_alloc();
}

void watchAllocations() {
  static std::once_flag once;
  std::call_once(once, [] { gNewHandlerBefore = std::set_new_handler(&noteRefusedAllocation); });
}

}  // namespace

platform::Data TAGInstallGuard::Mark::encoded() const {
  std::vector<std::uint8_t> bytes(2 + digest.size());
  bytes[0] = static_cast<std::uint8_t>(state);
  bytes[1] = static_cast<std::uint8_t>(std::min(endedLaunches, 255u));
  std::copy(digest.vector().begin(), digest.vector().end(), bytes.begin() + 2);
  return platform::Data(std::move(bytes));
}

std::optional<TAGInstallGuard::Mark> TAGInstallGuard::Mark::decode(const platform::Data& bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const char state = static_cast<char>(bytes.bytes()[0]);
  if (state != kInstalling && state != kFaulted && state != kInterrupted && state != kStopped) {
    return std::nullopt;
  }
  return Mark{state, bytes.bytes()[1], bytes.subdata(2, bytes.size() - 2)};
}

TAGInstallGuard::Verdict TAGInstallGuard::verdict(const Mark& mark) {
  switch (mark.state) {
    case kFaulted:
      return {true, mark.endedLaunches, "a fault in its evaluation ended the last launch"};
    case kInterrupted:
    case kStopped:
      // A launch that ended with a word breaks the run.
      return {false, 0, ""};
    default: {
      const unsigned ended = mark.endedLaunches + 1;
      return {ended >= kEndedLaunchesToRefuse, ended,
              "the last launches ended while installing it, each without a word"};
    }
  }
}

TAGInstallGuard::Installing::Installing(int fd) : fd_(fd) {
  if (fd_ < 0) return;
  platform::ProcessSignals::setRole(platform::ProcessSignals::Role::kInstallGuard, &markInstalls);
  watchAllocations();
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    altStack_ = std::malloc(kAltStackBytes);
    stack_t stack{};
    stack.ss_sp = altStack_;
    stack.ss_size = kAltStackBytes;
    if (altStack_ && ::sigaltstack(&stack, nullptr) != 0) {
      std::free(altStack_);
      altStack_ = nullptr;
    }
  }
  const pid_t self = currentThread();
  for (std::size_t i = 0; i < kSlots; ++i) {
    bool claimed = false;
    if (!gSlots[i].claimed.compare_exchange_strong(claimed, true)) continue;
    gSlots[i].thread.store(self);
    gSlots[i].starved.store(false);
    gSlots[i].fd.store(fd_);
    slot_ = static_cast<int>(i);
    break;
  }
}

void TAGInstallGuard::Installing::setState(char state) {
  if (fd_ >= 0) (void)!::pwrite(fd_, &state, 1, 0);
}

bool TAGInstallGuard::Installing::starved() const {
  return slot_ >= 0 && gSlots[slot_].starved.load();
}

TAGInstallGuard::Installing::~Installing() {
  if (slot_ >= 0) {
    Slot& slot = gSlots[slot_];
    slot.fd.store(-1);
    // A handler on another thread may still hold the descriptor: it is done within one write.
    while (slot.busy.load() > 0) {
    }
    slot.claimed.store(false);
  }
  if (fd_ >= 0) ::close(fd_);
  if (altStack_) {
    stack_t disable{};
    disable.ss_flags = SS_DISABLE;
    ::sigaltstack(&disable, nullptr);
    std::free(altStack_);
  }
}
