#pragma once

#include "tagmanager/core/TAGObject.h"

// Watches the data layer's pushes for an app-opening URL ("tm.url", or "url" inside a "tm" map)
// and records the "referrer" parameter of its query as a click referrer.
class TAGAdwordsClickReferrerListener {
 public:
  virtual ~TAGAdwordsClickReferrerListener() = default;
  // Called with each map just pushed, on the pushing thread.
  virtual void changed(const TAGMapPtr& update);
};
