#pragma once

#include <memory>
#include <vector>

#include "app/model/ZVZorvikRingtone.h"
#include "app/screens/ringtones/ZVSpinnerTableViewController.h"
#include "platform/foundation/Error.h"

class ZVRingtoneEntityService;

// Base of the plain ringtone lists (charts, a collection's ringtones): one section of ringtone
// rows, a play button per row that previews through the legacy app manager, and a tap that opens
// the selected-ringtone screen. Subclasses fill ringtones() in loadData.
class ZVRingtonesTableViewController : public ZVSpinnerTableViewController {
 public:
  static constexpr const char* kCellIdentifier = "SearchCell";

  const std::vector<ZVZorvikRingtonePtr>& ringtones() const { return ringtones_; }
  void setRingtones(std::vector<ZVZorvikRingtonePtr> list) { ringtones_ = std::move(list); }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  virtual void loadData() {}

  int numberOfRowsInSection(platform::ui::TableView&, int) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(
      platform::ui::TableView& table, const platform::ui::IndexPath& path) override;
  std::optional<double> heightForRowAtIndexPath(platform::ui::TableView&,
                                                const platform::ui::IndexPath&) override;
  void didSelectRowAtIndexPath(platform::ui::TableView&, const platform::ui::IndexPath&) override;

  // The play button of a row.
  void startPlaying(const platform::ui::View& sender);
  void reloadPlayingCell();

  // Why the list could not be had (its request or refresh failed): the spinner stopped. Nullopt
  // while none failed.
  const platform::OptionalError& loadError() const { return loadError_; }

 protected:
  static std::shared_ptr<ZVRingtoneEntityService> ringtoneService();
  void setLoadError(platform::OptionalError error) { loadError_ = std::move(error); }

 private:
  void play(const platform::Data& data, bool reportFailure);

  std::vector<ZVZorvikRingtonePtr> ringtones_;
  platform::OptionalError loadError_;
};
