#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Completion.h"
#include "platform/foundation/Value.h"

class ANLTrackerModel;
class ANLClientIdStore;

// What a dispatch reports to its completion handler.
enum ANLDispatchResult : int {
  kANLDispatchNoData = 0,  // nothing sent: cannot dispatch, nothing pending, or a request in flight
  kANLDispatchGood = 1,    // hits consumed (sent, or deleted because no request could be built)
  kANLDispatchError = 2,   // the connection failed or the server refused a batch
};

using ANLDispatchCompletionHandler = platform::Completion<ANLDispatchResult>;

// The sending half of the analytics tracker as trackers and `ANL` see it; the batching
// dispatcher implements it. Every operation may be called from any thread and returns without
// waiting for "ANLThread" (the work itself runs there).
//
// Hits: a tracker calls queueModel() with a copy of its parameter model overridden by the hit,
// while holding the tracker's lock, so it must stay cheap on the caller's thread. The sender owns
// the copy from then on. When opted out the copy is dropped; otherwise, on "ANLThread", it calls
// queueDispatch() with model->buildDictionary(). queueDispatch() samples, numbers and stores a
// final parameter dictionary (wire names of ANLHitKeys.h; "timestamp" may carry the hit's Date).
class ANLDispatchSender {
 public:
  virtual ~ANLDispatchSender() = default;

  virtual void queueDispatch(platform::ValueMap parameters) = 0;
  virtual void queueModel(std::shared_ptr<ANLTrackerModel> model) = 0;

  // The store the trackers' models read the client id and advertising-id bookkeeping from (the
  // dispatcher's hit data store). Never null.
  virtual std::shared_ptr<ANLClientIdStore> clientIdStore() const = 0;

  // What `ANL` forwards. dispatch() is dispatchWithCompletionHandler(nullptr). A handler switches
  // the sender to manual dispatch (interval -1.0) and is called once, on "ANLThread" or the main
  // queue, with the result of its own dispatch (0 at once when a request is already in flight).
  // The interval is in seconds; 0 or less means manual dispatch only.
  virtual void dispatch() = 0;
  virtual void dispatchWithCompletionHandler(ANLDispatchCompletionHandler handler) = 0;
  virtual double dispatchInterval() const = 0;
  virtual void setDispatchInterval(double seconds) = 0;
  // The store's client id.
  virtual std::string clientId() const = 0;
};
