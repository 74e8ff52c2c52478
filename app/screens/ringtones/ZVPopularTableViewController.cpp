/*
 * Fetches the top ringtones, marks those the user already has and shows them in the shared
 * ringtone table, with the spinner running until the answer arrives.
 */
#include "app/screens/ringtones/ZVPopularTableViewController.h"

#include "app/api/ZVError.h"
#include "app/screens/ringtones/RingtoneStyle.h"
#include "app/services/ZVRingtoneEntityService.h"
#include "platform/ui/NavigationController.h"

void ZVPopularTableViewController::viewDidLoad() {
  ZVRingtonesTableViewController::viewDidLoad();
  if (auto navigation = navigationController())
    navigation->tabBarItem().selectedImage = ringtone_style::image("icon_charts_red");
}

void ZVPopularTableViewController::loadData() {
  spinner()->startAnimating();
  // The weak pointer lets the screen go away during the request; a late answer then does nothing.
  std::weak_ptr<ZVPopularTableViewController> weak =
      std::static_pointer_cast<ZVPopularTableViewController>(shared_from_this());
  auto service = ringtoneService();
  service->obtainTopRingtonesWithRequestHandler(
      [weak, service](const std::optional<ZVRingtoneEntityService::Ringtones>& list,
                      const platform::OptionalError& error) {
        auto self = weak.lock();
        if (!self) return;
        if (self->spinner()->isAnimating()) self->spinner()->stopAnimating();
        // An answer with neither list nor error counts as a failure too and gets the default
        // error.
        if (!list || error) return self->setLoadError(error ? error : ZVError::defaultError());
        service->markUserRingtones(*list);
        self->setRingtones(*list);
        self->tableView()->reloadSections({0});
      });
}
