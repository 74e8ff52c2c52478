/*
 * Moves a search between inactive and active and keeps the results view and the updater in step.
 * The bar's callbacks and callers in code both go through setActive, which frames a change with
 * the delegate's will and did calls and then runs the updater.
 */
#include "platform/ui/SearchController.h"

namespace platform::ui {

SearchController::SearchController(ViewControllerPtr resultsController)
    : searchBar_(std::make_shared<SearchBar>()), results_(std::move(resultsController)) {
  selfDelegate_ = std::shared_ptr<SearchBarDelegate>(static_cast<SearchBarDelegate*>(this),
                                                     [](SearchBarDelegate*) {});
  searchBar_->setDelegate(selfDelegate_);
  if (results_) addChildViewController(results_);
}

void SearchController::setActive(bool active) {
  if (active == active_) return;
  auto d = delegate_.lock();
  if (active) {
    // The flag changes between the two calls: will still sees the old isActive(), did sees the new
    // one.
    if (d) d->willPresentSearchController(*this);
    active_ = true;
    searchBar_->setShowsCancelButton(true);
    if (results_) results_->view()->setHidden(false);
    if (d) d->didPresentSearchController(*this);
  } else {
    if (d) d->willDismissSearchController(*this);
    active_ = false;
    searchBar_->setShowsCancelButton(false);
    searchBar_->resignFirstResponder();
    // Only a view already loaded is hidden, so dismissing does not load one.
    if (results_ && results_->isViewLoaded()) results_->viewIfLoaded()->setHidden(true);
    if (d) d->didDismissSearchController(*this);
  }
  update();
}

void SearchController::textDidChange(SearchBar&, const std::string&) { update(); }

void SearchController::searchBarCancelButtonClicked(SearchBar&) {
  // Emptied before setActive, so the update that ends a dismissal reads an empty text.
  searchBar_->searchTextField()->setText("");
  setActive(false);
}

void SearchController::update() {
  if (auto u = updater_.lock()) u->updateSearchResultsForSearchController(*this);
}

}  // namespace platform::ui
