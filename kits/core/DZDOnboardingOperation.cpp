/*
 * Sends the app's identity to the kit service as one multipart form, either to create the app
 * there or to update it. Starting the operation encodes the form into memory, builds the request
 * for the chosen mode, and hands it to the network client. The client's completion stores the
 * error, informs the delegate and finishes the operation, in that order. The delegate and the
 * client are held weakly, so whoever starts the operation must keep both alive.
 */
#include "kits/core/DZDOnboardingOperation.h"

#include "kits/core/DZDApplication.h"
#include "kits/core/DZDApplicationIdentiferModel.h"
#include "kits/core/DZDLog.h"
#include "kits/core/DZDMultipartMimeStreamEncoder.h"
#include "kits/core/DZDNetworkClient.h"
#include "kits/core/DZDNetworkResponseHandler.h"
#include "kits/core/DZDURLBuilder.h"

DZDOnboardingOperation::DZDOnboardingOperation(
    std::weak_ptr<DZDOnboardingOperationDelegate> delegate, bool shouldCreate, std::string APIKey,
    std::map<std::string, std::string> kitVersionsByKitBundleIdentifier,
    std::shared_ptr<DZDApplicationIdentiferModel> appIdentifierModel, std::string endpointString,
    std::weak_ptr<DZDNetworkClient> networkClient)
    : DZDNetworkOperation(std::move(APIKey)),
      delegate_(std::move(delegate)),
      shouldCreate_(shouldCreate),
      kitVersions_(std::move(kitVersionsByKitBundleIdentifier)),
      model_(std::move(appIdentifierModel)),
      endpoint_(std::move(endpointString)),
      networkClient_(std::move(networkClient)) {}

std::string DZDOnboardingOperation::appCreateURL() const {
  auto builder = DZDURLBuilder::URLWithBase(endpoint_);
  builder.appendComponent("/spi/v1/platforms/");
  // Variable parts go through the escaping call, while the fixed parts bring their own slashes and
  // are appended as they are.
  builder.escapeAndAppendComponent(appPlatform());
  builder.appendComponent("/apps");
  return builder.URLString();
}

std::string DZDOnboardingOperation::appUpdateURL() const {
  auto builder = DZDURLBuilder::URLWithBase(endpoint_);
  builder.appendComponent("/spi/v1/platforms/");
  builder.escapeAndAppendComponent(appPlatform());
  builder.appendComponent("/apps/");
  // The update address names the app itself: for a bundle identifier a.b the path ends in
  // "/apps/a.b", where the create path stops at "/apps".
  builder.escapeAndAppendComponent(appBundleIdentifier());
  return builder.URLString();
}

platform::net::URLRequest DZDOnboardingOperation::onboardingRequestForAppCreate(bool create) {
  auto url = platform::URL::fromString(create ? appCreateURL() : appUpdateURL());
  // An endpoint that does not parse leaves an empty URL in the request. The mode picks address,
  // time-out and method together, so the three must be kept in step.
  auto request =
      mutableRequestWithDefaultHTTPHeadersForURL(url.value_or(platform::URL()), create ? 2 : 10);
  request.setHTTPMethod(create ? "POST" : "PUT");
  return request;
}

// Runs the whole job, from form to completion handler. The stream is shared with the encoder,
// which writes into it, and is read back as the request body.
void DZDOnboardingOperation::beginAppConfigure() {
  auto stream = std::make_shared<platform::net::MemoryOutputStream>();
  auto encoder = DZDMultipartMimeStreamEncoder::encoderWithStream(
      stream, DZDMultipartMimeStreamEncoder::generateBoundary());
  // Locked once and kept in a local, so the client cannot go away between the check and the start
  // of the task.
  auto client = networkClient_.lock();
  if (!encoder || !client || !model_) {
    DZDLogProblem("[Dazudi] configure failed during onboarding");
    return finish();
  }
  encoder->encode([&] {
    encoder->addValue(appBundleIdentifier(), "app[identifier]");
    encoder->addValue(model_->instanceIdentifier(), "app[instance_identifier]");
    encoder->addValue(appName(), "app[name]");
    encoder->addValue(appBuildVersion(), "app[build_version]");
    encoder->addValue(appDisplayVersion(), "app[display_version]");
    encoder->addValue(std::to_string(appInstallSource()), "app[source]");
    encoder->addValue(model_->minimumSDKString(), "app[minimum_sdk_version]");
    encoder->addValue(model_->builtSDKString(), "app[built_sdk_version]");
    for (const auto& [kit, version] : kitVersions_) {
      // The kit's identifier becomes part of the field name: kit a.b with version 1.0 is sent as
      // "app[build][libraries][a.b]" with the value 1.0.
      encoder->addValue(version, "app[build][libraries][" + kit + "]");
    }
    for (const auto& [architecture, uuid] : model_->architectureUUIDMap()) {
      // The empty brackets carry no index, so architecture and UUID must stay next to each other,
      // in this order, to be read as one slice.
      encoder->addValue(architecture, "app[slices][][arch]");
      encoder->addValue(uuid, "app[slices][][uuid]");
    }
    // The icon is optional; without one the form has no icon fields at all.
    if (const auto& icon = model_->icon()) {
      encoder->addValue(icon->dataHash(), "app[icon][hash]");
      encoder->addValue(icon->prerendered() ? "true" : "false", "app[icon][prerendered]");
      // Sizes are sent as unsigned whole numbers, not as decimals.
      encoder->addValue(std::to_string(static_cast<unsigned>(icon->size().width)),
                        "app[icon][width]");
      encoder->addValue(std::to_string(static_cast<unsigned>(icon->size().height)),
                        "app[icon][height]");
      encoder->addFileData(icon->data(), "icon.png", "image/png", "app[icon][data]");
    }
  });
  auto request = onboardingRequestForAppCreate(shouldCreate_);
  // These headers and the body are taken only after encode has returned, because the length and
  // the stream's content depend on each field added above.
  request.setValue(encoder->contentTypeHTTPHeaderValue(), "Content-Type");
  request.setValue(encoder->contentLengthHTTPHeaderValue(), "Content-Length");
  request.setHTTPBody(stream->data());
  // The handler holds a strong reference, so the operation outlives its owner letting go of it,
  // which the delegate may do inside its callback.
  auto self = std::static_pointer_cast<DZDOnboardingOperation>(shared_from_this());
  client->startDataTaskWithRequest(
      request, 1,
      [self](std::optional<platform::Data>, std::shared_ptr<const platform::net::HTTPURLResponse>,
             platform::OptionalError error) {
        // Stored before the delegate is called, so that error() already agrees with the argument
        // passed. The data and response are ignored: the error alone decides the outcome.
        self->error_ = error;
        // A delegate that has gone is skipped, and the operation still finishes.
        if (auto delegate = self->delegate_.lock()) {
          if (self->shouldCreate_) {
            delegate->onboardingOperationDidCompleteAppCreationWithError(*self, error);
          } else {
            delegate->onboardingOperationDidCompleteAppUpdateWithError(*self, error);
          }
        }
        // Finishing comes last, so the delegate sees an operation that has not yet been marked as
        // finished here.
        self->finish();
      });
}

std::string DZDOnboardingOperation::appBundleIdentifier() {
  return DZDApplicationGetBundleIdentifier();
}
std::string DZDOnboardingOperation::appName() { return DZDApplicationGetName(); }
std::string DZDOnboardingOperation::appBuildVersion() { return DZDApplicationGetBuildVersion(); }
std::string DZDOnboardingOperation::appDisplayVersion() {
  return DZDApplicationGetDisplayVersion();
}
int DZDOnboardingOperation::appInstallSource() { return DZDApplicationInstallSource(); }
