/*
 * Shows one wallpaper full screen and carries out saving and disliking it. A save goes from the
 * button through the photo library's permission answer to an alert or to the album, and a finished
 * save is answered by the instruction alert or the sliding notice, chosen by a flag in the user
 * defaults. Button, picture and permission callbacks hold the screen weakly, while the notice's
 * animation and timer hold it strongly. Wallpaper and category name must be set before the view
 * loads, because viewDidLoad() uses both.
 */
#include "app/screens/wallpapers/ZVWallpaperViewController.h"

#include "app/screens/wallpapers/WallpaperImages.h"
#include "app/screens/wallpapers/WallpaperLayout.h"
#include "app/screens/wallpapers/WallpaperText.h"
#include "app/tracking/ZVAppTracker.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ImageLoader.h"
#include "platform/ui/NavigationController.h"

using platform::ui::AlertAction;
using platform::ui::AlertController;
using platform::ui::BarButtonItem;
using platform::ui::Color;
using platform::ui::Rect;

namespace {
// Equal to kPopupRise, so one rise takes the notice from exactly behind the bar to the strip right
// above it.
constexpr double kToolbarHeight = 44;
}

const std::shared_ptr<platform::PhotoLibrary>& ZVWallpaperViewController::assetLibrary() {
  if (!assetLibrary_) assetLibrary_ = std::make_shared<platform::PhotoLibrary>();
  return assetLibrary_;
}

void ZVWallpaperViewController::loadView() {
  auto root = wallpaper_layout::makeRootView();
  root->setBackgroundColor(Color::blackColor());
  const auto size = root->bounds().size;
  imageView_ = std::make_shared<platform::ui::ImageView>(root->bounds());
  imageView_->setContentMode(platform::ui::ContentMode::ScaleAspectFill);
  imageView_->setClipsToBounds(true);
  imageView_->setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth |
                                  platform::ui::kAutoresizingFlexibleHeight);
  root->addSubview(imageView_);

  // The notice rests behind the bar and rises above it when shown.
  popupLabel_ = std::make_shared<platform::ui::Label>(
      Rect(0, size.height - kToolbarHeight, size.width, kPopupRise));
  popupLabel_->setText(wallpaperText("Saved to the Zorvik album"));
  popupLabel_->setTextAlignment(platform::ui::TextAlignment::Center);
  popupLabel_->setTextColor(Color::whiteColor());
  popupLabel_->setFont(platform::ui::Font::boldSystemFont(15));
  popupLabel_->setBackgroundColor(Color::rgba255(40, 170, 90, 0.95));
  // Has to be added before the toolbar: later subviews are drawn on top, and that is what hides
  // the resting notice.
  root->addSubview(popupLabel_);

  // The screen owns the items and the items own their handlers, so a strong pointer there would
  // form a cycle and keep the screen alive for good. shared_from_this() also requires a shared_ptr
  // to own the screen already, so the view must not be loaded from a constructor.
  std::weak_ptr<ZVWallpaperViewController> weak =
      std::static_pointer_cast<ZVWallpaperViewController>(shared_from_this());
  downloadItem_ = std::make_shared<BarButtonItem>(wallpaperImage("ic_wallpaper_download"),
                                                  BarButtonItem::Style::Plain, [weak](auto&) {
                                                    if (auto self = weak.lock()) self->download();
                                                  });
  dislikeItem_ = std::make_shared<BarButtonItem>(wallpaperImage("ic_wallpaper_dislike"),
                                                 BarButtonItem::Style::Plain, [weak](auto&) {
                                                   if (auto self = weak.lock())
                                                     self->openDislikeMenu();
                                                 });
  toolbar_ = std::make_shared<WallpaperToolbar>(
      Rect(0, size.height - kToolbarHeight, size.width, kToolbarHeight));
  toolbar_->setItems({downloadItem_, dislikeItem_});
  // The flexible top margin keeps the bar on the bottom edge when the view changes height.
  toolbar_->setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth |
                                platform::ui::kAutoresizingFlexibleTopMargin);
  root->addSubview(toolbar_);
  setView(root);
}

void ZVWallpaperViewController::viewDidLoad() {
  prepareViewController();
  ZVAppTracker::trackWallpaperViewForCategoryName(categoryName_);
}

void ZVWallpaperViewController::prepareViewController() {
  // Nothing to save until the picture is there.
  downloadItem_->setEnabled(false);
  std::weak_ptr<ZVWallpaperViewController> weak =
      std::static_pointer_cast<ZVWallpaperViewController>(shared_from_this());
  // The completion can arrive after the screen has gone, hence the weak pointer. Only a delivered
  // image enables saving; after a failed load the button stays off. The bar is redrawn in both
  // cases.
  platform::ui::setImageWithURL(
      imageView_,
      platform::URL::fromString(
          currentWallpaper_ ? currentWallpaper_->originalURLString().value_or("") : ""),
      nullptr, [weak](const platform::ui::ImagePtr& image, auto&&...) {
        auto self = weak.lock();
        if (self && image) self->downloadItem_->setEnabled(true);
        if (self) self->toolbar_->setNeedsDisplay();
      });
  imageView_->setUserInteractionEnabled(true);
  imageView_->addGestureRecognizer(
      std::make_shared<platform::ui::TapGestureRecognizer>([weak](auto&) {
        if (auto self = weak.lock()) self->hideBars();
      }));
}

// The navigation bar's present state decides the direction, and toolbar, notice and status bar all
// take the same value, so they stay in step even if the navigation bar was toggled elsewhere. With
// the bar visible, hidden becomes true and all of them go; the next tap brings them back. Without
// a navigation controller statusBarHidden_ serves as the state instead.
void ZVWallpaperViewController::hideBars() {
  auto* navigation = navigationController();
  const bool hidden = navigation ? !navigation->isNavigationBarHidden() : !statusBarHidden_;
  if (navigation) navigation->setNavigationBarHidden(hidden, true);
  toolbar_->setHidden(hidden);
  popupLabel_->setHidden(hidden);
  statusBarHidden_ = hidden;
}

void ZVWallpaperViewController::download() { checkPhotoLibraryAutorization(); }

void ZVWallpaperViewController::checkPhotoLibraryAutorization() {
  std::weak_ptr<ZVWallpaperViewController> weak =
      std::static_pointer_cast<ZVWallpaperViewController>(shared_from_this());
  platform::PhotoLibrary::requestAuthorization(
      [weak](platform::PhotoLibraryAuthorizationStatus status) {
        // What follows presents alerts and reads views, so the answer is moved to the main queue
        // first. The screen is locked only there, and an answer for a closed screen is dropped.
        platform::DispatchQueue::main()->async([weak, status] {
          auto self = weak.lock();
          if (!self) return;
          using Status = platform::PhotoLibraryAuthorizationStatus;
          if (status == Status::Authorized)
            self->downloadWallpaper();
          else if (status == Status::Denied)
            self->showAlertWithDeniedPhotoAccess();
          else
            self->showAlertWithPhotoAccessExplanation();
        });
      });
}

// Title and message are keys for wallpaperText(), not finished texts. The single button has no
// handler, so closing the alert starts nothing further.
void ZVWallpaperViewController::showAlert(const std::string& titleKey,
                                          const std::string& messageKey) {
  auto alert = AlertController::make(wallpaperText(titleKey), wallpaperText(messageKey),
                                     AlertController::Style::Alert);
  alert->addAction(AlertAction::make(wallpaperText("Ok"), AlertAction::Style::Cancel));
  presentViewController(alert, true);
}

// Sets the flag that showInfo() reads. It lives in the app's defaults rather than in the screen,
// so it also counts for wallpapers opened later.
void ZVWallpaperViewController::markInstructionShown() {
  auto defaults = platform::UserDefaults::standardUserDefaults();
  defaults->setBool(true, kInstructionShowedKey);
  defaults->synchronize();
}

// Leaves the instruction flag alone, so a first successful save afterwards can still bring up the
// instruction.
void ZVWallpaperViewController::showAlertWithPhotoAccessExplanation() {
  showAlert("Access reauest", "PhotoLibraryAccess");
}

// Sets the instruction flag as well: a user who is denied first and grants access later gets the
// sliding notice on the first save, not the instruction.
void ZVWallpaperViewController::showAlertWithDeniedPhotoAccess() {
  showAlert("Access denied", "PhotoAccessDeniedMessage");
  markInstructionShown();
}

void ZVWallpaperViewController::downloadWallpaper() {
  auto image = imageView_->image();
  // A missing picture is turned into a failed result, so that it and a failed PNG encoding leave
  // through the same check.
  auto png = image ? image->pngData() : platform::Result<platform::Data>(platform::Error());
  if (!png.ok()) return;  // nothing shown: as a failed album call
  std::weak_ptr<ZVWallpaperViewController> weak =
      std::static_pointer_cast<ZVWallpaperViewController>(shared_from_this());
  assetLibrary()->saveImageData(
      png.value(), kAlbumName, [weak](const std::optional<platform::URL>& saved, auto&) {
        auto self = weak.lock();
        // No URL means the save failed; the user then gets no notice and nothing is tracked.
        if (!self || !saved) return;
        self->showInfo();
        ZVAppTracker::trackWallpaperDownloadForCategory(self->categoryName_);
      });
}

void ZVWallpaperViewController::showInfo() {
  // A key that was never set reads as false, so the first save leads to the instruction.
  if (platform::UserDefaults::standardUserDefaults()->boolForKey(kInstructionShowedKey))
    showPopup();
  else
    showInstruction();
}

// The flag is set as soon as the alert is presented, without waiting for it to be closed. This
// path leaves the save button enabled, so the same picture can be saved again.
void ZVWallpaperViewController::showInstruction() {
  showAlert("Saved to the Zorvik album", "WallpapersInstructions");
  markInstructionShown();
}

// Slides the notice up for 0.5 s, leaves it for 1.5 s, then lets hidePopup() bring it back. In a
// view 568 high its y goes from 524 to 480 and back to 524. Both moves are relative to the current
// frame, so each rise needs exactly one matching hide.
void ZVWallpaperViewController::showPopup() {
  auto self = std::static_pointer_cast<ZVWallpaperViewController>(shared_from_this());
  platform::ui::View::animate(
      0.5,
      [self] {
        auto frame = self->popupLabel_->frame();
        frame.origin.y -= kPopupRise;
        self->popupLabel_->setFrame(frame);
      },
      [self](bool) {
        // The timer holds the screen until it fires.
        platform::RunLoop::main().scheduleTimer(1.5, false,
                                                [self](platform::Timer&) { self->hidePopup(); });
      });
}

// The button is disabled inside the animation block, so it goes off as the slide down begins,
// about 2 s after the notice started, and not when the slide ends.
void ZVWallpaperViewController::hidePopup() {
  auto self = std::static_pointer_cast<ZVWallpaperViewController>(shared_from_this());
  platform::ui::View::animate(0.5, [self] {
    auto frame = self->popupLabel_->frame();
    frame.origin.y += kPopupRise;
    self->popupLabel_->setFrame(frame);
    self->disableDownloadButton();
  });
}

// Only the picture completion set up in prepareViewController() enables the button, so once that
// has run the button stays off for this screen.
void ZVWallpaperViewController::disableDownloadButton() {
  downloadItem_->setEnabled(false);
  downloadItem_->setTintColor(Color::grayColor());
  toolbar_->setNeedsDisplay();
}

void ZVWallpaperViewController::openDislikeMenu() {
  auto sheet = AlertController::make("", "", AlertController::Style::ActionSheet);
  std::weak_ptr<ZVWallpaperViewController> weak =
      std::static_pointer_cast<ZVWallpaperViewController>(shared_from_this());
  sheet->addAction(AlertAction::make(wallpaperText("Dislike"), AlertAction::Style::Destructive,
                                     [weak](AlertAction&) {
                                       if (auto self = weak.lock()) self->dislike();
                                     }));
  // Without a handler, choosing this only closes the sheet.
  sheet->addAction(AlertAction::make(wallpaperText("Cancel"), AlertAction::Style::Destructive));
  presentViewController(sheet, true);
}

// The event is tracked even when no wallpaper is set. The catalogue is told before the pop, so the
// dislike is already passed on when the grid comes back. Popping comes last because it can give up
// the navigation controller's hold on this screen.
void ZVWallpaperViewController::dislike() {
  ZVAppTracker::trackWallpaperDislike();
  if (currentWallpaper_) catalogue_->dislikeWallpaperByID(currentWallpaper_->itemID());
  if (auto* navigation = navigationController()) navigation->popViewController(true);
}
