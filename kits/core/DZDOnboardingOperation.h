/*
 * Declares the operation that registers or updates an app build, and the interface through which
 * its result comes back. The mode, key, kit versions, model and endpoint are fixed at
 * construction, and starting the operation leads through main to the configure step. The URL and
 * request builders are separate steps of that path and can be called without sending anything.
 */
#pragma once

#include <map>
#include <memory>
#include <string>

#include "kits/core/DZDNetworkOperation.h"
#include "platform/foundation/Error.h"

class DZDApplicationIdentiferModel;
class DZDNetworkClient;
class DZDOnboardingOperation;

// Receives the result; shouldCreate() decides which of the two methods is called. The error is
// empty on success.
class DZDOnboardingOperationDelegate {
 public:
  virtual ~DZDOnboardingOperationDelegate() = default;
  virtual void onboardingOperationDidCompleteAppCreationWithError(
      DZDOnboardingOperation& operation, const platform::OptionalError& error) = 0;
  virtual void onboardingOperationDidCompleteAppUpdateWithError(
      DZDOnboardingOperation& operation, const platform::OptionalError& error) = 0;
};

// Registers the app build with the kit service: a multipart form of its identity, POSTed to
// "<endpoint>/spi/v1/platforms/ios/apps" (create, 2 s) or PUT to ".../apps/<bundle identifier>"
// (update, 10 s), with one retry. Reports once to its delegate, then finishes.
class DZDOnboardingOperation : public DZDNetworkOperation {
 public:
  DZDOnboardingOperation(std::weak_ptr<DZDOnboardingOperationDelegate> delegate, bool shouldCreate,
                         std::string APIKey,
                         std::map<std::string, std::string> kitVersionsByKitBundleIdentifier,
                         std::shared_ptr<DZDApplicationIdentiferModel> appIdentifierModel,
                         std::string endpointString, std::weak_ptr<DZDNetworkClient> networkClient);

  std::string appCreateURL() const;
  std::string appUpdateURL() const;
  // The argument picks the mode independently of shouldCreate(), though the operation itself
  // passes its own flag.
  platform::net::URLRequest onboardingRequestForAppCreate(bool create);
  void beginAppConfigure();

  static std::string appBundleIdentifier();
  static std::string appPlatform() { return "ios"; }
  static std::string appName();
  static std::string appBuildVersion();
  static std::string appDisplayVersion();
  static int appInstallSource();

  bool shouldCreate() const { return shouldCreate_; }
  // Empty until the request completes, and after a success too.
  const platform::OptionalError& error() const { return error_; }
  const std::shared_ptr<DZDApplicationIdentiferModel>& appIdentifierModel() const { return model_; }
  const std::string& appEndpoint() const { return endpoint_; }
  const std::map<std::string, std::string>& kitVersionsByKitBundleIdentifier() const {
    return kitVersions_;
  }

 protected:
  // The asynchronous base expects finish() later, so main may return while the request is still
  // under way.
  void main() override { beginAppConfigure(); }

 private:
  // Weak, so that a delegate owning this operation does not form a reference cycle with it.
  std::weak_ptr<DZDOnboardingOperationDelegate> delegate_;
  bool shouldCreate_;
  // Versions keyed by kit bundle identifier; the map's sorted order is also the order of the form
  // fields.
  std::map<std::string, std::string> kitVersions_;
  // May be null, in which case the operation finishes without sending.
  std::shared_ptr<DZDApplicationIdentiferModel> model_;
  std::string endpoint_;
  std::weak_ptr<DZDNetworkClient> networkClient_;
  platform::OptionalError error_;
};
