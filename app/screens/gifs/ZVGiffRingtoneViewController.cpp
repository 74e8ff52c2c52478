/*
 * Shows one ringtone in the header of a GIF grid and plays it together with the video of a chosen
 * GIF. Loading starts in viewDidLoad, so the ringtone or its id has to be set before that. The
 * results of requests and player callbacks land in fields such as showSpinner_, playerState_ and
 * giffsArray_, and a grid reload then carries them into the cells and the header through
 * configureHeader. Sound belongs to the ringtone service and video to the screen's own player, and
 * the two are started together once both are ready. Sending and sharing use a combined clip when a
 * GIF is loaded, and the plain ringtone otherwise.
 */
#include "app/screens/gifs/ZVGiffRingtoneViewController.h"

#include <random>

#include "app/api/ZVError.h"
#include "app/screens/gifs/GiffScreenImages.h"
#include "app/screens/gifs/ZVGiffCollectionViewCell.h"
#include "app/screens/gifs/ZVGiffRingtoneHeaderView.h"
#include "app/services/ZVGiffEntityService.h"
#include "app/services/ZVRingtoneEntityService.h"
#include "app/services/ZVServiceLayer.h"
#include "app/services/ZVZorvikAppManager.h"
#include "app/sharing/MessangerShareManager.h"
#include "app/sharing/RingtoneSharing.h"
#include "app/tracking/ZVAppTracker.h"
#include "app/widgets/ZVBluredSplashView.h"
#include "app/widgets/ZVCircularProgressView.h"
#include "platform/app/Bundle.h"
#include "platform/foundation/Limits.h"
#include "platform/home/FileIO.h"
#include "platform/media/Player.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageLoader.h"
#include "platform/ui/MaterialDesignSpinner.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/SceneRegistry.h"

using platform::ui::Color;
using platform::ui::IndexPath;
using platform::ui::Rect;

namespace {

std::string localized(const char* key) {
  return platform::Bundle::mainBundle()->localizedString(key, "");
}

Color accentColor() { return Color::rgba(241 / 255.0, 0, 0.4, 1); }

// The list must not be empty: size() - 1 is unsigned and would wrap around to a huge upper bound.
// With the six colours of colors() the index runs from 0 to 5.
const Color& randomOf(const std::vector<Color>& colors) {
  // Seeded once per process and then reused, so successive calls continue one sequence.
  static std::mt19937 random{std::random_device{}()};
  return colors[std::uniform_int_distribution<std::size_t>(0, colors.size() - 1)(random)];
}

}  // namespace

ZVGiffRingtoneViewController::ZVGiffRingtoneViewController() = default;

// Takes the screen out of whatever may still call it: the grid, the notification centre, the
// ringtone service and the GIF item. It also ends the sound and any clip still being made.
ZVGiffRingtoneViewController::~ZVGiffRingtoneViewController() {
  if (collectionView_) {
    collectionView_->setDelegate({});
    collectionView_->setDataSource({});
  }
  platform::NotificationCenter::defaultCenter().removeObserver(endToken_);
  // Tests the field instead of calling services(), so a screen that never needed the services does
  // not fetch them just to be destroyed.
  if (services_) {
    // Uses the raw pointer because shared_from_this() no longer works once the destructor runs.
    services_->ringtoneEntityService()->removeEntityServiceObserver(
        static_cast<ZVEntityServiceObserver*>(this));
    services_->ringtoneEntityService()->stopPlayer();
    services_->cancelClipMaking();
  }
  if (observedItem_) observedItem_->removeStatusObserver(statusToken_);
}

// Registers a factory, so each instantiation by this identifier gets a screen of its own with no
// state carried over.
void ZVGiffRingtoneViewController::registerScene() {
  platform::ui::SceneRegistry::shared().registerScene(
      kSceneIdentifier, [] { return std::make_shared<ZVGiffRingtoneViewController>(); });
}

const std::shared_ptr<ZVServiceLayer>& ZVGiffRingtoneViewController::services() {
  // Looked up on first use; a value already present is kept.
  if (!services_) services_ = ZVServiceLayer::sharedService();
  return services_;
}

// MARK: - Life cycle

void ZVGiffRingtoneViewController::viewDidLoad() {
  view()->setBackgroundColor(Color::whiteColor());
  view()->addSubview(collectionView());
  prepareData();
}

// Reloading on each appearance configures the header again from the current fields, which may have
// changed while the screen was covered.
void ZVGiffRingtoneViewController::viewWillAppear(bool) { collectionView()->reloadData(); }

void ZVGiffRingtoneViewController::viewDidDisappear(bool) { pausePlayer(); }

void ZVGiffRingtoneViewController::prepareData() {
  auto ringtones = services()->ringtoneEntityService();
  // A ringtone handed over directly wins over an id; the id is looked up only when there is no
  // ringtone.
  if (currentRingtone_) {
    // The ringtone gets its server id when its upload ends, which the list announces.
    observesItemID_ = true;
    ringtones->addEntityServiceObserver(
        std::dynamic_pointer_cast<ZVEntityServiceObserver>(shared_from_this()));
    // The id may be there already, in which case no later announcement is needed to show the
    // report button.
    itemIDChanged();
    prepareViewController();
    return;
  }
  // With neither a ringtone nor an id, the screen stays an empty grid.
  if (!ringtoneID_) return;
  // Covers the still empty grid until the lookup succeeds. After a failure it stays in place
  // behind the alert, whose button leads back to the root screen.
  splash_ = getSplashScreeen();
  view()->addSubview(splash_);
  view()->bringSubviewToFront(splash_);
  // The strong reference keeps the screen alive until the lookup answers, so the callback can use
  // its members without a check.
  auto strong = self();
  ringtones->obtainByID(ringtoneID_, [strong](const ZVZorvikRingtonePtr& ringtone,
                                              const platform::OptionalError& error) {
    if (!ringtone) {
      // The alert's action needs only a weak reference: if the screen is gone by the time the
      // button is pressed, there is nothing to pop.
      std::weak_ptr<ZVGiffRingtoneViewController> weak = strong;
      ZVError::alertWithError(error,
                              {localized("Ok"),
                               [weak] {
                                 auto screen = weak.lock();
                                 if (auto* nav = screen ? screen->navigationController() : nullptr)
                                   nav->popToRootViewController(true);
                               }},
                              {})
          .show();
      return;
    }
    if (strong->splash_) strong->splash_->removeFromSuperview();
    strong->splash_ = nullptr;
    // Has to be assigned before the two calls below, which both work on currentRingtone_.
    strong->currentRingtone_ = ringtone;
    // The flag is read here and set on the next line. In the other order the ringtone would always
    // look like the user's own and never be stored.
    if (!ringtone->isUserRingtone()) strong->addRingtoneToUserList();
    ringtone->setIsUserRingtone(true);
    strong->prepareViewController();
  });
}

// The announcement does not say what changed, so the id is simply checked again each time.
void ZVGiffRingtoneViewController::entitiesListChanged() { itemIDChanged(); }

void ZVGiffRingtoneViewController::itemIDChanged() {
  // A missing id and an id of 0 both mean that the server has not assigned one yet. The flag is
  // set only for a ringtone handed over directly, so a screen opened by id keeps its bar as it is.
  if (!observesItemID_ || !currentRingtone_ || currentRingtone_->item_id().value_or(0) == 0) return;
  // The list can change many times; comparing first avoids setting the same button again.
  if (navigationItem().rightBarButtonItem() != reportInapropriateButtonItem())
    navigationItem().setRightBarButtonItem(reportInapropriateButtonItem());
}

// MARK: - Preparation and data

void ZVGiffRingtoneViewController::prepareViewController() {
  // Set before the reload so the header starts out busy. The flag is cleared when the player
  // reports kPrepared, when preparing fails, or when a GIF starts to play.
  showSpinner_ = true;
  reloadGrid();
  // Runs side by side with the preparation of the sound; neither waits for the other, and the grid
  // can fill while the header is still busy.
  loadGiffs();
  auto ringtones = services()->ringtoneEntityService();
  if (ringtones->isRingtoneReadyForPlaying(currentRingtone_)) {
    configurePlayer();
    return;
  }
  auto strong = self();
  ringtones->prepareRingtoneForPlaying(
      currentRingtone_,
      [strong](const ZVZorvikRingtonePtr& ringtone, const platform::OptionalError& error) {
        if (error) {
          strong->loadError_ = error;
          // No kPrepared state will follow a failure, so the spinner has to be ended here.
          strong->showSpinner_ = false;
          strong->reloadGrid();
          ZVError::alertWithError(error).show();
        } else if (ringtone == strong->currentRingtone_) {
          // The comparison above drops an answer that belongs to a ringtone other than the one now
          // shown.
          strong->configurePlayer();
        }
      });
}

// Searches by the artist first and falls back to trending GIFs when the search fails or finds
// nothing. An error of the search is not shown, since the fallback takes over.
void ZVGiffRingtoneViewController::loadGiffs() {
  auto strong = self();
  loadingGiffs_ = true;
  services()->giffEntityService()->searchGiffByQuery(
      currentRingtone_->artist(),
      [strong](const std::optional<std::vector<ZVGiffPtr>>& giffs, const platform::OptionalError&) {
        if (giffs && !giffs->empty()) {
          // Cleared only when a list is in hand; on the fallback path the flag stays true until
          // the second request ends.
          strong->loadingGiffs_ = false;
          strong->giffsArray_ = *giffs;
          strong->reloadGrid();
        } else {
          strong->loadTrendingGiffs();
        }
      });
}

void ZVGiffRingtoneViewController::loadTrendingGiffs() {
  auto strong = self();
  services()->giffEntityService()->obtainTrendingGiffsWithRequestHandler(
      [strong](const std::optional<std::vector<ZVGiffPtr>>& giffs, const platform::OptionalError&) {
        strong->loadingGiffs_ = false;
        // A failed request leaves the present list alone, whereas an empty but successful answer
        // replaces it.
        if (!giffs) return;
        strong->giffsArray_ = *giffs;
        strong->reloadGrid();
      });
}

void ZVGiffRingtoneViewController::addRingtoneToUserList() {
  services()->ringtoneEntityService()->storeRingtoneToDataBase(
      currentRingtone_, [](const platform::OptionalError& error) {
        // Runs once storing has ended, whether it worked or not, so the app manager's list is read
        // from the database as it then stands.
        ZVZorvikAppManager::sharedManager()->fetchRingtonesFromDataBaseWithCompletion(nullptr);
        if (error) ZVError::alertWithError(error).show();
      });
}

void ZVGiffRingtoneViewController::configurePlayer() {
  // These handlers can be called again and again during playback, so they hold the screen weakly
  // and do nothing once it is gone. The one-time requests above hold it strongly instead.
  auto weak = weakSelf();
  services()->ringtoneEntityService()->setRingtoneForPlayer(
      currentRingtone_,
      [weak](float progress) {
        if (auto screen = weak.lock()) screen->updatePlaybackProgress(progress);
      },
      [weak](std::uint64_t state) {
        auto screen = weak.lock();
        if (!screen) return;
        // The state and the spinner flag must both be up to date before the reload, because
        // configureHeader reads them from the fields.
        screen->playerState_ = state;
        screen->applySenntingByPlayerState(state);
        screen->reloadGrid();
      },
      [](const platform::Error& error) { ZVError::alertWithError(error).show(); });
}

void ZVGiffRingtoneViewController::updatePlaybackProgress(float progress) {
  // Goes straight to the ring: progress arrives often, and a grid reload for each step would
  // rebuild the header and the visible cells.
  circularPlaybackPV()->setProgress(progress);
}

// Only two states matter here: kPrepared ends the busy look, and kPaused puts the ring back to its
// start. The picture of the play control is handled in playerStateChanged.
void ZVGiffRingtoneViewController::applySenntingByPlayerState(std::uint64_t state) {
  if (state == kPrepared) showSpinner_ = false;
  if (state == kPaused) circularPlaybackPV()->setProgress(0);
}

void ZVGiffRingtoneViewController::reloadGrid() { collectionView()->reloadData(); }

// MARK: - Grid

const std::shared_ptr<platform::ui::CollectionView>&
ZVGiffRingtoneViewController::collectionView() {
  // Built on first use from the view's bounds and kept from then on. The data source and delegate
  // are set last, when the cell and the supplementary views are already registered.
  if (collectionView_) return collectionView_;
  auto layout = std::make_shared<platform::ui::CollectionViewWaterfallLayout>();
  layout->setSectionInset({10, 10, 10, 10});
  layout->setHeaderHeight(kHeaderHeight);
  layout->setFooterHeight(10);
  layout->setMinimumColumnSpacing(10);
  layout->setMinimumInteritemSpacing(10);
  collectionView_ = std::make_shared<platform::ui::CollectionView>(view()->bounds(), layout);
  collectionView_->setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth |
                                       platform::ui::kAutoresizingFlexibleHeight);
  collectionView_->setBackgroundColor(Color::whiteColor());
  collectionView_->registerCell(kCellIdentifier, [](const std::string&) {
    return std::make_shared<ZVGiffCollectionViewCell>();
  });
  collectionView_->registerSupplementaryView(
      platform::ui::kCollectionElementKindSectionHeader, kHeaderIdentifier,
      [](const std::string&) { return std::make_shared<ZVGiffRingtoneHeaderView>(); });
  collectionView_->registerSupplementaryView(
      platform::ui::kCollectionElementKindSectionFooter, kFooterIdentifier,
      [](const std::string&) { return std::make_shared<ZVGiffRingtoneFooterView>(); });
  collectionView_->setDataSource(self<platform::ui::CollectionViewDataSource>());
  collectionView_->setDelegate(self<platform::ui::CollectionViewDelegate>());
  return collectionView_;
}

int ZVGiffRingtoneViewController::numberOfItemsInSection(platform::ui::CollectionView&, int) {
  // Every assignment to giffsArray_ is followed by a reload. Keep it so: the cell and selection
  // methods index the array by row without a range check.
  return static_cast<int>(giffsArray_.size());
}

std::shared_ptr<platform::ui::CollectionViewCell>
ZVGiffRingtoneViewController::cellForItemAtIndexPath(platform::ui::CollectionView& cv,
                                                     const IndexPath& path) {
  // The static cast holds because kCellIdentifier is registered with this one cell class;
  // registering another class under it would break the cast without a warning.
  auto cell = std::static_pointer_cast<ZVGiffCollectionViewCell>(
      cv.dequeueReusableCell(kCellIdentifier, path));
  const auto& giff = giffsArray_[static_cast<std::size_t>(path.row)];
  // Stays empty when the GIF has no media path or the path does not parse. The loader is called
  // even then, since a reused cell may still belong to another GIF.
  std::optional<platform::URL> url;
  if (giff->mediaPath()) url = platform::URL::fromString(*giff->mediaPath());
  platform::ui::ImageLoader::shared()->setImage(cell->imageView(), url);
  cell->updateImageView();
  cell->imageView()->setClipsToBounds(true);
  cell->imageView()->setContentMode(platform::ui::ContentMode::ScaleAspectFill);
  // Drawn anew on each request, so the same GIF can get another colour after a reload.
  cell->setBackgroundColor(randomOf(colors()));
  return cell;
}

std::optional<platform::ui::Size> ZVGiffRingtoneViewController::sizeForItemAtIndexPath(
    platform::ui::CollectionView&, const IndexPath&) {
  // Width and height are equal, which asks for square cells: on a view 320 wide the side is 320 *
  // 0.5 - 5 = 155.
  double side = view()->bounds().size.width * 0.5 - 5;
  return platform::ui::Size{side, side};
}

std::optional<double> ZVGiffRingtoneViewController::heightForHeaderInSection(
    platform::ui::CollectionView&, int) {
  return kHeaderHeight;
}

platform::ui::CollectionReusableViewPtr
ZVGiffRingtoneViewController::viewForSupplementaryElementOfKind(platform::ui::CollectionView& cv,
                                                                const std::string& kind,
                                                                const IndexPath& path) {
  if (kind == platform::ui::kCollectionElementKindSectionHeader) {
    auto header = std::static_pointer_cast<ZVGiffRingtoneHeaderView>(
        cv.dequeueReusableSupplementaryView(kind, kHeaderIdentifier, path));
    configureHeader(*header);
    return header;
  }
  if (kind == platform::ui::kCollectionElementKindSectionFooter) {
    return cv.dequeueReusableSupplementaryView(kind, kFooterIdentifier, path);
  }
  // Only the two kinds registered in collectionView() have a view to offer.
  return nullptr;
}

// Asks the grid for its current header instead of keeping a pointer, because a reload may bring in
// a different one. The result can be null, so callers have to check it.
std::shared_ptr<ZVGiffRingtoneHeaderView> ZVGiffRingtoneViewController::headerView() {
  return std::static_pointer_cast<ZVGiffRingtoneHeaderView>(
      collectionView()->supplementaryViewForElementKind(
          platform::ui::kCollectionElementKindSectionHeader, {0, 0}));
}

// Runs on every reload, possibly on a header used before, so each step has to give the same result
// when repeated.
void ZVGiffRingtoneViewController::configureHeader(ZVGiffRingtoneHeaderView& header) {
  if (currentRingtone_) {
    // Title and artist serve as lookup keys for the localized strings, and a missing one is passed
    // as an empty key.
    header.titleLabel()->setText(localized(currentRingtone_->title().value_or("").c_str()));
    header.artistLabel()->setText(localized(currentRingtone_->artist().value_or("").c_str()));
  }
  // The ring belongs to the screen and is handed to whichever header is shown, so its progress
  // survives a change of header.
  header.setCircularPlaybackPV(circularPlaybackPV());
  auto weak = weakSelf();
  auto wire = [&](const std::shared_ptr<platform::ui::Button>& button, auto action) {
    // Without the removal every reload would add one more target, and a single tap would run the
    // action several times.
    button->removeTarget(this, platform::ui::kControlEventTouchUpInside);
    button->addTarget(
        this,
        [weak, action](platform::ui::Control&) {
          if (auto screen = weak.lock()) ((*screen).*action)();
        },
        platform::ui::kControlEventTouchUpInside);
  };
  wire(header.playerControlButton(), &ZVGiffRingtoneViewController::playerControlPushed);
  wire(header.screenButton(), &ZVGiffRingtoneViewController::pausePlayer);
  wire(header.sendToMessengerButton(), &ZVGiffRingtoneViewController::sendToMessenger);
  wire(header.shareButon(), &ZVGiffRingtoneViewController::share);
  wire(header.instructionsButton(), &ZVGiffRingtoneViewController::openInstructions);
  // The default cover is used both when there is no ringtone yet and when the ringtone has no
  // picture.
  if (auto cover = currentRingtone_ ? currentRingtone_->urlToImage() : std::nullopt) {
    header.setRingtoneCoverImageFromURL(cover);
  } else {
    header.ringtoneCoverImageView()->setImage(giffScreenImage("unknown_artist_cover"));
  }
  // The player alone proves nothing, since giffPlayer() creates an empty one on demand, for
  // example from pausePlayer(). Only an item in it means that a GIF was chosen.
  if (giffPlayer_ && giffPlayer_->currentItem()) {
    header.setGiffPlayingMode(true);
    header.setPlayer(giffPlayer_);
  }
  // Handed over only on a change, so a reload in the same state does not start the header's
  // transition again.
  if (header.showSpinner() != showSpinner_) header.setShowSpinner(showSpinner_);
  // Must follow the GIF mode, which hides the play control; for a paused player this call shows it
  // again.
  playerStateChanged(playerState_, header);
}

void ZVGiffRingtoneViewController::didSelectItemAtIndexPath(platform::ui::CollectionView&,
                                                            const IndexPath& path) {
  currentGiff_ = giffsArray_[static_cast<std::size_t>(path.row)];
  // Puts the item into the player first, so that the reload below finds it and turns the header to
  // GIF mode. giffPlayerStatusChanged() takes the spinner away later.
  playGiff(currentGiff_);
  showSpinner_ = true;
  reloadGrid();
}

const std::vector<Color>& ZVGiffRingtoneViewController::colors() {
  if (colors_.empty()) {
    colors_ = {Color::redColor(),   Color::rgba(1, 1, 0), Color::rgba(0.5, 0, 0.5),
               Color::greenColor(), Color::rgba(1, 0, 1), Color::rgba(0, 1, 1)};
  }
  return colors_;
}

// MARK: - Players

const std::shared_ptr<platform::media::Player>& ZVGiffRingtoneViewController::giffPlayer() {
  if (!giffPlayer_) {
    giffPlayer_ = platform::media::Player::playerWithPlayerItem(nullptr);
    // With no action at the end the player neither pauses nor moves on, so rewinding the item in
    // playerItemDidReachEnd() is enough to make the video loop.
    giffPlayer_->setActionAtItemEnd(platform::media::PlayerActionAtItemEnd::None);
  }
  return giffPlayer_;
}

void ZVGiffRingtoneViewController::playGiff(const ZVGiffPtr& giff) {
  // Without a GIF or a valid video address the method returns here or just below, leaving the
  // current item and the ringtone's sound untouched.
  if (!giff) return;
  auto url = platform::URL::fromString(giff->videoPath().value_or(""));
  if (!url) return;
  // The video is fetched into the GIF folder, where the video-tone making finds it again.
  std::weak_ptr<ZVGiffEntityService> giffs = services()->giffEntityService();
  // The item does not fetch the address itself. It calls this loader, which passes on the path of
  // the downloaded file, or an error if the service is gone or the download fails.
  auto item = platform::media::PlayerItem::playerItemWithURL(
      *url, [giffs, giff](const platform::URL&, auto done) {
        auto service = giffs.lock();
        if (!service)
          return done(platform::Error::withDescription(platform::kURLErrorDomain,
                                                       platform::kURLErrorCancelled, "cancelled"));
        service->loadVideoForGiff(giff, [done](const std::optional<platform::URL>& file,
                                               const platform::OptionalError& error) {
          if (file) return done(file->path());
          // Covers an answer with neither file nor error, so the item is always told something and
          // does not wait on.
          done(error ? *error : ZVError::defaultError());
        });
      });
  // The token belongs to the previous item, so it has to be given back before the two fields are
  // overwritten.
  if (observedItem_) observedItem_->removeStatusObserver(statusToken_);
  auto weak = weakSelf();
  statusToken_ = item->addStatusObserver([weak] {
    if (auto screen = weak.lock()) screen->giffPlayerStatusChanged();
  });
  observedItem_ = item;
  // Only this screen's own item loops here, never another player's.
  auto& center = platform::NotificationCenter::defaultCenter();
  // Choosing a second GIF would otherwise leave the observer of the first one registered, with its
  // token lost.
  center.removeObserver(endToken_);
  endToken_ =
      center.addObserverForName(platform::media::kPlayerItemDidPlayToEndTimeNotification,
                                item.get(), nullptr, [weak](const platform::Notification& n) {
                                  if (auto screen = weak.lock()) screen->playerItemDidReachEnd(n);
                                });
  // Comes after both observers are attached, so a status change set off by handing over the item
  // is not missed.
  giffPlayer()->replaceCurrentItem(item);
  auto ringtones = services()->ringtoneEntityService();
  // The ringtone is stopped while the video loads; giffPlayerStatusChanged() starts both together.
  if (ringtones->isPlayerPlaying()) ringtones->stopPlayer();
}

void ZVGiffRingtoneViewController::giffPlayerStatusChanged() {
  auto item = giffPlayer()->currentItem();
  // Called on any status change, so failures and intermediate states end here.
  if (!item || item->status() != platform::media::PlayerItemStatus::ReadyToPlay) return;
  auto ringtones = services()->ringtoneEntityService();
  // The video does not start alone: if the ringtone cannot be played yet, neither player is
  // touched.
  if (!ringtones->isRingtoneReadyForPlaying(currentRingtone_)) return;
  giffPlayer()->play();
  ringtones->playPlayer();
  showSpinner_ = false;
  reloadGrid();
}

void ZVGiffRingtoneViewController::playerItemDidReachEnd(const platform::Notification& n) {
  // Compares addresses, so a late notification from an item already replaced does not rewind the
  // new one.
  if (giffPlayer_ && giffPlayer_->currentItem().get() == n.object) {
    giffPlayer_->seekToTime(platform::media::Time::zero());
  }
}

void ZVGiffRingtoneViewController::pausePlayer() {
  auto ringtones = services()->ringtoneEntityService();
  // The ringtone's player decides: if it is not playing, the video is left as it is. This also
  // makes repeated calls harmless.
  if (!ringtones->isPlayerPlaying()) return;
  ringtones->pausePlayer();
  giffPlayer()->pause();
}

void ZVGiffRingtoneViewController::playerControlPushed() {
  auto ringtones = services()->ringtoneEntityService();
  if (ringtones->isPlayerPlaying()) {
    ringtones->pausePlayer();
    return;
  }
  ringtones->playPlayer();
  auto item = giffPlayer()->currentItem();
  // A video still loading is not started here; giffPlayerStatusChanged() does that when it becomes
  // ready.
  if (item && item->status() == platform::media::PlayerItemStatus::ReadyToPlay)
    giffPlayer()->play();
}

void ZVGiffRingtoneViewController::playerStateChanged(std::uint64_t state,
                                                      ZVGiffRingtoneHeaderView& header) {
  // Every state other than kPlaying shows the "pl" picture, including those before the player is
  // prepared.
  header.playerControlButton()->setBackgroundImage(
      giffScreenImage(state == kPlaying ? "ps" : "pl"));
  // In GIF mode the control is hidden, and after a pause the user needs it back to resume.
  if (state == kPaused && header.playerControlButton()->isHidden())
    header.playerControlButton()->setHidden(false);
}

// MARK: - Actions

void ZVGiffRingtoneViewController::makeVideoTone(std::function<void(const platform::URL&)> done) {
  // Stays null when the clip already exists, as there is then no long work to cover.
  std::shared_ptr<ZVBluredSplashView> splash;
  if (!services()->giffEntityService()->videoToneExistForGiff(currentGiff_))
    splash = getBluredSplashScreen();
  services()->getVideoToneFromRingtone(
      currentRingtone_, currentGiff_,
      [splash, done = std::move(done)](const std::optional<platform::URL>& file,
                                       const platform::OptionalError& error) {
        // The callback shares ownership of the splash and stops it for success and failure alike.
        // The done handler runs only with a file; an error goes to an alert instead.
        if (splash) splash->stopAnimation();
        if (file) {
          done(*file);
        } else if (error) {
          ZVError::alertWithError(error).show();
        }
      });
}

void ZVGiffRingtoneViewController::sendToMessenger() {
  ZVAppTracker::trackSendToMessengerClick();
  // A loaded GIF means that the combined clip is sent; otherwise the ringtone itself goes out
  // through the service.
  if (giffPlayer_ && giffPlayer_->currentItem()) {
    // Taken as text before the clip is made, so the callback needs neither the screen nor the
    // ringtone. Without an id the text is empty.
    std::string metaData =
        currentRingtone_->item_id() ? std::to_string(*currentRingtone_->item_id()) : "";
    makeVideoTone([metaData](const platform::URL& file) {
      // A video tone is a clip of a few seconds the app made; a larger file in its place is not
      // sent.
      auto video = platform::FileIO::readRegularFile(
          file.path(), platform::Limits::current().files.sharedVideoBytes);
      // A file that could not be read is passed on as no data, which leaves the outcome to the
      // share manager.
      MessangerShareManager::shareVideo(
          video.ok() ? std::optional<platform::Data>(video.value()) : std::nullopt, metaData);
    });
    return;
  }
  services()->ringtoneEntityService()->sendRingtoneToMessenger(
      currentRingtone_, [] { ZVAppTracker::trackSendToMessengerSuccess(); },
      [](const platform::Error& error) {
        ZVAppTracker::trackSendToMessengerFail();
        ZVError::alertWithError(error).show();
      });
}

void ZVGiffRingtoneViewController::share() {
  ZVAppTracker::trackShareRingtone();
  if (giffPlayer_ && giffPlayer_->currentItem()) {
    // Making the clip takes time and the user may leave meanwhile; the share sheet needs a living
    // screen, so without one nothing is shown.
    auto weak = weakSelf();
    makeVideoTone([weak](const platform::URL& file) {
      if (auto screen = weak.lock()) shareURL(*screen, file, kShareText);
    });
    return;
  }
  shareRingtoneViaActivityView(*this, *currentRingtone_);
}

void ZVGiffRingtoneViewController::openInstructions() {
  auto instructions =
      platform::ui::SceneRegistry::shared().instantiate("InstructionsViewController");
  // Outside a navigation controller there is nowhere to push, and the tap has no effect.
  if (auto* nav = navigationController()) nav->pushViewController(instructions, true);
}

void ZVGiffRingtoneViewController::reportInapropriate() {
  auto mail = platform::ui::MailComposeViewController::make();
  // No mail view could be made, so nothing is presented.
  if (!mail) return;
  // A ringtone without an id is still reported, with "(null)" in place of the number.
  std::string id = currentRingtone_ && currentRingtone_->item_id()
                       ? std::to_string(*currentRingtone_->item_id())
                       : "(null)";
  mail->setToRecipients({kReportRecipient});
  mail->setSubject(kReportSubject);
  mail->setMessageBody("Ringtone id: " + id + " \n\nThank you for your report.", false);
  // The mail view does not close itself; as its delegate, the screen dismisses it in the method
  // below.
  mail->setMailComposeDelegate(self<platform::ui::MailComposeViewControllerDelegate>());
  presentViewController(mail, true);
}

void ZVGiffRingtoneViewController::mailComposeControllerDidFinishWithResult(
    platform::ui::MailComposeViewController& controller, platform::ui::MailComposeResult,
    const platform::OptionalError&) {
  // Closes the mail view whatever the result, whether sent, cancelled or failed.
  controller.dismissViewController(true);
}

// MARK: - Views made by the screen

platform::ui::ViewPtr ZVGiffRingtoneViewController::getSplashScreeen() {
  const Rect b = view()->bounds();
  auto splash = std::make_shared<platform::ui::View>(b);
  splash->setBackgroundColor(Color::whiteColor());
  // Centred by halving what the spinner leaves free: on a width of 320 it starts at (320 - 96) / 2
  // = 112.
  auto spinner = std::make_shared<platform::ui::MaterialDesignSpinner>(
      Rect((b.size.width - 96) / 2, (b.size.height - 96) / 2, 96, 96));
  spinner->setBackgroundColor(std::nullopt);
  spinner->setLineWidth(3);
  spinner->setTintColor(accentColor());
  spinner->setHidesWhenStopped(true);
  spinner->startAnimating();
  splash->addSubview(spinner);
  return splash;
}

std::shared_ptr<ZVBluredSplashView> ZVGiffRingtoneViewController::getBluredSplashScreen() {
  auto splash = std::make_shared<ZVBluredSplashView>(view()->bounds());
  splash->setContentMode(platform::ui::ContentMode::ScaleAspectFill);
  splash->setClipsToBounds(true);
  const Color shade = Color::blackColor().withAlpha(0.7);
  if (auto cover = currentRingtone_->urlToImage()) {
    // Held weakly so that a slow download does not keep a splash alive that has already been taken
    // away.
    std::weak_ptr<ZVBluredSplashView> weak = splash;
    platform::ui::ImageLoader::shared()->loadImage(
        *cover, [weak, shade](const platform::ui::ImagePtr& image, const platform::OptionalError&,
                              platform::ui::ImageCacheType, const platform::URL&) {
          auto view = weak.lock();
          // If the picture fails to load, the splash just goes without one; the animation does not
          // depend on it.
          if (view && image) view->setImage(ipMaskedImage(image, shade));
        });
  } else {
    splash->setImage(ipMaskedImage(giffScreenImage("unknown_artist"), shade));
  }
  // The splash takes the touches, so the grid and the buttons below cannot be used while the clip
  // is made.
  splash->setUserInteractionEnabled(true);
  splash->startAnimation();
  view()->addSubview(splash);
  view()->bringSubviewToFront(splash);
  return splash;
}

// Lays a colour over the visible parts of a picture and keeps its shape. It returns null for a
// null image, and the result has the size and scale of the input.
platform::ui::ImagePtr ZVGiffRingtoneViewController::ipMaskedImage(
    const platform::ui::ImagePtr& image, const Color& color) {
  if (!image) return nullptr;
  const platform::ui::Size size = image->size();
  return platform::ui::renderImage(size, image->scale(), [&](platform::graphics::Context& ctx) {
    const Rect whole(0, 0, size.width, size.height);
    ctx.drawImage(image->bitmap(), whole);
    // This mode paints only where something is already drawn and keeps the alpha found there, so
    // the picture has to be drawn first. With 70 % black a white pixel turns to about 77, and a
    // transparent one stays transparent.
    ctx.setBlendMode(platform::graphics::BlendMode::SourceAtop);
    ctx.setFillColor(color);
    ctx.fillRect(whole);
  });
}

const std::shared_ptr<ZVCircularProgressView>& ZVGiffRingtoneViewController::circularPlaybackPV() {
  if (!circularPlaybackPV_) {
    circularPlaybackPV_ = std::make_shared<ZVCircularProgressView>();
    // The ring only displays progress and must not catch taps meant for the play control.
    circularPlaybackPV_->setUserInteractionEnabled(false);
    circularPlaybackPV_->setTintColor(accentColor());
    circularPlaybackPV_->setLineWidth(2);
  }
  return circularPlaybackPV_;
}

const platform::ui::BarButtonItemPtr& ZVGiffRingtoneViewController::reportInapropriateButtonItem() {
  // Made once, so the same pointer comes back each time; itemIDChanged() relies on that when it
  // compares it with the item in the bar.
  if (!reportInapropriateButtonItem_) {
    auto flag = std::make_shared<platform::ui::Button>(Rect(0, 0, 22, 22));
    flag->setBackgroundImage(giffScreenImage("flg"));
    // The button is owned by the screen, so a strong reference in its action would form a cycle
    // and the screen would never be destroyed.
    auto weak = weakSelf();
    flag->addTarget(
        this,
        [weak](platform::ui::Control&) {
          if (auto screen = weak.lock()) screen->reportInapropriate();
        },
        platform::ui::kControlEventTouchUpInside);
    reportInapropriateButtonItem_ = std::make_shared<platform::ui::BarButtonItem>(flag);
  }
  return reportInapropriateButtonItem_;
}
