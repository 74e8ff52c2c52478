/*
 * Carries an ad load from the throttle check to its delegate message. A load that is not answered
 * on the spot posts its parameters, a 200 body is parsed on a queue made for that load, and the
 * outcome hops back to the main queue. The load's state sits in members that destroy() clears, and
 * where a load ends with a clean-up, that comes before the delegate is told. The parsing queue
 * doubles as the load's identity, which is how late results of a dropped load are recognised. The
 * canned provider at the end answers from a response it was built with.
 */
#include "ads/core/server/VVAdProvider.h"

#include <algorithm>

#include "ads/core/VVAdError.h"
#include "ads/core/VVAdSettings.h"
#include "ads/core/server/VVAdConnectionUtility.h"
#include "ads/core/server/VVAdURLConnection.h"
#include "ads/core/util/VVAdDictionary.h"
#include "ads/core/util/VVAdLogger.h"
#include "platform/app/DeviceFacts.h"
#include "platform/dispatch/Operation.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/UTF8.h"

VVAdProvider::VVAdProvider(std::weak_ptr<VVAdProviderDelegate> delegate)
    : delegate_(std::move(delegate)) {
  destroy();
}

void VVAdProvider::getAdWithEnvironmentData(
    const std::shared_ptr<VVAdEnvironmentData>& environment) {
  if (!environment) return;
  if (VVAdConnectionUtility::shouldThrottleFrequentLoadForEnvironmentData(*environment)) {
    // The cast gives null both for an empty cache and for a response that is not ads, so either
    // case ends in the too-frequent error below.
    auto cached = std::dynamic_pointer_cast<VVAdProviderResponseAds>(
        VVAdConnectionUtility::cachedResponseForEnvironmentData(*environment));
    if (cached) {
      if (auto delegate = delegate_.lock()) delegate->onAdRequestSuccess(cached);
      return;
    }
    destroy();
    dispatchError(VVAdError::getNSError(kVVAdErrorLoadTooFrequently));
    return;
  }
  // A fresh queue per load matters beyond parsing: parseResponseFromData() compares queue pointers
  // to tell whether an outcome still belongs to the current load.
  parsingQueue_ = std::make_shared<platform::OperationQueue>("VVAdProvider parsing");
  requestQueue_ = std::make_shared<std::vector<std::shared_ptr<VVAdURLConnection>>>();
  adParser_ = std::make_shared<VVANJSONSchemaParser>();
  active_ = true;
  environmentData_ = environment;
  makeFirstAdRequestWithParameters(environment->adRequestParameters());
}

void VVAdProvider::makeFirstAdRequestWithParameters(const platform::Value& parameters) {
  const platform::URL deliveryURL = VVAdSettings::getDeliveryEndpoint();
  VVAdLog(5, "Making first request to " + deliveryURL.absoluteString());
  if (VVAdLogger::getLogLevel() > 0 && VVAdLogger::isLoggable(4)) {
    VVAdLog(4, std::string("Ad request parameters:"));
    std::vector<std::string> keys =
        parameters.isMap() ? parameters.asMap()->keys() : std::vector<std::string>{};
    // The collation order serves the log alone; the parameters are posted as they came in.
    platform::Locale locale(platform::DeviceFacts::shared().localeIdentifier());
    std::sort(keys.begin(), keys.end(), [&locale](const std::string& a, const std::string& b) {
      return locale.compare(a, b) < 0;
    });
    for (const auto& key : keys) {
      VVAdLog(4, "    " + key + " = " + parameters[key].description());
    }
  }
  // The callback holds the provider weakly, so a pending request does not keep it alive and a
  // reply to a released provider is dropped. This needs a provider owned by a shared_ptr;
  // otherwise weak_from_this() is empty and no reply would get through.
  std::weak_ptr<VVAdProvider> weak = weak_from_this();
  auto connection = VVAdURLConnection::requestWithUrl(
      deliveryURL, "POST", parameters, kRequestTimeout, 1,
      [weak, url = deliveryURL.absoluteString()](
          std::optional<platform::net::HTTPURLResponse> response, platform::Data data,
          platform::OptionalError error, double, double) {
        if (auto self = weak.lock()) self->handleAdResponse(response, data, error, true, url);
      });
  // cancel() walks this list to stop connections that are still running.
  if (requestQueue_) requestQueue_->push_back(std::move(connection));
}

void VVAdProvider::handleAdResponse(const std::optional<platform::net::HTTPURLResponse>& response,
                                    const platform::Data& data,
                                    const platform::OptionalError& error, bool canReturnSources,
                                    const std::string& deliveryUrl) {
  // Failures are stamped as well as successes, so a timed-out banner is throttled on an early
  // reload too. After destroy() there is no environment left and nothing is stamped.
  if (environmentData_) {
    VVAdConnectionUtility::setLastLoadTime(platform::Clock::current()->now(), *environmentData_);
  }
  if (!error && response && response->statusCode() == 200) {
    return parseResponseFromData(data, canReturnSources);
  }
  if (!delegate_.lock()) return;
  // A time-out alone counts as a network error; other transport errors and any status but 200,
  // such as 500, count as server errors.
  const std::int32_t code =
      error && error->code == platform::kURLErrorTimedOut ? kVVAdErrorNetwork : kVVAdErrorServer;
  auto failure = VVAdError::getErrorFromJSON(data, code, std::nullopt,
                                             platform::Value::map({{"url", deliveryUrl}}));
  // Cleared before the delegate hears, because the delegate may start a new load on this provider
  // from its callback, and a later destroy() would wipe that load.
  destroy();
  dispatchError(failure);
}

void VVAdProvider::parseResponseFromData(const platform::Data& data, bool /*canReturnSources*/) {
  // A reply that arrives after destroy() finds both members empty and ends here.
  if (!parsingQueue_ || !adParser_) return;
  std::weak_ptr<VVAdProvider> weak = weak_from_this();
  // The blocks hold the operation weakly: a cancelled or finished one delivers nothing. An
  // outcome already queued for the main thread is delivered only while this load is still the
  // provider's: cancel() (or destroy()) drops its queue, so nothing reaches the delegate after it.
  auto weakOperation = std::make_shared<std::weak_ptr<platform::Operation>>();
  // Asked again in each parser callback, since a cancel may come from the main thread while the
  // parse is running.
  auto live = [weakOperation] {
    auto op = weakOperation->lock();
    return op && !op->isCancelled();
  };
  std::weak_ptr<platform::OperationQueue> load = parsingQueue_;
  // Yields the provider only while its queue is the one this load started with. A second load on
  // the same provider installs another queue, so the first load's outcome fails the comparison
  // just as it does after cancel(). The queue is held weakly because it holds the operation whose
  // block captures it.
  auto current = [weak, load]() -> std::shared_ptr<VVAdProvider> {
    auto self = weak.lock();
    auto queue = load.lock();
    return self && queue && self->parsingQueue_ == queue ? self : nullptr;
  };
  // One shared copy of the body serves the parse and the error details, so the nested blocks copy
  // a pointer and not the bytes.
  auto body = std::make_shared<const platform::Data>(data);
  // The block owns a reference to the parser, so destroy() on the main thread cannot free it in
  // the middle of a parse.
  auto operation = std::make_shared<platform::BlockOperation>([current, live, parser = adParser_,
                                                               body] {
    if (!live()) return;
    parser->parseResponseFromData(
        *body,
        [current, live, body](std::shared_ptr<VVAdProviderResponse> response) {
          if (!live()) return;
          platform::OperationQueue::mainQueue()->addOperation([current, response, body] {
            if (auto self = current()) self->handleParsedResponse(response, *body);
          });
        },
        [current, live, body](const std::string& message) {
          if (!live()) return;
          VVAdLog(2, "parseErrorOccurred: " + message);
          auto detail = platform::Value::map(
              {{"error", message}, {"response", platform::lossyUTF8(body->view())}});
          platform::OperationQueue::mainQueue()->addOperation([current, detail] {
            auto self = current();
            if (!self) return;
            self->destroy();
            self->dispatchError(VVAdError::getNSError(kVVAdErrorInternal, std::nullopt, detail));
          });
        });
  });
  *weakOperation = operation;
  // The weak holder is filled before the operation is queued. In the other order the block could
  // start with an empty holder, and live() would turn it away.
  parsingQueue_->addOperation(operation);
}

void VVAdProvider::handleParsedResponse(const std::shared_ptr<VVAdProviderResponse>& response,
                                        const platform::Data& data) {
  VVAdLog(5, "Parsed response type " + std::to_string(response->type));
  adResponse_ = response;
  if (response->type == 2) {
    auto ads = std::static_pointer_cast<VVAdProviderResponseAds>(response);
    // Without a definition the stored threshold and cached response stay as they were. This step
    // must precede destroy(), which drops the environment that keys both.
    if (environmentData_ && ads->adPlacement && ads->adPlacement->definition()) {
      VVAdConnectionUtility::setLastRefreshThreshold(
          ads->adPlacement->definition()->refreshThreshold(), *environmentData_);
      VVAdConnectionUtility::setCachedResponse(response, *environmentData_);
    }
    destroy();
    VVAdLog(4, std::string("Ad received successfully"));
    if (auto delegate = delegate_.lock()) delegate->onAdRequestSuccess(ads);
    return;
  }
  platform::Value detail;
  if (response->type == 1) {
    detail = platform::Value::map(
        {{"msg", std::static_pointer_cast<VVAdProviderResponseError>(response)->errorMessage}});
  } else {
    // Neither form was recognised, so the raw body goes into the details, with invalid UTF-8 made
    // printable.
    detail = platform::Value::map({{"response", platform::lossyUTF8(data.view())}});
  }
  destroy();
  dispatchError(VVAdError::getNSError(kVVAdErrorInternal, std::nullopt, detail));
}

void VVAdProvider::cancel() {
  // Operations and connections are stopped first, because destroy() drops the very lists needed to
  // reach them.
  if (parsingQueue_) parsingQueue_->cancelAllOperations();
  if (requestQueue_) {
    std::size_t cancelled = 0;
    for (const auto& connection : *requestQueue_) {
      if (connection && connection->isActive()) {
        connection->cancel();
        ++cancelled;
      }
    }
    if (cancelled > 0) {
      VVAdLog(5, "Cancelled " + std::to_string(cancelled) + " active network requests");
    }
  }
  destroy();
}

// Keeps delegate_, which lets callers clear the load and then still report its error. Calling it
// repeatedly does no harm.
void VVAdProvider::destroy() {
  active_ = false;
  parsingQueue_.reset();
  requestQueue_.reset();
  adParser_.reset();
  environmentData_.reset();
  adResponse_.reset();
}

void VVAdProvider::dispatchError(const platform::Error& error) {
  VVAdLog(2, "Ad request error: " + error.toString());
  if (auto delegate = delegate_.lock()) delegate->onAdRequestError(error);
}

VVAdProviderCannedResponse::VVAdProviderCannedResponse(
    const std::shared_ptr<VVAdProviderResponseAds>& response, std::int32_t index)
    : VVAdProviderResponseAds(nullptr) {
  // Overwrites the 2 set by the base class, so code that branches on type does not take this for a
  // full ads reply.
  type = 0;
  const auto& source = response ? response->adPlacement : nullptr;
  // With three candidates, 0 to 2 pass and 3 throws; a null response or placement throws as well.
  if (!source || index < 0 || static_cast<std::size_t>(index) >= source->adCandidates().size()) {
    throw platform::Exception("NSRangeException",
                              "index " + std::to_string(index) + " beyond the ad candidates");
  }
  adPlacement = std::make_shared<VVAdPlacement>(
      source->code(), source->message(), source->definition(),
      std::vector<std::shared_ptr<VVAdCandidate>>{source->adCandidates()[index]});
}

VVAdProviderWithResponse::VVAdProviderWithResponse(
    const std::shared_ptr<VVAdProviderResponseAds>& response, std::int32_t index)
    : response_(std::make_shared<VVAdProviderCannedResponse>(response, index)) {}

void VVAdProviderWithResponse::getAdWithEnvironmentData(
    const std::shared_ptr<VVAdEnvironmentData>& /*environment*/) {
  // Answers inside the call with the same object each time. The environment is ignored, so null
  // will do, and without a delegate nothing happens.
  if (auto listener = delegate()) listener->onAdRequestSuccess(response_);
}
