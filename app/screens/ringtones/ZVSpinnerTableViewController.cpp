/*
 * Gives a screen a full-size table inside a plain container, with a spinner made on demand over
 * both. The table is first installed as the root view, and once the view has loaded it is moved
 * into the container, which takes its place. Reloading, pausing playback and placing ads then work
 * on that table or on the current one.
 */
#include "app/screens/ringtones/ZVSpinnerTableViewController.h"

#include "app/screens/ringtones/RingtoneScreenServices.h"
#include "app/screens/ringtones/ZVRingtoneAdsHooks.h"
#include "app/services/ZVZorvikAppManager.h"
#include "platform/ui/Screen.h"

using platform::ui::ActivityIndicatorView;
using platform::ui::Color;
using platform::ui::Rect;
using platform::ui::TableView;
using platform::ui::View;

// The table is shared and may outlive the controller, so it is detached from both roles here.
ZVSpinnerTableViewController::~ZVSpinnerTableViewController() {
  if (tableView_) {
    tableView_->setDataSource({});
    tableView_->setDelegate({});
  }
}

void ZVSpinnerTableViewController::loadTableView() {
  auto table = std::make_shared<TableView>(platform::ui::Screen::main().bounds());
  // Needs the controller to be owned by a shared pointer already, so this cannot run from a
  // constructor.
  auto self = std::static_pointer_cast<ZVSpinnerTableViewController>(shared_from_this());
  table->setDataSource(std::weak_ptr<platform::ui::TableViewDataSource>(self));
  table->setDelegate(std::weak_ptr<platform::ui::TableViewDelegate>(self));
  setView(table);
}

void ZVSpinnerTableViewController::viewDidLoad() { configureTableView(); }

void ZVSpinnerTableViewController::configureTableView() {
  // Must come before setView below, which replaces the root this line reads. A table set earlier
  // is kept; a root of another type leaves the pointer null.
  if (!tableView_) tableView_ = std::dynamic_pointer_cast<TableView>(viewIfLoaded());
  auto container = std::make_shared<View>(platform::ui::Screen::main().bounds());
  container->setBackgroundColor(Color::whiteColor());
  setView(container);
  if (!tableView_) return;
  tableView_->setFrame(container->bounds());
  container->addSubview(tableView_);
  const Rect tableBounds = tableView_->bounds();
  // Sits directly above the content, from -height to 0, so pulling the table down reveals white.
  auto above = std::make_shared<View>(
      Rect(0, -tableBounds.size.height, tableBounds.size.width, tableBounds.size.height));
  above->setBackgroundColor(Color::whiteColor());
  tableView_->insertSubview(above, 0);
}

const std::shared_ptr<ActivityIndicatorView>& ZVSpinnerTableViewController::spinner() {
  if (!spinner_) {
    spinner_ = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::Gray);
    spinner_->setHidesWhenStopped(true);
    auto root = view();
    const auto size = root->frame().size;
    const auto own = spinner_->frame().size;
    // Centred once, at creation: in a view 320 wide, a spinner 20 wide starts at 150.
    spinner_->setFrame(Rect(size.width * 0.5 - own.width * 0.5,
                            size.height * 0.5 - own.height * 0.5, own.width, own.height));
    root->addSubview(spinner_);
    root->bringSubviewToFront(spinner_);
  }
  return spinner_;
}

const std::shared_ptr<ZVZorvikAppManager>& ZVSpinnerTableViewController::appManager() {
  if (!appManager_) appManager_ = RingtoneScreenServices::appManager();
  return appManager_;
}

void ZVSpinnerTableViewController::pauseWithTableReloading(bool reload) {
  // Playback stops even when no reload is asked for.
  appManager()->stopPlaying();
  if (reload) reloadTables();
}

void ZVSpinnerTableViewController::reloadTables() {
  if (auto table = currentTable()) table->reloadData();
}

void ZVSpinnerTableViewController::setupMopub() {
  auto hooks = ZVRingtoneAdsHooks::current();
  if (!hooks || !tableView_) return;
  // The returned placer is kept in a member, so it lives as long as the controller holds it.
  adPlacer_ = hooks->placeAdsToTableView(tableView_, shared_from_this(), kRingtoneAdCellClass);
}
