/*
 * Empties the stored categories through truncateAll(), handing its error back unchanged.
 */
#include "app/store/ZVWallpapersCategoryCache.h"

platform::OptionalError ZVWallpapersCategoryCache::cleanUp() { return truncateAll(); }
