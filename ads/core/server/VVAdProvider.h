#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "ads/core/VVAdEnvironmentData.h"
#include "ads/core/server/VVANJSONSchemaParser.h"
#include "ads/core/server/VVAdProviderResponse.h"
#include "platform/foundation/Error.h"
#include "platform/net/URLRequest.h"

class VVAdURLConnection;
namespace platform {
class OperationQueue;
}

// The receiver of a provider's one outcome per load, on the main thread.
class VVAdProviderDelegate {
 public:
  virtual ~VVAdProviderDelegate() = default;
  virtual void onAdRequestSuccess(const std::shared_ptr<VVAdProviderResponseAds>& response) = 0;
  virtual void onAdRequestError(const platform::Error& error) = 0;
  // Declared for delegates that want it; no provider sends it.
  virtual void onAdSourceRequestError(const platform::Error& error) {}
};

// Runs one ad request for one placement: the load throttle, the response cache, a form POST to
// the delivery endpoint, the reply parsed on a queue of its own, and one delegate message (none
// after cancel(), or when the provider is gone first). Main thread.
class VVAdProvider : public std::enable_shared_from_this<VVAdProvider> {
 public:
  static constexpr double kRequestTimeout = 10.0;

  explicit VVAdProvider(std::weak_ptr<VVAdProviderDelegate> delegate);
  virtual ~VVAdProvider() = default;

  std::shared_ptr<VVAdProviderDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VVAdProviderDelegate> delegate) { delegate_ = std::move(delegate); }
  bool isActive() const { return active_; }
  const std::shared_ptr<VVAdProviderResponse>& adResponse() const { return adResponse_; }

  // Starts a load; a throttled one is answered before this returns.
  virtual void getAdWithEnvironmentData(const std::shared_ptr<VVAdEnvironmentData>& environment);
  // Abandons the load: the delegate hears nothing more.
  void cancel();
  // Drops the load's state (running connections and parses go on; cancel() stops them).
  void destroy();
  void dispatchError(const platform::Error& error);

 protected:
  VVAdProvider() = default;

 private:
  void makeFirstAdRequestWithParameters(const platform::Value& parameters);
  void handleAdResponse(const std::optional<platform::net::HTTPURLResponse>& response,
                        const platform::Data& data, const platform::OptionalError& error,
                        bool canReturnSources, const std::string& deliveryUrl);
  void parseResponseFromData(const platform::Data& data, bool canReturnSources);
  void handleParsedResponse(const std::shared_ptr<VVAdProviderResponse>& response,
                            const platform::Data& data);

  bool active_ = false;
  std::weak_ptr<VVAdProviderDelegate> delegate_;
  std::shared_ptr<VVANJSONSchemaParser> adParser_;
  std::shared_ptr<platform::OperationQueue> parsingQueue_;
  std::shared_ptr<std::vector<std::shared_ptr<VVAdURLConnection>>> requestQueue_;
  std::shared_ptr<VVAdEnvironmentData> environmentData_;
  std::shared_ptr<VVAdProviderResponse> adResponse_;
};

// A shared ads response cut to one of its candidates (type 0; read its placement).
class VVAdProviderCannedResponse : public VVAdProviderResponseAds {
 public:
  // The index must name a candidate ("NSRangeException" otherwise).
  VVAdProviderCannedResponse(const std::shared_ptr<VVAdProviderResponseAds>& response,
                             std::int32_t index);
  const std::shared_ptr<VVAdPlacement>& cannedPlacement() const { return adPlacement; }
};

// A provider that answers every load at once with one candidate of a response it holds: no
// throttle, cache or network.
class VVAdProviderWithResponse : public VVAdProvider {
 public:
  VVAdProviderWithResponse(const std::shared_ptr<VVAdProviderResponseAds>& response,
                           std::int32_t index);
  const std::shared_ptr<VVAdProviderCannedResponse>& response() const { return response_; }
  void getAdWithEnvironmentData(const std::shared_ptr<VVAdEnvironmentData>& environment) override;

 private:
  std::shared_ptr<VVAdProviderCannedResponse> response_;
};
