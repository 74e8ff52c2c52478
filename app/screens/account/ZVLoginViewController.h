#pragma once

#include <memory>
#include <string>

#include "app/screens/account/ZVEmailViewController.h"
#include "app/widgets/ZVSinusoidPreloader.h"
#include "platform/foundation/Error.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ViewController.h"

// Hears how the login screen ended; both optional.
class ZVLoginViewControllerDelegate {
 public:
  virtual ~ZVLoginViewControllerDelegate() = default;
  virtual void authorizationSucceeded() {}
  virtual void autorizationSkipped() {}
};

// The login screen: sign in with the social network, go to the e-mail login or sign-up form, or
// skip. Shown inside a navigation controller that its delegate presents; it ends by dismissing
// itself, then telling the delegate. Sixteen repeated taps on the invisible top-left corner open
// the server chooser. Main thread only; make it with std::make_shared.
class ZVLoginViewController : public platform::ui::ViewController,
                              public ZVEmailViewControllerDelegate {
 public:
  static constexpr const char* kSceneIdentifier = "ZVLoginViewController";
  // Repeated taps on the corner that open the server chooser.
  static constexpr int kServerChooserTapCount = 16;
  // Screens up to this height in points get the 3.5-inch background.
  static constexpr double kSmallScreenHeight = 480;

  ZVLoginViewController() = default;
  ~ZVLoginViewController() override;

  void setDelegate(std::weak_ptr<ZVLoginViewControllerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  bool hidesBottomBarWhenPushed() const override { return true; }

  // Outlets and controls.
  const std::shared_ptr<platform::ui::ImageView>& backgroundView() const { return backgroundView_; }
  const platform::ui::ViewPtr& termsView() const { return termsView_; }
  const std::shared_ptr<platform::ui::Button>& serverChoosingButton() const {
    return serverButton_;
  }
  const std::shared_ptr<platform::ui::Button>& vavezaziButton() const { return vvButton_; }
  const std::shared_ptr<platform::ui::Button>& emailButton() const { return emailButton_; }
  const std::shared_ptr<platform::ui::Button>& registerButton() const { return registerButton_; }
  const std::shared_ptr<platform::ui::Button>& skipButton() const { return skipButton_; }
  const std::shared_ptr<ZVSinusoidPreloader>& sinusoidPreloader();

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  // Actions.
  void cancel();
  void registerInZorvik();
  void loginWithEmail();
  void loginWithVV();
  void chooseServer(const platform::ui::Control& sender);
  void operationSucceeded() override;
  void autorizationSucceeded();

  void showSpinner();
  void hideSpinner();

  // The background image's name for a screen height.
  static std::string backgroundImageName(double screenHeight);

 private:
  void configureBackground();
  void configureServerChoosingButton();
  void applicationWillEnterForeground();
  void openVVSession();
  void sendVavezaziUserInfoToServer();
  void handleAuthError(const platform::Error& error);
  void showAllertWithTitle(const std::string& title, const std::string& message);
  // Pushes the form of the scene with this screen as its delegate.
  void pushEmailForm(const std::string& identifier);

  std::weak_ptr<ZVLoginViewControllerDelegate> delegate_;
  std::shared_ptr<platform::ui::ImageView> backgroundView_;
  platform::ui::ViewPtr termsView_;
  std::shared_ptr<platform::ui::Button> serverButton_;
  std::shared_ptr<platform::ui::Button> vvButton_;
  std::shared_ptr<platform::ui::Button> emailButton_;
  std::shared_ptr<platform::ui::Button> registerButton_;
  std::shared_ptr<platform::ui::Button> skipButton_;
  std::shared_ptr<ZVSinusoidPreloader> sinusoidPreloader_;
};
