#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/widgets/ZVSinusoidPreloader.h"
#include "platform/foundation/Error.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

// Hears that an e-mail form signed the user in or up (after the form has left the stack).
class ZVEmailViewControllerDelegate {
 public:
  virtual ~ZVEmailViewControllerDelegate() = default;
  virtual void operationSucceeded() = 0;
};

// The common base of the e-mail login and sign-up forms: an e-mail field, a password field and a
// submit button in the navigation bar. Submitting checks both fields, then asks the auth service;
// at most one request runs at a time (the submit button is away while the preloader is up), and
// leaving the form cancels it. On success the form pops itself and then tells its delegate.
// Subclasses fill in the hooks. Main thread only; make it with std::make_shared.
class ZVEmailViewController : public platform::ui::ViewController,
                              public platform::ui::TextFieldDelegate {
 public:
  // Passwords need more characters than this.
  static constexpr std::size_t kMinimumPasswordLength = 6;
  // The error codes that get their own message.
  static constexpr std::int64_t kWrongEmailOrPasswordCode = -1011;
  static constexpr std::int64_t kEmailInUseCode = 6;

  ZVEmailViewController() = default;

  void setDelegate(std::weak_ptr<ZVEmailViewControllerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  const std::string& authBarButtonTitle() const { return authBarButtonTitle_; }
  void setAuthBarButtonTitle(std::string title) { authBarButtonTitle_ = std::move(title); }
  const std::shared_ptr<platform::ui::TextField>& userNameField() const { return userNameField_; }
  const std::shared_ptr<platform::ui::TextField>& passwordField() const { return passwordField_; }
  const std::shared_ptr<ZVSinusoidPreloader>& sinusoidPreloader();
  // The submit button: made on first use, titled authBarButtonTitle(), runs authenticate().
  const platform::ui::BarButtonItemPtr& rightButtonItem();

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool textFieldShouldReturn(platform::ui::TextField& field) override;

  bool isPasswordValid() const;
  void authenticate();
  void showSpinner();
  void hideSpinner();

  // The localisation key of the alert message for a failed request: the wrong-credentials and
  // address-in-use codes have their own, anything else gets defaultMessageKey. A refusal whose
  // reply carries the server's address-in-use code counts as that code.
  static std::string messageKeyForError(const platform::Error& error,
                                        const std::string& defaultMessageKey);

 protected:
  // Hooks of the two forms.
  virtual void prepareView() {}
  // 1 signs in, 0 registers.
  virtual std::uint64_t authType() const;
  virtual void trackAuthAttempt() {}
  virtual void trackSuccessfulAuth(std::function<void()> then) {}
  virtual void trackFailedAuth() {}
  virtual std::string defaultAuthErrorMessage() const { return {}; }

  // Where a subclass may put its own controls: below the two fields.
  static constexpr double kBelowFieldsY = 196;

 private:
  void handleError(const platform::Error& error);
  void popWithSuccess();

  std::weak_ptr<ZVEmailViewControllerDelegate> delegate_;
  std::string authBarButtonTitle_;
  std::shared_ptr<platform::ui::TextField> userNameField_;
  std::shared_ptr<platform::ui::TextField> passwordField_;
  std::shared_ptr<ZVSinusoidPreloader> sinusoidPreloader_;
  platform::ui::BarButtonItemPtr rightButtonItem_;
};
