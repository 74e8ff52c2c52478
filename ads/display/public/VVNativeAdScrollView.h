#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "ads/display/public/VVNativeAd.h"
#include "ads/display/public/VVNativeAdsManager.h"
#include "ads/views/adapters/views/nativead/VVNativeAdContainerView.h"
#include "ads/views/adapters/views/nativead/VVNativeAdViewAttributes.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"

// A horizontally paged carousel of the ads of one native ads manager: one child view per ad (a
// native ad template of a type, or a view the app's provider makes), registered with its ad.
// The neighbouring pages stay visible at the sides. With persistence on, loading again on the
// same carousel and manager shows the same ads. The ads' clicks and impressions reach the
// carousel's delegate. Main thread only; make with the factories.
class VVNativeAdScrollView : public platform::ui::View, public VVNativeAdDelegate {
 public:
  using Ptr = std::shared_ptr<VVNativeAdScrollView>;
  using ManagerPtr = std::shared_ptr<VVNativeAdsManager>;
  // Makes the child view of the ad at a position.
  using ChildViewProvider =
      std::function<platform::ui::ViewPtr(const std::shared_ptr<VVNativeAd>&, unsigned position)>;
  static constexpr unsigned kDefaultMaximum = 5;
  static constexpr float kDefaultXInset = 8;
  static constexpr std::size_t kNotFound = std::numeric_limits<std::size_t>::max();

  // Templates of the type with its default look.
  static Ptr make(const ManagerPtr& manager, std::int32_t type);
  // Templates of the type; the attributes are marked so that the templates neither check nor
  // register their ads themselves.
  static Ptr make(const ManagerPtr& manager, std::int32_t type,
                  const VVNativeAdViewAttributes::Ptr& attributes,
                  unsigned maximum = kDefaultMaximum);
  // Child views from the provider; at most `maximum` ads. An invalid manager throws
  // NSInvalidArgumentException. The ads are added after a fade.
  static Ptr make(const ManagerPtr& manager, ChildViewProvider provider,
                  unsigned maximum = kDefaultMaximum);
  // A carousel with no manager: it shows nothing.
  static Ptr makeEmpty(const platform::ui::Rect& frame = {});

  struct Token {};
  explicit VVNativeAdScrollView(Token) {}
  ~VVNativeAdScrollView() override;

  // Fades the child views out, then builds them again from the manager (or the remembered ads).
  void loadAds();
  void addAllNativeAds();
  // Adds the ad's child view as the last page and answers its index. A null or invalid ad
  // throws NSInternalInconsistencyException.
  std::size_t addNativeAd(const std::shared_ptr<VVNativeAd>& ad, unsigned position);
  // Throws "InvalidOperationException" without a provider.
  platform::ui::ViewPtr childViewForNativeAd(const std::shared_ptr<VVNativeAd>& ad,
                                             unsigned position);
  void populate(const std::shared_ptr<VVNativeAd>& ad, std::size_t index);
  // Registers an ad not yet registered with its child view (NSInternalInconsistencyException
  // when no view controller can be found).
  void registerNativeAd(const std::shared_ptr<VVNativeAd>& ad);
  void registerNativeAds(const std::vector<platform::ui::ViewPtr>& views);
  platform::ui::ViewPtr viewForNativeAd(const std::shared_ptr<VVNativeAd>& ad) const;
  std::shared_ptr<VVNativeAd> nativeAdForView(const platform::ui::View* view) const;
  std::size_t indexForNativeAd(const std::shared_ptr<VVNativeAd>& ad) const;
  void mapNativeAd(const std::shared_ptr<VVNativeAd>& ad, const platform::ui::ViewPtr& view);
  std::vector<std::shared_ptr<VVNativeAd>> nativeAds() const;
  // The live child views in page order (released ones are dropped first).
  std::vector<platform::ui::ViewPtr> nativeAdViews() const;
  std::size_t nativeAdCount() const { return nativeAdViews().size(); }
  void removeAllNativeAds();
  void removeAllNativeAds(const std::vector<platform::ui::ViewPtr>& views);
  void unregisterAllNativeAds(const std::vector<platform::ui::ViewPtr>& views);
  void detachAllNativeAds(const std::vector<platform::ui::ViewPtr>& views);
  void loadPages();
  void loadPage(std::size_t index);
  void setupScrollViewSize();
  void setupContentSize();

  // The stored controller, else the one on the responder chain (or the top one).
  std::shared_ptr<platform::ui::ViewController> viewController() const;
  void setViewController(const std::shared_ptr<platform::ui::ViewController>& controller) {
    viewController_ = controller;
  }
  std::shared_ptr<VVNativeAdDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VVNativeAdDelegate> delegate) { delegate_ = std::move(delegate); }
  const ManagerPtr& manager() const { return manager_; }
  const ChildViewProvider& childViewProvider() const { return childViewProvider_; }
  std::shared_ptr<platform::ui::ScrollView> scrollView() const { return scrollView_.lock(); }
  std::shared_ptr<VVNativeAdContainerView> hitTestView() const { return hitTestView_.lock(); }
  bool isAnimationEnabled() const { return animationEnabled_; }
  void setAnimationEnabled(bool enabled) { animationEnabled_ = enabled; }
  bool isAdPersistenceEnabled() const { return adPersistenceEnabled_; }
  void setAdPersistenceEnabled(bool enabled) { adPersistenceEnabled_ = enabled; }
  bool isLoadingAds() const { return loadingAds_; }
  unsigned maximumNativeAdCount() const { return maximumNativeAdCount_; }
  void setMaximumNativeAdCount(unsigned count) { maximumNativeAdCount_ = count; }
  float xInset() const { return xInset_; }
  void setXInset(float inset) { xInset_ = inset; }

  void setFrame(const platform::ui::Rect& frame) override;
  void setBounds(const platform::ui::Rect& bounds) override;
  void didMoveToSuperview() override;

  void nativeAdDidClick(VVNativeAd& ad) override;
  void nativeAdDidFinishHandlingClick(VVNativeAd& ad) override;
  void nativeAdWillLogImpression(VVNativeAd& ad) override;

 private:
  struct Mapping {
    const platform::ui::View* key;
    std::weak_ptr<platform::ui::View> view;
    std::shared_ptr<VVNativeAd> ad;
  };
  void initWithNativeAdsManager(const ManagerPtr& manager, ChildViewProvider provider,
                                unsigned maximum);
  void commonInitialization();
  void layOut();
  std::vector<Mapping> liveMappings() const;

  bool animationEnabled_ = true;
  bool adPersistenceEnabled_ = false;
  bool loadingAds_ = false;
  unsigned maximumNativeAdCount_ = kDefaultMaximum;
  float xInset_ = kDefaultXInset;
  std::weak_ptr<platform::ui::ViewController> viewController_;
  std::weak_ptr<VVNativeAdDelegate> delegate_;
  ManagerPtr manager_;
  ChildViewProvider childViewProvider_;
  std::weak_ptr<platform::ui::ScrollView> scrollView_;
  std::weak_ptr<VVNativeAdContainerView> hitTestView_;
  mutable std::vector<std::weak_ptr<platform::ui::View>> nativeAdViews_;
  mutable std::vector<Mapping> nativeAdMapping_;
};
