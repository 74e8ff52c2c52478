#pragma once

#include <signal.h>
#include <spawn.h>

namespace zvtest {

// Spawn attributes for a child that starts as a shell's foreground job does: the interrupt
// signals at their default actions and no signal blocked, whatever this test program inherited
// (a program a script starts in the background ignores SIGINT and SIGQUIT, and its children with
// it). A test that interrupts its child then sees what a user's interrupt does.
class ForegroundSpawn {
 public:
  ForegroundSpawn() {
    posix_spawnattr_init(&attributes_);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~ForegroundSpawn() { posix_spawnattr_destroy(&attributes_); }
  ForegroundSpawn(const ForegroundSpawn&) = delete;
  ForegroundSpawn& operator=(const ForegroundSpawn&) = delete;

  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

}  // namespace zvtest
