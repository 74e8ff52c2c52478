// Campaign attribution: during the first day after the tracker first started, every stored hit
// asks the ad-attribution client (when one is installed) whether the install came from an ad
// campaign; when it did, one "data" hit per tracking id records the campaign source, dated at the
// first start. It goes out once per tracking id (the properties store's flag).
#include <cmath>
#include <mutex>

#include "analytics/ANL.h"
#include "analytics/ANLAdAttributionClient.h"
#include "analytics/ANLAnalyticsPropertiesStore.h"
#include "analytics/ANLBatchingDispatcher.h"
#include "analytics/ANLHitKeys.h"
#include "analytics/ANLLog.h"
#include "platform/app/UserDefaults.h"
#include "platform/foundation/Clock.h"

using platform::Value;
using platform::ValueMap;

namespace {

// A hit's parameters first pass a chain of cheap gates, and a small campaign hit is built from
// them. An answer already in the user defaults then settles the matter; the client is asked only
// when there is none. Its reply returns through handleCampaignResult, which stores it, and both
// routes end in sendIAdCampaignHit, which hands the hit to campaignHitSender_.
constexpr double kCampaignWindow = 86'400.0;
constexpr const char* kCampaignSource = "iAd";

}  // namespace

// True means only that a lookup was started; a campaign hit sent on the strength of a stored
// answer still returns false.
bool ANLBatchingDispatcher::checkIAdCampaignAttributionWithHitParameters(
    const ValueMap& parameters) {
  // The built campaign hit carries this source itself, so it cannot give rise to another one.
  if (const Value* source = parameters.find(kANLCampaignSource);
      source && source->string() && *source->string() == kCampaignSource)
    return false;
  auto client = ANLAdAttributionClient::sharedClient();
  if (!client) {
    static std::once_flag logged;
    std::call_once(logged, [] {
      ANLLogVerbose(
          "iAd campaign tracking disabled because the iAd framework is not linked. Install an "
          "ANLAdAttributionClient to enable it.");
    });
    return false;
  }
  auto defaults = platform::UserDefaults::standardUserDefaults();
  auto first = defaults->objectForKey(kFirstInitTimeStampKey).date();
  if (!first) {
    ANLLogError("iAd campaign tracking disabled because the ANL init time was not found.");
    return false;
  }
  // The absolute value also shuts out a first start that lies more than a day in the future, as
  // after the clock was set back. A start 3,600 seconds ago passes, one 172,800 seconds ago does
  // not.
  if (std::abs(platform::Clock::current()->now().timeIntervalSince(*first)) > kCampaignWindow) {
    static std::once_flag logged;
    std::call_once(logged, [] {
      ANLLogVerbose(
          "iAd campaign tracking disabled because the current date is past the campaign window.");
    });
    return false;
  }
  auto hit = buildIAdCampaignHitWithHitParameters(parameters);
  if (!hit) return false;
  hit->set(kANLHitTimestampKey, *first);

  // Three states: null means no answer yet, true sends without asking again, and false ends the
  // matter.
  const Value stored = defaults->objectForKey(kCampaignInfoKey);
  if (!stored.isNull()) {
    if (stored.boolOr(false)) sendIAdCampaignHit(std::move(*hit));
    return false;
  }
  // A weak pointer keeps a pending lookup from holding the dispatcher alive; an answer that comes
  // after its release is dropped.
  std::weak_ptr<ANLBatchingDispatcher> weak = weak_from_this();
  // This lookup is preferred when the client offers both. An impression date, whatever its value,
  // counts as attributed.
  if (client->answersLookupAdConversionDetails()) {
    client->lookupAdConversionDetails([weak, hit = *hit](std::optional<platform::Date>,
                                                         std::optional<platform::Date> impression) {
      if (auto self = weak.lock()) self->handleCampaignResult(impression.has_value(), hit);
    });
    return true;
  }
  if (client->answersDetermineAppInstallationAttribution()) {
    client->determineAppInstallationAttribution([weak, hit = *hit](bool attributed) {
      if (auto self = weak.lock()) self->handleCampaignResult(attributed, hit);
    });
    return true;
  }
  return false;
}

std::optional<ValueMap> ANLBatchingDispatcher::buildIAdCampaignHitWithHitParameters(
    const ValueMap& parameters) {
  const Value* clientId = parameters.find(kANLClientId);
  const Value* trackingId = parameters.find(kANLTrackingId);
  if (!clientId || !trackingId || clientId->isNull() || trackingId->isNull()) return std::nullopt;
  ValueMap hit{{kANLClientId, *clientId}, {kANLTrackingId, *trackingId}};
  for (const char* key : {kANLAdTargetingEnabled, kANLAppId, kANLAppInstallerId, kANLAppName,
                          kANLAppVersion, kANLIdfa, kANLUserId}) {
    if (const Value* value = parameters.find(key)) hit.set(key, *value);
  }
  hit.set(kANLHitType, "data");
  hit.set(kANLCampaignSource, kCampaignSource);
  hit.set(kANLNonInteraction, "1");
  return hit;
}

void ANLBatchingDispatcher::handleCampaignResult(bool attributed, const ValueMap& campaignHit) {
  auto defaults = platform::UserDefaults::standardUserDefaults();
  // Several lookups can be under way before the first answer is stored. The first one stored
  // stays, while each still acts on its own result below.
  if (defaults->objectForKey(kCampaignInfoKey).isNull()) {
    defaults->setBool(attributed, kCampaignInfoKey);
    defaults->synchronize();
  }
  if (attributed) sendIAdCampaignHit(campaignHit);
}

void ANLBatchingDispatcher::sendIAdCampaignHit(ValueMap campaignHit) {
  if (rescheduleIfNeeded(
          [campaignHit](ANLBatchingDispatcher& self) { self.sendIAdCampaignHit(campaignHit); },
          false))
    return;
  const Value* trackingIdValue = campaignHit.find(kANLTrackingId);
  // A copy, because the map it comes from is moved away in the final call.
  const std::string trackingId =
      trackingIdValue && trackingIdValue->string() ? *trackingIdValue->string() : "";
  // Without a sender nothing is marked, so the id stays eligible for a later hit.
  if (!campaignHitSender_ || iAdCampaignTrackerIdCache_.count(trackingId)) return;
  iAdCampaignTrackerIdCache_[trackingId] = true;
  if (!propertiesStore_ || !propertiesStore_->setCheckedIAdCampaignForTrackingId(trackingId))
    return;
  ANLLogVerbose("Sending iAd campaign attribution.");
  campaignHitSender_(trackingId, std::move(campaignHit));
}
