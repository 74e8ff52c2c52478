#pragma once

#include <memory>
#include <string>

// The device's advertising identifier and tracking flag. Whoever links the tag manager into an
// app may supply a provider: a class registered in platform::ClassRegistry under
// "TAGActualAdIdAccess" with this class as its base, looked up once, on first use. Without one
// the identifier is "" and the flag false.
class TAGAdIdAccess {
 public:
  static constexpr const char* kProviderClassName = "TAGActualAdIdAccess";

  virtual ~TAGAdIdAccess() = default;
  virtual std::string retrieveId() const = 0;
  virtual bool retrieveTrackingFlag() const = 0;

  // Forwards to the provider. Never null.
  static std::shared_ptr<const TAGAdIdAccess> shared();
  // Replaces the provider (nullptr: none), for hosts that set it up in code and for tests.
  static void setProvider(std::shared_ptr<const TAGAdIdAccess> provider);
};
