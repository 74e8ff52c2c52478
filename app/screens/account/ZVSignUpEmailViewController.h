#pragma once

#include <memory>

#include "app/screens/account/ZVEmailViewController.h"
#include "platform/ui/Label.h"

// The e-mail sign-up form: registers the account, and on success confirms it with an alert whose
// "Ok" pops the form.
class ZVSignUpEmailViewController : public ZVEmailViewController {
 public:
  static constexpr const char* kSceneIdentifier = "ZVSignUpEmailViewController";

  void loadView() override;

 protected:
  void prepareView() override;
  std::uint64_t authType() const override { return 0; }
  void trackAuthAttempt() override;
  void trackSuccessfulAuth(std::function<void()> then) override;
  void trackFailedAuth() override;
  std::string defaultAuthErrorMessage() const override { return "RegistrationFailed"; }
};
