#pragma once

#include <memory>

#include "app/screens/ringtones/ZVSpinnerTableViewController.h"
#include "app/services/ZVEntityService.h"

class ZVRingtonesCollectionEntityService;

// The collections tab: the stored collections with their icons, a tab badge with the number of
// collections the user has not seen (cleared when the tab is opened), and a tap that opens the
// collection's ringtones. Lives for the whole run and follows the collections service from its
// creation.
class ZVRingtoneCollectionTableViewController : public ZVSpinnerTableViewController,
                                                public ZVEntityServiceObserver {
 public:
  static constexpr const char* kSceneIdentifier = "ZVRingtoneCollectionTableViewController";

  ZVRingtoneCollectionTableViewController();
  ~ZVRingtoneCollectionTableViewController() override;

  std::shared_ptr<ZVRingtonesCollectionEntityService> collectionsEntityService() const;
  // Why no collection is listed: the last fetch failed (the tab bar said so in its alert) and
  // none is stored. Nullopt while collections are listed or none failed.
  platform::OptionalError loadError() const;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  // The badge counted before the screen entered its tab's navigation goes onto the tab.
  void willMoveToParentViewController(platform::ui::ViewController* parent) override;
  void entitiesListChanged() override;
  // Shows the count of new collections on the tab (none below 1).
  void showNewEventsCount(int count);

  int numberOfRowsInSection(platform::ui::TableView&, int) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(
      platform::ui::TableView& table, const platform::ui::IndexPath& path) override;
  std::optional<double> heightForRowAtIndexPath(platform::ui::TableView&,
                                                const platform::ui::IndexPath&) override;
  void didSelectRowAtIndexPath(platform::ui::TableView&, const platform::ui::IndexPath&) override;

 private:
  // The tab's item: the navigation controller's (or the one this screen is moving into).
  platform::ui::TabBarItem& badgeItem(platform::ui::ViewController* parent = nullptr);

  std::shared_ptr<ZVRingtonesCollectionEntityService> service_;
  std::uint64_t badgeToken_ = 0;
  int newEvents_ = 0;
};
