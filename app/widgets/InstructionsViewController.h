#pragma once

#include <memory>

#include "app/widgets/ZVInstructionsCollectionViewAdapter.h"
#include "platform/ui/Button.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/ViewController.h"

// The instructions screen: six swiped pages that explain how to put a ringtone on the phone, with a
// page control that follows the pages and a link to the maker's web site. Pushed by the
// selected-ringtone and GIF screens; hides the tab bar. Main thread only.
class InstructionsViewController : public platform::ui::ViewController {
 public:
  static constexpr const char* kSceneIdentifier = "InstructionsViewController";

  ~InstructionsViewController() override;

  bool hidesBottomBarWhenPushed() const override { return true; }

  const std::shared_ptr<platform::ui::CollectionView>& collectionView() const {
    return collectionView_;
  }
  const std::shared_ptr<platform::ui::PageControl>& instructionsPageConrol() const {
    return pageControl_;
  }
  const std::shared_ptr<platform::ui::Button>& webButton() const { return webButton_; }
  // Made on first read, observed for "currentPage".
  const std::shared_ptr<ZVInstructionsCollectionViewAdapter>& collectionViewAdapter();

  void loadView() override;
  void viewDidLoad() override;
  void prepareViewController();
  void openZorvikWeb();

 private:
  std::shared_ptr<platform::ui::CollectionView> collectionView_;
  std::shared_ptr<platform::ui::PageControl> pageControl_;
  std::shared_ptr<platform::ui::Button> webButton_;
  std::shared_ptr<ZVInstructionsCollectionViewAdapter> adapter_;
  platform::Observable<int>::Token pageObservation_ = 0;
};
