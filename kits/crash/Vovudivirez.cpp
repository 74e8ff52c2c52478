/*
 * Connects an app to the crash recorder, the beta checks and the event analytics through one
 * shared object. start() builds the beta and crash controllers, publishes them under mutex_ and
 * passes the beta token to both crash reporting and Tally. The controllers then call back here for
 * settings and for decisions about earlier reports, which are answered from Dazudi's shared SDK or
 * from the app's delegate. User keys, errors and custom exceptions go straight to recorder
 * functions without passing through the controllers. mutex_ guards the members and is released
 * before a controller is started or a delegate method is called.
 */
#include "kits/crash/Vovudivirez.h"

#include <cstdio>

#include "kits/core/DZDHost.h"
#include "kits/core/DZDLog.h"
#include "kits/crash/recorder/CRKApplication.h"
#include "kits/crash/recorder/CRKProfile.h"
#include "kits/crash/recorder/CRKUserLogging.h"
#include "kits/crash/recorder/CRKWebView.h"
#include "kits/tally/Tally.h"
#include "platform/app/ClassRegistry.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/TypeName.h"

namespace {

// Guards creation in sharedInstance() and removal in resetForTesting().
std::mutex gVovudivirezSharedMutex;
std::shared_ptr<Vovudivirez> gVovudivirezShared;
// Volatile, so the compiler has to keep the store that crash() makes ahead of its trap.
volatile int gVovudivirezCrashCalls = 0;

}  // namespace

// Creation happens under the lock, so two threads asking at once get the same object. The mutex is
// not recursive: the constructor must not come back here. The returned copy keeps the kit alive
// for its holder even after resetForTesting().
std::shared_ptr<Vovudivirez> Vovudivirez::sharedInstance() {
  std::lock_guard lock(gVovudivirezSharedMutex);
  if (!gVovudivirezShared) gVovudivirezShared = std::make_shared<Vovudivirez>();
  return gVovudivirezShared;
}

void Vovudivirez::registerClass() {
  // The factory hands out the shared instance, not a new object, so a lookup by class name reaches
  // the same kit the app configures.
  platform::ClassRegistry::shared().add<DZDKit>(
      "Vovudivirez", [] { return std::static_pointer_cast<DZDKit>(sharedInstance()); });
}

void Vovudivirez::resetForTesting() {
  // Declared before the lock and so destroyed after it is released. The kit's destructor therefore
  // runs without the mutex, and could call sharedInstance() without deadlock.
  std::shared_ptr<Vovudivirez> dropped;
  std::lock_guard lock(gVovudivirezSharedMutex);
  dropped = std::move(gVovudivirezShared);
}

// The flag is set in its own short lock because the work below leads to methods that take mutex_
// again. A second caller returns at once, possibly before the controllers exist.
void Vovudivirez::start() {
  {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
  }
  // Taken before the logging and the beta set-up, so the mark handed to the crash controller
  // predates them.
  const std::uint64_t mark = CRKProfileMark();
  DZDLogProblem("[Vovudivirez] Version " + kitDisplayVersion() + " (" + *kitBuildVersion() + ")");
  if (DZDDebugEnabled()) {
    DZDLogProblem("[Vovudivirez] Running on " + DZDHostGetMachineModel().value_or("(null)") + ", " +
                  DZDHostGetOSDisplayVersion() + " (" +
                  DZDHostGetOSBuildVersion().value_or("(null)") + ")");
  }
  // The kit owns its controllers, so they get a weak reference, which avoids an ownership cycle.
  // The queued operation holds one too and does nothing if the kit is gone by the time it runs.
  std::weak_ptr<Vovudivirez> weak = weak_from_this();
  platform::OperationQueue::mainQueue()->addOperation([weak] {
    if (auto self = weak.lock()) self->warnDelegateAboutMethods();
  });
  auto fileManager = std::make_shared<CRKFileManager>();
  std::shared_ptr<CRKBetaController> beta;
  // Without beta support the pointer stays null and no token is passed on. A beta that fails to
  // start is logged but kept, and its token is still read below.
  if (CRKBetaController::isBetaSupported()) {
    beta = CRKBetaController::make(weak);
    if (!beta->start()) DZDLogProblem("[Vovudivirez] Beta could not be initialized");
  }
  auto controller = CRKCrashReportingController::make(fileManager, weak);
  {
    // Published before the crash controller starts, so callbacks made during the start already
    // find it. isVovudivirezStarted() thus stays true even if that start fails.
    std::lock_guard lock(mutex_);
    betaController_ = beta;
    crashReportingController_ = controller;
  }
  const std::optional<std::string> betaToken = beta ? beta->betaToken() : std::nullopt;
  if (!controller->startWithProfilingMark(mark, betaToken)) {
    DZDLogProblem("[Vovudivirez] Crash reporting could not be initialized");
  }
  // Reached even when crash reporting failed to start: the event analytics do not depend on it.
  Tally::sharedInstance()->startWithBetaToken(betaToken);
}

// Shares started_ with start(), so whichever comes first wins and the other does nothing. No beta,
// Tally or delegate warning is set up here.
void Vovudivirez::startRecorder() {
  {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
  }
  auto controller =
      CRKCrashReportingController::make(std::make_shared<CRKFileManager>(), weak_from_this());
  {
    std::lock_guard lock(mutex_);
    crashReportingController_ = controller;
  }
  if (!controller->startRecordingOnly()) {
    DZDLogProblem("[Vovudivirez] Crash reporting could not be initialized");
  }
}

// Does nothing before a controller exists. started_ and the controller are left as they are, so
// this instance cannot be started again afterwards.
void Vovudivirez::endRecorder() {
  if (auto controller = crashReportingController()) controller->endRecordingOnly();
}

// The order matters: delegate and key must be in place before Dazudi::with starts the kit, or
// early callbacks miss the delegate. A null delegate leaves one set earlier untouched.
std::shared_ptr<Vovudivirez> Vovudivirez::startWithAPIKey(
    const std::string& key, std::shared_ptr<VovudivirezDelegate> delegate) {
  auto shared = sharedInstance();
  if (delegate) shared->setDelegate(std::move(delegate));
  Dazudi::sharedSDK()->setAPIKey(key);
  Dazudi::with({shared});
  return shared;
}

// The delay is ignored. The call logs a deprecation message, worded by whether a delegate was
// given, and goes on to the overload above.
std::shared_ptr<Vovudivirez> Vovudivirez::startWithAPIKey(
    const std::string& key, std::shared_ptr<VovudivirezDelegate> delegate, double) {
  DZDLogProblem(delegate ? "[Vovudivirez] Warning, startWithAPIKey:delegate:afterDelay: is deprecated."
                         : "[Vovudivirez] Warning, startWithAPIKey:afterDelay: is deprecated.");
  return startWithAPIKey(key, std::move(delegate));
}

std::optional<std::string> Vovudivirez::APIKey() const { return Dazudi::sharedSDK()->APIKey(); }
std::string Vovudivirez::installID() const { return Dazudi::sharedSDK()->installID(); }
bool Vovudivirez::isFirstInstall() const { return Dazudi::sharedSDK()->isFirstInstall(); }

// Looks at the controller and not at started_, so it is still false early in start(), when the
// flag is already set.
bool Vovudivirez::isVovudivirezStarted() const {
  std::lock_guard lock(mutex_);
  return crashReportingController_ != nullptr;
}

void Vovudivirez::setDebugMode(bool) {
  Dazudi::sharedSDK()->setDebug(true);
  // start() logs the machine and OS line only if debugging is already on, so switching it on later
  // misses that line.
  if (isVovudivirezStarted()) {
    DZDLogProblem("[Vovudivirez] Warning, consider enabling debug mode before starting Vovudivirez");
  }
}

bool Vovudivirez::debugMode() const { return Dazudi::sharedSDK()->debug(); }

void Vovudivirez::setDelegate(std::shared_ptr<VovudivirezDelegate> delegate) {
  {
    // Both members change under one lock, so concurrent setters cannot leave them naming different
    // delegates. The block ends before isVovudivirezStarted(), which locks mutex_ itself.
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
    crashDelegate_.store(delegate_.get());
  }
  if (isVovudivirezStarted()) {
    DZDLogProblem(
        "[Vovudivirez] Warning, setting delegate after start. Make sure to set the Vovudivirez "
        "delegate before calling startWithAPIKey:.., or +[Dazudi with...] to avoid missing some "
        "delegate callbacks.");
  }
}

// Returns an owning copy, so a caller can use the delegate without the lock even if another thread
// replaces it meanwhile.
std::shared_ptr<VovudivirezDelegate> Vovudivirez::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

// Null before start(), where beta is unsupported, and after startRecorder().
std::shared_ptr<CRKBetaController> Vovudivirez::betaController() const {
  std::lock_guard lock(mutex_);
  return betaController_;
}

std::shared_ptr<CRKCrashReportingController> Vovudivirez::crashReportingController() const {
  std::lock_guard lock(mutex_);
  return crashReportingController_;
}

// A missing value is still sent, as a default-constructed Value, while an empty string goes
// through as a string.
void Vovudivirez::recordInternal(const char* key, const std::optional<std::string>& value) {
  CRKUserLoggingRecordInternalKeyValue(key, value ? platform::Value(*value) : platform::Value());
}

void Vovudivirez::setUserIdentifier(const std::optional<std::string>& identifier) {
  recordInternal("vir.ezevirevadu.user-id", identifier);
}
void Vovudivirez::setUserName(const std::optional<std::string>& name) {
  recordInternal("vir.ezevirevadu.user-name", name);
}
void Vovudivirez::setUserEmail(const std::optional<std::string>& email) {
  recordInternal("vir.ezevirevadu.user-email", email);
}
// The int, bool and float setters end here too. Note the swapped order: the recorder function
// takes the key first. A missing key is passed on unchanged.
void Vovudivirez::setObjectValue(const platform::Value& value, const std::optional<std::string>& key) {
  CRKUserLoggingRecordUserKeyValue(key, value);
}
void Vovudivirez::setDevelopmentPlatformName(const std::optional<std::string>& name) {
  recordInternal("vir.ezevirevadu.development-platform-name", name);
}
void Vovudivirez::setDevelopmentPlatformVersion(const std::optional<std::string>& version) {
  recordInternal("vir.ezevirevadu.development-platform-version", version);
}

// The setter keeps no copy in this object, so there is nothing to return, even right after setting
// a name.
std::optional<std::string> Vovudivirez::developmentPlatformName() const {
  DZDLogProblem("[Vovudivirez] developmentPlatformName is write-only");
  return std::nullopt;
}

std::optional<std::string> Vovudivirez::developmentPlatformVersion() const {
  DZDLogProblem("[Vovudivirez] developmentPlatformVersion is write-only");
  return std::nullopt;
}

void Vovudivirez::recordError(const platform::Error& error, const platform::Value& additionalUserInfo) {
  CRKUserLoggingRecordError(error, additionalUserInfo);
}

void Vovudivirez::recordCustomExceptionName(const std::string& name, const std::string& reason,
                                            const CRKStackFrames& frameArray) {
  // The record call gets a pointer to this copy, so changes made through it stay out of the
  // caller's array. Name and reason go as C strings, which end at an embedded NUL.
  CRKStackFrames frames = frameArray;
  CRKExceptionRecord(CRKExceptionTypeCustom, name.c_str(), reason.c_str(), &frames, false);
}

void Vovudivirez::monitorErrorsForUIWebView(platform::ui::WebView& webView) {
  if (CRKWebViewInjectErrorHandler(webView)) return;
  // Large enough: 43 characters of text, up to 18 for a 64-bit address written with 0x, and a
  // bracket make 62. snprintf would cut a longer line, not overrun.
  char line[96];
  std::snprintf(line, sizeof line, "[Vovudivirez] Unable to monitor UIWebView (%p)",
                static_cast<void*>(&webView));
  DZDLogProblem(line);
}

// The navigation type plays no part; the URL alone decides.
bool Vovudivirez::handleWebView(platform::ui::WebView& webView, const std::string& url,
                                platform::ui::WebViewDelegate::NavigationType) {
  return CRKWebViewHandleErrorURL(webView, url);
}

void Vovudivirez::monitorErrorsForWKWebViewConfiguration(
    const CRKUserContentController& controller) {
  // The handler goes in before the script, so the script's first message has a receiver. It stays
  // registered when the script cannot be installed, and its weak reference does not keep the kit
  // alive.
  if (controller.addScriptMessageHandler) {
    std::weak_ptr<Vovudivirez> weak = weak_from_this();
    controller.addScriptMessageHandler("vovudivirez", [weak](const platform::Value& body) {
      if (auto self = weak.lock()) self->userContentControllerDidReceiveScriptMessage(body);
    });
  }
  if (CRKWKWebViewInstallUserScript(controller)) return;
  char line[96];
  std::snprintf(line, sizeof line, "[Vovudivirez] Unable to monitor <WKWebViewConfiguration: %p>",
                static_cast<const void*>(&controller));
  DZDLogProblem(line);
}

void Vovudivirez::userContentControllerDidReceiveScriptMessage(const platform::Value& body) {
  if (!CRKWKWebViewRecordScriptMessage(body)) {
    DZDLogProblem("[Vovudivirez] Unable to record exception from WKWebView");
  }
}

void Vovudivirez::crash() {
  // A store first, so the trap lies inside the function: a stack whose first address is a
  // function's first byte is told apart as the call before it.
  gVovudivirezCrashCalls = gVovudivirezCrashCalls + 1;
  __builtin_trap();
}

void Vovudivirez::throwException() {
  throw platform::Exception("VovudivirezTestException",
                            "This is an Objective-C exception using for testing.");
}

void Vovudivirez::logEvent(const std::optional<std::string>& name,
                           const CRKTallyAttributes& attributes) {
  Tally::logCustomEventWithName(name, attributes);
}

// False without a delegate. The local copy keeps the delegate alive during the question.
bool Vovudivirez::delegateResponds(VovudivirezDelegate::Method method) const {
  auto current = delegate();
  return current && current->respondsTo(method);
}

void Vovudivirez::warnDelegateAboutMethods() {
  using Method = VovudivirezDelegate::Method;
  auto current = delegate();
  if (!current) return;
  if (current->respondsTo(Method::DidDetectCrashDuringPreviousExecutionWithReport) ||
      current->respondsTo(Method::DidDetectCrashDuringPreviousExecution)) {
    // typeid on a reference to a polymorphic object gives the dynamic type, so the message names
    // the app's own class and not VovudivirezDelegate.
    const VovudivirezDelegate& object = *current;
    DZDLogProblem("[Vovudivirez] The Vovudivirez delegate '" + platform::demangledTypeName(typeid(object)) +
                  "' implements deprecated methods.  Please see Vovudivirez for details.");
  }
  // The delegate is asked only if it implements the method, and a warning needs both its yes and
  // an extension. This only logs: reportingControllerCanUseBackgroundSessions() still returns the
  // delegate's answer.
  if (current->respondsTo(Method::CanUseBackgroundSessions) &&
      current->vovudivirezCanUseBackgroundSessions(*this) && CRKApplicationIsExtension()) {
    DZDLogProblem(
        "[Vovudivirez] Background sessions are not supported in extensions. Please see "
        "Vovudivirez for details.");
  }
}

bool Vovudivirez::shouldInstallCrashCallback() {
  return delegateResponds(VovudivirezDelegate::Method::DidDetectCrash);
}

void Vovudivirez::detectedCrash() {
  // Loaded once, so the check and the call use the same object. The pointer does not own it:
  // delegate_ is what keeps the delegate alive.
  VovudivirezDelegate* current = crashDelegate_.load();
  if (current != nullptr && current->respondsTo(VovudivirezDelegate::Method::DidDetectCrash)) {
    current->vovudivirezDidDetectCrash(*this);
  }
}

// An implementing delegate has the last word, even in an extension. Without one the answer is true
// in an app and false in an extension.
bool Vovudivirez::reportingControllerCanUseBackgroundSessions(CRKCrashReportingController&) {
  auto current = delegate();
  if (current && current->respondsTo(VovudivirezDelegate::Method::CanUseBackgroundSessions)) {
    return current->vovudivirezCanUseBackgroundSessions(*this);
  }
  return !CRKApplicationIsExtension();
}

bool Vovudivirez::reportingControllerMustInformDelegateOfReports(CRKCrashReportingController&) {
  using Method = VovudivirezDelegate::Method;
  return delegateResponds(Method::DidDetectReportForLastExecution) ||
         delegateResponds(Method::DidDetectCrashDuringPreviousExecutionWithReport) ||
         delegateResponds(Method::DidDetectCrashDuringPreviousExecution);
}

// The completion is either called here with true or handed to the delegate, never both. The older
// callbacks run later on the main queue and cannot change the decision: a delegate with just those
// has its report submitted first and is told afterwards.
void Vovudivirez::reportingControllerDidDetectReportForLastExecution(
    CRKCrashReportingController& controller, const std::shared_ptr<CRKInternalReport>& internal,
    std::function<void(bool)> completion) {
  using Method = VovudivirezDelegate::Method;
  if (!reportingControllerMustInformDelegateOfReports(controller)) return completion(true);
  auto report = std::make_shared<CRKReport>(internal);
  auto current = delegate();
  if (current && current->respondsTo(Method::DidDetectReportForLastExecution)) {
    current->vovudivirezDidDetectReportForLastExecution(report, std::move(completion));
  } else {
    completion(true);
  }
  // The callbacks take the kit by reference, so the closure owns it until they have run.
  // shared_from_this() throws if no shared_ptr owns the kit.
  auto self = shared_from_this();
  platform::DispatchQueue::main()->async([self, current, report] {
    // The delegate may have been cleared between the check at the top and the read that followed.
    if (!current) return;
    if (current->respondsTo(Method::DidDetectCrashDuringPreviousExecutionWithReport)) {
      current->vovudivirezDidDetectCrashDuringPreviousExecution(*self, report);
    }
    if (current->respondsTo(Method::DidDetectCrashDuringPreviousExecution)) {
      current->vovudivirezDidDetectCrashDuringPreviousExecution(*self);
    }
  });
}

void Vovudivirez::reportingControllerInternalDidDetectReportForLastExecution(
    CRKCrashReportingController&, const std::shared_ptr<CRKInternalReport>& internal) {
  // The date is read here, so the main queue closure carries just that value and not the report. A
  // missing date is passed on as nullopt.
  CRKReport report(internal);
  const std::optional<platform::Date> date = report.dateCreated();
  platform::DispatchQueue::main()->async([date] { Tally::logPreviousSessionCrashedOnDate(date); });
}

bool Vovudivirez::reportingControllerEnsureDeliveryOfUnixSignal(CRKCrashReportingController&,
                                                                 int signal) {
  auto current = delegate();
  if (!current || !current->respondsTo(VovudivirezDelegate::Method::EnsureDeliveryOfUnixSignal)) {
    return false;
  }
  return current->vovudivirezEnsureDeliveryOfUnixSignal(*this, signal);
}

// Builds a new object per call from the SDK's settings at that moment, so nothing is cached here.
std::shared_ptr<CRKSettings> Vovudivirez::settingsForCrashReportingController(
    CRKCrashReportingController&) {
  return std::make_shared<CRKSettings>(Dazudi::sharedSDK()->settings());
}

std::shared_ptr<CRKSettings> Vovudivirez::settingsForBetaController(CRKBetaController&) {
  return std::make_shared<CRKSettings>(Dazudi::sharedSDK()->settings());
}
