/*
 * Turns the delegate calls of a banner, interstitial or native ad into calls of plain function
 * pointers that carry an integer identifier. The base class keeps the identifier and does the
 * forwarding, while each subclass owns one ad and one pointer per event. make() builds the
 * container under a shared_ptr, attaches the ad and then sets the identifier, an order that
 * matters because attaching needs shared_from_this. The container owns the ad and the ad refers
 * back weakly, so the two form no cycle. Disposal clears the pointers, then the ad, then the
 * identifier.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ads/display/public/VVAdBridge.h"
#include "ads/display/public/VVAdView.h"
#include "ads/display/public/VVInterstitialAd.h"
#include "ads/display/public/VVNativeAd.h"

// Holds one public ad for a host that works with plain function pointers: the container is the
// ad's delegate and calls the function the host registered for each event with the host's
// identifier. An event whose function is not set is dropped. Made with make(); main thread.
class VVAdBridgeContainer : public std::enable_shared_from_this<VVAdBridgeContainer> {
 public:
  // Does not dispose: once it runs, the subclass and its members are already gone. Each subclass
  // therefore disposes in its own destructor.
  virtual ~VVAdBridgeContainer() = default;

  int uniqueId() const { return uniqueId_; }
  // Takes effect with the next event, because forwarding reads the identifier each time.
  void setUniqueId(int uniqueId) { uniqueId_ = uniqueId; }
  // Subclasses drop their functions and their ad first; the identifier becomes -1.
  virtual void dispose() { uniqueId_ = -1; }

  // A copy of the text with its NUL in a buffer from malloc, for the host to free; null for no
  // text or no memory.
  static char* copyForHost(const std::optional<std::string>& text);

 protected:
  VVAdBridgeContainer() = default;
  // A container of the given class holding the ad, then taking the identifier.
  template <typename Container, typename Ad>
  static std::shared_ptr<Container> makeHolding(void (Container::*setAd)(std::shared_ptr<Ad>),
                                                std::shared_ptr<Ad> ad, int uniqueId) {
    // make_shared needs a public constructor, and Token marks it as meant for this path. The
    // shared_ptr has to exist before the setter runs, since shared_from_this throws without an
    // owner.
    auto container = std::make_shared<Container>(typename Container::Token{});
    ((*container).*setAd)(std::move(ad));
    // Until here the identifier is 0. An event sent while the ad is being attached is dropped
    // anyway, as no function is registered yet.
    container->setUniqueId(uniqueId);
    return container;
  }
  // Keeps the ad in the slot and becomes its delegate (held weakly by the ad).
  template <typename Self, typename Ad>
  void holdAd(std::shared_ptr<Ad>& slot, std::shared_ptr<Ad> ad) {
    // Lets go of the previous ad without touching its delegate. If someone else keeps that ad
    // alive, its events still arrive here and go out under this container's identifier.
    slot = std::move(ad);
    // The null check also serves the destructor: disposal passes a null ad there, when
    // shared_from_this would throw. The cast to Self is needed because the base class is unrelated
    // to the delegate interface; only the subclass is both.
    if (slot) slot->setDelegate(std::static_pointer_cast<Self>(shared_from_this()));
  }
  // Takes the pointer by value, and null drops the event.
  void forwardEvent(VVAdBridgeEventCallback callback) const;
  // The error's description (domain, code and text) goes to the host.
  void forwardError(VVAdBridgeErrorCallback callback, const platform::Error& error) const;

 private:
  // 0 until make() sets it, -1 after disposal. Nothing here keeps identifiers distinct; that is up
  // to the host.
  int uniqueId_ = 0;
};

// Forwards a banner's four events and its failure. The overrides ignore the ad they are given, so
// whichever ad has this container as delegate reports under the same identifier.
class VVAdViewBridgeContainer : public VVAdBridgeContainer, public VVAdViewDelegate {
 public:
  // The container comes back with no functions registered, so register them before loading or the
  // early events are lost.
  static std::shared_ptr<VVAdViewBridgeContainer> make(std::shared_ptr<VVAdView> adView,
                                                       int uniqueId);
  // A virtual call in a destructor resolves to the class being destroyed, so this runs the
  // banner's own disposal while its members still exist.
  ~VVAdViewBridgeContainer() override { dispose(); }

  // Refers to the slot itself, which turns null on disposal; copy the pointer to keep the ad
  // longer.
  const std::shared_ptr<VVAdView>& adView() const { return adView_; }
  // Holds the ad and becomes its delegate.
  void setAdView(std::shared_ptr<VVAdView> adView);
  // Ends with the base version, which sets the identifier to -1.
  void dispose() override;

  VVAdBridgeEventCallback adViewDidClickCallback() const { return adViewDidClickCallback_; }
  // Replaces the earlier function, as there is one per event. Null removes it, and the setters
  // below work alike.
  void setAdViewDidClickCallback(VVAdBridgeEventCallback c) { adViewDidClickCallback_ = c; }
  VVAdBridgeEventCallback adViewDidFinishHandlingClickCallback() const {
    return adViewDidFinishHandlingClickCallback_;
  }
  void setAdViewDidFinishHandlingClickCallback(VVAdBridgeEventCallback c) {
    adViewDidFinishHandlingClickCallback_ = c;
  }
  VVAdBridgeEventCallback adViewDidLoadCallback() const { return adViewDidLoadCallback_; }
  void setAdViewDidLoadCallback(VVAdBridgeEventCallback c) { adViewDidLoadCallback_ = c; }
  VVAdBridgeErrorCallback adViewDidFailWithErrorCallback() const {
    return adViewDidFailWithErrorCallback_;
  }
  void setAdViewDidFailWithErrorCallback(VVAdBridgeErrorCallback c) {
    adViewDidFailWithErrorCallback_ = c;
  }
  VVAdBridgeEventCallback adViewWillLogImpressionCallback() const {
    return adViewWillLogImpressionCallback_;
  }
  void setAdViewWillLogImpressionCallback(VVAdBridgeEventCallback c) {
    adViewWillLogImpressionCallback_ = c;
  }

  // The member is read when the event arrives, so a function registered or removed after loading
  // began counts from the next event on.
  void adViewDidClick(VVAdView&) override { forwardEvent(adViewDidClickCallback_); }
  void adViewDidFinishHandlingClick(VVAdView&) override {
    forwardEvent(adViewDidFinishHandlingClickCallback_);
  }
  void adViewDidLoad(VVAdView&) override { forwardEvent(adViewDidLoadCallback_); }
  // The error is only borrowed. The host gets a separate copy of its description and frees that.
  void adViewDidFailWithError(VVAdView&, const platform::Error& error) override {
    forwardError(adViewDidFailWithErrorCallback_, error);
  }
  void adViewWillLogImpression(VVAdView&) override {
    forwardEvent(adViewWillLogImpressionCallback_);
  }

  // An empty tag that sets the constructor for make_shared apart from a default one.
  struct Token {};
  explicit VVAdViewBridgeContainer(Token) {}

 private:
  // The owning side of the pair. A strong pointer from the ad back to the container would keep
  // both alive for good.
  std::shared_ptr<VVAdView> adView_;
  // Starts null, like the others, so events are dropped until the host registers.
  VVAdBridgeEventCallback adViewDidClickCallback_ = nullptr;
  VVAdBridgeEventCallback adViewDidFinishHandlingClickCallback_ = nullptr;
  VVAdBridgeEventCallback adViewDidLoadCallback_ = nullptr;
  VVAdBridgeErrorCallback adViewDidFailWithErrorCallback_ = nullptr;
  VVAdBridgeEventCallback adViewWillLogImpressionCallback_ = nullptr;
};

// Forwards an interstitial's five events and its failure. Unlike the other two kinds it has no
// event for a click whose handling has finished; it reports closing in two steps instead.
class VVInterstitialAdBridgeContainer : public VVAdBridgeContainer,
                                        public VVInterstitialAdDelegate {
 public:
  static std::shared_ptr<VVInterstitialAdBridgeContainer> make(
      std::shared_ptr<VVInterstitialAd> interstitialAd, int uniqueId);
  // Needed in each subclass, because the base destructor can't reach these members.
  ~VVInterstitialAdBridgeContainer() override { dispose(); }

  // Null after disposal, which the C load call checks before using it.
  const std::shared_ptr<VVInterstitialAd>& interstitialAd() const { return interstitialAd_; }
  // Holds the ad and becomes its delegate.
  void setInterstitialAd(std::shared_ptr<VVInterstitialAd> interstitialAd);
  void dispose() override;

  VVAdBridgeEventCallback interstitialAdDidClickCallback() const {
    return interstitialAdDidClickCallback_;
  }
  // Stored without a check. The C entry comes here only after confirming that the container is an
  // interstitial one.
  void setInterstitialAdDidClickCallback(VVAdBridgeEventCallback c) {
    interstitialAdDidClickCallback_ = c;
  }
  VVAdBridgeEventCallback interstitialAdDidCloseCallback() const {
    return interstitialAdDidCloseCallback_;
  }
  void setInterstitialAdDidCloseCallback(VVAdBridgeEventCallback c) {
    interstitialAdDidCloseCallback_ = c;
  }
  VVAdBridgeEventCallback interstitialAdWillCloseCallback() const {
    return interstitialAdWillCloseCallback_;
  }
  void setInterstitialAdWillCloseCallback(VVAdBridgeEventCallback c) {
    interstitialAdWillCloseCallback_ = c;
  }
  VVAdBridgeEventCallback interstitialAdDidLoadCallback() const {
    return interstitialAdDidLoadCallback_;
  }
  void setInterstitialAdDidLoadCallback(VVAdBridgeEventCallback c) {
    interstitialAdDidLoadCallback_ = c;
  }
  VVAdBridgeErrorCallback interstitialAdDidFailWithErrorCallback() const {
    return interstitialAdDidFailWithErrorCallback_;
  }
  void setInterstitialAdDidFailWithErrorCallback(VVAdBridgeErrorCallback c) {
    interstitialAdDidFailWithErrorCallback_ = c;
  }
  VVAdBridgeEventCallback interstitialAdWillLogImpressionCallback() const {
    return interstitialAdWillLogImpressionCallback_;
  }
  void setInterstitialAdWillLogImpressionCallback(VVAdBridgeEventCallback c) {
    interstitialAdWillLogImpressionCallback_ = c;
  }

  void interstitialAdDidClick(VVInterstitialAd&) override {
    forwardEvent(interstitialAdDidClickCallback_);
  }
  void interstitialAdDidClose(VVInterstitialAd&) override {
    forwardEvent(interstitialAdDidCloseCallback_);
  }
  void interstitialAdWillClose(VVInterstitialAd&) override {
    forwardEvent(interstitialAdWillCloseCallback_);
  }
  void interstitialAdDidLoad(VVInterstitialAd&) override {
    forwardEvent(interstitialAdDidLoadCallback_);
  }
  // With no function registered, the description is not even built.
  void interstitialAdDidFailWithError(VVInterstitialAd&, const platform::Error& error) override {
    forwardError(interstitialAdDidFailWithErrorCallback_, error);
  }
  void interstitialAdWillLogImpression(VVInterstitialAd&) override {
    forwardEvent(interstitialAdWillLogImpressionCallback_);
  }

  struct Token {};
  explicit VVInterstitialAdBridgeContainer(Token) {}

 private:
  // Shared, so C++ code that copied the pointer can keep the ad after this container is disposed.
  std::shared_ptr<VVInterstitialAd> interstitialAd_;
  VVAdBridgeEventCallback interstitialAdDidClickCallback_ = nullptr;
  VVAdBridgeEventCallback interstitialAdDidCloseCallback_ = nullptr;
  VVAdBridgeEventCallback interstitialAdWillCloseCallback_ = nullptr;
  VVAdBridgeEventCallback interstitialAdDidLoadCallback_ = nullptr;
  VVAdBridgeErrorCallback interstitialAdDidFailWithErrorCallback_ = nullptr;
  VVAdBridgeEventCallback interstitialAdWillLogImpressionCallback_ = nullptr;
};

// Forwards a native ad's four events and its failure. The ad may have been made without a
// placement identifier, which the C entry allows for this kind alone.
class VVNativeAdBridgeContainer : public VVAdBridgeContainer, public VVNativeAdDelegate {
 public:
  // Also the way in for an ad made in C++: wrap the answer with VVAdBridgeContainerRefFor to hand
  // it to a C host.
  static std::shared_ptr<VVNativeAdBridgeContainer> make(std::shared_ptr<VVNativeAd> nativeAd,
                                                         int uniqueId);
  // Repeats an explicit disposal harmlessly, since resetting null pointers changes nothing.
  ~VVNativeAdBridgeContainer() override { dispose(); }

  const std::shared_ptr<VVNativeAd>& nativeAd() const { return nativeAd_; }
  // Holds the ad and becomes its delegate.
  void setNativeAd(std::shared_ptr<VVNativeAd> nativeAd);
  // An ad held elsewhere keeps this container as its delegate, but its events then find no
  // function.
  void dispose() override;

  VVAdBridgeEventCallback nativeAdDidLoadCallback() const { return nativeAdDidLoadCallback_; }
  void setNativeAdDidLoadCallback(VVAdBridgeEventCallback c) { nativeAdDidLoadCallback_ = c; }
  VVAdBridgeEventCallback nativeAdDidClickCallback() const { return nativeAdDidClickCallback_; }
  void setNativeAdDidClickCallback(VVAdBridgeEventCallback c) { nativeAdDidClickCallback_ = c; }
  VVAdBridgeErrorCallback nativeAdDidFailWithErrorCallback() const {
    return nativeAdDidFailWithErrorCallback_;
  }
  // The C entry sets this through its own call, not through the event enum, because the function's
  // type differs.
  void setNativeAdDidFailWithErrorCallback(VVAdBridgeErrorCallback c) {
    nativeAdDidFailWithErrorCallback_ = c;
  }
  VVAdBridgeEventCallback nativeAdWillLogImpressionCallback() const {
    return nativeAdWillLogImpressionCallback_;
  }
  void setNativeAdWillLogImpressionCallback(VVAdBridgeEventCallback c) {
    nativeAdWillLogImpressionCallback_ = c;
  }
  VVAdBridgeEventCallback nativeAdDidFinishHandlingClickCallback() const {
    return nativeAdDidFinishHandlingClickCallback_;
  }
  void setNativeAdDidFinishHandlingClickCallback(VVAdBridgeEventCallback c) {
    nativeAdDidFinishHandlingClickCallback_ = c;
  }

  // Runs the host's function directly, on the thread and within the call the ad reports from.
  void nativeAdDidLoad(VVNativeAd&) override { forwardEvent(nativeAdDidLoadCallback_); }
  void nativeAdWillLogImpression(VVNativeAd&) override {
    forwardEvent(nativeAdWillLogImpressionCallback_);
  }
  void nativeAdDidFailWithError(VVNativeAd&, const platform::Error& error) override {
    forwardError(nativeAdDidFailWithErrorCallback_, error);
  }
  void nativeAdDidClick(VVNativeAd&) override { forwardEvent(nativeAdDidClickCallback_); }
  void nativeAdDidFinishHandlingClick(VVNativeAd&) override {
    forwardEvent(nativeAdDidFinishHandlingClickCallback_);
  }

  struct Token {};
  explicit VVNativeAdBridgeContainer(Token) {}

 private:
  // Emptied after the functions on disposal, so releasing the ad can't call into the host.
  std::shared_ptr<VVNativeAd> nativeAd_;
  VVAdBridgeEventCallback nativeAdDidLoadCallback_ = nullptr;
  VVAdBridgeEventCallback nativeAdDidClickCallback_ = nullptr;
  VVAdBridgeErrorCallback nativeAdDidFailWithErrorCallback_ = nullptr;
  VVAdBridgeEventCallback nativeAdWillLogImpressionCallback_ = nullptr;
  VVAdBridgeEventCallback nativeAdDidFinishHandlingClickCallback_ = nullptr;
};

// The container a host's hold stands for, and a new hold on a container made in C++ (for the
// host to release).
std::shared_ptr<VVAdBridgeContainer> VVAdBridgeContainerOf(const VVAdBridgeContainerRef* ref);
// Each call makes a separate hold on the same container and each needs its own release. The
// container lives until the last hold and the last C++ owner are gone.
VVAdBridgeContainerRef* VVAdBridgeContainerRefFor(std::shared_ptr<VVAdBridgeContainer> container);
