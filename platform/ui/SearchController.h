/*
 * Declares a view controller that pairs a search bar with an optional results controller, and the
 * two interfaces its users implement: one refreshes the results, the other follows the
 * presentation. The controller is the bar's delegate, so user input arrives as private callbacks
 * that end in setActive or update. Updater and delegate are held weakly, so their owners must keep
 * them alive.
 */
#pragma once

#include <memory>

#include "platform/ui/SearchBar.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

class SearchController;

// Gets no text or flag with the call: an implementation reads them from the controller through
// searchBar() and isActive(), since typing, activation and dismissal all arrive here.
class SearchResultsUpdating {
 public:
  virtual ~SearchResultsUpdating() = default;
  virtual void updateSearchResultsForSearchController(SearchController&) = 0;
};

class SearchControllerDelegate {
 public:
  virtual ~SearchControllerDelegate() = default;
  virtual void willPresentSearchController(SearchController&) {}
  virtual void didPresentSearchController(SearchController&) {}
  virtual void willDismissSearchController(SearchController&) {}
  virtual void didDismissSearchController(SearchController&) {}
};

// Owns a search bar; while active it shows the results controller and tells the updater about
// every change of the search text. Beginning to edit the bar activates it; cancel deactivates it.
class SearchController : public ViewController, private SearchBarDelegate {
 public:
  // A null results controller is allowed; the bar, the delegate calls and the updater work without
  // it.
  explicit SearchController(ViewControllerPtr resultsController = nullptr);

  const std::shared_ptr<SearchBar>& searchBar() const { return searchBar_; }
  const ViewControllerPtr& searchResultsController() const { return results_; }
  bool isActive() const { return active_; }
  void setActive(bool active);
  void setSearchResultsUpdater(std::weak_ptr<SearchResultsUpdating> u) { updater_ = std::move(u); }
  void setDelegate(std::weak_ptr<SearchControllerDelegate> d) { delegate_ = std::move(d); }
  bool obscuresBackgroundDuringPresentation() const { return obscures_; }
  void setObscuresBackgroundDuringPresentation(bool o) { obscures_ = o; }
  bool hidesNavigationBarDuringPresentation() const { return hidesNavigationBar_; }
  void setHidesNavigationBarDuringPresentation(bool h) { hidesNavigationBar_ = h; }

 private:
  // Beginning to edit again while active does nothing, because setActive returns early when the
  // state is unchanged.
  void searchBarTextDidBeginEditing(SearchBar&) override { setActive(true); }
  void textDidChange(SearchBar&, const std::string&) override;
  void searchBarCancelButtonClicked(SearchBar&) override;
  void update();

  std::shared_ptr<SearchBar> searchBar_;
  std::shared_ptr<SearchBarDelegate> selfDelegate_;
  ViewControllerPtr results_;
  std::weak_ptr<SearchResultsUpdating> updater_;
  std::weak_ptr<SearchControllerDelegate> delegate_;
  bool active_ = false;
  bool obscures_ = true;
  bool hidesNavigationBar_ = true;
};

}  // namespace platform::ui
