/*
 * Shows a list of ringtones and previews one through the app manager, which holds the current
 * ringtone and plays its data. A tap on a play button runs startPlaying, which pauses what was
 * playing, marks the new ringtone and passes its bytes to play, read from the local file or
 * downloaded first. Progress then comes back through reloadPlayingCell, which redraws the playing
 * row.
 */
#include "app/screens/ringtones/ZVRingtonesTableViewController.h"

#include "app/screens/ringtones/RingtoneListRows.h"
#include "app/screens/ringtones/RingtoneScreenServices.h"
#include "app/screens/ringtones/RingtoneStyle.h"
#include "app/screens/ringtones/ZVRingtoneCell.h"
#include "app/screens/ringtones/ZVSelectedRingtoneViewController.h"
#include "app/screens/ringtones/ZVViewAdditions.h"
#include "app/services/ZVRingtoneEntityService.h"
#include "app/services/ZVServiceLayer.h"
#include "app/services/ZVZorvikAppManager.h"
#include "app/widgets/NavigationBarAppearance.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/NavigationController.h"

using platform::ui::IndexPath;
using platform::ui::TableView;

std::shared_ptr<ZVRingtoneEntityService> ZVRingtonesTableViewController::ringtoneService() {
  return RingtoneScreenServices::layer()->ringtoneEntityService();
}

void ZVRingtonesTableViewController::loadView() { loadTableView(); }

void ZVRingtonesTableViewController::viewDidLoad() {
  ZVSpinnerTableViewController::viewDidLoad();
  tableView()->setRowHeight(ZVRingtoneCell::kRowHeight);
  ringtone_rows::registerRingtoneCell(*tableView());
  // Last, so that a subclass whose loadData fills the list at once finds the table set up and the
  // row cell registered.
  loadData();
}

void ZVRingtonesTableViewController::viewWillAppear(bool animated) {
  if (auto* navigation = navigationController())
    NavigationBarAppearance::setBackgroundTransparent(*navigation->navigationBar(), false);
  // Ringtones are shared objects that may have changed while another screen was on top, so the
  // rows are drawn again.
  tableView()->reloadData();
}

void ZVRingtonesTableViewController::viewWillDisappear(bool animated) {
  appManager()->cancelDownloadOperation();
  pauseWithTableReloading(true);
}

int ZVRingtonesTableViewController::numberOfRowsInSection(TableView&, int) {
  return static_cast<int>(ringtones_.size());
}

std::shared_ptr<platform::ui::TableViewCell> ZVRingtonesTableViewController::cellForRowAtIndexPath(
    TableView& table, const IndexPath& path) {
  // The block outlives this call inside the row, which the controller's own table holds; a strong
  // pointer could keep the controller alive through it.
  std::weak_ptr<ZVRingtonesTableViewController> weak =
      std::static_pointer_cast<ZVRingtonesTableViewController>(shared_from_this());
  return ringtone_rows::ringtoneRow(table, path, ringtones_.at(path.row),
                                    [weak](platform::ui::View& sender) {
                                      if (auto self = weak.lock()) self->startPlaying(sender);
                                    });
}

std::optional<double> ZVRingtonesTableViewController::heightForRowAtIndexPath(TableView&,
                                                                              const IndexPath&) {
  return ZVRingtoneCell::kRowHeight;
}

void ZVRingtonesTableViewController::didSelectRowAtIndexPath(TableView&, const IndexPath& path) {
  if (path.row < static_cast<int>(ringtones_.size()))
    ZVSelectedRingtoneViewController::pushWithRingtone(*this, ringtones_[path.row]);
}

void ZVRingtonesTableViewController::startPlaying(const platform::ui::View& sender) {
  auto manager = appManager();
  // Comes before the lookup, so even a tap that finds no ringtone cancels a download begun by an
  // earlier tap.
  manager->cancelDownloadOperation();
  auto ringtone = ZVRingtoneCell::ringtoneForButton(sender, ringtones_);
  if (!ringtone) return;
  if (ringtone == manager->currentPlayingRingtone()) {
    // Read before pausing, which clears the flag. A tap on the current ringtone ends here if it
    // was playing; if it was paused, it goes on and starts again from its data.
    const bool wasPlaying = ringtone->isPlaying();
    pauseWithTableReloading(true);
    if (wasPlaying) return;  // the tap paused it
  } else {
    pauseWithTableReloading(true);
  }
  manager->setCurrentPlayingRingtone(ringtone);
  ringtone->setIsPlaying(true);
  if (ringtone->localFileExist()) {
    if (auto data = ringtone->ringtoneData()) play(*data, false);
    return;
  }
  std::weak_ptr<ZVRingtonesTableViewController> weak =
      std::static_pointer_cast<ZVRingtonesTableViewController>(shared_from_this());
  manager->downloadDataForPlayingWithRingtone(
      ringtone, [weak](const std::optional<platform::Data>& data,
                       const platform::OptionalError& error, const ZVZorvikRingtonePtr& fetched) {
        // The result is handled on the main queue because it touches the table and the ringtone's
        // state; the values are copied into the block, as the references may end with the
        // callback.
        platform::dispatchMain([weak, data, error, fetched] {
          auto self = weak.lock();
          if (!self) return;
          if (data && !error) return self->play(*data, true);
          // A failure matters only while its ringtone is still current: if B was tapped after A, a
          // late error for A must not pause B.
          if (fetched && fetched == self->appManager()->currentPlayingRingtone())
            self->pauseWithTableReloading(false);
        });
      });
}

void ZVRingtonesTableViewController::play(const platform::Data& data, bool reportFailure) {
  std::weak_ptr<ZVRingtonesTableViewController> weak =
      std::static_pointer_cast<ZVRingtonesTableViewController>(shared_from_this());
  // Stays empty for a local file, so a playback error shows this alert only for downloaded data.
  std::function<void(const platform::Error&)> failure;
  if (reportFailure) {
    failure = [](const platform::Error&) {
      showAlertWithTitle(ringtone_style::localized("Opps"), ringtone_style::localized("Can'tPlay"));
    };
  }
  appManager()->playData(
      data,
      [weak](double fraction) {
        auto self = weak.lock();
        if (!self) return;
        if (auto current = self->appManager()->currentPlayingRingtone())
          current->setPlaybackPersents(static_cast<float>(fraction));
        self->reloadPlayingCell();
      },
      failure);
}

void ZVRingtonesTableViewController::reloadPlayingCell() {
  if (auto table = currentTable())
    ringtone_rows::reloadRowOf(*table, appManager()->currentPlayingRingtone(), ringtones_);
}
