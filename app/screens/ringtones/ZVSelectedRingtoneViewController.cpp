/*
 * Shows one ringtone with its cover, player, download and share controls above a grid of other
 * ringtones. The screen starts either from a ringtone set before its view loads, or from an id,
 * which it fetches behind a splash view. Both ways meet in prepareViewController, which fills the
 * labels, shows a loading state and prepares the audio; the player's callbacks then drive the ring
 * and the play button. The header view is shared by nearly all steps and is built on first use.
 * Callbacks given to the service capture the screen weakly, apart from the one in
 * prepareForPlaying.
 */
#include "app/screens/ringtones/ZVSelectedRingtoneViewController.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/api/ZVAppConfig.h"
#include "app/screens/ringtones/RingtoneScreenServices.h"
#include "app/screens/ringtones/RingtoneStyle.h"
#include "app/screens/ringtones/ZVRingtoneAdsHooks.h"
#include "app/screens/ringtones/ZVSimilarCollectionViewCell.h"
#include "app/screens/ringtones/ZVViewAdditions.h"
#include "app/services/ZVRingtoneEntityService.h"
#include "app/services/ZVServiceLayer.h"
#include "app/sharing/RingtoneSharing.h"
#include "app/tracking/ZVAppTracker.h"
#include "app/widgets/ImageUtil.h"
#include "app/widgets/NavigationBarAppearance.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/app/DeviceFacts.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Log.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/Screen.h"

using platform::ui::AlertButtonItem;
using platform::ui::AlertView;
using platform::ui::Button;
using platform::ui::CollectionView;
using platform::ui::CollectionViewFlowLayout;
using platform::ui::Color;
using platform::ui::IndexPath;
using platform::ui::Rect;
using platform::ui::Size;
using platform::ui::View;
using ringtone_style::localized;

namespace {

// The status bar and the navigation bar the cover starts under.
constexpr double kBarsHeight = 20 + 44;
// Points of scrolling until the bar background is fully shown.
constexpr double kBarFadeDistance = 250;

// Reads a text from the app's info dictionary. Without a main bundle, or when the value is empty,
// the fallback is returned, so callers get a usable text either way.
std::string infoSetting(const char* key, const char* fallback) {
  auto bundle = platform::Bundle::mainBundle();
  if (!bundle) return fallback;
  auto value = bundle->objectForInfoDictionaryKey(key).stringOr("");
  return value.empty() ? fallback : value;
}

}  // namespace

// Opens a new screen for the ringtone on the caller's navigation stack. Nothing happens when the
// caller has no navigation controller, the ringtone is null, or the scene registry gives no screen
// of this type.
void ZVSelectedRingtoneViewController::pushWithRingtone(platform::ui::ViewController& from,
                                                        const ZVZorvikRingtonePtr& ringtone) {
  auto* navigation = from.navigationController();
  if (!navigation || !ringtone) return;
  auto screen = std::dynamic_pointer_cast<ZVSelectedRingtoneViewController>(
      platform::ui::SceneRegistry::shared().instantiate(kSceneIdentifier));
  if (!screen) return;
  // Must come before the view loads: prepareContent, run from viewDidLoad, chooses its path by
  // whether a ringtone is set.
  screen->setCurrentRingtone(ringtone);
  navigation->pushViewController(screen, true);
}

ZVSelectedRingtoneViewController::ZVSelectedRingtoneViewController() = default;

ZVSelectedRingtoneViewController::~ZVSelectedRingtoneViewController() {
  // The collection view is null if the view was never loaded. Otherwise its links back to this
  // object are cut before the members go.
  if (collectionView_) {
    collectionView_->setDataSource({});
    collectionView_->setDelegate({});
  }
  // Unregisters from the very service that prepareContent registered with, if it is still alive.
  // The raw pointer is needed because shared_from_this cannot be used once destruction has begun.
  if (auto service = observedService_.lock())
    service->removeEntityServiceObserver(static_cast<ZVEntityServiceObserver*>(this));
}

std::shared_ptr<ZVRingtoneEntityService> ZVSelectedRingtoneViewController::ringtoneService() const {
  return RingtoneScreenServices::layer()->ringtoneEntityService();
}

// View ----------------------------------------------------------------------------------------

void ZVSelectedRingtoneViewController::loadView() {
  const Rect screen = platform::ui::Screen::main().bounds();
  auto root = std::make_shared<View>(screen);
  root->setBackgroundColor(Color::whiteColor());
  collectionView_ =
      std::make_shared<CollectionView>(screen, std::make_shared<CollectionViewFlowLayout>());
  collectionView_->setBackgroundColor(Color::whiteColor());
  root->addSubview(collectionView_);
  // Added to the root after the collection view, so it lies over the scrolling content. It carries
  // its own title and artist labels, which fade in together with it.
  barBackground_ = std::make_shared<View>(Rect(0, 0, screen.size.width, kBarsHeight));
  barBackground_->setBackgroundColor(Color::whiteColor());
  // Lets touches on this strip through to the content and the controls beneath it.
  barBackground_->setUserInteractionEnabled(false);
  barTitle_ = std::make_shared<platform::ui::Label>(Rect(60, 22, screen.size.width - 120, 20));
  barTitle_->setFont(platform::ui::Font::named("HelveticaNeue-Medium", 15));
  barTitle_->setTextAlignment(platform::ui::TextAlignment::Center);
  barBackground_->addSubview(barTitle_);
  barArtist_ = std::make_shared<platform::ui::Label>(Rect(60, 42, screen.size.width - 120, 16));
  barArtist_->setFont(platform::ui::Font::named("HelveticaNeue", 12));
  barArtist_->setTextColor(Color::grayColor());
  barArtist_->setTextAlignment(platform::ui::TextAlignment::Center);
  barBackground_->addSubview(barArtist_);
  root->addSubview(barBackground_);
  setView(root);
}

// The order matters: the collection view step also builds the controls header and places it, and
// prepareContent comes last because it fills that header and may lay the splash over everything.
void ZVSelectedRingtoneViewController::viewDidLoad() {
  prepareCollectionView();
  prepareControlsView();
  prepareNavigationBar();
  prepareContent();
}

void ZVSelectedRingtoneViewController::viewWillAppear(bool) {
  // Run on each appearance, since the ringtone's state may have changed while another screen was
  // on top. It does nothing until a ringtone is known.
  configureDownloadButton();
  if (auto* navigation = navigationController()) {
    auto& bar = *navigation->navigationBar();
    NavigationBarAppearance::setBackgroundTransparent(bar, true);
    // The title is shown by barTitle_ in the fading strip, so the navigation bar's own one is
    // emptied.
    if (auto* item = bar.topItem()) item->title.clear();
  }
  platform::Application::sharedApplication()->setStatusBarStyle(
      platform::StatusBarStyle::LightContent);
}

// Gives the next screen the accent tint and the default status bar, undoing the light style set in
// viewWillAppear.
void ZVSelectedRingtoneViewController::viewWillDisappear(bool) {
  if (auto* navigation = navigationController())
    navigation->navigationBar()->setTintColor(ringtone_style::accent());
  platform::Application::sharedApplication()->setStatusBarStyle(platform::StatusBarStyle::Default);
}

// Ends playback when the screen goes out of sight, also when another screen is pushed over it.
// After a return, playerControlPushed finds the player terminated and sets it up again.
void ZVSelectedRingtoneViewController::viewDidDisappear(bool) {
  auto service = ringtoneService();
  service->stopPlayer();
  service->terminatePlayer();
}

void ZVSelectedRingtoneViewController::viewDidLayoutSubviews() {
  prepareNavigationBarBackgroundView();
}

const std::shared_ptr<ZVRingtoneControlsHeaderView>&
ZVSelectedRingtoneViewController::controlsHeaderView() {
  // Built on first use, which needs the view's width. The height of twice the width equals the
  // header space reserved in prepareCollectionView: 320 by 640 for a 320 point wide view. The two
  // sizes must change together.
  if (!header_) {
    const double w = view()->frame().size.width;
    header_ = std::make_shared<ZVRingtoneControlsHeaderView>(Rect(0, 0, w, 2 * w));
    // The header belongs to the screen, so a strong capture in its button actions would keep both
    // alive for good.
    auto weak = weakSelf();
    header_->shareButton()->addTarget(
        this,
        [weak](platform::ui::Control&) {
          if (auto self = weak.lock()) self->share();
        },
        platform::ui::kControlEventTouchUpInside);
    header_->playerControlButton()->addTarget(
        this,
        [weak](platform::ui::Control&) {
          if (auto self = weak.lock()) self->playerControlPushed();
        },
        platform::ui::kControlEventTouchUpInside);
    header_->addVavezaziLikeButtonWithURLString(currentRingtone_ ? currentRingtone_->shortLinkURL()
                                                                 : std::nullopt);
  }
  return header_;
}

void ZVSelectedRingtoneViewController::prepareControlsView() {
  auto& header = *controlsHeaderView();
  header.playerControlButton()->setTintColor(ringtone_style::accent());
  header.shareButton()->setTintColor(ringtone_style::accent());
}

void ZVSelectedRingtoneViewController::prepareNavigationBar() {
  // The empty title leaves the back button of a screen pushed on top of this one without text.
  navigationItem().backBarButtonItem = std::make_shared<platform::ui::BarButtonItem>(
      "", platform::ui::BarButtonItem::Style::Bordered, nullptr);
}

void ZVSelectedRingtoneViewController::prepareNavigationBarBackgroundView() {
  auto& layer = barBackground_->layer();
  // Layout can run many times, and the layer's name marks that the line is already there.
  // Returning early avoids a second line and also keeps the opacity set by scrolling, which the
  // last statement here would put back to 0.
  for (const auto& sub : layer.sublayers())
    if (sub->name() == "bottomLine") return;
  const auto frame = barBackground_->frame();
  auto line = std::make_shared<platform::ui::ShapeLayer>();
  line->setName("bottomLine");
  platform::graphics::Path path;
  path.moveTo({0, frame.size.height});
  path.lineTo({frame.size.width, frame.size.height});
  line->setPath(path);
  line->setStrokeColor(Color::grayColor());
  line->setLineWidth(0.05);
  line->setFillColor(Color::clearColor());
  layer.addSublayer(line);
  // The strip starts invisible, labels included, and scrollViewDidScroll fades it in.
  layer.setOpacity(0);
}

void ZVSelectedRingtoneViewController::prepareCollectionView() {
  const double w = view()->frame().size.width;
  auto layout = std::make_shared<CollectionViewFlowLayout>();
  // Keeps an empty area at the top of the section, which the controls header added below fills as
  // a plain subview that scrolls with the grid.
  layout->setHeaderReferenceSize({w, 2 * w});
  layout->setMinimumLineSpacing(0);
  layout->setMinimumInteritemSpacing(0);
  // With no spacing, two items fill a row: a 320 point wide view gives items of 160 by 205.
  // sizeForItemAtIndexPath uses the same ratio.
  layout->setItemSize({w / 2, w / 2 * 1.28125});
  collectionView_->setCollectionViewLayout(layout);
  collectionView_->setAlwaysBounceVertical(true);
  collectionView_->registerCell(ZVSimilarCollectionViewCell::kIdentifier, [](const std::string&) {
    return std::make_shared<ZVSimilarCollectionViewCell>();
  });
  // Takes the 64 points of the two bars (20 + 44) off the top inset.
  collectionView_->setContentInset({-kBarsHeight, 0, 0, 0});
  auto self = weakSelf();
  collectionView_->setDataSource(
      std::weak_ptr<platform::ui::CollectionViewDataSource>(self.lock()));
  collectionView_->setDelegate(std::weak_ptr<platform::ui::CollectionViewDelegate>(self.lock()));
  // The controls sit in the space the layout keeps for the section header.
  collectionView_->addSubview(controlsHeaderView());
  collectionView_->reloadData();
}

// Chooses between the two ways in. A ringtone that is already set wins over an id; with neither,
// the screen stays empty.
void ZVSelectedRingtoneViewController::prepareContent() {
  auto service = ringtoneService();
  if (currentRingtone_) {
    service->addEntityServiceObserver(
        std::static_pointer_cast<ZVSelectedRingtoneViewController>(shared_from_this()));
    // Remembered weakly for the destructor, without keeping the service alive.
    observedService_ = service;
    // Has to precede prepareViewController, because the download button's label and action depend
    // on whether this is a user's ringtone.
    service->markUserRingtone(currentRingtone_);
    prepareViewController();
    return;
  }
  if (!ringtoneID_) return;
  // Covers the still empty controls until the service has answered.
  splash_ = getSplashView();
  view()->addSubview(splash_);
  view()->bringSubviewToFront(splash_);
  controlsHeaderView()->circularPlaybackPV()->startSpinProgressBackgroundLayer();
  auto weak = weakSelf();
  service->obtainByID(ringtoneID_, [weak](const ZVZorvikRingtonePtr& ringtone,
                                          const platform::OptionalError& error) {
    auto self = weak.lock();
    if (!self) return;
    // Removed before the outcome is looked at, so the splash does not stay up after an error or an
    // empty answer.
    if (self->splash_) self->splash_->removeFromSuperview();
    self->splash_.reset();
    if (error) return self->showLoadError(*error);
    if (!ringtone) return;
    // Set first, since the calls that follow all read it.
    self->currentRingtone_ = ringtone;
    // A ringtone opened by id that the user does not have yet is added to the list at once,
    // together with its file and without a tap.
    if (!ringtone->isUserRingtone()) self->addRingtoneWithFile(true);
    self->prepareViewController();
    self->fillSimilarRingtones();
  });
}

std::shared_ptr<View> ZVSelectedRingtoneViewController::getSplashView() {
  const Rect bounds = view()->bounds();
  auto splash = std::make_shared<View>(bounds);
  splash->setBackgroundColor(Color::whiteColor());
  // Centred across and raised by the height of the bars: in a view of 320 by 568 the ring's origin
  // is at 135, 195.
  auto ring = std::make_shared<ZVCircularProgressView>(
      Rect((bounds.size.width - 50) / 2, (bounds.size.height - 50) / 2 - kBarsHeight, 50, 50));
  ring->setUserInteractionEnabled(false);
  ring->setTintColor(ringtone_style::accent());
  ring->setLineWidth(0.8f);
  ring->startSpinProgressBackgroundLayer();
  splash->addSubview(ring);
  return splash;
}

// Needs currentRingtone_ to be set, as it is read without a check. The screen is put in its
// loading state here: share is disabled, the play button is transparent and the ring spins until
// the player reports that it is ready.
void ZVSelectedRingtoneViewController::prepareViewController() {
  auto& header = *controlsHeaderView();
  const std::string title = currentRingtone_->title().value_or("");
  const std::string artist = currentRingtone_->artist().value_or("");
  header.titleLabel()->setText(title);
  header.artistLabel()->setText(artist);
  barTitle_->setText(title);
  barArtist_->setText(artist);
  disableControlPanel();
  configureDownloadButton();
  configureRingtoneCoverImageView();
  header.playerControlButton()->layer().setOpacity(0);
  header.circularPlaybackPV()->startSpinProgressBackgroundLayer();
  // Comes last because a ringtone that is ready goes straight on to configurePlayer, whose
  // callbacks change the controls set above.
  prepareForPlaying();
}

void ZVSelectedRingtoneViewController::configureDownloadButton() {
  if (!currentRingtone_) return;
  auto& header = *controlsHeaderView();
  auto& button = *header.downloadButton();
  // This method runs again on each appearance and after each download. Without clearing the old
  // targets, one tap would run several actions.
  button.removeTarget(nullptr, platform::ui::kControlEventAllEvents);
  auto weak = weakSelf();
  // Takes the screen as an argument rather than capturing it, so the stored action does not keep
  // the screen alive.
  std::function<void(ZVSelectedRingtoneViewController&)> action;
  // A user's ringtone with its file on the device offers "Install" and opens the instructions. A
  // user's ringtone without the file offers "Download", and one not in the list "Add to Favorite";
  // both of these call addRingtone.
  if (currentRingtone_->isUserRingtone() && currentRingtone_->isLocalFileExist()) {
    button.setTitle(localized("Install"));
    header.downloadButtonBorderedMode();
    action = [](ZVSelectedRingtoneViewController& self) { self.openInstructions(); };
  } else {
    button.setTitle(localized(currentRingtone_->isUserRingtone() ? "Download" : "Add to Favorite"));
    header.downloadButtonFilledMode();
    action = [](ZVSelectedRingtoneViewController& self) { self.addRingtone(); };
  }
  button.addTarget(
      this,
      [weak, action](platform::ui::Control&) {
        if (auto self = weak.lock()) action(*self);
      },
      platform::ui::kControlEventTouchUpInside);
}

void ZVSelectedRingtoneViewController::configureRingtoneCoverImageView() {
  controlsHeaderView()->coverImageView()->setImage(ringtone_style::image("Poly-Cover"));
}

void ZVSelectedRingtoneViewController::openInstructions() {
  auto& scenes = platform::ui::SceneRegistry::shared();
  auto* navigation = navigationController();
  // The instructions are optional: if their scene is not registered, the tap has no effect.
  if (!navigation || !scenes.hasScene("InstructionsViewController")) return;
  navigation->pushViewController(scenes.instantiate("InstructionsViewController"), true);
}

// Adding ----------------------------------------------------------------------------------------

void ZVSelectedRingtoneViewController::addRingtone() { addRingtoneWithFile(true); }

void ZVSelectedRingtoneViewController::addRingtoneWithFile(bool withFile) {
  // Counts the attempt before its outcome is known, so failed downloads are included.
  ZVAppTracker::trackAddingRingtoneAttempt();
  auto weak = weakSelf();
  // This completion runs after a successful download and may then ask for a rating. It first
  // checks that the configuration allows the prompt, that it was not dismissed often enough, and
  // that the screen is still visible.
  addRingtoneToUserListWithFile(withFile, [weak] {
    auto self = weak.lock();
    if (!self) return;
    if (RingtoneScreenServices::layer()->applicationConfig()->isRateAlertDisabled()) return;
    auto defaults = platform::UserDefaults::standardUserDefaults();
    // "Skip" adds 1, while rating or sending feedback adds 2. From 0, one skip gives 1 and the
    // prompt may return; a second skip gives 2 and ends it, as a single rating does.
    if (defaults->integerForKey(kDismissRateCountKey) > 1) return;
    if (!::isVisible(*self)) return;
    self->rateThisApp();
  });
}

void ZVSelectedRingtoneViewController::addRingtoneToUserListWithFile(
    bool withFile, std::function<void()> completion) {
  auto& header = *controlsHeaderView();
  // Blocks a second tap while the download runs; the callback unlocks the button on success and on
  // failure.
  header.downloadButton()->setUserInteractionEnabled(false);
  header.playerControlButton()->layer().setOpacity(0);
  header.circularPlaybackPV()->startSpinProgressBackgroundLayer();
  auto service = ringtoneService();
  // The play button is hidden behind the spinning ring during the download, so the user could not
  // pause the sound.
  service->pausePlayer();
  auto weak = weakSelf();
  service->downloadRingtone(currentRingtone_, withFile,
                            [weak, completion](const platform::OptionalError& error) {
                              auto self = weak.lock();
                              if (!self) return;
                              auto& header = *self->controlsHeaderView();
                              header.downloadButton()->setUserInteractionEnabled(true);
                              header.circularPlaybackPV()->stopSpinProgressBackgroundLayer();
                              self->showPlayerButtonAnimated();
                              // The controls are already usable again at this point. After an
                              // error the button keeps its old label and action, so the user can
                              // retry, and the completion is not called.
                              if (error) return;
                              self->configureDownloadButton();
                              if (completion) completion();
                            });
}

// Preview ---------------------------------------------------------------------------------------

void ZVSelectedRingtoneViewController::prepareForPlaying() {
  auto service = ringtoneService();
  // A ringtone that is ready skips the preparation and its wait.
  if (service->isRingtoneReadyForPlaying(currentRingtone_)) return configurePlayer();
  // The completion holds the screen until it runs.
  auto self = std::static_pointer_cast<ZVSelectedRingtoneViewController>(shared_from_this());
  service->prepareRingtoneForPlaying(
      currentRingtone_,
      [self](const ZVZorvikRingtonePtr& ringtone, const platform::OptionalError& error) {
        if (!ringtone || ringtone != self->currentRingtone_) return;
        if (error) return self->showLoadError(*error);
        // The state callback registered here will stop the ring and reveal the play button once
        // the player is ready.
        self->configurePlayer();
        // The label depends on whether the local file exists, so it is worked out again after the
        // preparation.
        self->configureDownloadButton();
      });
}

// Keeps the error in loadError_, stops the ring so the screen no longer looks busy, and tells the
// user.
void ZVSelectedRingtoneViewController::showLoadError(const platform::Error& error) {
  loadError_ = error;
  controlsHeaderView()->circularPlaybackPV()->stopSpinProgressBackgroundLayer();
  showAlertForError(error);
}

// Hands the current ringtone to the service's player with callbacks for progress, state and
// errors. It is called once the audio is ready, and again from playerControlPushed after the
// player was terminated.
void ZVSelectedRingtoneViewController::configurePlayer() {
  auto weak = weakSelf();
  ringtoneService()->setRingtoneForPlayer(
      currentRingtone_,
      [weak](float progress) {
        if (auto self = weak.lock()) self->updatePlaybackProgress(progress);
      },
      [weak](std::uint64_t state) {
        if (auto self = weak.lock()) self->playerStateChanged(state);
      },
      [](const platform::Error& error) {
        showAlertWithTitle(localized("Opps"), error.localizedDescription());
      });
}

void ZVSelectedRingtoneViewController::updatePlaybackProgress(float progress) {
  auto& ring = *controlsHeaderView()->circularPlaybackPV();
  if (ring.isHidden()) ring.setHidden(false);
  ring.setProgress(progress);
}

void ZVSelectedRingtoneViewController::setPlayerButtonImage(const std::string& name) {
  auto& button = *controlsHeaderView()->playerControlButton();
  button.setImage(ringtone_style::image(name));
  button.setTintColor(ringtone_style::accent());
  controlsHeaderView()->setNeedsLayout();
}

void ZVSelectedRingtoneViewController::playerStateChanged(std::uint64_t state) {
  switch (state) {
    // Ends the loading state begun in prepareViewController or by a download.
    case ZVPlayer::kReady:
      controlsHeaderView()->circularPlaybackPV()->stopSpinProgressBackgroundLayer();
      showPlayerButtonAnimated();
      // A missing id counts as 0. For such a ringtone sharing and reporting stay off here;
      // entitiesListChanged can turn them on later, once it has an id.
      if (currentRingtone_ && currentRingtone_->item_id().value_or(0) != 0) enableControlPlanel();
      return setPlayerButtonImage("play_btn");
    case ZVPlayer::kPlaying:
      return setPlayerButtonImage("pause_btn");
    // Any state other than ready and playing empties the ring and offers play again.
    default:
      updatePlaybackProgress(0);
      return setPlayerButtonImage("play_btn");
  }
}

void ZVSelectedRingtoneViewController::playerControlPushed() {
  auto service = ringtoneService();
  // viewDidDisappear terminates the player, so it needs its ringtone and callbacks again before it
  // can play.
  if (service->isPlayerTerminated()) configurePlayer();
  service->isPlayerPlaying() ? service->pausePlayer() : service->playPlayer();
}

// Turns on sharing and puts the report button in the navigation bar. It can run repeatedly, as it
// sets the same values and the same bar item each time.
void ZVSelectedRingtoneViewController::enableControlPlanel() {
  navigationItem().setRightBarButtonItem(reportInapropriateButtonItem());
  auto& share = *controlsHeaderView()->shareButton();
  share.setTintColor(ringtone_style::accent());
  share.setUserInteractionEnabled(true);
  share.setAlpha(1);
}

// Dims the share button and stops its taps until enableControlPlanel undoes this. The report
// button is not touched.
void ZVSelectedRingtoneViewController::disableControlPanel() {
  auto& share = *controlsHeaderView()->shareButton();
  share.setTintColor(Color::grayColor());
  share.setUserInteractionEnabled(false);
  share.setAlpha(0.4);
}

void ZVSelectedRingtoneViewController::showPlayerButtonAnimated() {
  auto layer = controlsHeaderView()->playerControlButton()->layerPointer();
  auto fade = std::make_shared<platform::ui::BasicAnimation>();
  fade->keyPath = "opacity";
  // Read before the final value is set below, so the fade starts from the current opacity.
  fade->fromValue = layer->opacity();
  fade->toValue = 1;
  fade->duration = 0.2;
  // An animation changes just what is displayed while it runs. The layer itself must hold 1, or
  // the button would vanish again when the fade ends.
  layer->setOpacity(1);
  layer->addAnimation(fade, "opacity");
}

void ZVSelectedRingtoneViewController::share() {
  ZVAppTracker::trackShareRingtone();
  if (currentRingtone_) shareRingtoneViaActivityView(*this, *currentRingtone_);
}

// Called by the service this screen observes. It applies to screens opened with a ringtone rather
// than an id, and enables the controls once that ringtone has a non-zero id.
void ZVSelectedRingtoneViewController::entitiesListChanged() {
  if (!ringtoneID_ && currentRingtone_ && currentRingtone_->item_id().value_or(0) != 0)
    enableControlPlanel();
}

// The similar grid -------------------------------------------------------------------------------

void ZVSelectedRingtoneViewController::fillSimilarRingtones() {
  auto weak = weakSelf();
  ringtoneService()->obtainSimilarRingtonesForRingtone(
      currentRingtone_, [weak](const std::optional<ZVRingtoneEntityService::Ringtones>& list,
                               const platform::OptionalError& error) {
        auto self = weak.lock();
        if (!self || error) return;
        if (list && !list->empty()) return self->fillRingtones(*list);
        self->fillTopRingtones();
      });
}

void ZVSelectedRingtoneViewController::fillTopRingtones() {
  auto weak = weakSelf();
  ringtoneService()->obtainTopRingtonesWithRequestHandler(
      [weak](const std::optional<ZVRingtoneEntityService::Ringtones>& list,
             const platform::OptionalError& error) {
        auto self = weak.lock();
        // Errors are dropped without an alert: the grid is an extra, and the main ringtone works
        // without it.
        if (self && list && !error) self->fillRingtones(*list);
      });
}

void ZVSelectedRingtoneViewController::fillRingtones(const std::vector<ZVZorvikRingtonePtr>& list) {
  // The list is replaced at once but the grid reloads later on the main queue, so for a moment the
  // visible items can belong to the older list.
  similar_ = list;
  auto weak = weakSelf();
  platform::dispatchMain([weak] {
    if (auto self = weak.lock()) self->collectionView_->reloadData();
  });
}

void ZVSelectedRingtoneViewController::openSimilarRingtone(const ZVZorvikRingtonePtr& ringtone) {
  // Each choice pushes a further screen of this kind, so going back returns through the ringtones
  // visited.
  if (ringtone) pushWithRingtone(*this, ringtone);
}

int ZVSelectedRingtoneViewController::numberOfItemsInSection(CollectionView&, int) {
  return static_cast<int>(similar_.size());
}

std::shared_ptr<platform::ui::CollectionViewCell>
ZVSelectedRingtoneViewController::cellForItemAtIndexPath(CollectionView& view,
                                                         const IndexPath& path) {
  // The unchecked cast relies on prepareCollectionView registering this cell type for the same
  // identifier.
  auto cell = std::static_pointer_cast<ZVSimilarCollectionViewCell>(
      view.dequeueReusableCell(ZVSimilarCollectionViewCell::kIdentifier, path));
  const auto& ringtone = similar_.at(path.item());
  cell->artistLabel()->setText(ringtone->artist().value_or(""));
  cell->titleLabel()->setText(ringtone->title().value_or(""));
  // The cover is picked by position and not by ringtone, so the same ringtone can have another
  // cover elsewhere in the grid.
  cell->coverImageView()->setImage(ImageUtil::coverPlateImageForRow(path.item()));
  return cell;
}

std::optional<Size> ZVSelectedRingtoneViewController::sizeForItemAtIndexPath(CollectionView&,
                                                                             const IndexPath&) {
  // Worked out from the current width, so it follows the view if its size changes after the layout
  // was made.
  const double w = view()->frame().size.width / 2;
  return Size{w, w * 1.28125};
}

void ZVSelectedRingtoneViewController::didSelectItemAtIndexPath(CollectionView&,
                                                                const IndexPath& path) {
  // The bound is checked because a tap may come from an older, longer grid before the queued
  // reload has run.
  if (path.item() < static_cast<int>(similar_.size())) openSimilarRingtone(similar_[path.item()]);
}

void ZVSelectedRingtoneViewController::scrollViewDidScroll(platform::ui::ScrollView& scroll) {
  const double y = scroll.contentOffset().y;
  // Pulling down stretches the cover upwards while its lower edge stays in place. At y = -50 in a
  // 320 point wide view the cover starts at -50 and is 370 high, so it still ends at 320.
  if (y < 0) {
    auto& cover = *controlsHeaderView()->coverImageView();
    // Finishes any pending layout first, which could otherwise overwrite the frame set here.
    cover.layoutIfNeeded();
    auto frame = cover.frame();
    frame.origin.y = y;
    frame.size.height = view()->frame().size.width + std::abs(y);
    cover.setFrame(frame);
  }
  // The strip fades in with the distance scrolled: at 125 points it is half visible, at 250 fully.
  barBackground_->layer().setOpacity(y / kBarFadeDistance);
}

// The rate prompt and the mails ------------------------------------------------------------------

const platform::ui::BarButtonItemPtr&
ZVSelectedRingtoneViewController::reportInapropriateButtonItem() {
  // Made once and kept, because enableControlPlanel asks for it each time the player becomes ready
  // or the service's list changes.
  if (!reportItem_) {
    auto button = std::make_shared<Button>(Rect(0, 0, 22, 22));
    button->setImage(ringtone_style::image("flg"));
    button->setTintColor(ringtone_style::accent());
    auto weak = weakSelf();
    button->addTarget(
        this,
        [weak](platform::ui::Control&) {
          if (auto self = weak.lock()) self->reportInapropriate();
        },
        platform::ui::kControlEventTouchUpInside);
    reportItem_ = std::make_shared<platform::ui::BarButtonItem>(button);
  }
  return reportItem_;
}

void ZVSelectedRingtoneViewController::rateThisApp() {
  // The feedback action holds the screen strongly, so the mail composer can still be presented
  // from it when the alert is answered.
  auto self = std::static_pointer_cast<ZVSelectedRingtoneViewController>(shared_from_this());
  auto event = [](const char* label) { ZVAppTracker::sendEvent("UIAction", "rate_app", label); };
  AlertView::make(kRateTitle, "",
                  AlertButtonItem{"Skip",
                                  [event] {
                                    event("Skip");
                                    addToRateDismissCount(1);
                                  }},
                  {AlertButtonItem{"Send Feedback", [self] { self->sendFeeback(); }},
                   AlertButtonItem{"Rate us!",
                                   [event] {
                                     // The dismissal count and the event below are recorded
                                     // whether or not the address can be parsed and opened.
                                     if (auto page = platform::URL::fromString(infoSetting(
                                             kStorePageKey, "https://apps.zorvik.viz/app/zorvik")))
                                       platform::Application::sharedApplication()->openURL(*page);
                                     addToRateDismissCount(2);
                                     event("Rate");
                                   }}})
      ->show();
}

// Adds to the stored count that addRingtoneWithFile compares with 1. A failed write is just
// logged; the old count then stands and the prompt may appear again.
void ZVSelectedRingtoneViewController::addToRateDismissCount(std::int64_t count) {
  auto defaults = platform::UserDefaults::standardUserDefaults();
  if (auto error = defaults->setInteger(defaults->integerForKey(kDismissRateCountKey) + count,
                                        kDismissRateCountKey))
    platform::Log::error("The rate prompt's count was not stored: " +
                         error->localizedDescription());
  defaults->synchronize();
}

std::string ZVSelectedRingtoneViewController::feedbackBody(const std::string& bundleVersion,
                                                           const std::string& systemVersion) {
  char text[256];
  // strtod reads the leading number and stops at the second dot, so "2.3.1" becomes 2.3 and
  // "10.3.2" becomes 10.3. An empty version gives 0.0. Text beyond the buffer would be cut off.
  std::snprintf(text, sizeof text,
                "Describe your problem here, please.\n\nZorvik Ringtones Version: %0.1f \n iOS "
                "Version: %0.1f",
                std::strtod(bundleVersion.c_str(), nullptr),
                std::strtod(systemVersion.c_str(), nullptr));
  return text;
}

void ZVSelectedRingtoneViewController::sendFeeback() {
  // Leaves before the count is raised, so a user without mail set up can be asked again.
  if (!platform::ui::MailComposeViewController::canSendMail()) return;
  auto composer = platform::ui::MailComposeViewController::make();
  if (!composer) return;
  // Without the delegate nothing would close the composer when the user is done. It is passed
  // weakly, as the composer need not own the screen.
  composer->setMailComposeDelegate(
      std::weak_ptr<platform::ui::MailComposeViewControllerDelegate>(weakSelf().lock()));
  composer->setSubject(kFeedbackSubject);
  auto bundle = platform::Bundle::mainBundle();
  composer->setMessageBody(feedbackBody(bundle ? bundle->bundleVersion() : "",
                                        platform::DeviceFacts::shared().systemVersion()),
                           false);
  composer->setToRecipients({infoSetting(kSupportEmailKey, "support@zorvik.viz")});
  presentViewController(composer, true);
  // Counted when the composer is presented, whether or not the mail is sent in the end.
  addToRateDismissCount(2);
  ZVAppTracker::sendEvent("UIAction", "rate_app", "Send Feedback");
}

void ZVSelectedRingtoneViewController::reportInapropriate() {
  auto composer = platform::ui::MailComposeViewController::make();
  if (!composer) return;
  composer->setToRecipients({infoSetting(kContactEmailKey, "contact@zorvik.viz")});
  composer->setSubject(kReportSubject);
  // A ringtone without an id is reported as "(null)" in the mail's text.
  const auto id = currentRingtone_ ? currentRingtone_->item_id() : std::nullopt;
  composer->setMessageBody("Ringtone id: " + (id ? std::to_string(*id) : std::string("(null)")) +
                               " \n\nThank you for your report.",
                           false);
  composer->setMailComposeDelegate(
      std::weak_ptr<platform::ui::MailComposeViewControllerDelegate>(weakSelf().lock()));
  presentViewController(composer, true);
}

// Closes the composer for feedback and report mails alike, whatever the result was.
void ZVSelectedRingtoneViewController::mailComposeControllerDidFinishWithResult(
    platform::ui::MailComposeViewController& composer, platform::ui::MailComposeResult,
    const platform::OptionalError&) {
  composer.dismissViewController(true);
}

void ZVSelectedRingtoneViewController::setupMopub() {
  // Without installed hooks there are no ads, and adPlacer_ keeps its value.
  if (auto hooks = ZVRingtoneAdsHooks::current()) adPlacer_ = hooks->placeAdsToCollection();
}

void ZVSelectedRingtoneViewController::addSmallBanner() {
  auto hooks = ZVRingtoneAdsHooks::current();
  if (!hooks) return;
  const platform::ui::Size size{320, 50};
  adView_ = hooks->loadSmallBanner(kBannerAdUnitID, size, shared_from_this());
  // The hooks may have no banner to give; the header then stays unchanged.
  if (!adView_) return;
  auto& header = controlsHeaderView();
  const platform::ui::Rect cover = header->coverImageView()->frame();
  // Centred right below the cover: a 375 point wide header puts the 320 point banner at x = 27.5,
  // and a 320 point one at 0.
  adView_->setFrame(platform::ui::Rect{(header->bounds().size.width - size.width) / 2, cover.maxY(),
                                       size.width, size.height});
  header->addSubview(adView_);
  // Keeps the banner above the header's other subviews where they overlap.
  header->bringSubviewToFront(adView_);
}
