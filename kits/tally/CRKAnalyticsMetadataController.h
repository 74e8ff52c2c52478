#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

// The description of the app, device and installation that opens every log file as its
// "metadata" line, gathered once per launch. Making it also hands the advertising identifier to
// the kit core (Dazudi::setAdvertisingToken).
class CRKAnalyticsMetadataController {
 public:
  // None when the metadata cannot be written as JSON.
  static std::shared_ptr<CRKAnalyticsMetadataController> make(
      std::uint64_t timestamp, const std::optional<std::string>& betaToken);

  const platform::ValueMap& metadata() const { return metadata_; }
  const platform::Data& metadataJSONData() const { return json_; }

  // The keys in their order, values left out when none.
  static platform::ValueMap metadataWithTimeStamp(std::uint64_t timestamp,
                                                  const std::optional<std::string>& betaToken,
                                                  const std::optional<std::string>& adToken);
  // "2:<token>" gives the token; anything else none.
  static std::optional<std::string> unwrapBetaToken(const std::optional<std::string>& token);

  // The advertising facility is the device's advertising provider: installed means linked, an
  // answer means tracking is on.
  static bool advertisingSupportFrameworkLinked();
  static bool trackingForAdvertisingEnabled();
  // Only while the app reports device identifiers.
  static std::optional<std::string> identifierForAdvertising();
  // Whether one of the kit's modified-device paths exists (looked for below `root`, the
  // machine's own by default) or the Info.plist has "SignerIdentity".
  static bool hostJailbroken(const std::string& root = "");

 private:
  CRKAnalyticsMetadataController(platform::ValueMap metadata, platform::Data json)
      : metadata_(std::move(metadata)), json_(std::move(json)) {}
  platform::ValueMap metadata_;
  platform::Data json_;
};
