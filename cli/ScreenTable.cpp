#include "cli/ScreenTable.h"

#include <future>

#include "ads/views/adapters/views/VVInterstitialAdInternal.h"
#include "app/ads/ZVMediatedInterstitialAd.h"
#include "app/editor/screen/SongViewController.h"
#include "app/model/ZVRingtonesCollection.h"
#include "app/model/ZVZorvikRingtone.h"
#include "app/screens/gifs/ZVGiffRingtoneHeaderView.h"
#include "app/screens/gifs/ZVGiffRingtoneViewController.h"
#include "app/screens/ringtones/MyRingtonesViewController.h"
#include "app/screens/ringtones/ZVCollectionRingtonesTableViewController.h"
#include "app/screens/ringtones/ZVRingtoneCollectionTableViewController.h"
#include "app/screens/ringtones/ZVSearchTableViewController.h"
#include "app/screens/ringtones/ZVSelectedRingtoneViewController.h"
#include "app/screens/wallpapers/ZVWallpaperPreviewViewController.h"
#include "app/screens/wallpapers/ZVWallpaperViewController.h"
#include "app/screens/wallpapers/ZVWallpapersCategoryCollectionViewController.h"
#include "app/screens/wallpapers/ZVWallpapersCollectionViewController.h"
#include "app/services/ZVRingtoneEntityService.h"
#include "app/services/ZVRingtonesCollectionEntityService.h"
#include "app/services/ZVServiceLayer.h"
#include "app/services/ZVWallpapersCategoryEntityService.h"
#include "app/services/ZVWallpapersEntityService.h"
#include "app/shell/AppScenes.h"
#include "app/shell/ZVBaseTabBarController.h"
#include "app/store/ZVStoreModel.h"
#include "cli/AppSession.h"
#include "cli/CatalogueCommands.h"
#include "cli/CommandFailure.h"
#include "cli/EditorCommands.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"
#include "platform/ui/ActivityViewController.h"
#include "platform/ui/ImageLoader.h"
#include "tools/devserver/media/MediaMaker.h"

namespace {

using Show = ScreenEntry::Show;
using Tab = ZVBaseTabBarController::Tab;

// What the search screen is shown searching for.
constexpr const char* kSearchText = "e";

std::string screensSongPath() { return platform::Sandbox::tmp() + "/Screens Song.m4a"; }

// The song being made for the editor's screen on a thread of its own; invalid when none is.
// Main thread only.
std::shared_future<platform::OptionalError>& screensSong() {
  static std::shared_future<platform::OptionalError> song;
  return song;
}

std::shared_future<platform::OptionalError> makeScreensSong() {
  return std::async(std::launch::async, [song = screensSongPath()] {
    if (auto there = platform::FileIO::isFile(song); there && *there)
      return platform::OptionalError();
    return devserver::MediaMaker::makeDefault()->makeRingtone(song, devserver::ToneSpec{40, 5});
  });
}

// The editor takes the picked song from the media picker: a generated one in the app's tmp.
void prepareSongScreen(platform::ui::ViewController&, AppSession&) {
  if (!screensSong().valid()) screensSong() = makeScreensSong();
  if (auto error = screensSong().get())
    throw CommandFailure("the editor's song could not be made: " + error->localizedDescription());
  auto item = EditorCommands::songItem(screensSongPath());
  SongViewController::setCurrentMediaItemSource([item] { return item; });
}

// The waveform is drawn and the preview plays.
bool songReady(platform::ui::ViewController& screen) {
  return dynamic_cast<SongViewController&>(screen).audioPlayer() != nullptr;
}

platform::OptionalError songFailed(platform::ui::ViewController& screen) {
  return dynamic_cast<SongViewController&>(screen).loadError();
}

// The preview is drawn where it starts, as every run shows it at that moment.
void stillSong(platform::ui::ViewController& screen) {
  dynamic_cast<SongViewController&>(screen).resetPlayer();
}

// A list that could not be had or kept (the store refused it): a store that did not open says
// why.
platform::OptionalError storeFailureOr(const platform::OptionalError& error) {
  if (!error) return error;
  if (auto store = ZVStoreModel::openError()) return AppSession::storeFailure(*store);
  return error;
}

platform::OptionalError categoriesFailed() {
  return storeFailureOr(
      ZVServiceLayer::sharedService()->wallpapersCategoryEntityService()->fetchError());
}

// The first wallpaper category of the server (asked for when the service has none yet).
ZVWallpapersCategoryPtr firstWallpaperCategory(AppSession& session) {
  auto& service = *session.services().wallpapersCategoryEntityService();
  if (service.wallpaperCategories().empty()) {
    service.fetchWallpaperCategories();
    session.waitUntil([&] { return !service.wallpaperCategories().empty(); },
                      "the wallpaper categories", categoriesFailed);
  }
  return service.wallpaperCategories().front();
}

// Lays the screen out (its cells ask for their pictures then) and answers whether no picture is
// on its way.
bool picturesLoaded(platform::ui::ViewController& screen) {
  screen.view()->layoutIfNeeded();
  return platform::ui::ImageLoader::shared()->pendingLoadCount() == 0;
}

void prepareWallpaperGrid(platform::ui::ViewController& screen, AppSession& session) {
  dynamic_cast<ZVWallpapersCollectionViewController&>(screen).setCurrentCategory(
      firstWallpaperCategory(session));
}

// The first wallpaper of the first category, with its page read from the server.
ZVWallpaperPtr firstWallpaper(AppSession& session, const ZVWallpapersCategoryPtr& category) {
  auto& wallpapers = *session.services().wallpapersEntityService();
  if (wallpapers.wallpapersArray().empty() ||
      wallpapers.wallpapersArray().front()->categoryID() != category->itemID()) {
    const auto failed = session.outcome("the wallpapers", [&](auto done) {
      wallpapers.fetchWallpapersForCategoryID(
          category->itemID().value_or(0), 0,
          [done](bool, const platform::OptionalError& error) { done(error); });
    });
    if (auto error = storeFailureOr(failed))
      throw CommandFailure(AppSession::describe("the wallpapers", *error));
  }
  if (wallpapers.wallpapersArray().empty())
    throw CommandFailure("the first wallpaper category has no wallpapers");
  return wallpapers.wallpapersArray().front();
}

void prepareWallpaper(platform::ui::ViewController& screen, AppSession& session) {
  auto category = firstWallpaperCategory(session);
  auto& wallpaperScreen = dynamic_cast<ZVWallpaperViewController&>(screen);
  wallpaperScreen.setCurrentWallpaper(firstWallpaper(session, category));
  wallpaperScreen.setCategoryName(category->name().value_or(""));
}

// The preview a held press on the grid's first wallpaper opens.
void prepareWallpaperPreview(platform::ui::ViewController& screen, AppSession& session) {
  auto wallpaper = firstWallpaper(session, firstWallpaperCategory(session));
  dynamic_cast<ZVWallpaperPreviewViewController&>(screen).setImageURL(
      platform::URL::fromString(wallpaper->previewURLString().value_or("")));
}

// The first item of a list the server gave, or a failure naming it.
template <class T, class List>
std::shared_ptr<T> firstOf(const List& list, const std::string& what) {
  for (const auto& item : list) {
    if (auto typed = std::dynamic_pointer_cast<T>(item)) return typed;
  }
  throw CommandFailure(what + ": the server has none to show");
}

// The ringtone screens are handed the chart's first ringtone itself: opened by id they would add
// it to the user's list (and download it, and maybe ask for a rating), and drawing screens
// changes nothing of the user's.
ZVZorvikRingtonePtr firstChartRingtone(AppSession& session) {
  return firstOf<ZVZorvikRingtone>(CatalogueCommands::chartList(session), "charts");
}

void prepareSearch(platform::ui::ViewController& screen, AppSession&) {
  auto& search = dynamic_cast<ZVSearchTableViewController&>(screen);
  search.view();
  search.searchBar()->setText(kSearchText);
  search.startSearch();
}

void prepareCollection(platform::ui::ViewController& screen, AppSession& session) {
  auto collection =
      firstOf<ZVRingtonesCollection>(CatalogueCommands::collectionList(session), "collections");
  dynamic_cast<ZVCollectionRingtonesTableViewController&>(screen).setCollectionID(
      collection->collectionID());
}

void prepareSelectedRingtone(platform::ui::ViewController& screen, AppSession& session) {
  auto& selected = dynamic_cast<ZVSelectedRingtoneViewController&>(screen);
  selected.setCurrentRingtone(firstChartRingtone(session));
  // A ringtone handed over shows no similar ones by itself; asking for them changes nothing.
  selected.view();
  selected.fillSimilarRingtones();
}

// The ringtone screens are drawn once their lists, answers, icons or preview have come.
bool listLoaded(platform::ui::ViewController& screen) {
  return !dynamic_cast<ZVSpinnerTableViewController&>(screen).spinner()->isAnimating();
}

bool searchAnswered(platform::ui::ViewController& screen) {
  return !dynamic_cast<ZVSearchTableViewController&>(screen).searching();
}

platform::OptionalError collectionsFailed(platform::ui::ViewController& screen) {
  return storeFailureOr(dynamic_cast<ZVRingtoneCollectionTableViewController&>(screen).loadError());
}

// The charts' or a collection's ringtones that could not be had.
platform::OptionalError ringtonesFailed(platform::ui::ViewController& screen) {
  return storeFailureOr(dynamic_cast<ZVRingtonesTableViewController&>(screen).loadError());
}

platform::OptionalError searchFailed(platform::ui::ViewController& screen) {
  return dynamic_cast<ZVSearchTableViewController&>(screen).searchError();
}

platform::OptionalError previewFailed(platform::ui::ViewController& screen) {
  return dynamic_cast<ZVSelectedRingtoneViewController&>(screen).loadError();
}

platform::OptionalError gifPreviewFailed(platform::ui::ViewController& screen) {
  return dynamic_cast<ZVGiffRingtoneViewController&>(screen).loadError();
}

bool collectionsListed(platform::ui::ViewController& screen) {
  auto& list = dynamic_cast<ZVRingtoneCollectionTableViewController&>(screen);
  return !list.collectionsEntityService()->events().empty() && picturesLoaded(screen) &&
         !list.tableView()->visibleCells().empty();
}

// The ringtone has come, its preview is prepared and the play button has faded in.
bool previewReady(platform::ui::ViewController& screen) {
  auto& selected = dynamic_cast<ZVSelectedRingtoneViewController&>(screen);
  auto& header = *selected.controlsHeaderView();
  auto fading = header.playerControlButton()->layer().animatedValue("opacity");
  return !selected.splashView() && !header.circularPlaybackPV()->isSpinning() &&
         (!fading || *fading >= 1);
}

// The user shares the ringtone: the share sheet opens over the screen.
void openShareSheet(platform::ui::ViewController& screen) {
  auto& header = *dynamic_cast<ZVSelectedRingtoneViewController&>(screen).controlsHeaderView();
  header.shareButton()->sendActionsForControlEvents(platform::ui::kControlEventTouchUpInside);
  platform::ui::ViewController* root = &screen;
  while (root->parentViewController()) root = root->parentViewController();
  if (!std::dynamic_pointer_cast<platform::ui::ActivityViewController>(
          root->presentedViewController()))
    throw CommandFailure("the share sheet did not open over the selected ringtone");
}

void prepareGifScreen(platform::ui::ViewController& screen, AppSession& session) {
  dynamic_cast<ZVGiffRingtoneViewController&>(screen).setCurrentRingtone(
      firstChartRingtone(session));
}

// Ready once the looked-up ringtone's preview is prepared. Its GIFs (none when the GIF service
// failed) and the pictures are what the screen settles for: a GIF service that never answers
// holds it up for its share of the command's time, then it is drawn without them.
bool gifScreenReady(platform::ui::ViewController& screen) {
  auto& gifs = dynamic_cast<ZVGiffRingtoneViewController&>(screen);
  if (!gifs.currentRingtone()) return gifs.splashView() == nullptr;
  return !gifs.showSpinner();
}

// The my-ringtones interstitial's controller while its load is on its way; null when none was
// asked for (no ad hook) or its load has ended (it was shown over the screen, or it failed).
std::shared_ptr<platform::MPInterstitialAdController> loadingInterstitial(
    platform::ui::ViewController& screen) {
  auto* myRingtones = dynamic_cast<MyRingtonesViewController*>(&screen);
  auto ad = myRingtones ? std::dynamic_pointer_cast<ZVMediatedInterstitialAd>(myRingtones->adView())
                        : nullptr;
  return ad && ad->controller()->loading() ? ad->controller() : nullptr;
}

// Waits until the interstitial's load has ended, as long as an optional part of the command may
// be waited for. An ad that has not come by then is not waited for: its load is stopped (its
// request with it) and what is on screen is drawn without it.
void waitForInterstitial(platform::ui::ViewController& screen, AppSession& session) {
  session.waitForOptional([&] { return !loadingInterstitial(screen); },
                          "the my-ringtones interstitial");
  if (auto loading = loadingInterstitial(screen)) loading->stopLoading();
}

// The screen asks for its interstitial again, as it does whenever the app becomes active.
void askForInterstitial(platform::ui::ViewController& screen, AppSession& session) {
  auto* myRingtones = dynamic_cast<MyRingtonesViewController*>(&screen);
  if (!myRingtones) return;
  myRingtones->loadInterstitial();
  waitForInterstitial(screen, session);
}

}  // namespace

ScreensSongMaker::ScreensSongMaker() { screensSong() = makeScreensSong(); }

ScreensSongMaker::~ScreensSongMaker() {
  if (screensSong().valid()) screensSong().wait();
  screensSong() = {};
}

void putAwayInterstitial(ZVBaseTabBarController& root) {
  // Closed as its close button does, so that the status bar it hid comes back.
  if (auto shown =
          std::dynamic_pointer_cast<VVInterstitialAdInternal>(root.presentedViewController()))
    shown->exitInterstitial();
}

void settleLaunchInterstitial(AppSession& session) {
  auto& root = session.root();
  auto navigation = root.myRingtonesNavigationController();
  if (!navigation || navigation->viewControllers().empty()) return;
  waitForInterstitial(*navigation->viewControllers().front(), session);
  putAwayInterstitial(root);
}

const std::vector<ScreenEntry>& screenTable() {
  static const std::vector<ScreenEntry> table{
      {.scene = AppScenes::kCharts,
       .tab = Tab::kChartsTab,
       .show = Show::TabRoot,
       .ready = listLoaded,
       .failed = ringtonesFailed},
      {.scene = AppScenes::kSearch,
       .tab = Tab::kSearchTab,
       .show = Show::TabRoot,
       .prepare = prepareSearch,
       .ready = searchAnswered,
       .failed = searchFailed},
      {.scene = AppScenes::kCollections,
       .tab = Tab::kEventsTab,
       .show = Show::TabRoot,
       .ready = collectionsListed,
       .failed = collectionsFailed},
      {.scene = AppScenes::kCollectionRingtones,
       .tab = Tab::kEventsTab,
       .show = Show::Push,
       .prepare = prepareCollection,
       .ready = listLoaded,
       .failed = ringtonesFailed},
      {.scene = AppScenes::kSelectedRingtone,
       .tab = Tab::kMyRingtonesTab,
       .show = Show::Push,
       .prepare = prepareSelectedRingtone,
       .ready = previewReady,
       .failed = previewFailed},
      {.scene = AppScenes::kSelectedRingtone,
       .tab = Tab::kMyRingtonesTab,
       .show = Show::Push,
       .prepare = prepareSelectedRingtone,
       .ready = previewReady,
       .failed = previewFailed,
       .then = openShareSheet,
       .picture = "ShareSheet"},
      {.scene = AppScenes::kMyRingtones,
       .tab = Tab::kMyRingtonesTab,
       .show = Show::TabRoot,
       .prepare = askForInterstitial},
      {.scene = SongViewController::kSceneIdentifier,
       .tab = Tab::kMyRingtonesTab,
       .show = Show::Push,
       .prepare = prepareSongScreen,
       .ready = songReady,
       .failed = songFailed,
       .still = stillSong},
      {.scene = AppScenes::kWallpaperCategories,
       .tab = Tab::kWallpapersTab,
       .show = Show::TabRoot,
       .ready =
           [](platform::ui::ViewController& screen) {
             auto& categories = dynamic_cast<ZVWallpapersCategoryCollectionViewController&>(screen);
             const auto& list = categories.adapter()->categoriesArray();
             return list && !list->empty() && picturesLoaded(screen);
           },
       .failed = [](platform::ui::ViewController&) { return categoriesFailed(); }},
      {.scene = "ZVWallpapersCollectionViewController",
       .tab = Tab::kWallpapersTab,
       .show = Show::Push,
       .prepare = prepareWallpaperGrid,
       .ready =
           [](platform::ui::ViewController& screen) {
             // A category without wallpapers is drawn empty once its page has answered.
             auto& grid = dynamic_cast<ZVWallpapersCollectionViewController&>(screen);
             return !grid.pageInFlight() && grid.wallpapers() &&
                    (grid.wallpapers()->empty() || picturesLoaded(screen));
           },
       .failed =
           [](platform::ui::ViewController& screen) {
             return storeFailureOr(
                 dynamic_cast<ZVWallpapersCollectionViewController&>(screen).pageError());
           }},
      // Its picture has come (the download button is enabled then) or failed: a picture refused
      // as too large is drawn without.
      {.scene = "ZVWallpaperViewController",
       .tab = Tab::kWallpapersTab,
       .show = Show::Push,
       .prepare = prepareWallpaper,
       .ready = picturesLoaded},
      {.scene = "ZVWallpaperPreviewViewController",
       .tab = Tab::kWallpapersTab,
       .show = Show::Push,
       .prepare = prepareWallpaperPreview,
       .ready = picturesLoaded},
      {.scene = AppScenes::kGiffRingtone,
       .tab = Tab::kMyRingtonesTab,
       .show = Show::Push,
       .prepare = prepareGifScreen,
       .ready = gifScreenReady,
       .failed = gifPreviewFailed},
      {.scene = "ZVLoginViewController", .tab = Tab::kMyRingtonesTab, .show = Show::Present},
      {.scene = "ZVLoginEmailViewController", .tab = Tab::kMyRingtonesTab, .show = Show::Push},
      {.scene = "ZVSignUpEmailViewController", .tab = Tab::kMyRingtonesTab, .show = Show::Push},
      {.scene = "ResetPasswordNavigationController",
       .tab = Tab::kMyRingtonesTab,
       .show = Show::Present},
      {.scene = "ZVServerChoosingViewController",
       .tab = Tab::kMyRingtonesTab,
       .show = Show::Present},
      {.scene = "InstructionsViewController", .tab = Tab::kMyRingtonesTab, .show = Show::Push},
      {.scene = "TermsOfUse", .tab = Tab::kMyRingtonesTab, .show = Show::Present},
      {.scene = "PrivacyPolicy", .tab = Tab::kMyRingtonesTab, .show = Show::Present},
  };
  return table;
}
