/*
 * Builds a horizontal pager of instruction pages with a page control and a web link under it, and
 * keeps the page control in step with the pager. loadView() makes and places the views;
 * viewDidLoad() then connects the collection view to the adapter, which is created on the first
 * request. The adapter's currentPage links the two halves: a change to it reaches the page control
 * through an observer, and the destructor takes down that observer and the collection view's
 * links.
 */
#include "app/widgets/InstructionsViewController.h"

#include "app/tracking/ZVAppTracker.h"
#include "app/widgets/InstructionPageCell.h"
#include "app/widgets/WidgetStyle.h"
#include "platform/app/Application.h"
#include "platform/ui/Screen.h"

using platform::ui::Color;
using platform::ui::Rect;

namespace {
// Strip kept free below the pages: the page control takes the first 37 points and the web button
// the next 30, which leaves 9 at the bottom.
constexpr double kFooterHeight = 76;
}

// Either member may still be null here, since the collection view is made in loadView() and the
// adapter on first request. The observer holds a plain `this`, and the adapter is handed out as a
// shared pointer, so it has to be unhooked before this object goes.
InstructionsViewController::~InstructionsViewController() {
  if (collectionView_) {
    collectionView_->setDelegate({});
    collectionView_->setDataSource({});
  }
  if (adapter_) adapter_->currentPage.removeObserver(pageObservation_);
}

const std::shared_ptr<ZVInstructionsCollectionViewAdapter>&
InstructionsViewController::collectionViewAdapter() {
  if (!adapter_) {
    adapter_ = std::make_shared<ZVInstructionsCollectionViewAdapter>();
    // The adapter lives as long as this screen and the screen removes the observation when it
    // goes, so `this` is alive whenever the handler runs.
    pageObservation_ =
        adapter_->currentPage.observe(platform::kObservingNew | platform::kObservingOld,
                                      [this](const platform::ObservedChange<int>& change) {
                                        // The adapter can be requested before loadView() has made
                                        // the page control, so a page change that comes that early
                                        // is dropped.
                                        if (pageControl_ && change.newValue)
                                          pageControl_->setCurrentPage(*change.newValue);
                                      });
  }
  return adapter_;
}

void InstructionsViewController::loadView() {
  Rect b = platform::ui::Screen::main().bounds();
  auto root = std::make_shared<platform::ui::View>(b);
  root->setBackgroundColor(Color::whiteColor());

  auto layout = std::make_shared<platform::ui::CollectionViewFlowLayout>();
  layout->setScrollDirection(platform::ui::CollectionViewFlowLayout::ScrollDirection::Horizontal);
  // With paging on, scrolling stops at multiples of the view's width. A gap between pages would
  // push each later page further from its stop.
  layout->setMinimumLineSpacing(0);
  layout->setMinimumInteritemSpacing(0);
  collectionView_ = std::make_shared<platform::ui::CollectionView>(
      Rect(0, 0, b.width(), b.height() - kFooterHeight), layout);
  collectionView_->setPagingEnabled(true);
  collectionView_->setShowsHorizontalScrollIndicator(false);
  collectionView_->setBackgroundColor(Color::whiteColor());
  collectionView_->setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth |
                                       platform::ui::kAutoresizingFlexibleHeight);
  // Every page has its own identifier, and the factory passes it to the cell, which picks its
  // content by it.
  for (int row = 0; row < ZVInstructionsCollectionViewAdapter::kNumberOfPages; ++row) {
    collectionView_->registerCell(
        ZVInstructionsCollectionViewAdapter::identifierForRow(row),
        [](const std::string& id) { return std::make_shared<InstructionPageCell>(id); });
  }
  root->addSubview(collectionView_);

  pageControl_ = std::make_shared<platform::ui::PageControl>(
      Rect(0, b.height() - kFooterHeight, b.width(), 37));
  pageControl_->setNumberOfPages(ZVInstructionsCollectionViewAdapter::kNumberOfPages);
  pageControl_->setPageIndicatorTintColor(Color::withWhite(0.8));
  pageControl_->setCurrentPageIndicatorTintColor(widget_style::accentColor());
  // The flexible top margin keeps the control at the bottom edge when the root view changes
  // height.
  pageControl_->setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth |
                                    platform::ui::kAutoresizingFlexibleTopMargin);
  root->addSubview(pageControl_);

  webButton_ = platform::ui::Button::make(platform::ui::Button::Type::Custom);
  // Starts where the page control ends: on a screen 568 points high that is 568 - 76 + 37 = 529,
  // so the button ends at 559.
  webButton_->setFrame(Rect(0, b.height() - kFooterHeight + 37, b.width(), 30));
  webButton_->setTitle(std::string(ZVAppTracker::kZorvikWebHost));
  webButton_->setTitleColor(widget_style::accentColor());
  webButton_->titleLabel()->setFont(platform::ui::Font::named("HelveticaNeue-Light", 15));
  webButton_->setAutoresizingMask(platform::ui::kAutoresizingFlexibleWidth |
                                  platform::ui::kAutoresizingFlexibleTopMargin);
  webButton_->addTarget(
      this, [this](platform::ui::Control&) { openZorvikWeb(); },
      platform::ui::kControlEventTouchUpInside);
  root->addSubview(webButton_);
  setView(root);
}

void InstructionsViewController::viewDidLoad() {
  ZVAppTracker::trackInstructionsView();
  prepareViewController();
}

// Needs the collection view from loadView(). Both links go to the same adapter, because the second
// request returns the one made by the first.
void InstructionsViewController::prepareViewController() {
  collectionView_->setDelegate(collectionViewAdapter());
  collectionView_->setDataSource(collectionViewAdapter());
  collectionView_->setContentSize({300, 300});
}

// The tap is tracked before the address is parsed, so it counts even if no URL comes out and
// nothing is opened.
void InstructionsViewController::openZorvikWeb() {
  ZVAppTracker::trackOpenZorvikWeb();
  if (auto url = platform::URL::fromString(std::string("http://") + ZVAppTracker::kZorvikWebHost))
    platform::Application::sharedApplication()->openURL(*url);
}
