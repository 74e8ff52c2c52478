#pragma once

#include <memory>
#include <vector>

#include "app/model/ZVZorvikRingtone.h"
#include "app/screens/ringtones/ZVRingtonePreview.h"
#include "app/screens/ringtones/ZVSpinnerTableViewController.h"
#include "platform/foundation/Error.h"
#include "platform/ui/SearchBar.h"

class ZVRingtoneEntityService;

// The search tab: a search bar over the results, a status row while there are no results
// (an invitation to search for the text, a spinner while searching, "no results"), results
// newest-last from the server shown in reverse, the user's ringtones among them marked, and a
// preview through the ringtone service's player. Editing the text drops the results.
class ZVSearchTableViewController : public ZVSpinnerTableViewController,
                                    public platform::ui::SearchBarDelegate {
 public:
  static constexpr const char* kSceneIdentifier = "ZVSearchTableViewController";
  static constexpr double kSearchBarHeight = 44;
  // Between the search bar and the navigation bar's edges.
  static constexpr double kSearchBarMargin = 8;

  ZVSearchTableViewController();

  const std::shared_ptr<platform::ui::SearchBar>& searchBar() const { return searchBar_; }
  const std::vector<ZVZorvikRingtonePtr>& searchResults() const { return results_; }
  bool searching() const { return searching_; }
  bool noResultsInSearch() const { return noResults_; }
  // Why the last search could not be answered (it shows as no results). Nullopt when it was.
  const platform::OptionalError& searchError() const { return searchError_; }
  const ZVZorvikRingtonePtr& currentPlayingRingtone() const;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  void startSearch();
  void cancelSearch();
  void reloadSearchTable();
  // The native-ad set-up of the results (nothing runs it): as the lists' setupMopub, with the
  // table the results are shown in.
  void setupAds();
  // The play button of a result row.
  void startPlaying(const platform::ui::View& sender);
  void stopPlayingRingtone();
  void reloadPlayingCell();

  int numberOfRowsInSection(platform::ui::TableView&, int) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(
      platform::ui::TableView& table, const platform::ui::IndexPath& path) override;
  std::optional<double> heightForRowAtIndexPath(platform::ui::TableView&,
                                                const platform::ui::IndexPath&) override;
  void didSelectRowAtIndexPath(platform::ui::TableView&, const platform::ui::IndexPath&) override;

  void textDidChange(platform::ui::SearchBar&, const std::string&) override { cancelSearch(); }
  void searchBarSearchButtonClicked(platform::ui::SearchBar&) override { startSearch(); }

 private:
  std::shared_ptr<ZVRingtoneEntityService> ringtoneService() const;
  const std::shared_ptr<ZVRingtonePreview>& preview();

  std::shared_ptr<platform::ui::SearchBar> searchBar_;
  std::vector<ZVZorvikRingtonePtr> results_;
  std::shared_ptr<ZVRingtonePreview> preview_;
  bool searching_ = false;
  bool noResults_ = false;
  platform::OptionalError searchError_;
};
