/*
 * Shows native ads as a row of pages that scroll sideways, one page per ad. The factories build
 * the view tree, a container that fills the view with a narrower paging scroll view inside, and
 * those given a manager then call loadAds(), which replaces the old pages with new ones. Each ad
 * gets a view from the child view provider, is mapped to it, placed on the next page and then
 * registered for interaction. The view list and the mapping hold views weakly, so a view lasts as
 * a page because it is a subview of the scroll view. Events from the ads are passed on to the
 * carousel's own delegate.
 */
#include "ads/display/public/VVNativeAdScrollView.h"

#include <algorithm>
#include <typeinfo>

#include "ads/core/util/VVAdLogger.h"
#include "ads/core/util/VVAdUtility.h"
#include "ads/core/util/VVCache.h"
#include "ads/views/adapters/views/nativead/VVNativeAdView.h"
#include "platform/foundation/TypeName.h"
#include "platform/ui/GestureRecognizer.h"

using platform::ui::Rect;
using platform::ui::ViewPtr;

VVNativeAdScrollView::Ptr VVNativeAdScrollView::make(const ManagerPtr& manager, std::int32_t type) {
  return make(manager, type, VVNativeAdViewAttributes::defaultAttributesForType(type));
}

VVNativeAdScrollView::Ptr VVNativeAdScrollView::make(
    const ManagerPtr& manager, std::int32_t type, const VVNativeAdViewAttributes::Ptr& attributes,
    unsigned maximum) {
  // Captures the type and attributes by value, since the provider is stored and called long after
  // this factory returns. A type that yields no view gives null here, and addNativeAd() turns that
  // into an exception.
  ChildViewProvider provider = [type, attributes](const std::shared_ptr<VVNativeAd>& ad,
                                                  unsigned) -> ViewPtr {
    auto internal = VVNativeAdViewAttributes::internalAttributesForAttributes(attributes);
    auto view = VVNativeAdView::nativeAdViewWithType(type, internal);
    if (view) view->populate(ad);
    return view;
  };
  return make(manager, std::move(provider), maximum);
}

VVNativeAdScrollView::Ptr VVNativeAdScrollView::make(const ManagerPtr& manager,
                                                     ChildViewProvider provider, unsigned maximum) {
  // Set up after construction because loadAds() uses weak_from_this(), which is still empty while
  // the constructor runs.
  auto view = std::make_shared<VVNativeAdScrollView>(Token{});
  view->initWithNativeAdsManager(manager, std::move(provider), maximum);
  return view;
}

// With no manager, loading adds no ads. The frame is set after the subviews exist, so that
// layOut() can size them.
VVNativeAdScrollView::Ptr VVNativeAdScrollView::makeEmpty(const Rect& frame) {
  auto view = std::make_shared<VVNativeAdScrollView>(Token{});
  view->commonInitialization();
  view->setFrame(frame);
  return view;
}

void VVNativeAdScrollView::initWithNativeAdsManager(const ManagerPtr& manager,
                                                    ChildViewProvider provider, unsigned maximum) {
  // Checked before anything is stored or built, so a refused manager leaves the view without
  // subviews.
  if (!manager || !manager->isValid()) {
    VVAdUtility::throwExceptionWithName(
        "NSInvalidArgumentException",
        platform::objectDescription(this, typeid(*this)) +
            " is not valid. VVNativeAdScrollView must be loaded before usage.");
  }
  manager_ = manager;
  childViewProvider_ = std::move(provider);
  commonInitialization();
  // Has to follow commonInitialization(), which resets the maximum to the default, and come before
  // loadAds(), which reads it.
  maximumNativeAdCount_ = maximum;
  loadAds();
}

void VVNativeAdScrollView::commonInitialization() {
  setUserInteractionEnabled(true);
  maximumNativeAdCount_ = kDefaultMaximum;
  animationEnabled_ = true;
  xInset_ = kDefaultXInset;
  nativeAdViews_.clear();
  nativeAdMapping_.clear();

  auto container = std::make_shared<VVNativeAdContainerView>(bounds());
  addSubview(container);
  hitTestView_ = container;

  auto scroll = std::make_shared<platform::ui::ScrollView>();
  // The scroll view is narrower than the carousel, so leaving it unclipped lets the neighbouring
  // pages show at both sides.
  scroll->setClipsToBounds(false);
  scroll->setShowsHorizontalScrollIndicator(false);
  scroll->setPagingEnabled(true);
  scrollView_ = scroll;
  // Finds the scroll view through scrollView(), so scrollView_ has to be set before this.
  setupScrollViewSize();
  // A tap waits for nothing while the page drag waits for the tap to fail, so taps on the
  // pages reach the ads' own recognizers before the scroll view takes the touch.
  auto tap = std::make_shared<platform::ui::TapGestureRecognizer>();
  tap->setCancelsTouchesInView(false);
  scroll->panGestureRecognizer()->requireToFail(tap);
  scroll->addGestureRecognizer(tap);
  container->addSubview(scroll);
  container->setPassthroughView(scroll);
}

// Ads can outlive the carousel, for example in the cache, so they are unregistered from its views
// here. Nothing on this path needs shared_from_this(), which would fail in a destructor.
VVNativeAdScrollView::~VVNativeAdScrollView() { removeAllNativeAds(); }

void VVNativeAdScrollView::loadAds() {
  std::vector<ViewPtr> views = nativeAdViews();
  // The fade holds the carousel weakly, so a pending animation does not keep it alive, and the
  // swap is skipped if it has gone.
  std::weak_ptr<View> weak = weak_from_this();
  VVAdUtility::animateWithFadeOut(views, [weak](bool) {
    auto self = std::static_pointer_cast<VVNativeAdScrollView>(weak.lock());
    if (!self) return;
    self->loadingAds_ = true;
    // The old pages go first, because addNativeAd() appends and would otherwise put the new ones
    // behind them.
    self->removeAllNativeAds();
    self->addAllNativeAds();
    self->loadingAds_ = false;
  });
}

void VVNativeAdScrollView::addAllNativeAds() {
  // With 15 unique ads and a maximum of 10, 10 are added; with 3 ads, 3; without a manager, none.
  const unsigned count =
      manager_ ? std::min(manager_->uniqueNativeAdCount(), maximumNativeAdCount_) : 0;
  VVAdLog(6, "Adding " + std::to_string(count) + " native ads");
  if (adPersistenceEnabled_) {
    auto cached = VVCache::sharedCache()->nativeAdsForScrollView(this, manager_.get());
    // A cached set is reused if it is not empty and its first ad is still there. The loop then
    // follows the length of that set, not count.
    if (cached && !cached->empty() && cached->front()) {
      for (std::size_t i = 0; i < cached->size(); ++i) {
        // Only carousels store entries under this key, and only native ads.
        auto ad = std::static_pointer_cast<VVNativeAd>((*cached)[i]);
        addNativeAd(ad, static_cast<unsigned>(i));
        registerNativeAd(ad);
      }
      return;
    }
  }
  auto shown = std::make_shared<VVCache::NativeAds>();
  for (unsigned i = 0; i < count; ++i) {
    auto ad = manager_->nextNativeAd();
    // Adding comes before registering because registerNativeAd() looks the ad's view up in the
    // mapping made here.
    addNativeAd(ad, i);
    registerNativeAd(ad);
    shown->push_back(ad);
  }
  if (adPersistenceEnabled_) {
    // Stored once every ad has been added, so an exception on the way leaves no partial set in the
    // cache.
    VVCache::sharedCache()->setNativeAds(std::move(shown), this, manager_.get());
  }
}

// Returns the index of the new page. position goes to the provider and nowhere else; the page is
// always the one after the last, so with two pages present the new index is 2.
std::size_t VVNativeAdScrollView::addNativeAd(const std::shared_ptr<VVNativeAd>& ad,
                                              unsigned position) {
  const std::string self = platform::objectDescription(this, typeid(*this));
  if (!ad) {
    VVAdUtility::throwExceptionWithName(
        "NSInternalInconsistencyException",
        "A nil VVNativeAd was passed to VVNativeAdHScrollView " + self + ".");
  }
  if (!ad->isAdValid()) {
    const VVNativeAd& invalid = *ad;
    VVAdUtility::throwExceptionWithName("NSInternalInconsistencyException",
                                        "An invalid VVNativeAd " +
                                            platform::objectDescription(&invalid, typeid(invalid)) +
                                            " was passed to VVNativeAdHScrollView " + self);
  }
  ad->setIsHScroll(true);
  ad->setDelegate(std::static_pointer_cast<VVNativeAdScrollView>(shared_from_this()));
  // This local pointer keeps the new view alive until loadPage() makes it a subview, as both lists
  // hold it weakly.
  ViewPtr view = childViewForNativeAd(ad, position);
  if (!view) {
    VVAdUtility::throwExceptionWithName("NSInternalInconsistencyException",
                                        "The child view provider made no view for " + self + ".");
  }
  mapNativeAd(ad, view);
  nativeAdViews_.push_back(view);
  setupContentSize();
  const std::size_t index = nativeAdCount() - 1;
  loadPage(index);
  populate(ad, index);
  if (animationEnabled_) VVAdUtility::animateWithFadeIn({view}, nullptr);
  return index;
}

ViewPtr VVNativeAdScrollView::childViewForNativeAd(const std::shared_ptr<VVNativeAd>& ad,
                                                   unsigned position) {
  if (!childViewProvider_) {
    VVAdUtility::throwExceptionWithName(
        "InvalidOperationException", "No child view provider was created for this hscroll view.");
  }
  return childViewProvider_(ad, position);
}

void VVNativeAdScrollView::populate(const std::shared_ptr<VVNativeAd>& ad, std::size_t index) {
  auto views = nativeAdViews();
  if (index >= views.size()) return;
  // Views of other classes from a custom provider are left as the provider filled them.
  if (auto* template_ = dynamic_cast<VVNativeAdView*>(views[index].get())) {
    template_->populate(ad);
  }
}

void VVNativeAdScrollView::registerNativeAd(const std::shared_ptr<VVNativeAd>& ad) {
  // Skipping a registered ad lets this be called again for the same views without redoing the
  // registration.
  if (!ad || ad->isRegistered()) return;
  ViewPtr view = viewForNativeAd(ad);
  std::vector<ViewPtr> clickable;
  if (auto* template_ = dynamic_cast<VVNativeAdView*>(view.get())) {
    clickable = template_->allInteractableTargets();
  }
  // Used for views that are not templates and for templates that name no targets.
  if (clickable.empty()) clickable = VVAdUtility::allInteractableTargets(view).allObjects();
  auto controller = viewController();
  if (!controller) {
    VVAdUtility::throwExceptionWithName(
        "NSInternalInconsistencyException",
        "No view controller could be located. This is likely caused by an issue with detached "
        "view controllers in your app. Please check your view controller hierarchy and try "
        "again.");
  }
  ad->registerViewForInteraction(view, controller, clickable);
}

void VVNativeAdScrollView::registerNativeAds(const std::vector<ViewPtr>& views) {
  // A view with no mapped ad gives null, which registerNativeAd() ignores.
  for (const auto& view : views) registerNativeAd(nativeAdForView(view.get()));
}

// Drops entries whose view is gone, and with them the mapping's hold on their ads, even though the
// method is const. Callers get a copy, so later changes to the mapping do not disturb their loops.
std::vector<VVNativeAdScrollView::Mapping> VVNativeAdScrollView::liveMappings() const {
  std::erase_if(nativeAdMapping_, [](const Mapping& m) { return m.view.expired(); });
  return nativeAdMapping_;
}

ViewPtr VVNativeAdScrollView::viewForNativeAd(const std::shared_ptr<VVNativeAd>& ad) const {
  for (const auto& m : liveMappings()) {
    if (m.ad == ad) return m.view.lock();
  }
  return nullptr;
}

std::shared_ptr<VVNativeAd> VVNativeAdScrollView::nativeAdForView(
    const platform::ui::View* view) const {
  // Views are matched by address. Expired entries are dropped first, so a new view that reuses a
  // freed address cannot find the old view's ad.
  for (const auto& m : liveMappings()) {
    if (m.key == view) return m.ad;
  }
  return nullptr;
}

std::size_t VVNativeAdScrollView::indexForNativeAd(const std::shared_ptr<VVNativeAd>& ad) const {
  const auto views = nativeAdViews();
  for (std::size_t i = 0; i < views.size(); ++i) {
    if (nativeAdForView(views[i].get()) == ad) return i;
  }
  return kNotFound;
}

void VVNativeAdScrollView::mapNativeAd(const std::shared_ptr<VVNativeAd>& ad, const ViewPtr& view) {
  // A view has one ad: mapping it again replaces its entry and moves it to the end of the order
  // nativeAds() returns.
  std::erase_if(nativeAdMapping_, [&](const Mapping& m) { return m.key == view.get(); });
  nativeAdMapping_.push_back({view.get(), view, ad});
}

std::vector<std::shared_ptr<VVNativeAd>> VVNativeAdScrollView::nativeAds() const {
  std::vector<std::shared_ptr<VVNativeAd>> ads;
  for (const auto& m : liveMappings()) ads.push_back(m.ad);
  return ads;
}

std::vector<ViewPtr> VVNativeAdScrollView::nativeAdViews() const {
  // The position in this list is the page index, so when a view goes away the pages after it move
  // up by one.
  std::erase_if(nativeAdViews_, [](const std::weak_ptr<View>& v) { return v.expired(); });
  std::vector<ViewPtr> views;
  for (const auto& v : nativeAdViews_) views.push_back(v.lock());
  return views;
}

void VVNativeAdScrollView::removeAllNativeAds() { removeAllNativeAds(nativeAdViews()); }

// Unregistering comes first because it finds the ads through the mapping cleared below. Both lists
// are emptied whole, whichever views are passed in.
void VVNativeAdScrollView::removeAllNativeAds(const std::vector<ViewPtr>& views) {
  unregisterAllNativeAds(views);
  detachAllNativeAds(views);
  nativeAdMapping_.clear();
  nativeAdViews_.clear();
  setupContentSize();
}

void VVNativeAdScrollView::unregisterAllNativeAds(const std::vector<ViewPtr>& views) {
  for (const auto& view : views) {
    if (auto ad = nativeAdForView(view.get())) ad->unregisterView();
  }
}

void VVNativeAdScrollView::detachAllNativeAds(const std::vector<ViewPtr>& views) {
  for (const auto& view : views) view->removeFromSuperview();
}

void VVNativeAdScrollView::loadPages() {
  const std::size_t count = nativeAdCount();
  for (std::size_t i = 0; i < count; ++i) loadPage(i);
}

void VVNativeAdScrollView::loadPage(std::size_t index) {
  const auto views = nativeAdViews();
  auto scroll = scrollView();
  if (index >= views.size() || !scroll) return;
  const Rect b = scroll->bounds();
  const double w = b.width(), h = b.height();
  // Half the inset on each side leaves a gap of one xInset_ between pages. With an inset of 10 and
  // a scroll view 280 wide, page 2 starts at 2 * 280 + 5 = 565 and is 270 wide.
  const Rect page = Rect(w * static_cast<double>(index), 0, w, h).insetBy(xInset_ / 2, 0);
  const ViewPtr& view = views[index];
  view->setContentMode(platform::ui::ContentMode::ScaleAspectFit);
  view->setFrame(page);
  scroll->addSubview(view);
}

void VVNativeAdScrollView::setupScrollViewSize() {
  // At a width of 320 and an inset of 10, the scroll view starts at 20 and is 280 wide.
  if (auto scroll = scrollView()) scroll->setFrame(bounds().insetBy(2 * xInset_, 0));
}

void VVNativeAdScrollView::setupContentSize() {
  auto scroll = scrollView();
  if (!scroll) return;
  const Rect f = scroll->frame();
  // One full scroll view width per ad, gaps included: three ads at 280 give 840, which keeps the
  // paging steps in line with the page frames.
  scroll->setContentSize({f.width() * static_cast<double>(nativeAdCount()), f.height()});
}

// The order matters: the scroll view is sized from the carousel's bounds, then the content size
// and the page frames are worked out from the scroll view.
void VVNativeAdScrollView::layOut() {
  if (auto container = hitTestView()) container->setFrame(bounds());
  setupScrollViewSize();
  setupContentSize();
  loadPages();
}

void VVNativeAdScrollView::setFrame(const Rect& frame) {
  // The base class goes first, since layOut() reads the new bounds.
  View::setFrame(frame);
  layOut();
}

void VVNativeAdScrollView::setBounds(const Rect& bounds) {
  View::setBounds(bounds);
  layOut();
}

void VVNativeAdScrollView::didMoveToSuperview() {
  View::didMoveToSuperview();
  setupContentSize();
  loadPages();
}

std::shared_ptr<platform::ui::ViewController> VVNativeAdScrollView::viewController() const {
  // A controller set on the carousel wins while it is alive; otherwise one is looked up from the
  // view's place in the hierarchy.
  if (auto controller = viewController_.lock()) return controller;
  return VVAdUtility::viewControllerFromView(const_cast<VVNativeAdScrollView*>(this));
}

// Ads report here because addNativeAd() makes the carousel their delegate. This and the next two
// methods pass the call on, and drop it if the carousel has no delegate.
void VVNativeAdScrollView::nativeAdDidClick(VVNativeAd& ad) {
  if (auto d = delegate()) d->nativeAdDidClick(ad);
}

void VVNativeAdScrollView::nativeAdDidFinishHandlingClick(VVNativeAd& ad) {
  if (auto d = delegate()) d->nativeAdDidFinishHandlingClick(ad);
}

void VVNativeAdScrollView::nativeAdWillLogImpression(VVNativeAd& ad) {
  if (auto d = delegate()) d->nativeAdWillLogImpression(ad);
}
