/*
 * Stores a list of wallpapers, leaving out those the user disliked and those without a picture
 * address. saveEntities() queues the work on the root context and returns, and the queued task
 * hands the completion on when it ends.
 */
#include "app/store/ZVWallpaperCache.h"

#include <unordered_set>

#include "app/store/ZVStoreModel.h"
#include "platform/foundation/Log.h"
#include "platform/store/Stack.h"

using platform::OptionalError;
using platform::store::Predicate;

void ZVWallpaperCache::saveEntities(const platform::store::ModelList& entities,
                                    SaveCompletion completion) {
  auto root = rootContext(completion);
  if (!root) return;
  // Written on the store's queue: a long list does not hold up the main thread.
  root->perform([this, alive = keepAlive(), root, entities,
                 completion = std::move(completion).share()]() mutable {
    // Read before anything is inserted, so a fresh copy from the catalogue does not bring back a
    // wallpaper the user disliked.
    auto disliked = root->findAll(managedObjectClassName(),
                                  Predicate::isNotNull(ZVStoreModel::kDislikedAttribute));
    if (!disliked) return answer(std::move(completion), false, disliked.error());
    std::unordered_set<std::int64_t> dislikedIDs;
    for (const auto& row : disliked.value()) {
      if (auto id = row->valueForKey(ZVStoreModel::kItemIDAttribute).integer())
        dislikedIDs.insert(*id);
    }
    OptionalError failure;
    for (const auto& model : entities) {
      auto wallpaper = std::dynamic_pointer_cast<ZVWallpaper>(model);
      if (!wallpaper) {
        failure = error("Only wallpapers can be stored by this cache.");
        break;
      }
      if (!wallpaper->originalURLString()) continue;  // no picture for this screen
      // A wallpaper without an id cannot be matched to a dislike and is stored.
      if (wallpaper->itemID() && dislikedIDs.count(*wallpaper->itemID())) continue;
      auto row = insert(wallpaper, root);
      if (!row) {
        failure = row.error();
        break;
      }
    }
    // Reached after a failure as well, with the error that stopped the loop.
    finishWrite(root, failure, std::move(completion));
  });
}

platform::OptionalError ZVWallpaperCache::cleanUp() { return truncateAll(); }
