/*
 * Shows the collections held by the collections service as table rows, keeps the tab's badge in
 * step with the service's count of new events and opens the tapped collection. The screen keeps no
 * copy of the list: row count, cells and taps read service_->events() directly, and
 * entitiesListChanged reloads the table when that list changes. The badge is observed from the
 * constructor on, before there is a view or a navigation controller, while list changes are
 * followed only from viewDidLoad. The destructor ends both.
 */
#include "app/screens/ringtones/ZVRingtoneCollectionTableViewController.h"

#include "app/screens/ringtones/RingtoneScreenServices.h"
#include "app/screens/ringtones/RingtoneStyle.h"
#include "app/screens/ringtones/ZVCollectionRingtonesTableViewController.h"
#include "app/screens/ringtones/ZVRingtonesCollectionTableViewCell.h"
#include "app/services/ZVRingtoneEntityService.h"
#include "app/services/ZVRingtonesCollectionEntityService.h"
#include "app/services/ZVServiceLayer.h"
#include "app/tracking/ZVAppTracker.h"
#include "app/widgets/NavigationBarAppearance.h"
#include "platform/ui/ImageLoader.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SceneRegistry.h"

using platform::ui::IndexPath;
using platform::ui::TableView;

ZVRingtoneCollectionTableViewController::ZVRingtoneCollectionTableViewController()
    : service_(RingtoneScreenServices::layer()->ringtonesCollectionEntityService()) {
  // Removed in the destructor, so the raw pointer never outlives the screen.
  badgeToken_ = service_->numberOfNewEvents().observe(
      platform::kObservingNew | platform::kObservingOld | platform::kObservingInitial,
      [this](const platform::ObservedChange<int>& change) {
        // A change that carries no new value leaves the badge as it is.
        if (change.newValue) showNewEventsCount(*change.newValue);
      });
}

ZVRingtoneCollectionTableViewController::~ZVRingtoneCollectionTableViewController() {
  // Passes a plain pointer because shared_from_this() can't be used once destruction has begun.
  // This also runs for a screen whose view never loaded and which therefore never registered.
  service_->removeEntityServiceObserver(static_cast<ZVEntityServiceObserver*>(this));
  service_->numberOfNewEvents().removeObserver(badgeToken_);
}

std::shared_ptr<ZVRingtonesCollectionEntityService>
ZVRingtoneCollectionTableViewController::collectionsEntityService() const {
  return service_;
}

platform::OptionalError ZVRingtoneCollectionTableViewController::loadError() const {
  // Stored collections take precedence: a failed refresh is not reported while there are rows to
  // show.
  if (!service_->events().empty()) return std::nullopt;
  return service_->fetchError();
}

// Picks the item in order: the parent being moved into, then the navigation controller already
// around the screen, then the screen's own item. The last one holds the badge until the screen has
// a navigation controller.
platform::ui::TabBarItem& ZVRingtoneCollectionTableViewController::badgeItem(
    platform::ui::ViewController* parent) {
  if (parent) return parent->tabBarItem();
  auto* navigation = navigationController();
  return navigation ? navigation->tabBarItem() : tabBarItem();
}

void ZVRingtoneCollectionTableViewController::showNewEventsCount(int count) {
  newEvents_ = count;
  // A count of 3 gives "3"; 0 and -1 give no badge at all.
  badgeItem().badgeValue =
      count < 1 ? std::nullopt : std::optional<std::string>(std::to_string(count));
}

void ZVRingtoneCollectionTableViewController::willMoveToParentViewController(
    platform::ui::ViewController* parent) {
  // A count that arrived before the move was written to the screen's own item, so it is copied
  // over here; a "2" set early would otherwise stay where the tab doesn't show it. The parent is
  // null when the screen is being removed, and then nothing is copied.
  if (parent) badgeItem(parent).badgeValue = tabBarItem().badgeValue;
}

void ZVRingtoneCollectionTableViewController::loadView() { loadTableView(); }

void ZVRingtoneCollectionTableViewController::viewDidLoad() {
  ZVSpinnerTableViewController::viewDidLoad();
  badgeItem().selectedImage = ringtone_style::image("cll");
  tableView()->registerCell(ZVRingtonesCollectionTableViewCell::kIdentifier,
                            [](const std::string& id) {
                              return std::make_shared<ZVRingtonesCollectionTableViewCell>(id);
                            });
  // Registration waits until here because shared_from_this() works only once a shared_ptr owns the
  // screen, which is not yet so in the constructor. The screen must therefore be made as a
  // shared_ptr.
  service_->addEntityServiceObserver(
      std::static_pointer_cast<ZVRingtoneCollectionTableViewController>(shared_from_this()));
}

void ZVRingtoneCollectionTableViewController::viewWillAppear(bool) {
  if (auto* navigation = navigationController())
    NavigationBarAppearance::setBackgroundTransparent(*navigation->navigationBar(), false);
  // Asks the service only when there is something to clear. The badge is not touched here: the
  // count's change comes back through the observer, which removes it.
  if (badgeItem().badgeValue) service_->markAllCollectionsAsReaded();
  ZVAppTracker::trackCollectionsView();
}

void ZVRingtoneCollectionTableViewController::entitiesListChanged() {
  RingtoneScreenServices::layer()->ringtoneEntityService()->fetchUserEntitiesWithCompletion(
      nullptr);
  // The reload doesn't use the result of the ringtone fetch above; it shows the collections the
  // service holds now. There may be no table yet, hence the check.
  if (auto table = tableView()) table->reloadSections({0});
}

int ZVRingtoneCollectionTableViewController::numberOfRowsInSection(TableView&, int) {
  return static_cast<int>(service_->events().size());
}

std::optional<double> ZVRingtoneCollectionTableViewController::heightForRowAtIndexPath(
    TableView&, const IndexPath&) {
  return ZVRingtonesCollectionTableViewCell::kRowHeight;
}

std::shared_ptr<platform::ui::TableViewCell>
ZVRingtoneCollectionTableViewController::cellForRowAtIndexPath(TableView& table,
                                                               const IndexPath& path) {
  // The unchecked cast relies on viewDidLoad having registered this identifier with a factory that
  // makes this very cell type.
  auto cell = std::static_pointer_cast<ZVRingtonesCollectionTableViewCell>(
      table.dequeueReusableCell(ZVRingtonesCollectionTableViewCell::kIdentifier, path));
  // The row is in range as long as the table was reloaded after the last change of the list, since
  // the row count comes from the same list.
  const auto& collection = service_->events().at(path.row);
  const auto icon = collection->icon();
  // The strip redraws its blur once the icon has come.
  std::weak_ptr<ZVBlurView> titles = cell->titlesView();
  // The completion holds the strip weakly, so a pending icon load doesn't keep the view of a
  // discarded cell alive.
  platform::ui::setImageWithURL(
      cell->collectionIconView(), icon ? platform::URL::fromString(*icon) : std::nullopt, nullptr,
      [titles](const platform::ui::ImagePtr&, const platform::OptionalError&,
               platform::ui::ImageCacheType, const platform::URL&) {
        if (auto strip = titles.lock()) strip->setNeedsDisplay();
      });
  // Cells are reused, so a missing name or description must still overwrite the old text. The name
  // goes into artistLabel and the description into nameLabel.
  cell->artistLabel()->setText(collection->name().value_or(""));
  cell->nameLabel()->setText(collection->collectionDescription().value_or(""));
  return cell;
}

void ZVRingtoneCollectionTableViewController::didSelectRowAtIndexPath(TableView&,
                                                                      const IndexPath& path) {
  auto* navigation = navigationController();
  // The list may have shrunk since the table last drew, so a tap on a row that no longer exists is
  // ignored.
  if (!navigation || path.row >= static_cast<int>(service_->events().size())) return;
  auto screen = std::dynamic_pointer_cast<ZVCollectionRingtonesTableViewController>(
      platform::ui::SceneRegistry::shared().instantiate(
          ZVCollectionRingtonesTableViewController::kSceneIdentifier));
  // Null when the registry gave no screen or one of another type; the tap then does nothing.
  if (!screen) return;
  // Set before the push, so the screen knows its collection by the time it appears.
  screen->setCollectionID(service_->events()[path.row]->collectionID());
  navigation->pushViewController(screen, true);
}
