#pragma once

#include "platform/foundation/Value.h"

// The service kits' settings from "KitService-Info.plist", each value as the file stores it (no
// type checks; an absent key is a null value).
class CFGConfiguration {
 public:
  explicit CFGConfiguration(const platform::Value& dictionary);

  const platform::Value& apiKey() const { return apiKey_; }                        // "API_KEY"
  const platform::Value& clientID() const { return clientID_; }                    // "CLIENT_ID"
  const platform::Value& identityProviders() const { return identityProviders_; }  // list
  const platform::Value& trackingID() const { return trackingID_; }                // "TRACKING_ID"
  const platform::Value& widgetURL() const { return widgetURL_; }
  const platform::Value& bannerAdUnitID() const { return bannerAdUnitID_; }
  const platform::Value& interstitialAdUnitID() const { return interstitialAdUnitID_; }
  const platform::Value& gcmSenderID() const { return gcmSenderID_; }
  const platform::Value& androidClientID() const { return androidClientID_; }

 private:
  platform::Value apiKey_;
  platform::Value clientID_;
  platform::Value identityProviders_;
  platform::Value trackingID_;
  platform::Value widgetURL_;
  platform::Value bannerAdUnitID_;
  platform::Value interstitialAdUnitID_;
  platform::Value gcmSenderID_;
  platform::Value androidClientID_;
};
