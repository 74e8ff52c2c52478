#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/Date.h"

// The platform's ad-attribution service: whether the app's install came from an ad campaign.
// None is installed by default, which turns campaign attribution off. Completions may run on any
// thread.
class ANLAdAttributionClient {
 public:
  virtual ~ANLAdAttributionClient() = default;

  // The installed client, or null.
  static std::shared_ptr<ANLAdAttributionClient> sharedClient();
  static void setSharedClient(std::shared_ptr<ANLAdAttributionClient> client);

  // A client answers at least one of the two look-ups; the first one it answers is used.
  virtual bool answersLookupAdConversionDetails() const { return false; }
  // The purchase and impression dates of the install's ad, when there was one.
  virtual void lookupAdConversionDetails(
      std::function<void(std::optional<platform::Date> purchase,
                         std::optional<platform::Date> impression)>
          completion) {}
  virtual bool answersDetermineAppInstallationAttribution() const { return false; }
  virtual void determineAppInstallationAttribution(
      std::function<void(bool attributed)> completion) {}
};
