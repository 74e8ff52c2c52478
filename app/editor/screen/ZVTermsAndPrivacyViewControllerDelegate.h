#pragma once

#include <memory>

// Told by the terms-of-use and privacy screens after they have closed.
class ZVTermsAndPrivacyViewControllerDelegate {
 public:
  virtual ~ZVTermsAndPrivacyViewControllerDelegate() = default;
  virtual void termsAndPrivacyViewControllerDidDismised() = 0;
};

// Implemented by the terms-of-use and privacy screens (scenes "TermsOfUse" and "PrivacyPolicy")
// so that whoever presents them can hear that they closed.
class ZVTermsAndPrivacyPresentable {
 public:
  virtual ~ZVTermsAndPrivacyPresentable() = default;
  virtual void setDelegate(std::weak_ptr<ZVTermsAndPrivacyViewControllerDelegate> delegate) = 0;
};
