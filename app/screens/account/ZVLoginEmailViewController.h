#pragma once

#include <memory>

#include "app/screens/account/ZVEmailViewController.h"
#include "platform/ui/Button.h"

// The e-mail login form: signs in at the token endpoint, pops at once on success, and offers the
// password reset form.
class ZVLoginEmailViewController : public ZVEmailViewController {
 public:
  static constexpr const char* kSceneIdentifier = "ZVLoginEmailViewController";
  static constexpr const char* kResetPasswordSceneIdentifier = "ResetPasswordNavigationController";

  const std::shared_ptr<platform::ui::Button>& resetPasswordButton() const { return resetButton_; }
  void loadView() override;
  // Presents the password reset form.
  void resetPassword();

 protected:
  void prepareView() override;
  std::uint64_t authType() const override { return 1; }
  void trackAuthAttempt() override;
  void trackSuccessfulAuth(std::function<void()> then) override;
  void trackFailedAuth() override;
  std::string defaultAuthErrorMessage() const override { return "LoginFailed"; }

 private:
  std::shared_ptr<platform::ui::Button> resetButton_;
};
