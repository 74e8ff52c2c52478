#pragma once

// Whether the catalogue server can be reached now (the sign-in screens ask before sending).
class ZVReachability {
 public:
  static bool serverIsNotReachable();
};
