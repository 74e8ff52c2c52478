#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ads/views/adapters/views/VVAdVideoView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ViewController.h"

// The modal full-screen player a video view opens on a tap: the same video from its start in an
// inner video view with doubled controls, sound, a seek bar and autoplay, under "Dismiss" on the
// left and the ad's call to action on the right. It relays the inner view's playback time and
// seeks to its delegate. Main thread only.
class VVAdFullscreenVideoController : public platform::ui::ViewController {
 public:
  using CallToActionBlock = std::function<void(VVAdFullscreenVideoController&,
                                               platform::ui::Button&, const VVAdTouchEvent&)>;

  std::shared_ptr<VVAdFullscreenVideoControllerDelegate> delegate() const {
    return delegate_.lock();
  }
  void setDelegate(std::weak_ptr<VVAdFullscreenVideoControllerDelegate> d) {
    delegate_ = std::move(d);
  }
  const std::optional<std::string>& callToAction() const { return callToAction_; }
  // Also titles the button once the view has loaded.
  void setCallToAction(std::optional<std::string> text);
  void setCallToActionBlock(CallToActionBlock block) { callToActionBlock_ = std::move(block); }
  // The inner view's playback time; zero before the view has loaded.
  platform::media::Time currentTime() const;

  // Starts the inner view on the video; the presenter calls it once the player is on screen.
  void playMovieWithURL(const platform::URL& url);
  void dismiss();
  void callToActionHit(platform::ui::Button& button, const VVAdTouchEvent& event);

  VVAdVideoView* videoView() const { return videoView_.lock().get(); }
  platform::ui::Button* dismissButton() const { return dismissButton_.lock().get(); }
  platform::ui::Button* callToActionButton() const { return callToActionButton_.lock().get(); }

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  bool shouldAutorotate() const override { return true; }
  // Portrait and both landscapes.
  unsigned supportedInterfaceOrientations() const override { return 2 | 8 | 16; }

  static void setupGlowForView(platform::ui::View& view, const platform::ui::Color& color,
                               float radius, float opacity);

 private:
  std::shared_ptr<platform::ui::Button> makeButton(const std::optional<std::string>& title,
                                                   platform::ui::Control::Action action);

  std::weak_ptr<VVAdFullscreenVideoControllerDelegate> delegate_;
  std::optional<std::string> callToAction_;
  CallToActionBlock callToActionBlock_;
  std::weak_ptr<VVAdVideoView> videoView_;
  std::weak_ptr<platform::ui::Button> dismissButton_;
  std::weak_ptr<platform::ui::Button> callToActionButton_;
};
