#include "app/store/ZVWallpapersCategoryCache.h"

#include "platform/store/Stack.h"

platform::OptionalError ZVWallpapersCategoryCache::cleanUp() {
  auto root = platform::store::Stack::defaultStack().rootSavingContext();
  if (!root) return error("The store is not set up.");
  platform::OptionalError failure;
  root->performAndWait([&] { failure = root->truncateAll(managedObjectClassName()); });
  return failure;
}
