/*
 * Fetches one container over HTTP and reports the outcome to a load callback. loadResourceAsync
 * builds the address from the server address, the path and the previous version, and starts a
 * task; its completion ends in connectionDidFailWithError or connectionDidFinishLoading, which
 * turn the result into one success or failure call. Settings such as the preview path and previous
 * version must be in place before the load, as the address is built when it starts.
 */
#include "tagmanager/container/TAGResourceLoader.h"

#include <cstdio>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Text.h"
#include "platform/net/LimitedURLSession.h"
#include "platform/net/URLSession.h"
#include "tagmanager/container/TAGServingSettings.h"
#include "tagmanager/container/functions/TAGValueMacros.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGValueEscapeUtil.h"

namespace {

// Replies are handled on the main queue, where the container takes its load results. The longest
// reply read (after decompression) is the most a saved copy can hold under the limits in force as
// the request starts; a longer one fails like a lost connection.
std::shared_ptr<platform::net::URLSession> session() {
  // The pointer is never deleted, so the sessions stay usable for requests that are still running
  // while the process exits.
  static auto* sessions = new platform::net::LimitedURLSession(
      platform::net::URLSessionConfiguration::defaultSessionConfiguration(), nullptr,
      platform::DispatchQueue::main());
  return sessions->sessionFor(TAGResourceStorage::maximumSupplementedBytes());
}

// What a verbose line tells of a reply: its fingerprint, its resource's version and how many
// supplementals it holds.
std::string replySummary(const TAGPSupplementedResource& reply) {
  // The version is quoted only when there is a resource, so a reply without one reads: resource
  // none.
  std::string version = reply.has_resource() ? "\"" + reply.resource().version() + "\"" : "none";
  return "fingerprint \"" + reply.fingerprint() + "\", resource " + version + ", " +
         std::to_string(reply.supplemental_size()) + " supplementals";
}

}  // namespace

// The later initializers read members, not the moved-from parameter, so containerId_ and the
// default path must stay declared ahead of the members built from them.
TAGResourceLoader::TAGResourceLoader(std::string containerId)
    : containerId_(std::move(containerId)),
      defaultCtfeUrlPathAndQuery_("/r?id=" + TAGValueEscapeUtil::urlEncode(containerId_)),
      ctfeServerAddress_(TAGServingSettings::serverAddress()),
      ctfeUrlPathAndQuery_(defaultCtfeUrlPathAndQuery_) {}

std::string TAGResourceLoader::sdkVersion() {
  return "i" + std::to_string(TAGRuntimeVersion::versionNumber());
}

void TAGResourceLoader::setCtfeUrlPathAndQuery(std::optional<std::string> pathAndQuery) {
  ctfeUrlPathAndQuery_ = pathAndQuery ? std::move(*pathAndQuery) : defaultCtfeUrlPathAndQuery_;
}

std::string TAGResourceLoader::ctfeUrl() const {
  // The path must already hold a '?', since the rest is joined with '&'. For TAG-TEST with
  // previous version fp2 the part after the server address is "/r?id=TAG-TEST&v=i92886563&pv=fp2".
  std::string url = ctfeServerAddress_ + ctfeUrlPathAndQuery_ + "&v=" + sdkVersion();
  // A blank previous version is left out; any other is sent untrimmed.
  if (previousVersion_ && !platform::trimmedWhitespace(*previousVersion_).empty()) {
    url += "&pv=" + TAGValueEscapeUtil::urlEncode(*previousVersion_);
  }
  return url;
}

void TAGResourceLoader::loadResourceAsync() {
  if (ctfeServerAddress_.empty()) {
    TAGLog::debug("No serving address: container " + containerId_ + " is not fetched");
    // This failure arrives before loadResourceAsync returns and without a startLoad, so a callback
    // must not count on startLoad coming first.
    if (callback_) callback_->onFailure(kTAGLoadFailureNotAvailable);
    return;
  }
  auto request = platform::net::URLRequest::fromString(ctfeUrl());
  if (!request) {
    if (callback_) callback_->onFailure(kTAGLoadFailureNotAvailable);
    return;
  }
  // The task keeps the loader alive until its reply is handled.
  auto self = shared_from_this();
  auto task = session()->dataTaskWithRequest(
      *request, [self](std::optional<platform::Data> data, platform::net::ResponsePtr response,
                       platform::OptionalError error) {
        if (error) return self->connectionDidFailWithError(error->localizedDescription());
        // A missing response counts as status 0, which ends in the last branch of
        // connectionDidFinishLoading as an I/O failure.
        self->connectionDidFinishLoading(response ? response->statusCode() : 0,
                                         data ? *data : platform::Data());
      });
  // Called before resume, so that startLoad precedes the outcome.
  if (callback_) callback_->startLoad();
  task->resume();
}

void TAGResourceLoader::connectionDidFailWithError(const std::string& description) {
  TAGLog::warning("Error when loading resources from url: " + ctfeUrl() + " " + description);
  if (callback_) callback_->onFailure(kTAGLoadFailureNotAvailable);
}

void TAGResourceLoader::connectionDidFinishLoading(int statusCode, const platform::Data& body) {
  if (statusCode == 200) {
    auto reply = TAGPBMessage::parseFromData<TAGPSupplementedResource>(body);
    if (!reply) {
      TAGLog::warning("Error when loading resources from url: " + ctfeUrl() +
                      " the reply could not be decoded");
      if (callback_) callback_->onFailure(kTAGLoadFailureIOError);
      return;
    }
    TAGLog::verbose("Successfully loaded supplemented resource: " + replySummary(*reply));
    // An empty reply is still a success: the callback receives a message with no resource and no
    // supplementals and has to treat it as no change.
    if (!reply->has_resource() && reply->supplemental_size() == 0) {
      TAGLog::verbose("No change for container: " + containerId_);
    }
    if (callback_) {
      // The reply is moved from here, so the log lines that read it have to come earlier.
      callback_->onSuccess(std::make_shared<const TAGPSupplementedResource>(std::move(*reply)));
    }
    TAGLog::verbose("Load resource from network finished");
    return;
  }
  // Only a 404 gets the server error code; a 500 or a redirect status that reaches this point
  // falls through to the I/O error below.
  if (statusCode == 404) {
    TAGLog::warning("No data was retrieved from the given url:" + ctfeUrl() +
                    ". Make sure container_id:" + containerId_ + " is correct.");
    if (callback_) callback_->onFailure(kTAGLoadFailureServerError);
    return;
  }
  TAGLog::warning("Error when loading resources from url: " + ctfeUrl() +
                  " status code = " + std::to_string(statusCode));
  if (callback_) callback_->onFailure(kTAGLoadFailureIOError);
}
