#pragma once

// The advertiser-id macros, answering what TAGAdIdAccess gives. Their values are taken to be
// fixed while a container is loaded, so all are cacheable.

#include <string>

#include "tagmanager/container/functions/TAGMacro.h"

// "_adi": the advertising identifier; the default value when it is empty.
class TAGAdvertiserId : public TAGMacro {
 public:
  static constexpr const char* kFunctionId = "_adi";
  TAGAdvertiserId() : TAGAdvertiserId(kFunctionId) {}
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;
  std::string rawAdvertiserId() const;

 protected:
  explicit TAGAdvertiserId(std::string functionId) : TAGMacro(std::move(functionId), {}, true) {}
};

// "_aid": the same value as "_adi".
class TAGAdvertiserIdFixed final : public TAGAdvertiserId {
 public:
  static constexpr const char* kFunctionId = "_aid";
  TAGAdvertiserIdFixed() : TAGAdvertiserId(kFunctionId) {}
};

// "_awid": the advertising identifier, as "_adi".
class TAGMobileAdwordsUniqueIdMacro final : public TAGAdvertiserId {
 public:
  static constexpr const char* kFunctionId = "_awid";
  TAGMobileAdwordsUniqueIdMacro() : TAGAdvertiserId(kFunctionId) {}
};

// "_ate": whether advertising tracking is enabled, as a boolean.
class TAGAdvertisingTrackingEnabledMacro final : public TAGMacro {
 public:
  static constexpr const char* kFunctionId = "_ate";
  TAGAdvertisingTrackingEnabledMacro() : TAGMacro(kFunctionId, {}, true) {}
  TAGPValuePtr evaluate(const TAGPValueMap& parameters) override;
  bool advertisingTrackingEnabled() const;
};
