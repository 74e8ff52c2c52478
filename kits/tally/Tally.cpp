/*
 * Gives the app one shared object through which events are logged. Starting it creates the
 * analytics controller and logs the install and launch events; the log calls then build an event
 * and hand it to that controller. Until a start has succeeded there is no controller, and log
 * calls do nothing. One mutex guards the shared instance, another the instance's started flag and
 * controller.
 */
#include "kits/tally/Tally.h"

#include "kits/core/DZDApplication.h"
#include "kits/core/Dazudi.h"
#include "kits/tally/CRKAnalyticsController.h"
#include "platform/app/ClassRegistry.h"
#include "platform/home/Sandbox.h"

namespace {

std::mutex gSharedMutex;
std::shared_ptr<Tally> gShared;

// Creates the shared instance if need be, but never starts it, so the result can be null. The
// returned pointer keeps the controller alive for the length of the caller's statement, even if
// another is set meanwhile.
std::shared_ptr<CRKAnalyticsController> controller() {
  return Tally::sharedInstance()->analyticsController();
}

}  // namespace

// The factory hands out the shared instance rather than a new one, so the registry and the log
// calls work on the same object.
void Tally::registerClass() {
  platform::ClassRegistry::shared().add<DZDKit>(
      "Tally", [] { return std::static_pointer_cast<DZDKit>(sharedInstance()); });
}

std::shared_ptr<Tally> Tally::sharedInstance() {
  std::lock_guard lock(gSharedMutex);
  if (!gShared) gShared = std::make_shared<Tally>();
  return gShared;
}

void Tally::resetForTesting() {
  // Declared before the lock so that it is destroyed after it: the old instance is released with
  // the mutex free, and a destructor reaching sharedInstance() would not deadlock.
  std::shared_ptr<Tally> dropped;
  std::lock_guard lock(gSharedMutex);
  dropped = std::move(gShared);
}

std::string Tally::analyticsRootDirectory() {
  return platform::Sandbox::caches() + "/vir.ezevirevadu.data/" +
         DZDApplicationGetBundleIdentifier() + "/analytics";
}

// If the other kit can be made, starting is left to it and nothing is started here, even when it
// does not respond to initializeIfNeeded. Only when it is absent or cannot be made does this start
// without a beta token.
void Tally::initializeIfNeeded() {
  auto& registry = platform::ClassRegistry::shared();
  if (registry.contains("Vovudivirez")) {
    if (auto crashKit = registry.make<DZDKit>("Vovudivirez")) {
      if (crashKit->respondsToInitializeIfNeeded()) crashKit->initializeIfNeeded();
      return;
    }
  }
  startWithBetaToken(std::nullopt);
}

void Tally::startWithBetaToken(const std::optional<std::string>& betaToken) {
  {
    // The flag is set under the lock before any work, so of two concurrent callers one goes on.
    // The lock ends with this block because setAnalyticsController takes the same mutex. The flag
    // is not cleared again, so an unsupported or failed start is not retried on this instance.
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
  }
  if (!CRKAnalyticsController::supported()) return;
  auto made = CRKAnalyticsController::make(Dazudi::sharedSDK()->executionIdentifier(),
                                           analyticsRootDirectory(), betaToken);
  // Set before the two events are logged, so other threads can already log through it; install is
  // logged ahead of launch.
  setAnalyticsController(made);
  if (!made) return;
  made->logAppInstalled();
  made->logAppLaunched();
}

std::shared_ptr<CRKAnalyticsController> Tally::analyticsController() const {
  std::lock_guard lock(mutex_);
  return controller_;
}

void Tally::setAnalyticsController(std::shared_ptr<CRKAnalyticsController> controller) {
  std::lock_guard lock(mutex_);
  controller_ = std::move(controller);
}

void Tally::logCustomEventWithName(const std::optional<std::string>& name,
                                   const CRKTallyAttributes& customAttributes) {
  // The event is built only if there is a controller. Without a name, make gives null, and that
  // null is passed on to the controller.
  if (auto c = controller()) c->logCustomEvent(CRKTallyCustomEvent::make(name, customAttributes));
}

void Tally::logPredefinedEvent(std::shared_ptr<CRKTallyPredefinedEvent> event) {
  if (auto c = controller()) c->logPredefinedEvent(event);
}

void Tally::logPreviousSessionCrashedOnDate(const std::optional<platform::Date>& date) {
  if (auto c = controller()) c->logPreviousSessionCrashedOnDate(date);
}

namespace {
template <class Event, class... Args>
void logTyped(Args&&... args) {
  // Checked first so that no event is built when nothing could receive it; logPredefinedEvent then
  // fetches the controller again.
  if (!controller()) return;
  Tally::logPredefinedEvent(std::make_shared<Event>(std::forward<Args>(args)...));
}
}  // namespace

void Tally::logAddToCartWithPrice(const std::optional<CRKDecimal>& price, const CRKText& currency,
                                  const CRKText& itemName, const CRKText& itemType,
                                  const CRKText& itemId, const CRKTallyAttributes& custom) {
  logTyped<CRKTallyAddToCartEvent>(price, currency, itemName, itemType, itemId, custom);
}

void Tally::logPurchaseWithPrice(const std::optional<CRKDecimal>& price, const CRKText& currency,
                                 const platform::Value& success, const CRKText& itemName,
                                 const CRKText& itemType, const CRKText& itemId,
                                 const CRKTallyAttributes& custom) {
  // The event takes the item id before the item type, the reverse of this method. Both have the
  // same type, so the compiler would not notice a swap. The add-to-cart event keeps type before
  // id.
  logTyped<CRKTallyPurchaseEvent>(price, currency, success, itemName, itemId, itemType, custom);
}

void Tally::logStartCheckoutWithPrice(const std::optional<CRKDecimal>& price,
                                      const CRKText& currency, const platform::Value& itemCount,
                                      const CRKTallyAttributes& custom) {
  logTyped<CRKTallyStartCheckoutEvent>(price, currency, itemCount, custom);
}

void Tally::logSignUpWithMethod(const CRKText& method, const platform::Value& success,
                                const CRKTallyAttributes& custom) {
  logTyped<CRKTallySignUpEvent>(method, success, custom);
}

void Tally::logLoginWithMethod(const CRKText& method, const platform::Value& success,
                               const CRKTallyAttributes& custom) {
  logTyped<CRKTallyLoginEvent>(method, success, custom);
}

void Tally::logShareWithMethod(const CRKText& method, const CRKText& contentName,
                               const CRKText& contentType, const CRKText& contentId,
                               const CRKTallyAttributes& custom) {
  logTyped<CRKTallyShareEvent>(method, contentName, contentType, contentId, custom);
}

void Tally::logInviteWithMethod(const CRKText& method, const CRKTallyAttributes& custom) {
  logTyped<CRKTallyInviteEvent>(method, custom);
}

void Tally::logSearchWithQuery(const CRKText& query, const CRKTallyAttributes& custom) {
  logTyped<CRKTallySearchEvent>(query, custom);
}

void Tally::logContentViewWithName(const CRKText& contentName, const CRKText& contentType,
                                   const CRKText& contentId, const CRKTallyAttributes& custom) {
  logTyped<CRKTallyContentViewEvent>(contentName, contentType, contentId, custom);
}

void Tally::logRating(const platform::Value& rating, const CRKText& contentName,
                      const CRKText& contentType, const CRKText& contentId,
                      const CRKTallyAttributes& custom) {
  logTyped<CRKTallyRateEvent>(rating, contentName, contentType, contentId, custom);
}

void Tally::logLevelStart(const CRKText& levelName, const CRKTallyAttributes& custom) {
  logTyped<CRKTallyLevelStartEvent>(levelName, custom);
}

void Tally::logLevelEnd(const CRKText& levelName, const platform::Value& score,
                        const platform::Value& success, const CRKTallyAttributes& custom) {
  logTyped<CRKTallyLevelEndEvent>(levelName, score, success, custom);
}
