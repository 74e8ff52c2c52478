#pragma once

#include <memory>

class ZVServiceLayer;

// The service layer the account screens talk to: the app's shared one unless a host or a test
// installed another. Main thread only.
class AccountServices {
 public:
  static std::shared_ptr<ZVServiceLayer> serviceLayer();
  // nullptr goes back to the shared service layer.
  static void setServiceLayer(std::shared_ptr<ZVServiceLayer> layer);
};
