/*
 * Holds one process-wide pointer to an installed service layer and, while that is empty, hands out
 * the app's shared layer instead.
 */
#include "app/screens/account/AccountServices.h"

#include "app/services/ZVServiceLayer.h"

namespace {
std::shared_ptr<ZVServiceLayer>& installed() {
  static std::shared_ptr<ZVServiceLayer> layer;
  return layer;
}
}  // namespace

std::shared_ptr<ZVServiceLayer> AccountServices::serviceLayer() {
  return installed() ? installed() : ZVServiceLayer::sharedService();
}

void AccountServices::setServiceLayer(std::shared_ptr<ZVServiceLayer> layer) {
  installed() = std::move(layer);
}
