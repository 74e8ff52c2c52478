/*
 * Runs the table of the user's ringtones: it lists them, plays, shares, downloads and deletes
 * them, and leads to the editor for a new one. The list belongs to the ringtone service, and the
 * table is reloaded when the service, a finished download or a notification reports a change.
 * Creating goes from the header button through login, if needed, to the media picker and then the
 * editor, with the chosen song left in the app manager. Callbacks hold the screen weakly, so a
 * late answer does not keep it alive. Observers set up on loading last until destruction, those
 * for foreground and background just while the screen shows.
 */
#include "app/screens/ringtones/MyRingtonesViewController.h"

#include "app/api/ARUserInfo.h"
#include "app/api/ZVAppConfig.h"
#include "app/api/ZVAuthService.h"
#include "app/editor/screen/SongViewController.h"
#include "app/screens/ringtones/RingtoneListRows.h"
#include "app/screens/ringtones/RingtoneScreenServices.h"
#include "app/screens/ringtones/RingtoneStyle.h"
#include "app/screens/ringtones/ZVRingtoneCell.h"
#include "app/screens/ringtones/ZVSelectedRingtoneViewController.h"
#include "app/screens/ringtones/ZVViewAdditions.h"
#include "app/services/ZVRingtoneEntityService.h"
#include "app/services/ZVServiceLayer.h"
#include "app/sharing/RingtoneSharing.h"
#include "app/tracking/ZVAppTracker.h"
#include "app/widgets/NavigationBarAppearance.h"
#include "platform/app/Application.h"
#include "platform/media/Asset.h"
#include "platform/media/MediaPickerService.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SceneRegistry.h"

using platform::NotificationCenter;
using platform::ui::AlertButtonItem;
using platform::ui::AlertView;
using platform::ui::Color;
using platform::ui::IndexPath;
using platform::ui::Rect;
using platform::ui::TableView;
using platform::ui::View;
using ringtone_style::localized;

namespace {

// The push prompt comes at most once a run.
bool& pushPromptOffered() {
  // Returned by reference, so viewDidAppear and setPushPromptOffered work on one flag shared by
  // all instances of the screen.
  static bool offered = false;
  return offered;
}

// The scene under the identifier when it is registered and of the type, else null.
template <class T>
std::shared_ptr<T> scene(const std::string& identifier) {
  // The registry is asked before instantiating, and a scene of another type also comes out as
  // null. Callers take null to mean that there is nothing to present and return.
  auto& scenes = platform::ui::SceneRegistry::shared();
  return scenes.hasScene(identifier) ? std::dynamic_pointer_cast<T>(scenes.instantiate(identifier))
                                     : nullptr;
}

}  // namespace

MyRingtonesViewController::MyRingtonesViewController() = default;

// Leaving the screen removes just the foreground and background observers, so the ones from
// startObserving must be taken down here.
MyRingtonesViewController::~MyRingtonesViewController() { stopObserving(); }

// True holds the prompt back for the rest of the run; false lets the next viewDidAppear offer it
// again.
void MyRingtonesViewController::setPushPromptOffered(bool offered) {
  pushPromptOffered() = offered;
}

std::shared_ptr<ZVRingtoneEntityService> MyRingtonesViewController::ringtoneService() const {
  return RingtoneScreenServices::layer()->ringtoneEntityService();
}

// Refers to the service's list and not to a copy kept by the screen, so a row index is good just
// until the list changes. Code that deletes must take its own pointer to the ringtone first.
const std::vector<ZVZorvikRingtonePtr>& MyRingtonesViewController::userRingtones() const {
  return ringtoneService()->userRingtones();
}

// Made on first use, with a callback that redraws the playing row. The callback holds the screen
// weakly, because the screen owns the preview and a strong pointer would tie the two in a cycle.
const std::shared_ptr<ZVRingtonePreview>& MyRingtonesViewController::preview() {
  if (!preview_) {
    auto weak = weakSelf();
    preview_ = std::make_shared<ZVRingtonePreview>(ringtoneService(), [weak] {
      if (auto self = weak.lock()) self->reloadPlayingCell();
    });
  }
  return preview_;
}

// Does not create the preview. The static null pointer gives the returned reference something to
// refer to while no preview exists.
const ZVZorvikRingtonePtr& MyRingtonesViewController::currentPlayingRingtone() const {
  static const ZVZorvikRingtonePtr none;
  return preview_ ? preview_->currentPlayingRingtone() : none;
}

// Life --------------------------------------------------------------------------------------------

void MyRingtonesViewController::loadView() {
  loadTableView();
  loadInterstitial();
}

void MyRingtonesViewController::viewDidLoad() {
  ZVSpinnerTableViewController::viewDidLoad();
  appManager()->setDelegate(weakSelf<ZVZorvikAppManagerDelegate>());
  navigationItem().backBarButtonItem = std::make_shared<platform::ui::BarButtonItem>(
      "", platform::ui::BarButtonItem::Style::Bordered, nullptr);
  // The screen may be loaded outside a navigation controller, so its tab icon is set only when
  // there is one.
  if (auto* navigation = navigationController())
    navigation->tabBarItem().selectedImage = ringtone_style::image("icon_myringtones_red");
  auto title = std::make_shared<View>(Rect(0, 0, 87.5, 18.5));
  title->setBackgroundColor(std::nullopt);
  logo_ = std::make_shared<platform::ui::ImageView>(Rect(0, 0, 87.5, 18.5));
  logo_->setImage(ringtone_style::image("logo_zorvik"));
  title->addSubview(logo_);
  navigationItem().titleView = title;
  tableView()->setRowHeight(kRowHeight);
  ringtone_rows::registerRingtoneCell(*tableView(), kCellIdentifier);

  auto layer = RingtoneScreenServices::layer();
  // Covers the table with the view for users without ringtones. viewWillAppear and songPicked post
  // the notification that retires it and clear this setting, so a later load does not bring it
  // back.
  if (layer->applicationConfig()->showNoRingtones()) {
    noRingtones_ = std::make_shared<ZVNoRingtonesView>(view()->frame());
    noRingtones_->setDelegate(weakSelf<ZVNoRingtonesViewDelegate>());
    view()->addSubview(noRingtones_);
    ZVAppTracker::sendScreenView("No Ringtones View");
  }
  // Comes before the fetch below, so that a list change set off by the fetch already finds the
  // screen listening.
  startObserving();
  auto userInfo = layer->authService()->userInfo();
  // Anything but kNone is enough to load ringtones; createRingtone is stricter and asks for
  // kAccount. An empty list is fetched from the server, while a filled one just has its files
  // downloaded.
  if (userInfo->authorized() != ARUserInfo::kNone) {
    userRingtones().empty() ? fetchRingtones() : downloadFiles();
  } else {
    auto weak = weakSelf();
    observedUserInfo_ = userInfo;
    // Waits for the first sign-in and then removes itself. With kObservingNew the handler gets the
    // new value, and a change to kNone leaves it waiting.
    authorizedToken_ = userInfo->authorizedChanges().observe(
        platform::kObservingNew, [weak](const platform::ObservedChange<std::uint64_t>& change) {
          auto self = weak.lock();
          if (!self || !change.newValue || *change.newValue == ARUserInfo::kNone) return;
          auto userInfo = self->observedUserInfo_.lock();
          // The handler does its work once: with the token already gone, another change ends here.
          if (!userInfo || !self->authorizedToken_) return;
          // The exchange empties the token before the observer is removed, so neither a nested
          // change nor stopObserving can use the same token again.
          userInfo->authorizedChanges().removeObserver(
              *std::exchange(self->authorizedToken_, std::nullopt));
          // The layer takes in the new credentials before fetchRingtones makes its request to the
          // server.
          RingtoneScreenServices::layer()->authCredentialUpdated();
          self->fetchRingtones();
        });
  }
  checkNewVersion();
  buildHeader();
}

// Builds the one header view that viewForHeaderInSection hands out. Its sizes come from the
// table's width at this moment.
void MyRingtonesViewController::buildHeader() {
  const double width = tableView()->bounds().size.width;
  header_ = std::make_shared<View>(Rect(0, 0, width, kHeaderHeight));
  auto inner = std::make_shared<View>(header_->bounds());
  inner->setBackgroundColor(Color::whiteColor());
  header_->addSubview(inner);
  // The button is centred in height, with 15 points free on either side: in a table 320 points
  // wide it starts at 15 and is 290 wide.
  create_ =
      std::make_shared<platform::ui::Button>(Rect(15, (kHeaderHeight - 45) / 2, width - 30, 45));
  create_->titleLabel()->setFont(platform::ui::Font::named("HelveticaNeue-Light", 24));
  create_->setBackgroundColor(ringtone_style::accent());
  create_->setTitleColor(Color::whiteColor());
  create_->layer().setCornerRadius(6);
  create_->setClipsToBounds(true);
  create_->setTitle(localized("CretateRingtone"));
  auto weak = weakSelf();
  // The target is the raw pointer, but the action goes through the weak one, so a tap after the
  // screen is gone does nothing.
  create_->addTarget(
      this,
      [weak](platform::ui::Control&) {
        if (auto self = weak.lock()) self->createRingtone();
      },
      platform::ui::kControlEventTouchUpInside);
  inner->addSubview(create_);
  line_ = std::make_shared<View>(Rect(0, kHeaderHeight - 0.5, width, 0.5));
  line_->setBackgroundColor(Color::rgba(200.0 / 255, 199.0 / 255, 0.8));
  // Starts invisible; scrollViewDidScroll fades the line in as rows move under the header.
  line_->layer().setOpacity(0);
  header_->addSubview(line_);
}

void MyRingtonesViewController::viewWillAppear(bool) {
  viewIsDisabled_ = false;
  if (auto* navigation = navigationController()) {
    NavigationBarAppearance::setBackgroundTransparent(*navigation->navigationBar(), false);
    navigation->setNavigationBarHidden(false, false);
  }
  platform::Application::sharedApplication()->setStatusBarHidden(false);
  auto weak = weakSelf();
  auto& center = NotificationCenter::defaultCenter();
  // These two observers are added on each appearance and removed by name in viewDidDisappear, so
  // the table neither scrolls nor pauses for the app's changes while the screen is hidden.
  center.addObserver(this, platform::kApplicationWillEnterForegroundNotification, nullptr,
                     [weak](const platform::Notification&) {
                       if (auto self = weak.lock()) self->appWillEnterForeground();
                     });
  center.addObserver(this, platform::kApplicationDidEnterBackgroundNotification, nullptr,
                     [weak](const platform::Notification&) {
                       if (auto self = weak.lock()) self->appDidEnterBackground();
                     });
  auto config = RingtoneScreenServices::layer()->applicationConfig();
  // Once there are ringtones, the view for an empty list has to go: the notification removes it
  // now, and the setting keeps viewDidLoad from building it again.
  if (config->showNoRingtones() && !userRingtones().empty()) {
    center.post(kRemoveNoRingtonesViewNotification);
    config->setShowNoRingtones(false);
  }
  ZVAppTracker::sendScreenView("My Ringtones View");
  // Catches up with changes made on other screens, such as a ringtone saved in the editor.
  reloadTables();
}

void MyRingtonesViewController::viewDidAppear(bool) {
  if (pushPromptOffered()) return;
  // Set before asking, so a device that is already registered, for which no prompt appears, is not
  // checked again in this run either.
  pushPromptOffered() = true;
  askPushNotificationsPermissions();
}

// Stops what should not go on behind another screen: the app manager's download and the preview.
void MyRingtonesViewController::viewWillDisappear(bool) {
  appManager()->cancelDownloadOperation();
  stopPlayingRingtone();
  viewIsDisabled_ = true;
  if (auto* navigation = navigationController()) {
    auto& bar = *navigation->navigationBar();
    // Works on a copy of the frame and changes y alone, so the bar keeps its width, height and x.
    Rect frame = bar.frame();
    frame.origin.y = kNavigationBarLeavingY;
    bar.setFrame(frame);
  }
}

// Removes by name, because a removal without one would also end the observers of startObserving,
// which have to outlive a disappearance.
void MyRingtonesViewController::viewDidDisappear(bool) {
  auto& center = NotificationCenter::defaultCenter();
  center.removeObserver(this, platform::kApplicationWillEnterForegroundNotification);
  center.removeObserver(this, platform::kApplicationDidEnterBackgroundNotification);
}

// Data -------------------------------------------------------------------------------------------

void MyRingtonesViewController::fetchRingtones() {
  auto service = ringtoneService();
  service->fetchUserEntitiesWithCompletion(nullptr);
  auto weak = weakSelf();
  // The files are fetched only after the list was updated, since the update decides which
  // ringtones there are. On failure the rows stay as they are.
  service->updateEntitiesFromServerWithCompletion([weak](bool success) {
    auto self = weak.lock();
    if (!self) return;
    if (success) self->downloadFiles();
    // Outside the success check, so the spinner stops after a failed update too.
    self->spinner()->stopAnimating();
  });
}

void MyRingtonesViewController::downloadFiles() {
  auto weak = weakSelf();
  // The error is not looked at: some files may have arrived before a failure, so the table is
  // reloaded either way.
  ringtoneService()->dowloadRingtonesFilesWithCompletion([weak](const platform::OptionalError&) {
    if (auto self = weak.lock()) self->reloadTables();
  });
  // Reloads at once as well, so the rows reflect the started download without waiting for its end.
  reloadTables();
}

void MyRingtonesViewController::entitiesListChanged() { reloadTables(); }

void MyRingtonesViewController::startObserving() {
  // Guards against a second registration, which would make the handlers run twice for one event.
  // stopObserving clears the flag again.
  if (observing_) return;
  observing_ = true;
  auto service = ringtoneService();
  // Remembers which service was registered with, so that stopObserving turns to that one even if
  // the layer has a different service by then.
  observedService_ = service;
  service->addEntityServiceObserver(weakSelf<ZVEntityServiceObserver>().lock());
  auto weak = weakSelf();
  auto& center = NotificationCenter::defaultCenter();
  center.addObserver(this, platform::kApplicationDidBecomeActiveNotification, nullptr,
                     [weak](const platform::Notification&) {
                       if (auto self = weak.lock()) self->appDidBecomeActive();
                     });
  center.addObserver(this, ZVZorvikAppManager::kUpdateMyRingtonesNotification, nullptr,
                     [weak](const platform::Notification&) {
                       if (auto self = weak.lock()) self->reloadTables();
                     });
}

// Undoes startObserving and the sign-in observation. It can run when nothing is registered, since
// each part checks its own state.
void MyRingtonesViewController::stopObserving() {
  if (!observing_) return;
  observing_ = false;
  // The service is held weakly and may already be gone. The observer is passed as a raw pointer
  // because this also runs in the destructor, where no shared pointer to the screen can be had any
  // more.
  if (auto service = observedService_.lock())
    service->removeEntityServiceObserver(static_cast<ZVEntityServiceObserver*>(this));
  // Given without a name, so it also covers the foreground and background observers if the screen
  // goes while they are still registered.
  NotificationCenter::defaultCenter().removeObserver(this);
  auto userInfo = observedUserInfo_.lock();
  // The token is set only while the screen waits for a sign-in; after the handler has run there is
  // nothing to remove.
  if (userInfo && authorizedToken_)
    userInfo->authorizedChanges().removeObserver(*std::exchange(authorizedToken_, std::nullopt));
}

void MyRingtonesViewController::appDidBecomeActive() { loadInterstitial(); }

void MyRingtonesViewController::appWillEnterForeground() {
  tableView()->setContentOffset({0, 0}, true);
}

// The preview does not play on in the background, and the reload lets the row show the paused
// state.
void MyRingtonesViewController::appDidEnterBackground() { pauseWithTableReloading(true); }

// Table ------------------------------------------------------------------------------------------

int MyRingtonesViewController::numberOfRowsInSection(TableView&, int) {
  return static_cast<int>(userRingtones().size());
}

std::optional<double> MyRingtonesViewController::heightForRowAtIndexPath(TableView&,
                                                                         const IndexPath&) {
  return kRowHeight;
}

platform::ui::ViewPtr MyRingtonesViewController::viewForHeaderInSection(TableView&, int) {
  return header_;
}

std::optional<double> MyRingtonesViewController::heightForHeaderInSection(TableView&, int) {
  return kHeaderHeight;
}

std::shared_ptr<platform::ui::TableViewCell> MyRingtonesViewController::cellForRowAtIndexPath(
    TableView& table, const IndexPath& path) {
  auto weak = weakSelf();
  const auto& list = userRingtones();
  // A row past the end of the list gets a null ringtone instead of reading outside the vector. The
  // handler passes on the sender, and play finds the ringtone at the time of the tap, because a
  // reused cell may stand for another row by then.
  auto cell = std::static_pointer_cast<ZVRingtoneCell>(ringtone_rows::ringtoneRow(
      table, path, path.row < static_cast<int>(list.size()) ? list[path.row] : nullptr,
      [weak](View& sender) {
        if (auto self = weak.lock()) self->play(sender);
      },
      false, kCellIdentifier));
  auto& share = *cell->shareButton();
  // Cells are reused, so the action is added only to a button that has none. Without the check a
  // cell shown three times would open three share sheets for one tap.
  if (share.actionCount(platform::ui::kControlEventTouchUpInside) == 0) {
    share.addTarget(
        this,
        [weak](platform::ui::Control& sender) {
          if (auto self = weak.lock()) self->shareMyRingtone(sender);
        },
        platform::ui::kControlEventTouchUpInside);
  }
  auto& download = *cell->downloadButton();
  // Reaches the same end by another way: whatever actions the button carries are cleared first,
  // then one is added, so a tap starts one download.
  download.removeTarget(nullptr, platform::ui::kControlEventAllEvents);
  download.addTarget(
      this,
      [weak](platform::ui::Control& sender) {
        if (auto self = weak.lock()) self->downloadRingtone(sender);
      },
      platform::ui::kControlEventTouchUpInside);
  return cell;
}

void MyRingtonesViewController::didSelectRowAtIndexPath(TableView&, const IndexPath& path) {
  const auto& list = userRingtones();
  if (path.row < static_cast<int>(list.size()))
    ZVSelectedRingtoneViewController::pushWithRingtone(*this, list[path.row]);
}

// Holds off swipe-to-delete while the app manager's current ringtone is playing. A paused one does
// not block editing.
bool MyRingtonesViewController::canEditRowAtIndexPath(TableView&, const IndexPath&) {
  const auto& playing = appManager()->currentPlayingRingtone();
  return !(playing && playing->isPlaying());
}

void MyRingtonesViewController::commitEditingStyle(TableView& table, int editingStyle,
                                                   const IndexPath& path) {
  // Style 1 goes on to delete; any other style leaves the list alone.
  if (editingStyle != 1) return;
  const auto& list = userRingtones();
  if (path.row >= static_cast<int>(list.size())) return;
  // Copies the shared pointer out of the list, since deleteRingtone changes the list that the
  // reference points to.
  const auto ringtone = list[path.row];
  auto manager = appManager();
  // The app manager lets go of the ringtone before it is deleted, so it is not left playing
  // something that is no longer in the list.
  if (manager->currentPlayingRingtone() == ringtone) {
    manager->setCurrentPlayingRingtone(nullptr);
    manager->stopPlaying();
  }
  // The data and the row change within one update, because the table compares its row count at
  // endUpdates: with 5 ringtones, the service must report 4 by the time one row is removed.
  table.beginUpdates();
  ringtoneService()->deleteRingtone(ringtone);
  table.deleteRows({path});
  table.endUpdates();
  ZVAppTracker::sendEvent("Deleting", "Ringtone Deleted", "Ringtone Deleted");
}

void MyRingtonesViewController::scrollViewDidScroll(platform::ui::ScrollView& scroll) {
  // The opacity is 0 at an offset of -64, where the table rests under the bars, and grows by 0.3 a
  // point: at -62 it is 2 * 0.3 = 0.6. The check is needed because scrolling can be reported
  // before buildHeader has made the line.
  if (line_) line_->layer().setOpacity((scroll.contentOffset().y + 64) * 0.3);
}

// Playback and row actions -----------------------------------------------------------------------

void MyRingtonesViewController::play(const View& sender) {
  preview()->play(ZVRingtoneCell::ringtoneForButton(sender, userRingtones()));
}

void MyRingtonesViewController::startRingtonePlaying() { preview()->startRingtonePlaying(); }
void MyRingtonesViewController::pauseRingtone() { preview()->pauseRingtone(); }
void MyRingtonesViewController::resumePlayingRingtone() { preview()->resumePlayingRingtone(); }
// Leaves a missing preview alone, so viewWillDisappear does not create one just to stop it.
void MyRingtonesViewController::stopPlayingRingtone() {
  if (preview_) preview_->stopPlayingRingtone();
}

// Redraws just the row of the playing ringtone and not the whole table, since the preview calls
// this on its state changes.
void MyRingtonesViewController::reloadPlayingCell() {
  if (auto table = currentTable())
    ringtone_rows::reloadRowOf(*table, currentPlayingRingtone(), userRingtones());
}

void MyRingtonesViewController::downloadRingtone(const View& sender) {
  auto ringtone = ZVRingtoneCell::ringtoneForButton(sender, userRingtones());
  // A second tap during a running download is ignored, as is a button whose ringtone cannot be
  // found.
  if (!ringtone || ringtone->downloadingInProcess()) return;
  auto weak = weakSelf();
  // The event is sent outside the check for the screen, so the outcome is tracked even when the
  // user has left before the download ends.
  ringtoneService()->downloadRingtone(ringtone, true, [weak](const platform::OptionalError& error) {
    if (auto self = weak.lock()) self->reloadTables();
    ZVAppTracker::sendEvent(
        "Downloading", "audiofile_downloading",
        error ? "Audiofile Downloading Failed" : "Audiofile Downloading Success");
  });
  // Redraws right after the start, so the row can show the download under way; the completion
  // reloads once more.
  tableView()->reloadData();
}

void MyRingtonesViewController::shareMyRingtone(const View& sender) {
  auto ringtone = ZVRingtoneCell::ringtoneForButton(sender, userRingtones());
  if (!ringtone) return;
  ZVAppTracker::trackShareRingtone();
  shareRingtoneViaActivityView(*this, *ringtone);
}

// Creating a ringtone ----------------------------------------------------------------------------

void MyRingtonesViewController::createRingtone() {
  ZVAppTracker::trackCreateRingtoneClick();
  auto userInfo = RingtoneScreenServices::layer()->authService()->userInfo();
  // Goes straight to the library only with kAccount. A user in any other state is sent to login
  // first, even one whose ringtones viewDidLoad has already fetched.
  userInfo->authorized() == ARUserInfo::kAccount ? openMediaLibrary() : showLoginViewController();
}

// The login screen answers through its delegate: authorizationSucceeded and autorizationSkipped
// both carry on to the media library, so creating a ringtone does not depend on signing in.
void MyRingtonesViewController::showLoginViewController() {
  auto login = scene<ZVLoginViewController>(ZVLoginViewController::kSceneIdentifier);
  if (!login) return;
  login->setDelegate(weakSelf<ZVLoginViewControllerDelegate>());
  auto navigation = std::make_shared<platform::ui::NavigationController>(login);
  presentViewController(navigation, true);
}

void MyRingtonesViewController::authorizationSucceeded() {
  auto layer = RingtoneScreenServices::layer();
  // The credentials come first, since the device token and the list that follow are requests made
  // for the newly signed-in user.
  layer->authCredentialUpdated();
  layer->authService()->sendDeviceTokenToServer();
  fetchRingtones();
  openMediaLibrary();
}

void MyRingtonesViewController::autorizationSkipped() { openMediaLibrary(); }

void MyRingtonesViewController::openMediaLibrary() {
  // Silences the preview before the picker covers the screen, and redraws its row as paused.
  pauseWithTableReloading(true);
  auto picker = platform::media::MediaPickerService::makePicker();
  picker->setDelegate(weakSelf<platform::media::MediaPickerDelegate>());
  picker->setShowsCloudItems(false);
  platform::media::MediaPickerService::shared().present(picker);
}

void MyRingtonesViewController::mediaPickerDidPickMediaItems(
    platform::media::MediaPicker&, const std::vector<platform::media::MediaItem>& items) {
  if (items.empty()) return;
  // The editor is pushed without being given a song, so the choice is left in the app manager
  // before songPicked runs.
  appManager()->setCurrentMediaItem(items.front());
  // The picker goes first, so that the alert or the editor from songPicked does not come up
  // beneath it.
  platform::media::MediaPickerService::shared().dismiss();
  songPicked(items.front());
}

void MyRingtonesViewController::songPicked(const platform::media::MediaItem& item) {
  // An item without an asset URL counts as 0 seconds long and is refused below without opening an
  // asset.
  const double seconds =
      item.assetURL.empty()
          ? 0
          : platform::media::Asset::assetWithURL(item.assetURL)->duration().seconds();
  // Written as a negated comparison, so a duration that is not a number is refused too, as is a
  // song of exactly kMinimumSongSeconds. A cloud item gets its own message, whatever its length.
  if (item.isCloudItem || !(seconds > kMinimumSongSeconds)) {
    showAlertWithTitle(
        localized("Opps"),
        localized(item.isCloudItem ? "TrackIniCloudMessage" : "SonglLessThan30secsMessage"));
    return;
  }
  auto editor = scene<platform::ui::ViewController>(SongViewController::kSceneIdentifier);
  if (!editor) return;
  // The first ringtone is about to be made, so the view for an empty list is retired before the
  // editor opens.
  if (userRingtones().empty()) {
    NotificationCenter::defaultCenter().post(kRemoveNoRingtonesViewNotification);
    RingtoneScreenServices::layer()->applicationConfig()->setShowNoRingtones(false);
  }
  if (auto* navigation = navigationController()) navigation->pushViewController(editor, true);
}

void MyRingtonesViewController::mediaPickerDidCancel(platform::media::MediaPicker&) {
  platform::media::MediaPickerService::shared().dismiss();
}

// Network, prompts and the ad --------------------------------------------------------------------

const std::shared_ptr<NoInternetView>& MyRingtonesViewController::noInternetConnectionView() {
  // The strip is made on first need and sits right below the header. It starts hidden, and show()
  // in internetAppearsOffline brings it up.
  if (!offline_) {
    const double width = view()->bounds().size.width;
    offline_ = std::make_shared<NoInternetView>(Rect(0, kHeaderHeight, width, kOfflineStripHeight));
    offline_->setHideOnTouch(true);
    offline_->setHidden(true);
    view()->addSubview(offline_);
  }
  return offline_;
}

void MyRingtonesViewController::internetAppearsOnline() {
  // Reads the member and not the getter, so coming online does not create a strip that was never
  // shown.
  if (offline_) offline_->hide();
}

void MyRingtonesViewController::internetAppearsOffline() { noInternetConnectionView()->show(); }

// Uses the connection to fetch files through the app manager. The table is reloaded at the start
// and again at the end, whatever the result.
void MyRingtonesViewController::wifiConnectionAppears() {
  auto weak = weakSelf();
  appManager()->dowloadRingtonesFilesWithCompletion([weak](bool) {
    if (auto self = weak.lock()) self->reloadTables();
  });
  reloadTables();
}

void MyRingtonesViewController::askPushNotificationsPermissions() {
  auto app = platform::Application::sharedApplication();
  // A device already registered for notifications has nothing left to agree to. "Not now" has no
  // action, while "Ok" goes on to the registration.
  if (app->isRegisteredForRemoteNotifications()) return;
  auto weak = weakSelf();
  AlertView::make(localized("Want notifications?"),
                  localized("Get notified about the most trending ringtones by giving Zorvik "
                            "permission to send you push notifications."),
                  AlertButtonItem{localized("Not now"), {}},
                  {AlertButtonItem{localized("Ok"),
                                   [weak] {
                                     if (auto self = weak.lock())
                                       self->registerForRemoteNotifications();
                                   }}})
      ->show();
}

void MyRingtonesViewController::registerForRemoteNotifications() {
  // Badge, sound and alert, without categories.
  platform::Application::sharedApplication()->registerUserNotificationSettings(
      platform::Value::map({{"types", 7}}));
}

void MyRingtonesViewController::checkNewVersion() {
  if (!RingtoneScreenServices::layer()->applicationConfig()->isNewVersionAvailable()) return;
  auto alert = AlertView::make(
      localized("UpdateIsAvailableTitle"), localized("UpdateIsAvailableMessage"),
      AlertButtonItem{localized("Cancel"), {}}, {AlertButtonItem{localized("Ok"), {}}});
  // The buttons carry no actions of their own; the choice arrives in clickedButtonAtIndex through
  // this delegate.
  alert->setDelegate(weakSelf<platform::ui::AlertViewDelegate>());
  alert->show();
}

void MyRingtonesViewController::clickedButtonAtIndex(AlertView& alert, int index) {
  if (index == alert.cancelButtonIndex()) return;
  const auto& link = RingtoneScreenServices::layer()->applicationConfig()->appiTunesLink();
  // An empty link, or one that does not parse, gives no URL, and then tapping Ok just closes the
  // alert.
  auto url = link.empty() ? std::nullopt : platform::URL::fromString(link);
  auto app = platform::Application::sharedApplication();
  if (url && app->canOpenURL(*url)) app->openURL(*url);
}

void MyRingtonesViewController::loadInterstitial() {
  auto weak = weakSelf();
  // Each call replaces the ad held before, on loading the view and whenever the app becomes
  // active. The callback shows it once it has loaded.
  adView_ = ZVInterstitialAd::interstitialAdControllerForAdUnitId(kInterstitialAdUnitID, [weak] {
    if (auto self = weak.lock()) self->showBannerWithAd();
  });
  if (adView_) adView_->loadAd();
}

void MyRingtonesViewController::showBannerWithAd() {
  // Checked again here because adView_ may have been replaced by a newer ad, not yet loaded, since
  // the callback was set up.
  if (adView_ && adView_->isReady()) adView_->showFromViewController(*this);
}
