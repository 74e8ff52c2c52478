#pragma once

#include <functional>

namespace platform::net {

// libcurl prepares the TLS library as it starts: the library reads its configuration file,
// loads its engines and its error texts. A process that only speaks plain HTTP (to loopback)
// never needs any of that, so the network engine starts libcurl with that step held back and
// takes it just before the first transfer that may speak TLS. Whatever asks the TLS library to
// prepare itself first (libcurl's first TLS context, another user of the library) gets the
// held-back step with its own, so every TLS context is made on a library prepared exactly as
// libcurl asked. Internal to this folder.
class TLSLibrary {
 public:
  // Runs `start` (libcurl's global set-up) with the TLS library's set-up held back. Calls the
  // TLS library makes on other threads meanwhile are served as usual.
  static void holdingBackSetUp(const std::function<void()>& start);
  // Makes the held-back set-up, if any. Safe on any thread; cheap once made.
  static void prepare();
  // Whether a held-back set-up still waits for prepare().
  static bool setUpHeldBack();
};

}  // namespace platform::net
