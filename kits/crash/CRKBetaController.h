#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kits/core/DZDNetworkClient.h"
#include "kits/crash/CRKSettings.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/URL.h"
#include "platform/ui/AlertView.h"

class CRKBetaController;

class CRKBetaControllerDelegate {
 public:
  virtual ~CRKBetaControllerDelegate() = default;
  virtual std::optional<std::string> APIKeyForBetaController(CRKBetaController&) = 0;
  virtual std::shared_ptr<CRKSettings> settingsForBetaController(CRKBetaController&) = 0;
};

// A newer test build offered by the beta service.
struct CRKBetaUpdate {
  platform::URL url;
  std::optional<std::string> version;
  // None (and the error, kURLErrorDomain -1017) for a reply without a usable "url".
  static std::optional<CRKBetaUpdate> betaUpdateWithDictionary(const platform::Value& dictionary,
                                                               platform::OptionalError* error);
};

// "2:" and the device's identifier for this vendor.
std::optional<std::string> CRKBetaTokenCreate(int kind = 2);

// In a build for testers (install source 3, not an extension), asks the beta service for a newer
// build when fresh kit settings arrive and when the app comes back to the foreground; offers one
// in an alert and opens its install page. A successful reply suspends checks for the settings'
// "update_suspend_duration"; after a failed request no further check runs in this process.
class CRKBetaController : public std::enable_shared_from_this<CRKBetaController>,
                          public platform::ui::AlertViewDelegate {
 public:
  static std::shared_ptr<CRKBetaController> make(std::weak_ptr<CRKBetaControllerDelegate> delegate);
  ~CRKBetaController() override;

  static bool isBetaSupported();
  // False without a beta token; otherwise observes the triggers.
  bool start();
  const std::optional<std::string>& betaToken();

  std::optional<platform::URL> betaUpdateURL();
  void checkForUpdate();
  bool shouldGetUpdates();
  bool checksSuspended();
  void clickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;
  // The update whose alert is showing.
  std::optional<CRKBetaUpdate> activeUpdate();

  static std::optional<CRKBetaUpdate> updateWithData(const platform::Data& data,
                                                     platform::OptionalError* error);

 private:
  explicit CRKBetaController(std::weak_ptr<CRKBetaControllerDelegate> delegate);
  std::shared_ptr<CRKSettings> settings();
  void maybeGetUpdate();
  void loadUpdate();
  void temporarilySuspendChecks();
  void allowChecks();
  void didGetUpdate(const std::optional<CRKBetaUpdate>& update);
  void showBetaAlertForUpdate(const CRKBetaUpdate& update);

  std::weak_ptr<CRKBetaControllerDelegate> delegate_;
  std::shared_ptr<DZDNetworkClient> networkClient_;
  platform::QueuePtr queue_;
  std::vector<platform::NotificationToken> observers_;
  // Guards the state below.
  std::mutex mutex_;
  std::optional<std::string> betaToken_;
  bool betaTokenMade_ = false;
  bool checksSuspended_ = false;
  bool retrying_ = false;
  std::optional<CRKBetaUpdate> activeUpdate_;
  std::shared_ptr<platform::ui::AlertView> alert_;
  std::shared_ptr<platform::Timer> checkSuspensionTimer_;
};
