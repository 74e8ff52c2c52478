#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kits/core/DZDKit.h"
#include "kits/tally/CRKTallyEvent.h"
#include "platform/foundation/Date.h"

class CRKAnalyticsController;

// The event-analytics kit: its entry in the kit registry ("Tally") and the app's calls. Until it
// is started, and where it is not supported (an app extension), the logging calls do nothing.
class Tally : public DZDKit {
 public:
  // Adds the kit to the ClassRegistry under "Tally" (the kit core starts it after the crash kit).
  static void registerClass();
  static std::shared_ptr<Tally> sharedInstance();
  // Its files live here: Library/Caches/vir.ezevirevadu.data/<bundle id>/analytics.
  static std::string analyticsRootDirectory();

  std::string bundleIdentifier() const override { return "vez.uvezuvu.zuveraz.idi"; }
  std::string kitDisplayVersion() const override { return "0.9.1"; }
  std::optional<std::string> kitBuildVersion() const override { return "2"; }
  bool respondsToInitializeIfNeeded() const override { return true; }
  // Lets the crash kit start this one when it is registered, else starts without a beta token.
  void initializeIfNeeded() override;

  // Runs once per process, whatever the token of later calls.
  void startWithBetaToken(const std::optional<std::string>& betaToken);
  std::shared_ptr<CRKAnalyticsController> analyticsController() const;
  void setAnalyticsController(std::shared_ptr<CRKAnalyticsController> controller);

  static void logCustomEventWithName(const std::optional<std::string>& name,
                                     const CRKTallyAttributes& customAttributes = {});
  static void logPredefinedEvent(std::shared_ptr<CRKTallyPredefinedEvent> event);
  static void logPreviousSessionCrashedOnDate(const std::optional<platform::Date>& date);

  static void logAddToCartWithPrice(const std::optional<CRKDecimal>& price, const CRKText& currency,
                                    const CRKText& itemName, const CRKText& itemType,
                                    const CRKText& itemId, const CRKTallyAttributes& custom = {});
  static void logPurchaseWithPrice(const std::optional<CRKDecimal>& price, const CRKText& currency,
                                   const platform::Value& success, const CRKText& itemName,
                                   const CRKText& itemType, const CRKText& itemId,
                                   const CRKTallyAttributes& custom = {});
  static void logStartCheckoutWithPrice(const std::optional<CRKDecimal>& price,
                                        const CRKText& currency, const platform::Value& itemCount,
                                        const CRKTallyAttributes& custom = {});
  static void logSignUpWithMethod(const CRKText& method, const platform::Value& success,
                                  const CRKTallyAttributes& custom = {});
  static void logLoginWithMethod(const CRKText& method, const platform::Value& success,
                                 const CRKTallyAttributes& custom = {});
  static void logShareWithMethod(const CRKText& method, const CRKText& contentName,
                                 const CRKText& contentType, const CRKText& contentId,
                                 const CRKTallyAttributes& custom = {});
  static void logInviteWithMethod(const CRKText& method, const CRKTallyAttributes& custom = {});
  static void logSearchWithQuery(const CRKText& query, const CRKTallyAttributes& custom = {});
  static void logContentViewWithName(const CRKText& contentName, const CRKText& contentType,
                                     const CRKText& contentId,
                                     const CRKTallyAttributes& custom = {});
  static void logRating(const platform::Value& rating, const CRKText& contentName,
                        const CRKText& contentType, const CRKText& contentId,
                        const CRKTallyAttributes& custom = {});
  static void logLevelStart(const CRKText& levelName, const CRKTallyAttributes& custom = {});
  static void logLevelEnd(const CRKText& levelName, const platform::Value& score,
                          const platform::Value& success, const CRKTallyAttributes& custom = {});

  // Tests: a fresh shared instance that may start again.
  static void resetForTesting();

 private:
  mutable std::mutex mutex_;
  bool started_ = false;
  std::shared_ptr<CRKAnalyticsController> controller_;
};
