#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/ZVGiff.h"
#include "app/model/ZVZorvikRingtone.h"
#include "app/services/ZVEntityService.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/ViewController.h"

class ZVBluredSplashView;
class ZVCircularProgressView;
class ZVGiffRingtoneHeaderView;
class ZVServiceLayer;
namespace platform::media {
class Player;
class PlayerItem;
}  // namespace platform::media

// Pairs one ringtone with an animated GIF. The header shows the ringtone (cover, title, artist,
// play control and playback ring); the grid below shows GIFs found for the ringtone's artist, or
// the trending ones when the search finds none. A tapped GIF's video loops in the header while
// the ringtone plays; the header's buttons send the pairing to the messenger as a video tone (or
// the plain ringtone before a GIF is chosen), share it through the share sheet, and open the
// instructions; the navigation bar's flag reports the ringtone by mail.
//
// Opened with the ringtone itself (setCurrentRingtone) or with its server id (setRingtoneID),
// before the view loads. Everything comes from the service layer (the shared one unless another
// is set). Main thread only; service handlers arrive on the main queue. Make with
// std::make_shared.
class ZVGiffRingtoneViewController : public platform::ui::ViewController,
                                     public platform::ui::CollectionViewDataSource,
                                     public platform::ui::CollectionViewDelegate,
                                     public platform::ui::MailComposeViewControllerDelegate,
                                     public ZVEntityServiceObserver {
 public:
  static constexpr const char* kSceneIdentifier = "ZVGiffRingtoneViewController";
  static constexpr const char* kCellIdentifier = "ZVGiffRingtoneHeaderView";
  static constexpr const char* kHeaderIdentifier = "GIFFHeaderViewIdentifier";
  static constexpr const char* kFooterIdentifier = "GIFFFooterViewIdentifier";
  static constexpr double kHeaderHeight = 440;
  // The text shared with a video tone; its third letter is U+0435 (Cyrillic small ie).
  static constexpr const char* kShareText = "Cr\u0435ated with #zorvikmsg";
  static constexpr const char* kReportRecipient = "report@zorvik.vesk.viz";
  static constexpr const char* kReportSubject = "iOS application flag of inappropriate content";
  // Preview player states.
  enum PlayerState : std::uint64_t { kPaused = 0, kStopped = 1, kPlaying = 2, kPrepared = 3 };

  ZVGiffRingtoneViewController();
  ~ZVGiffRingtoneViewController() override;
  static void registerScene();

  void setCurrentRingtone(ZVZorvikRingtonePtr ringtone) { currentRingtone_ = std::move(ringtone); }
  const ZVZorvikRingtonePtr& currentRingtone() const { return currentRingtone_; }
  void setRingtoneID(std::optional<std::int64_t> id) { ringtoneID_ = id; }
  const std::optional<std::int64_t>& ringtoneID() const { return ringtoneID_; }
  // The services (the shared layer unless set before the view loads).
  void setServiceLayer(std::shared_ptr<ZVServiceLayer> layer) { services_ = std::move(layer); }

  // State the header and the tests read.
  bool showSpinner() const { return showSpinner_; }
  // Why the ringtone's preview could not be had (its download failed): the spinner stopped and
  // an alert said so. Nullopt while none failed.
  const platform::OptionalError& loadError() const { return loadError_; }
  std::uint64_t playerState() const { return playerState_; }
  const std::vector<ZVGiffPtr>& giffsArray() const { return giffsArray_; }
  // From the search for the artist's GIFs until they, or the trending ones, answered.
  bool loadingGiffs() const { return loadingGiffs_; }
  const ZVGiffPtr& currentGiff() const { return currentGiff_; }
  const std::vector<platform::ui::Color>& colors();
  // Made on first use.
  const std::shared_ptr<platform::ui::CollectionView>& collectionView();
  const std::shared_ptr<ZVCircularProgressView>& circularPlaybackPV();
  const std::shared_ptr<platform::media::Player>& giffPlayer();
  const platform::ui::BarButtonItemPtr& reportInapropriateButtonItem();
  // The header the grid shows now, if any.
  std::shared_ptr<ZVGiffRingtoneHeaderView> headerView();
  // The splash shown while the ringtone is looked up, if any.
  const platform::ui::ViewPtr& splashView() const { return splash_; }

  // Life cycle.
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  // Actions.
  void sendToMessenger();
  void share();
  void openInstructions();
  void reportInapropriate();
  void pausePlayer();
  void playerControlPushed();
  void playGiff(const ZVGiffPtr& giff);

  // Grid.
  int numberOfItemsInSection(platform::ui::CollectionView&, int section) override;
  std::shared_ptr<platform::ui::CollectionViewCell> cellForItemAtIndexPath(
      platform::ui::CollectionView& cv, const platform::ui::IndexPath& path) override;
  platform::ui::CollectionReusableViewPtr viewForSupplementaryElementOfKind(
      platform::ui::CollectionView& cv, const std::string& kind,
      const platform::ui::IndexPath& path) override;
  std::optional<platform::ui::Size> sizeForItemAtIndexPath(platform::ui::CollectionView&,
                                                           const platform::ui::IndexPath&) override;
  std::optional<double> heightForHeaderInSection(platform::ui::CollectionView&, int) override;
  void didSelectItemAtIndexPath(platform::ui::CollectionView&,
                                const platform::ui::IndexPath& path) override;

  void mailComposeControllerDidFinishWithResult(platform::ui::MailComposeViewController& controller,
                                                platform::ui::MailComposeResult result,
                                                const platform::OptionalError& error) override;
  // The ringtone list changed: the ringtone may have got its server id.
  void entitiesListChanged() override;

  // Pictures of the screen.
  static platform::ui::ImagePtr ipMaskedImage(const platform::ui::ImagePtr& image,
                                              const platform::ui::Color& color);

 private:
  template <class T = ZVGiffRingtoneViewController>
  std::shared_ptr<T> self() {
    return std::dynamic_pointer_cast<T>(shared_from_this());
  }
  std::weak_ptr<ZVGiffRingtoneViewController> weakSelf() { return self(); }
  const std::shared_ptr<ZVServiceLayer>& services();

  void prepareData();
  void prepareViewController();
  void loadGiffs();
  void loadTrendingGiffs();
  void addRingtoneToUserList();
  void configurePlayer();
  void updatePlaybackProgress(float progress);
  void applySenntingByPlayerState(std::uint64_t state);
  void giffPlayerStatusChanged();
  void playerItemDidReachEnd(const platform::Notification& notification);
  void playerStateChanged(std::uint64_t state, ZVGiffRingtoneHeaderView& header);
  void itemIDChanged();
  void configureHeader(ZVGiffRingtoneHeaderView& header);
  void reloadGrid();
  // With a GIF: the video tone under the blurred splash (when it must be made), then `done`
  // with its file.
  void makeVideoTone(std::function<void(const platform::URL&)> done);
  platform::ui::ViewPtr getSplashScreeen();
  std::shared_ptr<ZVBluredSplashView> getBluredSplashScreen();

  std::shared_ptr<ZVServiceLayer> services_;
  ZVZorvikRingtonePtr currentRingtone_;
  std::optional<std::int64_t> ringtoneID_;
  bool showSpinner_ = false;
  platform::OptionalError loadError_;
  std::uint64_t playerState_ = kStopped;
  std::vector<ZVGiffPtr> giffsArray_;
  bool loadingGiffs_ = false;
  ZVGiffPtr currentGiff_;
  std::vector<platform::ui::Color> colors_;
  std::shared_ptr<platform::ui::CollectionView> collectionView_;
  std::shared_ptr<ZVCircularProgressView> circularPlaybackPV_;
  std::shared_ptr<platform::media::Player> giffPlayer_;
  platform::ui::BarButtonItemPtr reportInapropriateButtonItem_;
  platform::ui::ViewPtr splash_;
  // The current GIF item's status observation and end-of-item registration.
  std::shared_ptr<platform::media::PlayerItem> observedItem_;
  int statusToken_ = 0;
  platform::NotificationToken endToken_;
  bool observesItemID_ = false;
};
