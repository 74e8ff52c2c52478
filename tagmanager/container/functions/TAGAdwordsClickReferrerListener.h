#pragma once

#include "tagmanager/core/TAGDataLayer.h"

// Watches the data layer's pushes for an app-opening URL ("tm.url", or "url" inside a "tm" map)
// and records the "referrer" parameter of its query as a click referrer.
class TAGAdwordsClickReferrerListener final : public TAGDataLayerListener {
 public:
  void changed(const TAGMapPtr& update) override;
};
