/*
 * Keeps hits in a persistent store and does its work on the hit thread, through perform(). Public
 * calls queue a task without waiting, except onExit(); fetched hits come back through a completion
 * on that thread. context_, storedBytes_ and the helpers that check the thread belong to it alone.
 * If the store could not be opened, context_ stays empty and tasks change nothing. Changes gather
 * in the context until save(), which first trims hits by age and count, while hasHits_ tells
 * whether any remain to be sent.
 */
#include "tagmanager/container/hits/TAGDataProvider.h"

#include <algorithm>

#include "platform/app/Application.h"
#include "platform/foundation/Check.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/UploadAnswer.h"
#include "tagmanager/container/hits/TAGDispatchUtil.h"
#include "tagmanager/container/hits/TAGModel.h"
#include "tagmanager/core/TAGLog.h"

using platform::OptionalError;
namespace store = platform::store;

// Setup happens here and not in the constructor because perform() calls shared_from_this(), which
// needs a shared_ptr that already owns the object.
std::shared_ptr<TAGDataProvider> TAGDataProvider::create() {
  std::shared_ptr<TAGDataProvider> provider(new TAGDataProvider());
  std::weak_ptr<TAGDataProvider> weak = provider;
  auto& center = platform::NotificationCenter::defaultCenter();
  for (const char* name : {platform::kApplicationWillResignActiveNotification,
                           platform::kApplicationWillTerminateNotification}) {
    // The observers hold the provider weakly; a strong pointer would keep it alive for as long as
    // it is registered, and the destructor that removes them would never run.
    center.addObserver(provider.get(), name, nullptr, [weak](const platform::Notification&) {
      if (auto self = weak.lock()) self->onExit();
    });
  }
  provider->perform([](TAGDataProvider& self) {
    if (auto url = TAGDispatchUtil::databaseFullURL(kStoreFileName)) {
      self.context_ = TAGModel::contextWithURL(*url);
    }
    // Assumed until the first fetch finds out, so that hits left from an earlier run get a
    // dispatch.
    self.hasHits_.set(true);
  });
  return provider;
}

TAGDataProvider::TAGDataProvider() = default;

TAGDataProvider::~TAGDataProvider() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// The task holds a strong pointer, so the provider lives at least until its queued work has run.
void TAGDataProvider::perform(std::function<void(TAGDataProvider&)> task, bool wait) {
  TAGDispatchUtil::background(
      [self = shared_from_this(), task = std::move(task)] {
        try {
          task(*self);
        } catch (...) {
          // A failing task is dropped; the store stays as it was.
        }
      },
      wait);
}

void TAGDataProvider::addHitWithURLString(std::string url) {
  perform([url = std::move(url)](TAGDataProvider& self) {
    if (!self.context_) return;
    auto stored = self.storedBytes();
    // The inner min keeps the unsigned subtraction from wrapping. With a limit of 100 and 130
    // bytes stored, the room left is 100 - 100 = 0, so any non-empty URL is refused. With 60
    // stored, a URL of 40 bytes still fits and one of 41 does not.
    if (!stored || url.size() > self.maxHitBytes() - std::min(*stored, self.maxHitBytes())) {
      TAGLog::error("The tag manager's hit store refused a hit of " + std::to_string(url.size()) +
                    " bytes: " +
                    (stored ? "it holds " + std::to_string(*stored) + " of its " +
                                  std::to_string(self.maxHitBytes()) + " bytes"
                            : "its bytes cannot be counted: " + stored.error().toString()));
      return;
    }
    self.storedBytes_ = *stored + url.size();
    auto object = self.context_->insertNewObject(TAGHit::kEntityName);
    if (!object) return;
    TAGHit hit(object.value());
    hit.setDispatchURL(url);
    // deleteExcessHits() measures a hit's age from this stamp.
    hit.setTimestamp(platform::Clock::current()->now());
    self.save();
  });
}

void TAGDataProvider::fetch(store::FetchRequest request, FetchCompletion completion) {
  perform(
      [request = std::move(request), completion = std::move(completion)](TAGDataProvider& self) {
        // Stays empty when there is no store or the fetch fails, so the completion can tell
        // failure from a list without hits.
        std::optional<std::vector<TAGHit>> hits;
        if (self.context_) {
          if (auto objects = self.context_->executeFetchRequest(request)) {
            hits.emplace();
            for (auto& object : objects.value()) hits->emplace_back(std::move(object));
          }
        }
        // Whether hits remain, not whether this fetch found some: hits attempted moments ago
        // are left out of it, and they must keep the dispatch timer going until they are due.
        bool remain = hits && !hits->empty();
        if (!remain && self.context_) {
          auto count = self.hitCount();
          remain = count && count.value() > 0;
        }
        // Set before the completion runs, so the completion already sees the new state. A count
        // that fails is taken as no hits.
        self.hasHits_.set(remain);
        if (completion) completion(std::move(hits));
      });
}

// Two tasks in a fixed order: the first corrects stamps that lie in the future, the second fetches
// and so sees the corrected ones.
void TAGDataProvider::fetchNotRecentlyAttemptedHitsWithLimit(std::size_t limit,
                                                             FetchCompletion completion) {
  // A try stamped later than now (the clock ran ahead, or was set back) counts from now: its
  // hits wait their retry delay from here, not until the clock reaches the stamp.
  perform([](TAGDataProvider& self) {
    if (!self.context_) return;
    const auto now = platform::Clock::current()->now();
    auto request = TAGModel::requestHitsWithLimit(0);
    request.predicate = store::Predicate::greater(TAGHit::kLastDispatchTime, now);
    auto objects = self.context_->executeFetchRequest(request);
    if (!objects || objects.value().empty()) return;
    for (auto& object : objects.value()) {
      TAGHit hit(std::move(object));
      hit.setLastDispatchTime(now);
      if (auto first = hit.dispatchTime())
        hit.setDispatchTime(platform::net::pastStamp(*first, now, hit.timestamp()));
    }
    self.save();
  });
  auto before = platform::Clock::current()->now().addingTimeInterval(-kRetryDelay);
  fetch(TAGModel::requestHitsWithLimit(limit, before), std::move(completion));
}

void TAGDataProvider::fetchHitsWithLimit(std::size_t limit, FetchCompletion completion) {
  fetch(TAGModel::requestHitsWithLimit(limit), std::move(completion));
}

void TAGDataProvider::deleteHits(std::vector<TAGHit> hits) {
  perform([hits = std::move(hits)](TAGDataProvider& self) {
    if (!self.context_) return;
    // Goes through forget() and not straight to the context, so that the byte total follows each
    // deletion.
    for (const auto& hit : hits) self.forget(hit.object());
    self.save();
  });
}

void TAGDataProvider::updateFailedHits(std::vector<TAGHit> hits) {
  perform([hits = std::move(hits)](TAGDataProvider& self) {
    auto now = platform::Clock::current()->now();
    // Works on a copy of each handle because the captured list is const. A hit that first failed
    // at 150 and fails again at 200 keeps 150 as its dispatch time and gets 200 as its last.
    for (auto hit : hits) {
      // The first failure is never later than now nor earlier than the hit itself.
      hit.setDispatchTime(
          platform::net::pastStamp(hit.dispatchTime().value_or(now), now, hit.timestamp()));
      hit.setLastDispatchTime(now);
    }
    self.save();
  });
}

void TAGDataProvider::onExit() {
  // Waits, so that the save has been attempted before the notification handler returns and the app
  // may be stopped.
  perform([](TAGDataProvider& self) { self.save(); }, true);
}

void TAGDataProvider::save() {
  ZV_DCHECK(TAGDispatchUtil::thread().isCurrent());
  // Without pending changes nothing is trimmed either; hits past their age stay until the next
  // change is saved.
  if (!context_ || !context_->hasChanges()) return;
  // Failures are not reported: what could not be written stays pending for the next save.
  deleteExcessHits();
  if (context_->save()) return;
  if (auto count = hitCount()) hasHits_.set(count.value() > 0);
}

// Only marks hits as deleted in the context; save() writes that out. A limit of 0 turns its check
// off. Age goes first, so that the count covers just the hits that survive it: 1005 left under a
// limit of 1000 means 5 more are deleted.
OptionalError TAGDataProvider::deleteExcessHits() {
  ZV_DCHECK(TAGDispatchUtil::thread().isCurrent());
  if (double age = maxHitAge(); age != 0) {
    auto request = TAGModel::requestHitsWithLimit(0);
    auto cutoff = platform::Clock::current()->now().addingTimeInterval(-age);
    request.predicate = store::Predicate::lessOrEqual(TAGHit::kTimestamp, cutoff);
    if (auto error = deleteRequest(request)) return error;
  }
  if (std::uint32_t limit = maxHitCount(); limit != 0) {
    auto count = hitCount();
    if (!count) return count.error();
    if (count.value() > limit) {
      if (auto error = deleteRequest(TAGModel::requestHitsWithLimit(count.value() - limit)))
        return error;
    }
  }
  return std::nullopt;
}

// A counting request on the file, corrected by the unsaved insertions and deletions (the model has
// one entity), so a count never reads the hits themselves.
platform::Result<std::uint64_t> TAGDataProvider::storedBytes() {
  ZV_DCHECK(TAGDispatchUtil::thread().isCurrent());
  // Only the first call loads the hits; later ones use the total that adding and forgetting keep
  // current. A failed fetch stores nothing, so the next call counts again.
  if (storedBytes_) return *storedBytes_;
  auto hits = context_->executeFetchRequest(TAGModel::requestHitsWithLimit(0));
  if (!hits) return hits.error();
  std::uint64_t bytes = 0;
  for (const auto& object : hits.value()) bytes += TAGHit(object).dispatchURL().value_or("").size();
  storedBytes_ = bytes;
  return bytes;
}

platform::Result<std::size_t> TAGDataProvider::hitCount() {
  ZV_DCHECK(TAGDispatchUtil::thread().isCurrent());
  auto request = TAGModel::requestHitsWithLimit(0);
  // Pending changes are left out here because they are added by hand below; counting them in both
  // places would double them. With 10 on file, 2 inserted and 3 deleted the result is 9.
  request.includesPendingChanges = false;
  auto stored = context_->countForFetchRequest(request);
  if (!stored) return stored;
  std::size_t present = stored.value() + context_->insertedObjects().size();
  std::size_t deleted = context_->deletedObjects().size();
  return present > deleted ? present - deleted : 0;
}

OptionalError TAGDataProvider::deleteRequest(const store::FetchRequest& request) {
  ZV_DCHECK(TAGDispatchUtil::thread().isCurrent());
  auto objects = context_->executeFetchRequest(request);
  if (!objects) return objects.error();
  for (const auto& object : objects.value()) forget(object);
  return std::nullopt;
}

void TAGDataProvider::forget(const store::ManagedObjectPtr& object) {
  ZV_DCHECK(TAGDispatchUtil::thread().isCurrent());
  // The URL's size is taken off before the object is deleted, and never more than the total, which
  // is unsigned and would wrap. Without a total there is nothing to correct.
  if (storedBytes_) {
    *storedBytes_ -= std::min<std::uint64_t>(
        *storedBytes_, TAGHit(object).dispatchURL().value_or(std::string()).size());
  }
  context_->deleteObject(object);
}
