#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/ZVZorvikRingtone.h"
#include "app/screens/ringtones/ZVRingtoneControlsHeaderView.h"
#include "app/services/ZVEntityService.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Label.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/ViewController.h"

class ZVRingtoneEntityService;

// The detail screen of one ringtone: a large cover with the playback ring and play button, title
// and artist, a download button whose role follows the ringtone's state (add to the user's list,
// download the file, show how to install it), share, a like box and under them a two-column grid
// of similar ringtones. Opened with a ringtone (from the lists) or with a server id (from a link),
// in which case it fetches the ringtone, adds it to the user's list at once and fills the grid.
// After a successful add it may ask for a rating; it also composes the feedback and report mails.
//
// Main thread only; make it with std::make_shared. Set exactly one of currentRingtone and
// ringtoneID before the view loads.
class ZVSelectedRingtoneViewController : public platform::ui::ViewController,
                                         public platform::ui::CollectionViewDataSource,
                                         public platform::ui::CollectionViewDelegate,
                                         public platform::ui::MailComposeViewControllerDelegate,
                                         public ZVEntityServiceObserver {
 public:
  static constexpr const char* kSceneIdentifier = "ZVSelectedRingtoneViewController";
  static constexpr const char* kDismissRateCountKey = "dismissRateCount";
  static constexpr const char* kRateTitle = "Enjoying Zorvik?";
  static constexpr const char* kFeedbackSubject = "Question about Zorvik for iPhone";
  static constexpr const char* kReportSubject = "iOS application flag of inappropriate content";
  // Bundle settings of the addresses and the store page, with their defaults.
  static constexpr const char* kSupportEmailKey = "ZorvikSupportEmail";
  static constexpr const char* kContactEmailKey = "ZorvikContactEmail";
  static constexpr const char* kStorePageKey = "ZorvikStorePageURL";

  // Instantiates the scene with the ringtone and pushes it on the navigation controller of `from`.
  static void pushWithRingtone(platform::ui::ViewController& from,
                               const ZVZorvikRingtonePtr& ringtone);

  ZVSelectedRingtoneViewController();
  ~ZVSelectedRingtoneViewController() override;

  bool hidesBottomBarWhenPushed() const override { return true; }

  const ZVZorvikRingtonePtr& currentRingtone() const { return currentRingtone_; }
  void setCurrentRingtone(ZVZorvikRingtonePtr ringtone) { currentRingtone_ = std::move(ringtone); }
  const std::optional<std::int64_t>& ringtoneID() const { return ringtoneID_; }
  void setRingtoneID(std::optional<std::int64_t> id) { ringtoneID_ = id; }
  const std::vector<ZVZorvikRingtonePtr>& similarRingtones() const { return similar_; }

  const std::shared_ptr<platform::ui::CollectionView>& collectionView() const {
    return collectionView_;
  }
  const std::shared_ptr<platform::ui::View>& navigationBarBackgroundView() const {
    return barBackground_;
  }
  const std::shared_ptr<platform::ui::Label>& navigationBarTitleLabel() const { return barTitle_; }
  const std::shared_ptr<platform::ui::Label>& navigationBarArtistLabel() const {
    return barArtist_;
  }
  // Made on first use.
  const std::shared_ptr<ZVRingtoneControlsHeaderView>& controlsHeaderView();
  const platform::ui::BarButtonItemPtr& reportInapropriateButtonItem();
  // The splash over the screen while a ringtone is fetched by id, or null.
  const std::shared_ptr<platform::ui::View>& splashView() const { return splash_; }
  // Why the ringtone or its preview could not be had (the fetch by id or the preview's download
  // failed); the screen stopped its spinner and said so in an alert. Nullopt while none failed.
  const platform::OptionalError& loadError() const { return loadError_; }

  // The ad set-ups (nothing runs them): native ads among the similar ringtones through the
  // installed ad hooks, and a banner of kBannerAdUnitID centred on the bottom edge of the
  // header's cover. Without hooks they do nothing.
  static constexpr const char* kBannerAdUnitID = "3f1c0a7e52b94d6e8a0f17c2d4b6e913";
  void setupMopub();
  void addSmallBanner();
  const std::shared_ptr<void>& adPlacer() const { return adPlacer_; }
  const platform::ui::ViewPtr& adView() const { return adView_; }

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewDidLayoutSubviews() override;

  void prepareCollectionView();
  void prepareControlsView();
  void prepareNavigationBar();
  void prepareNavigationBarBackgroundView();
  void prepareContent();
  void prepareViewController();
  std::shared_ptr<platform::ui::View> getSplashView();
  void configureDownloadButton();
  void configureRingtoneCoverImageView();

  // Adding to the user's list.
  void addRingtone();
  void addRingtoneWithFile(bool withFile);
  void addRingtoneToUserListWithFile(bool withFile, std::function<void()> completion);
  void openInstructions();

  // Preview.
  void prepareForPlaying();
  void configurePlayer();
  void updatePlaybackProgress(float progress);
  void playerStateChanged(std::uint64_t state);
  void playerControlPushed();
  void enableControlPlanel();
  void disableControlPanel();
  void showPlayerButtonAnimated();
  void share();

  // The similar grid.
  void fillSimilarRingtones();
  void fillTopRingtones();
  void fillRingtones(const std::vector<ZVZorvikRingtonePtr>& ringtones);
  void openSimilarRingtone(const ZVZorvikRingtonePtr& ringtone);

  // The rate prompt and the mails.
  void rateThisApp();
  static void addToRateDismissCount(std::int64_t count);
  void sendFeeback();
  void reportInapropriate();
  void mailComposeControllerDidFinishWithResult(platform::ui::MailComposeViewController& controller,
                                                platform::ui::MailComposeResult result,
                                                const platform::OptionalError& error) override;
  // The feedback mail's text for a bundle version and a system version.
  static std::string feedbackBody(const std::string& bundleVersion,
                                  const std::string& systemVersion);

  // Grid.
  int numberOfItemsInSection(platform::ui::CollectionView&, int) override;
  std::shared_ptr<platform::ui::CollectionViewCell> cellForItemAtIndexPath(
      platform::ui::CollectionView& view, const platform::ui::IndexPath& path) override;
  std::optional<platform::ui::Size> sizeForItemAtIndexPath(platform::ui::CollectionView&,
                                                           const platform::ui::IndexPath&) override;
  void didSelectItemAtIndexPath(platform::ui::CollectionView&,
                                const platform::ui::IndexPath& path) override;
  // The content offset's observation.
  void scrollViewDidScroll(platform::ui::ScrollView& view) override;
  // The ringtone list changed: a ringtone that got its server id becomes shareable.
  void entitiesListChanged() override;

 private:
  std::shared_ptr<ZVRingtoneEntityService> ringtoneService() const;
  template <class T = ZVSelectedRingtoneViewController>
  std::weak_ptr<T> weakSelf() {
    return std::static_pointer_cast<T>(shared_from_this());
  }
  void setPlayerButtonImage(const std::string& name);
  // The ringtone or its preview will not come: the spinner stops and an alert says why.
  void showLoadError(const platform::Error& error);

  ZVZorvikRingtonePtr currentRingtone_;
  std::optional<std::int64_t> ringtoneID_;
  std::vector<ZVZorvikRingtonePtr> similar_;
  std::shared_ptr<platform::ui::CollectionView> collectionView_;
  std::shared_ptr<platform::ui::View> barBackground_;
  std::shared_ptr<platform::ui::Label> barTitle_;
  std::shared_ptr<platform::ui::Label> barArtist_;
  std::shared_ptr<ZVRingtoneControlsHeaderView> header_;
  platform::ui::BarButtonItemPtr reportItem_;
  std::shared_ptr<platform::ui::View> splash_;
  platform::OptionalError loadError_;
  std::shared_ptr<void> adPlacer_;
  platform::ui::ViewPtr adView_;
  // The service this screen observes (for the removal at the end).
  std::weak_ptr<ZVRingtoneEntityService> observedService_;
};
