#pragma once

// The names of hit parameters. Names beginning with "&" are wire parameters (sent without the
// "&"); the others travel with the stored hit only. Values are strings; a null Value stands for
// a parameter that is absent.

inline constexpr const char* kANLHitType = "&t";  // "screenview", "event", "social", ...
inline constexpr const char* kANLProtocolVersion = "&v";
inline constexpr const char* kANLTrackingId = "&tid";
inline constexpr const char* kANLClientId = "&cid";
inline constexpr const char* kANLDataSource = "&ds";
inline constexpr const char* kANLSdkBuild = "&_v";
inline constexpr const char* kANLAnonymizeIp = "&aip";
inline constexpr const char* kANLSessionControl = "&sc";  // "start" or "end"
inline constexpr const char* kANLDeviceModel = "&dm";
inline constexpr const char* kANLScreenResolution = "&sr";
inline constexpr const char* kANLUserLanguage = "&ul";
inline constexpr const char* kANLNonInteraction = "&ni";
inline constexpr const char* kANLScreenName = "&cd";
inline constexpr const char* kANLScreenCounter = "&a";
inline constexpr const char* kANLAppName = "&an";
inline constexpr const char* kANLAppVersion = "&av";
inline constexpr const char* kANLAppId = "&aid";
inline constexpr const char* kANLAppInstallerId = "&aiid";
inline constexpr const char* kANLUserId = "&uid";
inline constexpr const char* kANLEventCategory = "&ec";
inline constexpr const char* kANLEventAction = "&ea";
inline constexpr const char* kANLEventLabel = "&el";
inline constexpr const char* kANLEventValue = "&ev";
inline constexpr const char* kANLSocialNetwork = "&sn";
inline constexpr const char* kANLSocialAction = "&sa";
inline constexpr const char* kANLSocialTarget = "&st";
inline constexpr const char* kANLTransactionId = "&ti";
inline constexpr const char* kANLTransactionAffiliation = "&ta";
inline constexpr const char* kANLTransactionRevenue = "&tr";
inline constexpr const char* kANLTransactionShipping = "&ts";
inline constexpr const char* kANLTransactionTax = "&tt";
inline constexpr const char* kANLCurrencyCode = "&cu";
inline constexpr const char* kANLItemPrice = "&ip";
inline constexpr const char* kANLItemQuantity = "&iq";
inline constexpr const char* kANLItemSku = "&ic";
inline constexpr const char* kANLItemName = "&in";
inline constexpr const char* kANLItemCategory = "&iv";
inline constexpr const char* kANLCampaignSource = "&cs";
inline constexpr const char* kANLCampaignMedium = "&cm";
inline constexpr const char* kANLCampaignName = "&cn";
inline constexpr const char* kANLCampaignKeyword = "&ck";
inline constexpr const char* kANLCampaignContent = "&cc";
inline constexpr const char* kANLCampaignId = "&ci";
inline constexpr const char* kANLAdClickId = "&aclid";
inline constexpr const char* kANLAdNetworkId = "&anid";
inline constexpr const char* kANLClickId = "&gclid";
inline constexpr const char* kANLDisplayClickId = "&dclid";
inline constexpr const char* kANLMobileTrackingType = "&gmob_t";
inline constexpr const char* kANLTimingCategory = "&utc";
inline constexpr const char* kANLTimingVar = "&utv";
inline constexpr const char* kANLTimingValue = "&utt";
inline constexpr const char* kANLTimingLabel = "&utl";
inline constexpr const char* kANLExceptionDescription = "&exd";
inline constexpr const char* kANLExceptionFatal = "&exf";
inline constexpr const char* kANLSampleRate = "&sf";
inline constexpr const char* kANLIdfa = "&idfa";
inline constexpr const char* kANLAdTargetingEnabled = "&ate";
inline constexpr const char* kANLQueueTime = "&qt";
inline constexpr const char* kANLCacheBuster = "&z";
inline constexpr const char* kANLUsage = "&_u";
inline constexpr const char* kANLHitTime = "&ht";
inline constexpr const char* kANLHitSequence = "&_s";
inline constexpr const char* kANLIdfaChangeCount = "&_crc";
inline constexpr const char* kANLUseSecure = "useSecure";  // "0" asks for the plain endpoint
inline constexpr const char* kANLSdkVersionKey = "anlVersion";
// The delivery record of a hit the collection server refused for now (kept among its parameters,
// never sent): when it was first refused and how often (seconds since the reference date and a
// count), and the time before which it is not sent again.
inline constexpr const char* kANLFirstFailureKey = "firstFailureTime";
inline constexpr const char* kANLFailureCountKey = "failureCount";
inline constexpr const char* kANLRetryTimeKey = "retryTime";

// Keys of a stored hit.
inline constexpr const char* kANLHitTimestampKey = "timestamp";    // Date
inline constexpr const char* kANLHitParametersKey = "parameters";  // map of the names above
inline constexpr const char* kANLHitObjectIdKey = "objectID";      // set when fetched

// The SDK's name and version, as logged and sent.
inline constexpr const char* kANLSdkName = "AnalyticsKit";
inline constexpr const char* kANLSdkVersion = "3.13";
