/*
 * Models a reply as a base class with a type number that the subclass constructors set, so a
 * receiver can branch on the number and then cast statically to the matching subclass.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ads/core/VVAdPlacement.h"

// A parsed reply of the delivery endpoint. type: 0 neither form, 1 an error, 2 ads.
class VVAdProviderResponse {
 public:
  explicit VVAdProviderResponse(std::int32_t type) : type(type) {}
  virtual ~VVAdProviderResponse() = default;

  // Writable, so a subclass can replace it; a 1 or 2 must match the real class.
  std::int32_t type;
};

class VVAdProviderResponseError : public VVAdProviderResponse {
 public:
  explicit VVAdProviderResponseError(std::string errorMessage)
      : VVAdProviderResponse(1), errorMessage(std::move(errorMessage)) {}

  std::string errorMessage;
};

class VVAdProviderResponseAds : public VVAdProviderResponse {
 public:
  explicit VVAdProviderResponseAds(std::shared_ptr<VVAdPlacement> adPlacement)
      : VVAdProviderResponse(2), adPlacement(std::move(adPlacement)) {}

  std::shared_ptr<VVAdPlacement> adPlacement;
};
