#pragma once

#include <memory>
#include <string>

#include "app/model/ZVWallpaper.h"
#include "app/screens/wallpapers/WallpaperToolbar.h"
#include "app/screens/wallpapers/ZVWallpaperCatalogue.h"
#include "platform/app/PhotoLibrary.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"

// One wallpaper full screen with a bottom bar: save it into the photo album "Zorvik" (after
// asking for access to the photo library) and dislike it. A tap on the picture hides or shows
// every bar. The first save is answered by an instruction alert, later saves by a notice that
// slides up for a moment, after which the save button stays disabled. The save button is
// enabled once the picture has loaded, so a save always has a picture to hand over.
// Main thread only.
class ZVWallpaperViewController : public platform::ui::ViewController {
 public:
  static constexpr const char* kInstructionShowedKey = "KInstructionShowed";
  static constexpr const char* kAlbumName = "Zorvik";
  static constexpr double kPopupRise = 44;

  const std::string& categoryName() const { return categoryName_; }
  void setCategoryName(std::string name) { categoryName_ = std::move(name); }
  const ZVWallpaperPtr& currentWallpaper() const { return currentWallpaper_; }
  void setCurrentWallpaper(ZVWallpaperPtr wallpaper) { currentWallpaper_ = std::move(wallpaper); }

  const std::shared_ptr<platform::ui::ImageView>& wallpaperImageView() const { return imageView_; }
  const platform::ui::BarButtonItemPtr& downloadBaButtomItem() const { return downloadItem_; }
  const platform::ui::BarButtonItemPtr& dislikeBarButtonItem() const { return dislikeItem_; }
  const std::shared_ptr<WallpaperToolbar>& toolbar() const { return toolbar_; }
  const std::shared_ptr<platform::ui::Label>& popupLabel() const { return popupLabel_; }
  // Made on first use and kept for the screen's life.
  const std::shared_ptr<platform::PhotoLibrary>& assetLibrary();
  bool hidesBottomBarWhenPushed() const override { return true; }
  bool prefersStatusBarHidden() const override { return statusBarHidden_; }

  void loadView() override;
  void viewDidLoad() override;
  void prepareViewController();
  void hideBars();
  void download();
  void checkPhotoLibraryAutorization();
  void showAlertWithPhotoAccessExplanation();
  void showAlertWithDeniedPhotoAccess();
  void downloadWallpaper();
  void showInfo();
  void showInstruction();
  void showPopup();
  void hidePopup();
  void disableDownloadButton();
  void openDislikeMenu();
  void dislike();

 private:
  void showAlert(const std::string& titleKey, const std::string& messageKey);
  static void markInstructionShown();

  std::string categoryName_;
  ZVWallpaperPtr currentWallpaper_;
  std::shared_ptr<ZVWallpaperCatalogue> catalogue_ = ZVWallpaperCatalogue::current();
  std::shared_ptr<platform::ui::ImageView> imageView_;
  platform::ui::BarButtonItemPtr downloadItem_;
  platform::ui::BarButtonItemPtr dislikeItem_;
  std::shared_ptr<WallpaperToolbar> toolbar_;
  std::shared_ptr<platform::ui::Label> popupLabel_;
  std::shared_ptr<platform::PhotoLibrary> assetLibrary_;
  bool statusBarHidden_ = false;
};
