#pragma once

#include <memory>
#include <string>

#include "app/widgets/ZVSinusoidPreloader.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

// The password reset form: asks the server to mail a reset link to the address typed, confirms
// with an alert and then goes away. Shown as the root of its own navigation controller, presented
// from the e-mail login form. Main thread only; make it with std::make_shared.
class ZVResetPasswordViewController : public platform::ui::ViewController,
                                      public platform::ui::AlertViewDelegate {
 public:
  static constexpr const char* kSceneIdentifier = "ZVResetPasswordViewController";

  const std::shared_ptr<platform::ui::TextField>& emailTextField() const { return emailField_; }
  const std::shared_ptr<platform::ui::Button>& sendButton() const { return sendButton_; }
  const std::shared_ptr<ZVSinusoidPreloader>& sinusoidPreloader();

  void loadView() override;
  void viewDidLoad() override;

  void cancel();
  void sendEmail();
  void clickedButtonAtIndex(platform::ui::AlertView& alert, int index) override;

  void showSpinner();
  void hideSpinner();

 private:
  void emailSent();

  std::shared_ptr<platform::ui::TextField> emailField_;
  std::shared_ptr<platform::ui::Button> sendButton_;
  std::shared_ptr<ZVSinusoidPreloader> sinusoidPreloader_;
};
