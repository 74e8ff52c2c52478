/*
 * Takes nine settings out of the configuration dictionary by key without testing presence or type,
 * so a reader such as CFGContext::configureAnalytics has to check a value before using it.
 */
#include "analytics/CFGConfiguration.h"

CFGConfiguration::CFGConfiguration(const platform::Value& dictionary)
    : apiKey_(dictionary["API_KEY"]),
      clientID_(dictionary["CLIENT_ID"]),
      identityProviders_(dictionary["IDENTITY_PROVIDERS"]),
      trackingID_(dictionary["TRACKING_ID"]),
      widgetURL_(dictionary["IDENTITY_TOOLKIT_WIDGET_URL"]),
      bannerAdUnitID_(dictionary["AD_UNIT_ID_FOR_BANNER_TEST"]),
      interstitialAdUnitID_(dictionary["AD_UNIT_ID_FOR_INTERSTITIAL_TEST"]),
      gcmSenderID_(dictionary["GCM_SENDER_ID"]),
      androidClientID_(dictionary["ANDROID_CLIENT_ID"]) {}
