/*
 * Runs the search screen, where one table shows either a single status row or the ringtones found.
 * The state lies in results_, searching_ and noResults_, from which the rows are drawn, so a
 * change to them is followed by a table reload. A tap on the status row calls startSearch, whose
 * callback fills results_ or sets noResults_; taps on play buttons go to a ZVRingtonePreview.
 */
#include "app/screens/ringtones/ZVSearchTableViewController.h"

#include <algorithm>

#include "app/screens/ringtones/RingtoneListRows.h"
#include "app/screens/ringtones/RingtoneScreenServices.h"
#include "app/screens/ringtones/RingtoneStyle.h"
#include "app/screens/ringtones/ZVRingtoneAdsHooks.h"
#include "app/screens/ringtones/ZVRingtoneCell.h"
#include "app/screens/ringtones/ZVSearchBarCell.h"
#include "app/screens/ringtones/ZVSelectedRingtoneViewController.h"
#include "app/services/ZVRingtoneEntityService.h"
#include "app/services/ZVServiceLayer.h"
#include "app/widgets/NavigationBarAppearance.h"
#include "platform/ui/NavigationController.h"

using platform::ui::IndexPath;
using platform::ui::Rect;
using platform::ui::TableView;

ZVSearchTableViewController::ZVSearchTableViewController() = default;

std::shared_ptr<ZVRingtoneEntityService> ZVSearchTableViewController::ringtoneService() const {
  return RingtoneScreenServices::layer()->ringtoneEntityService();
}

const std::shared_ptr<ZVRingtonePreview>& ZVSearchTableViewController::preview() {
  // Made on first use and not in the constructor, because shared_from_this works only once a
  // shared_ptr owns the controller.
  if (!preview_) {
    std::weak_ptr<ZVSearchTableViewController> weak =
        std::static_pointer_cast<ZVSearchTableViewController>(shared_from_this());
    preview_ = std::make_shared<ZVRingtonePreview>(ringtoneService(), [weak] {
      if (auto self = weak.lock()) self->reloadPlayingCell();
    });
  }
  return preview_;
}

const ZVZorvikRingtonePtr& ZVSearchTableViewController::currentPlayingRingtone() const {
  // The function returns a reference, so the empty case needs an object that outlives the call.
  // Asking does not create the preview.
  static const ZVZorvikRingtonePtr none;
  return preview_ ? preview_->currentPlayingRingtone() : none;
}

void ZVSearchTableViewController::loadView() { loadTableView(); }

void ZVSearchTableViewController::viewDidLoad() {
  ZVSpinnerTableViewController::viewDidLoad();
  if (auto navigation = navigationController())
    navigation->tabBarItem().selectedImage = ringtone_style::image("icon_search_red");
  auto& table = *tableView();
  table.registerCell("SearchBarCell", [](const std::string& id) {
    return std::make_shared<ZVSearchBarCell>(platform::ui::TableViewCell::Style::Default, id);
  });
  ringtone_rows::registerRingtoneCell(table);
  table.setSeparatorStyle(0);
  // The search bar is shown in the navigation bar, the results under it.
  const Rect bounds = view()->bounds();
  searchBar_ = std::make_shared<platform::ui::SearchBar>(
      Rect(0, 0, bounds.size.width - 2 * kSearchBarMargin, kSearchBarHeight));
  searchBar_->setPlaceholder(ringtone_style::localized("Search"));
  searchBar_->setDelegate(std::weak_ptr<platform::ui::SearchBarDelegate>(
      std::static_pointer_cast<ZVSearchTableViewController>(shared_from_this())));
  navigationItem().titleView = searchBar_;
}

void ZVSearchTableViewController::viewWillAppear(bool) {
  if (auto* navigation = navigationController())
    NavigationBarAppearance::setBackgroundTransparent(*navigation->navigationBar(), false);
  if (!searchBar_->searchTextField()->isFirstResponder()) searchBar_->beginEditing();
}

void ZVSearchTableViewController::viewWillDisappear(bool) {
  stopPlayingRingtone();
  pauseWithTableReloading(true);
}

void ZVSearchTableViewController::startSearch() {
  // Set before the reload, which reads the flag to draw the spinner row.
  searching_ = true;
  reloadTables();
  std::weak_ptr<ZVSearchTableViewController> weak =
      std::static_pointer_cast<ZVSearchTableViewController>(shared_from_this());
  // The callback holds the service strongly because it asks it for userRingtoneIDs, but the
  // controller weakly, so a pending search does not keep a closed screen alive.
  auto service = ringtoneService();
  service->obtainByQuery(
      searchBar_->text(),
      [weak, service](const std::optional<ZVRingtoneEntityService::Ringtones>& list,
                      const platform::OptionalError& error) {
        auto self = weak.lock();
        if (!self) return;
        self->searching_ = false;
        self->searchError_ = error;
        if (list && !list->empty()) {
          // The service's order is reversed: a reply of 1, 2, 3 is listed as 3, 2, 1.
          self->results_.assign(list->rbegin(), list->rend());
          const auto mine = service->userRingtoneIDs();
          for (const auto& result : self->results_)
            if (mine.contains(result->item_id())) result->setIsUserRingtone(true);
        } else {
          // Reached both by an empty list and by a reply without one, so either shows the
          // no-results text; an error is kept in searchError_.
          self->noResults_ = true;
        }
        self->reloadSearchTable();
      });
}

void ZVSearchTableViewController::reloadSearchTable() {
  searchBar_->resignFirstResponder();
  tableView()->reloadSections({0});
}

void ZVSearchTableViewController::cancelSearch() {
  noResults_ = false;
  // Stopping precedes the clear because the pause redraws the playing row, and reloadPlayingCell
  // looks that row up in results_.
  stopPlayingRingtone();
  results_.clear();
  reloadTables();
}

int ZVSearchTableViewController::numberOfRowsInSection(TableView&, int) {
  // Never zero: without results one row remains for the status, so 0 results give 1 row and 5 give
  // 5.
  return std::max<int>(1, static_cast<int>(results_.size()));
}

std::optional<double> ZVSearchTableViewController::heightForRowAtIndexPath(TableView&,
                                                                           const IndexPath&) {
  return results_.empty() ? ZVSearchBarCell::kRowHeight : ZVRingtoneCell::kRowHeight;
}

std::shared_ptr<platform::ui::TableViewCell> ZVSearchTableViewController::cellForRowAtIndexPath(
    TableView& table, const IndexPath& path) {
  const std::string text = searchBar_->text();
  // The status row needs typed text. With an empty bar and no results the code goes on to an
  // ordinary ringtone row given a null ringtone.
  if (results_.empty() && !text.empty()) {
    auto cell =
        std::dynamic_pointer_cast<ZVSearchBarCell>(table.dequeueReusableCell("SearchBarCell"));
    if (!cell) cell = std::make_shared<ZVSearchBarCell>();
    if (noResults_) {
      cell->noResultsFound();
    } else if (searching_) {
      cell->isSearchingNow(true);
    } else {
      // A reused cell may still be spinning, so the spinner is stopped before the invitation is
      // written.
      cell->isSearchingNow(false);
      cell->setSearchText(ringtone_style::localized("SearchFor") + " \"" + text + "\"");
    }
    return cell;
  }
  std::weak_ptr<ZVSearchTableViewController> weak =
      std::static_pointer_cast<ZVSearchTableViewController>(shared_from_this());
  const auto ringtone =
      path.row < static_cast<int>(results_.size()) ? results_[path.row] : ZVZorvikRingtonePtr();
  return ringtone_rows::ringtoneRow(table, path, ringtone, [weak](platform::ui::View& sender) {
    if (auto self = weak.lock()) self->startPlaying(sender);
  });
}

void ZVSearchTableViewController::didSelectRowAtIndexPath(TableView&, const IndexPath& path) {
  // Without results the tapped row is the status row, so the tap means search, also after an
  // earlier search found nothing.
  if (results_.empty()) {
    searchBar_->resignFirstResponder();
    return startSearch();
  }
  if (path.row < static_cast<int>(results_.size()))
    ZVSelectedRingtoneViewController::pushWithRingtone(*this, results_[path.row]);
}

void ZVSearchTableViewController::startPlaying(const platform::ui::View& sender) {
  auto ringtone = ZVRingtoneCell::ringtoneForButton(sender, results_);
  std::weak_ptr<ZVSearchTableViewController> weak =
      std::static_pointer_cast<ZVSearchTableViewController>(shared_from_this());
  // play ignores a null ringtone, so a button whose ringtone has left results_ does nothing. The
  // block runs only when playback moves to a ringtone other than the current one, and redraws the
  // tables.
  preview()->play(ringtone, [weak] {
    if (auto self = weak.lock()) self->reloadTables();
  });
}

void ZVSearchTableViewController::stopPlayingRingtone() {
  // Uses the field, not preview(), so leaving the screen does not create a preview just to stop
  // it.
  if (preview_) preview_->stopPlayingRingtone();
}

void ZVSearchTableViewController::reloadPlayingCell() {
  if (auto table = currentTable())
    ringtone_rows::reloadRowOf(*table, currentPlayingRingtone(), results_);
}

void ZVSearchTableViewController::setupAds() {
  auto hooks = ZVRingtoneAdsHooks::current();
  auto table = currentTable();
  if (!hooks || !table) return;
  // A second call replaces the placer stored before. Without hooks or a table this point is not
  // reached and adPlacer_ keeps its value.
  adPlacer_ = hooks->placeAdsToTableView(table, shared_from_this(), kRingtoneAdCellClass);
}
