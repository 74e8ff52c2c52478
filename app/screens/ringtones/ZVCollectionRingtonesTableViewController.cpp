/*
 * Shows one collection's ringtones, from the store at once or after a refresh. The slower path is
 * a chain: refresh the collections, read the user's ringtone list again, then go to the main queue
 * and take this collection's ringtones. The callbacks hold the screen weakly and the ringtone
 * service strongly, so the screen can go away while the chain still runs.
 */
#include "app/screens/ringtones/ZVCollectionRingtonesTableViewController.h"

#include "app/screens/ringtones/RingtoneScreenServices.h"
#include "app/screens/ringtones/ZVViewAdditions.h"
#include "app/services/ZVRingtoneEntityService.h"
#include "app/services/ZVRingtonesCollectionEntityService.h"
#include "app/services/ZVServiceLayer.h"
#include "app/tracking/ZVAppTracker.h"
#include "platform/dispatch/DispatchQueue.h"

void ZVCollectionRingtonesTableViewController::viewWillAppear(bool animated) {
  ZVRingtonesTableViewController::viewWillAppear(animated);
  ZVAppTracker::trackCollectionRingtonesView();
}

void ZVCollectionRingtonesTableViewController::loadData() {
  spinner()->startAnimating();
  if (!collectionID_) return;
  auto service = ringtoneService();
  setRingtones(service->ringtonesForCollectionID(collectionID_));
  // Stored ringtones end the load here, so no refresh is requested while the collection has at
  // least one.
  if (!ringtones().empty()) {
    spinner()->stopAnimating();
    tableView()->reloadSections({0});
    return;
  }
  std::weak_ptr<ZVCollectionRingtonesTableViewController> weak =
      std::static_pointer_cast<ZVCollectionRingtonesTableViewController>(shared_from_this());
  // The refresh stores the members; the ringtone service's list is read again before the
  // collection's ringtones are taken from it.
  RingtoneScreenServices::layer()->ringtonesCollectionEntityService()->obtainEventsWithRange(
      ZVRange{0, 1'000'000}, [weak, service](const platform::OptionalError& error) {
        if (error) {
          if (auto self = weak.lock()) {
            self->setLoadError(error);
            self->spinner()->stopAnimating();
            showAlertForError(*error);
          }
          return;
        }
        // The result flag is ignored: after a failed read the rows are still rebuilt from what the
        // service holds.
        service->fetchUserEntitiesWithCompletion([weak, service](bool) {
          platform::dispatchMain([weak, service] {
            auto self = weak.lock();
            if (!self) return;
            self->spinner()->stopAnimating();
            self->setRingtones(service->ringtonesForCollectionID(self->collectionID_));
            self->tableView()->reloadSections({0});
          });
        });
      });
}
