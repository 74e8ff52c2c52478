/*
 * Asks a beta endpoint whether a newer test build exists and offers the answer in an alert. A
 * notification leads through checkForUpdate to the serial queue_, where the conditions are tested
 * and the request is sent; the reply is parsed on that same queue, while the alert and the
 * suspension timer are set up on the main queue. mutex_ guards the flags these queues share:
 * retrying_ bars a second request while one is under way, and checksSuspended_ bars checks after a
 * reply. Callbacks take shared or weak pointers to the controller, so it must come from make.
 */
#include "kits/crash/CRKBetaController.h"

#include "kits/core/DZDApplication.h"
#include "kits/core/DZDLog.h"
#include "kits/core/DZDPinnedCertificates.h"
#include "kits/core/DZDSettingsOnboardingManager.h"
#include "kits/core/DZDURLBuilder.h"
#include "kits/core/Dazudi.h"
#include "kits/crash/CRKReportsController.h"
#include "kits/crash/recorder/CRKApplication.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/app/DeviceFacts.h"
#include "platform/foundation/JSON.h"

namespace {

constexpr double kCRKBetaRequestTimeout = 10;
constexpr int kCRKBetaRetryLimit = 10;

// Looks the text up in the main bundle; without a bundle the caller's fallback is used.
std::string betaText(const char* key, const std::string& fallback) {
  auto bundle = platform::Bundle::mainBundle();
  return bundle ? bundle->localizedString(key, fallback, "Vovudivirez") : fallback;
}

}  // namespace

// A missing "url", one that is not a string and one that does not parse all end in the same
// refusal. The version is optional: a reply without it still gives an update. error may be null.
std::optional<CRKBetaUpdate> CRKBetaUpdate::betaUpdateWithDictionary(
    const platform::Value& dictionary, platform::OptionalError* error) {
  const std::string* address = dictionary["url"].string();
  auto url = address ? platform::URL::fromString(*address) : std::nullopt;
  if (!url) {
    if (error) *error = platform::Error(platform::kURLErrorDomain, -1017);
    return std::nullopt;
  }
  CRKBetaUpdate update{*url, std::nullopt};
  if (const std::string* version = dictionary["version_string"].string()) update.version = *version;
  return update;
}

// Kinds other than 1 and 2 give no token. For the default kind and a vendor identifier "ABC" the
// result is "2:ABC".
std::optional<std::string> CRKBetaTokenCreate(int kind) {
  if (kind != 1 && kind != 2) return std::nullopt;
  return std::to_string(kind) + ":" + platform::DeviceFacts::shared().identifierForVendor();
}

std::shared_ptr<CRKBetaController> CRKBetaController::make(
    std::weak_ptr<CRKBetaControllerDelegate> delegate) {
  return std::shared_ptr<CRKBetaController>(new CRKBetaController(std::move(delegate)));
}

// A missing network client does not stop construction: loadUpdate tests for it and then sends
// nothing.
CRKBetaController::CRKBetaController(std::weak_ptr<CRKBetaControllerDelegate> delegate)
    : delegate_(std::move(delegate)),
      networkClient_(DZDNetworkClient::initWithQueue(nullptr, DZDPinnedCertificates())),
      queue_(platform::DispatchQueue::serial("zav.ivivozi.vedarovizuz.iva.beta")) {
  if (!networkClient_ && DZDDebugEnabled()) {
    DZDLogProblem("[Crahlytics:Beta] Failed to configure networking");
  }
}

// The observers and the timer hold the controller weakly, which is why this can run while they are
// still registered.
CRKBetaController::~CRKBetaController() {
  for (const auto& token : observers_) platform::NotificationCenter::defaultCenter().removeObserver(token);
  if (checkSuspensionTimer_) checkSuspensionTimer_->invalidate();
}

bool CRKBetaController::isBetaSupported() {
  return !CRKApplicationIsExtension() &&
         DZDApplicationInstallSource() == kDZDInstallSourceSignedForDistribution;
}

// The token is made at the first call and then kept. betaTokenMade_ is separate from the token so
// that a result of none is remembered too. The returned reference may be read after the lock is
// released because betaToken_ is not written again.
const std::optional<std::string>& CRKBetaController::betaToken() {
  std::lock_guard lock(mutex_);
  if (!betaTokenMade_) {
    betaToken_ = CRKBetaTokenCreate();
    betaTokenMade_ = true;
  }
  return betaToken_;
}

// Meant to be called once, since each call that finds a token adds two more observers. They hold
// the controller weakly; a strong pointer would keep it alive while it observes, and the
// destructor that removes them would not run.
bool CRKBetaController::start() {
  if (!betaToken()) return false;
  auto& center = platform::NotificationCenter::defaultCenter();
  std::weak_ptr<CRKBetaController> weak = weak_from_this();
  auto trigger = [weak](const platform::Notification&) {
    if (auto self = weak.lock()) self->checkForUpdate();
  };
  observers_.push_back(center.addObserverForName(kDZDSettingsAvailableNotification, nullptr, nullptr, trigger));
  observers_.push_back(center.addObserverForName(
      platform::kApplicationWillEnterForegroundNotification, nullptr, nullptr, trigger));
  return true;
}

// Never null: default settings stand in when the delegate is gone or has none, so callers use the
// result unchecked.
std::shared_ptr<CRKSettings> CRKBetaController::settings() {
  auto delegate = delegate_.lock();
  auto settings = delegate ? delegate->settingsForBetaController(*this) : nullptr;
  return settings ? settings : std::make_shared<CRKSettings>();
}

bool CRKBetaController::checksSuspended() {
  std::lock_guard lock(mutex_);
  return checksSuspended_;
}

bool CRKBetaController::shouldGetUpdates() { return isBetaSupported() && !checksSuspended(); }

std::optional<CRKBetaUpdate> CRKBetaController::activeUpdate() {
  std::lock_guard lock(mutex_);
  return activeUpdate_;
}

void CRKBetaController::checkForUpdate() {
  auto self = shared_from_this();
  queue_->async([self] { self->maybeGetUpdate(); });
}

// retrying_ is only looked at here, to save building a request in vain; loadUpdate tests it again
// at the moment it claims it.
void CRKBetaController::maybeGetUpdate() {
  if (!shouldGetUpdates()) return;
  {
    std::lock_guard lock(mutex_);
    if (retrying_) return;
  }
  DZDLogDebug("[Vovudivirez:Beta] Loading beta update");
  loadUpdate();
}

// The endpoint is read from the settings at each call, so nothing about the address is kept
// between checks.
std::optional<platform::URL> CRKBetaController::betaUpdateURL() {
  DZDURLBuilder builder = DZDURLBuilder::URLWithBase(settings()->betaEndpoint());
  builder.appendComponent("/spi/v2/platforms/");
  builder.appendComponent("ios");
  builder.appendComponent("/apps/");
  builder.appendComponent(DZDApplicationGetBundleIdentifier());
  builder.appendComponent("/beta_update_check");
  builder.appendValue(DZDApplicationGetBuildVersion(), "build_version");
  builder.appendValue(DZDApplicationGetDisplayVersion(), "display_version");
  builder.appendValue(Dazudi::sharedSDK()->instanceIdentifier(), "instance");
  builder.appendValue(DZDApplicationInstallSource(), "source");
  DZDLogDebug("[Vovudivirez:Beta] Beta Update-Check url string: '" + builder.URLString() + "'");
  return builder.URL();
}

// Leaving here without an address or a client does not touch retrying_, so a later trigger may try
// again.
void CRKBetaController::loadUpdate() {
  auto url = betaUpdateURL();
  if (!url || !networkClient_) return;
  auto delegate = delegate_.lock();
  platform::net::URLRequest request = CRKKitRequestWithURL(
      *url, kCRKBetaRequestTimeout, delegate ? delegate->APIKeyForBetaController(*this) : std::nullopt);
  request.setHTTPMethod("GET");
  request.setValue(betaToken(), "X-Vovudivirez-Beta-Token");
  {
    // Test and set happen under one lock, so of two callers that reach this point only one sends
    // the request.
    std::lock_guard lock(mutex_);
    if (retrying_) return;
    retrying_ = true;
  }
  auto self = shared_from_this();
  networkClient_->startDataTaskWithRequest(
      request, kCRKBetaRetryLimit,
      [self](std::optional<platform::Data> data, auto, platform::OptionalError error) {
        // An empty body counts as a failure, just like an error.
        if (error || !data || data->empty()) {
          // The request stays marked as under way: no further check in this process.
          DZDLogDebug("[Vovudivirez:Beta] Failed to load update '" +
                      (error ? error->localizedDescription() : std::string("no data")) + "'");
          return;
        }
        // Suspension begins before retrying_ is cleared, so one bar takes over from the other
        // without a gap. Parsing comes after both, which means that a reply that cannot be read
        // suspends checks too.
        self->queue_->async([self, data = std::move(*data)] {
          DZDLogDebug("[Vovudivirez:Beta] Beta update loaded");
          self->temporarilySuspendChecks();
          {
            std::lock_guard lock(self->mutex_);
            self->retrying_ = false;
          }
          self->didGetUpdate(updateWithData(data, nullptr));
        });
      });
}

// Works in two stages, JSON first and the fields second. The reason is logged at either stage, so
// a caller that passes no error, as loadUpdate does, still leaves a trace of it.
std::optional<CRKBetaUpdate> CRKBetaController::updateWithData(const platform::Data& data,
                                                               platform::OptionalError* error) {
  auto parsed = platform::JSON::parse(data);
  if (!parsed.ok()) {
    DZDLogDebug("[Vovudivirez:Beta] Unable to deserialize beta update data: " +
                parsed.error().localizedDescription());
    if (error) *error = parsed.error();
    return std::nullopt;
  }
  platform::OptionalError refused;
  auto update = CRKBetaUpdate::betaUpdateWithDictionary(parsed.value(), &refused);
  if (!update) {
    DZDLogDebug("[Vovudivirez:Beta] Unable to read beta update data: " +
                (refused ? refused->localizedDescription() : std::string()));
    if (error) *error = refused;
  }
  return update;
}

// Raises the flag twice: at once on the calling thread, and again on the main queue together with
// the timer, because an older timer may have cleared it in between. The duration is read before
// the lock is taken, as settings() calls out to the delegate.
void CRKBetaController::temporarilySuspendChecks() {
  const double seconds = settings()->betaSuspendDuration();
  std::weak_ptr<CRKBetaController> weak = weak_from_this();
  platform::DispatchQueue::main()->async([weak, seconds] {
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->mutex_);
    self->checksSuspended_ = true;
    // An older timer left running would end the new suspension too early.
    if (self->checkSuspensionTimer_) self->checkSuspensionTimer_->invalidate();
    self->checkSuspensionTimer_ = platform::RunLoop::main().scheduleTimer(
        seconds, false, [weak](platform::Timer&) {
          if (auto strong = weak.lock()) strong->allowChecks();
        });
  });
  // Suspension starts before the reply is looked at.
  std::lock_guard lock(mutex_);
  checksSuspended_ = true;
}

// Runs when the timer fires. It only lifts the bar; the next check waits for the next notification
// or call.
void CRKBetaController::allowChecks() {
  std::lock_guard lock(mutex_);
  checksSuspended_ = false;
  if (checkSuspensionTimer_) checkSuspensionTimer_->invalidate();
  checkSuspensionTimer_.reset();
}

// None stands for either failure in updateWithData, which has already logged the exact cause.
void CRKBetaController::didGetUpdate(const std::optional<CRKBetaUpdate>& update) {
  if (!update) {
    DZDLogDebug("[Vovudivirez:Beta] Beta update url is invalid");
    return;
  }
  auto self = shared_from_this();
  platform::DispatchQueue::main()->async([self, update = *update] { self->showBetaAlertForUpdate(update); });
}

// Puts the app's name in place of the first "%@"; a translation without that mark is shown as it
// is. With the name "Demo" the default text reads "A new version of Demo is available for
// testing."
void CRKBetaController::showBetaAlertForUpdate(const CRKBetaUpdate& update) {
  std::string message = betaText("VovudivirezDistributionPromptMessage",
                                 "A new version of %@ is available for testing.");
  if (auto at = message.find("%@"); at != std::string::npos) {
    message.replace(at, 2, DZDApplicationGetName());
  }
  message += "\n" + update.version.value_or("(null)");
  auto alert = CRKAlert::alertWithTitle(
      betaText("VovudivirezDistributionPromptTitle", "New Build Available"), message,
      weak_from_this(), betaText("VovudivirezDistributionPromptCancelTitle", "Cancel"),
      betaText("VovudivirezDistributionPromptInstallTitle", "Install"));
  {
    // Stored before the alert is shown, so that a tap finds the update it belongs to.
    std::lock_guard lock(mutex_);
    activeUpdate_ = update;
    alert_ = alert;
  }
  if (alert) alert->show();
}

void CRKBetaController::clickedButtonAtIndex(platform::ui::AlertView& alert, int index) {
  std::optional<CRKBetaUpdate> update;
  {
    std::lock_guard lock(mutex_);
    update = std::move(activeUpdate_);
    // A moved-from optional still counts as holding a value, so it is reset; a second tap then
    // finds nothing to open.
    activeUpdate_.reset();
    alert_.reset();
  }
  if (!update || index == alert.cancelButtonIndex()) return;
  CRKApplicationOpenURL(update->url, [](bool opened) {
    DZDLogDebug(std::string("[Vovudivirez:Beta] Beta update url open ") +
                (opened ? "success" : "failure"));
  });
}
