#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kits/core/DZDKit.h"
#include "kits/core/Dazudi.h"
#include "kits/crash/CRKBetaController.h"
#include "kits/crash/CRKCrashReportingController.h"
#include "kits/crash/CRKInternalReport.h"
#include "kits/crash/recorder/CRKException.h"
#include "kits/crash/recorder/CRKWebView.h"
#include "kits/tally/CRKTallyEvent.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/ui/WebView.h"

class Vovudivirez;

// What the app may hear from the crash kit. Each method is optional: respondsTo() names the
// ones the app implements, and only those are called.
class VovudivirezDelegate {
 public:
  enum class Method {
    DidDetectReportForLastExecution,
    CanUseBackgroundSessions,
    DidDetectCrash,
    EnsureDeliveryOfUnixSignal,
    // Older forms, still called when implemented.
    DidDetectCrashDuringPreviousExecutionWithReport,
    DidDetectCrashDuringPreviousExecution,
  };
  virtual ~VovudivirezDelegate() = default;
  virtual bool respondsTo(Method method) const = 0;

  // Decide about an earlier launch's report: true submits, false removes (any thread).
  virtual void vovudivirezDidDetectReportForLastExecution(const std::shared_ptr<CRKReport>& report,
                                                          std::function<void(bool)> completion) {
    completion(true);
  }
  virtual bool vovudivirezCanUseBackgroundSessions(Vovudivirez&) { return true; }
  // On the crashing thread, from the crash handler.
  virtual void vovudivirezDidDetectCrash(Vovudivirez&) {}
  // `signal` in the recorder's numbering (SIGSEGV 11, SIGBUS 10, ...).
  virtual bool vovudivirezEnsureDeliveryOfUnixSignal(Vovudivirez&, int signal) { return false; }
  virtual void vovudivirezDidDetectCrashDuringPreviousExecution(Vovudivirez&,
                                                                const std::shared_ptr<CRKReport>&) {}
  virtual void vovudivirezDidDetectCrashDuringPreviousExecution(Vovudivirez&) {}
};

// The crash kit's public class: the app hands its shared instance to Dazudi::with, which starts
// it once. It runs crash reporting and (in a build for testers) beta checks, starts the event
// analytics kit, and forwards the app's keys, errors, exceptions and events to the recorder.
class Vovudivirez : public DZDKit,
                    public DZDKitObject,
                    public CRKCrashReportingControllerDelegate,
                    public CRKBetaControllerDelegate,
                    public std::enable_shared_from_this<Vovudivirez> {
 public:
  static std::shared_ptr<Vovudivirez> sharedInstance();
  // Adds the kit to the ClassRegistry under "Vovudivirez".
  static void registerClass();
  // A fresh shared instance that may start again (tests).
  static void resetForTesting();

  // DZDKit
  std::string bundleIdentifier() const override { return "zav.ivivozi.vedarovizuz.iva"; }
  std::string kitDisplayVersion() const override { return "3.3.4"; }
  std::optional<std::string> kitBuildVersion() const override { return "82"; }
  bool respondsToInitializeIfNeeded() const override { return true; }
  void initializeIfNeeded() override { start(); }
  std::string kitClassName() const override { return "Vovudivirez"; }
  std::string version() const { return kitDisplayVersion(); }

  // Runs once per process.
  void start();
  // Starts only the crash recorder, in place of start(), for a launch that leaves the kits' other
  // work to a later launch; endRecorder() at its clean end removes the report it did not need.
  void startRecorder();
  void endRecorder();
  static std::shared_ptr<Vovudivirez> startWithAPIKey(const std::string& key,
                                                      std::shared_ptr<VovudivirezDelegate> delegate = nullptr);
  static std::shared_ptr<Vovudivirez> startWithAPIKey(const std::string& key,
                                                      std::shared_ptr<VovudivirezDelegate> delegate,
                                                      double afterDelay);

  std::optional<std::string> APIKey() const;
  std::string installID() const;
  bool isFirstInstall() const;
  bool isVovudivirezStarted() const;
  // Turns the kit core's debug switch on, whatever is passed.
  void setDebugMode(bool debugMode);
  bool debugMode() const;
  void setDelegate(std::shared_ptr<VovudivirezDelegate> delegate);
  std::shared_ptr<VovudivirezDelegate> delegate() const;
  std::shared_ptr<CRKBetaController> betaController() const;
  std::shared_ptr<CRKCrashReportingController> crashReportingController() const;

  void setUserIdentifier(const std::optional<std::string>& identifier);
  void setUserName(const std::optional<std::string>& name);
  void setUserEmail(const std::optional<std::string>& email);
  void setObjectValue(const platform::Value& value, const std::optional<std::string>& key);
  void setIntValue(int value, const std::optional<std::string>& key) { setObjectValue(value, key); }
  void setBoolValue(bool value, const std::optional<std::string>& key) { setObjectValue(value, key); }
  void setFloatValue(float value, const std::optional<std::string>& key) {
    setObjectValue(value, key);
  }
  void setDevelopmentPlatformName(const std::optional<std::string>& name);
  void setDevelopmentPlatformVersion(const std::optional<std::string>& version);
  // Write-only: logged, none.
  std::optional<std::string> developmentPlatformName() const;
  std::optional<std::string> developmentPlatformVersion() const;

  void recordError(const platform::Error& error, const platform::Value& additionalUserInfo = {});
  void recordCustomExceptionName(const std::string& name, const std::string& reason,
                                 const CRKStackFrames& frameArray);
  // Ends the process at once with a trap instruction.
  [[noreturn]] void crash();
  // Throws the platform exception "VovudivirezTestException".
  [[noreturn]] void throwException();
  void logEvent(const std::optional<std::string>& name, const CRKTallyAttributes& attributes = {});

  // Web views: page script errors become "javascript" exception records.
  // Installs the error script in the page (logged when it did not answer).
  void monitorErrorsForUIWebView(platform::ui::WebView& webView);
  // For the web view delegate's shouldStartLoadWithRequest: true when the load is an error report,
  // which the delegate must then refuse.
  bool handleWebView(platform::ui::WebView& webView, const std::string& url,
                     platform::ui::WebViewDelegate::NavigationType navigationType);
  // Takes the messages of the handler "vovudivirez", then adds the user script.
  void monitorErrorsForWKWebViewConfiguration(const CRKUserContentController& controller);
  void userContentControllerDidReceiveScriptMessage(const platform::Value& body);

  // CRKCrashReportingControllerDelegate
  bool shouldInstallCrashCallback() override;
  void detectedCrash() override;
  bool reportingControllerCanUseBackgroundSessions(CRKCrashReportingController&) override;
  bool reportingControllerMustInformDelegateOfReports(CRKCrashReportingController&) override;
  void reportingControllerDidDetectReportForLastExecution(
      CRKCrashReportingController&, const std::shared_ptr<CRKInternalReport>& report,
      std::function<void(bool)> completion) override;
  void reportingControllerInternalDidDetectReportForLastExecution(
      CRKCrashReportingController&, const std::shared_ptr<CRKInternalReport>& report) override;
  bool reportingControllerEnsureDeliveryOfUnixSignal(CRKCrashReportingController&,
                                                      int signal) override;
  std::optional<std::string> APIKeyForCrashReportingController(CRKCrashReportingController&) override {
    return APIKey();
  }
  std::string installIDForCrashReportingController(CRKCrashReportingController&) override {
    return installID();
  }
  bool isFirstInstallForCrashReportingController(CRKCrashReportingController&) override {
    return isFirstInstall();
  }
  std::shared_ptr<CRKSettings> settingsForCrashReportingController(
      CRKCrashReportingController&) override;

  // CRKBetaControllerDelegate
  std::optional<std::string> APIKeyForBetaController(CRKBetaController&) override { return APIKey(); }
  std::shared_ptr<CRKSettings> settingsForBetaController(CRKBetaController&) override;

  void warnDelegateAboutMethods();

 private:
  bool delegateResponds(VovudivirezDelegate::Method method) const;
  void recordInternal(const char* key, const std::optional<std::string>& value);

  mutable std::mutex mutex_;
  bool started_ = false;
  std::shared_ptr<VovudivirezDelegate> delegate_;
  // The delegate delegate_ holds, for the crash callback, which runs on a crashing thread that
  // may hold mutex_ and so reads it without a lock.
  std::atomic<VovudivirezDelegate*> crashDelegate_{nullptr};
  std::shared_ptr<CRKCrashReportingController> crashReportingController_;
  std::shared_ptr<CRKBetaController> betaController_;
};
