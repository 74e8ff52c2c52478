#pragma once

#include <memory>
#include <string>

#include "app/editor/screen/ZVTermsAndPrivacyViewControllerDelegate.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

// The terms-of-use or privacy-policy screen (scenes "TermsOfUse" and "PrivacyPolicy"): a title bar
// with a close button over the scrolling text. Closing dismisses it and, once the dismissal has
// finished, tells the delegate. Main thread only.
class ZVTermsAndPrivacyViewController : public platform::ui::ViewController,
                                        public ZVTermsAndPrivacyPresentable {
 public:
  enum class Document { TermsOfUse, PrivacyPolicy };
  static constexpr const char* kTermsOfUseScene = "TermsOfUse";
  static constexpr const char* kPrivacyPolicyScene = "PrivacyPolicy";

  explicit ZVTermsAndPrivacyViewController(Document document);

  Document document() const { return document_; }
  std::shared_ptr<ZVTermsAndPrivacyViewControllerDelegate> delegate() const {
    return delegate_.lock();
  }
  void setDelegate(std::weak_ptr<ZVTermsAndPrivacyViewControllerDelegate> delegate) override {
    delegate_ = std::move(delegate);
  }

  const std::shared_ptr<platform::ui::Label>& titleLabel() const { return title_; }
  const std::shared_ptr<platform::ui::Label>& textLabel() const { return text_; }
  const std::shared_ptr<platform::ui::Button>& closeButton() const { return close_; }

  void loadView() override;
  void close();

 private:
  Document document_;
  std::weak_ptr<ZVTermsAndPrivacyViewControllerDelegate> delegate_;
  std::shared_ptr<platform::ui::Label> title_;
  std::shared_ptr<platform::ui::ScrollView> scroll_;
  std::shared_ptr<platform::ui::Label> text_;
  std::shared_ptr<platform::ui::Button> close_;
};
