#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Result.h"

namespace platform {

// An exclusive lock on an app home's folder, held for the object's life, so that one process at a
// time works in a home. The system drops the lock when the process ends, however it ends. Two
// locks of one home conflict within a process too. The lock is taken on the folder (which no second
// name can copy) and on the home's file "zorvik.lock", which runs of earlier builds lock, so the
// two exclude each other while a home is upgraded. The holder writes its process id into the
// file for those earlier builds; who waits is told the holder the kernel names (/proc/locks).
class HomeLock {
 public:
  static constexpr const char* kFileName = "zorvik.lock";

  // Takes the lock of the home (made if missing), trying again until timeoutSeconds of real
  // time have passed; the error (code EWOULDBLOCK) then says that another process holds it.
  // Before each try again, `whileWaiting` is told the holder's process id as the kernel tells it
  // (0 where it does not: without /proc, or a holder of the file only).
  static Result<std::unique_ptr<HomeLock>> acquire(
      const std::string& home, double timeoutSeconds,
      const std::function<void(long holderPid)>& whileWaiting = nullptr);

  ~HomeLock();
  HomeLock(const HomeLock&) = delete;
  HomeLock& operator=(const HomeLock&) = delete;

 private:
  HomeLock(int folder, int holder) : folder_(folder), holder_(holder) {}
  // The locked folder, and the file naming the holder.
  int folder_;
  int holder_;
};

}  // namespace platform
