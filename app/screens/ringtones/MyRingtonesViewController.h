#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/model/ZVZorvikRingtone.h"
#include "app/screens/account/ZVLoginViewController.h"
#include "app/screens/ringtones/ZVInterstitialAd.h"
#include "app/screens/ringtones/ZVRingtonePreview.h"
#include "app/screens/ringtones/ZVSpinnerTableViewController.h"
#include "app/services/ZVEntityService.h"
#include "app/services/ZVZorvikAppManager.h"
#include "app/widgets/NoInternetView.h"
#include "app/widgets/ZVNoRingtonesView.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MediaLibrary.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"

class ARUserInfo;
class ZVRingtoneEntityService;

// The first tab: the user's own ringtones (made in the editor or added from the catalogue) with
// preview, download, share and swipe-to-delete, a create button above the list that leads
// through sign-in (when the user has no account) and the media picker to the editor, an offline
// strip under the button while offline, a push-permission prompt once a run, an update alert and
// an interstitial ad when one has loaded. Row buttons act on the ringtone their row shows, looked
// up by id in the list as it is when tapped. Main thread only; make it with std::make_shared.
class MyRingtonesViewController : public ZVSpinnerTableViewController,
                                  public ZVNoRingtonesViewDelegate,
                                  public ZVZorvikAppManagerDelegate,
                                  public ZVEntityServiceObserver,
                                  public ZVLoginViewControllerDelegate,
                                  public platform::media::MediaPickerDelegate,
                                  public platform::ui::AlertViewDelegate {
 public:
  static constexpr const char* kSceneIdentifier = "MyRingtonesViewController";
  static constexpr const char* kCellIdentifier = "RingtoneCell";
  static constexpr double kHeaderHeight = 60;
  static constexpr double kRowHeight = 85;
  static constexpr double kOfflineStripHeight = 27;
  // Where the navigation bar's top edge is put back when the screen leaves.
  static constexpr double kNavigationBarLeavingY = 20;
  static constexpr double kMinimumSongSeconds = 30.0;
  static constexpr const char* kInterstitialAdUnitID = "c04a9e27f6d1483b85e2a7c9d3f0b614";
  static constexpr const char* kRemoveNoRingtonesViewNotification = "RemoveNoRingtonesView";

  MyRingtonesViewController();
  ~MyRingtonesViewController() override;

  bool viewIsDisabled() const { return viewIsDisabled_; }
  const ZVZorvikRingtonePtr& currentPlayingRingtone() const;
  const std::shared_ptr<platform::ui::View>& headerForSectionView() const { return header_; }
  const std::shared_ptr<platform::ui::View>& line() const { return line_; }
  const std::shared_ptr<platform::ui::Button>& createRingtoneButton() const { return create_; }
  const std::shared_ptr<platform::ui::ImageView>& logoImageView() const { return logo_; }
  // The offline strip, made on first use.
  const std::shared_ptr<NoInternetView>& noInternetConnectionView();
  const std::shared_ptr<ZVNoRingtonesView>& noRingtonesView() const { return noRingtones_; }
  const std::shared_ptr<ZVInterstitialAd>& adView() const { return adView_; }
  // The user's ringtones the rows show.
  const std::vector<ZVZorvikRingtonePtr>& userRingtones() const;

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  // Data.
  void fetchRingtones();
  void downloadFiles();
  void entitiesListChanged() override;
  void startObserving();
  void stopObserving();

  // Playback and rows.
  void play(const platform::ui::View& sender);
  void downloadRingtone(const platform::ui::View& sender);
  void shareMyRingtone(const platform::ui::View& sender);
  void startRingtonePlaying();
  void pauseRingtone();
  void resumePlayingRingtone();
  void stopPlayingRingtone();
  void reloadPlayingCell();

  // Creating a ringtone.
  void createRingtone();
  void showLoginViewController();
  void openMediaLibrary();
  void authorizationSucceeded() override;
  void autorizationSkipped() override;
  void mediaPickerDidPickMediaItems(platform::media::MediaPicker& picker,
                                    const std::vector<platform::media::MediaItem>& items) override;
  void mediaPickerDidCancel(platform::media::MediaPicker& picker) override;
  void buttonPressed() override { openMediaLibrary(); }

  // Network, prompts and the ad.
  void internetAppearsOnline() override;
  void internetAppearsOffline() override;
  void wifiConnectionAppears() override;
  void askPushNotificationsPermissions();
  void registerForRemoteNotifications();
  void checkNewVersion();
  void clickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;
  void loadInterstitial();
  void showBannerWithAd();

  // Table.
  int numberOfRowsInSection(platform::ui::TableView&, int) override;
  std::shared_ptr<platform::ui::TableViewCell> cellForRowAtIndexPath(
      platform::ui::TableView& table, const platform::ui::IndexPath& path) override;
  std::optional<double> heightForRowAtIndexPath(platform::ui::TableView&,
                                                const platform::ui::IndexPath&) override;
  platform::ui::ViewPtr viewForHeaderInSection(platform::ui::TableView&, int) override;
  std::optional<double> heightForHeaderInSection(platform::ui::TableView&, int) override;
  void didSelectRowAtIndexPath(platform::ui::TableView&, const platform::ui::IndexPath&) override;
  bool canEditRowAtIndexPath(platform::ui::TableView&, const platform::ui::IndexPath&) override;
  void commitEditingStyle(platform::ui::TableView& table, int editingStyle,
                          const platform::ui::IndexPath& path) override;
  // The content offset's observation: the header line shows as the list scrolls up.
  void scrollViewDidScroll(platform::ui::ScrollView& view) override;

  // Whether the push prompt was offered in this run (tests start a new run with false).
  static void setPushPromptOffered(bool offered);

 private:
  std::shared_ptr<ZVRingtoneEntityService> ringtoneService() const;
  const std::shared_ptr<ZVRingtonePreview>& preview();
  // This screen as one of its roles, held weakly.
  template <class T = MyRingtonesViewController>
  std::weak_ptr<T> weakSelf() {
    return std::shared_ptr<T>(
        std::static_pointer_cast<MyRingtonesViewController>(shared_from_this()));
  }
  void buildHeader();
  void songPicked(const platform::media::MediaItem& item);
  void appDidBecomeActive();
  void appWillEnterForeground();
  void appDidEnterBackground();

  bool viewIsDisabled_ = false;
  std::shared_ptr<platform::ui::View> header_;
  std::shared_ptr<platform::ui::View> line_;
  std::shared_ptr<platform::ui::Button> create_;
  std::shared_ptr<platform::ui::ImageView> logo_;
  std::shared_ptr<NoInternetView> offline_;
  std::shared_ptr<ZVNoRingtonesView> noRingtones_;
  std::shared_ptr<ZVInterstitialAd> adView_;
  std::shared_ptr<ZVRingtonePreview> preview_;
  std::optional<std::uint64_t> authorizedToken_;
  // What this screen observes (for the removal at the end).
  std::weak_ptr<ZVRingtoneEntityService> observedService_;
  std::weak_ptr<ARUserInfo> observedUserInfo_;
  bool observing_ = false;
};
