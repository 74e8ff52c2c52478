#pragma once

#include <memory>

#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

class StoreProductViewController;

// The key of the product's store identifier among the load parameters.
inline constexpr const char* kStoreProductParameterITunesItemIdentifier = "id";

// What shows store products. None is installed by default (the `zorvik` host has no store), so
// product loads fail. Main thread.
class StoreProductHost {
 public:
  virtual ~StoreProductHost() = default;
  // Answers (loaded, failure) once, on the main queue, before returning or later.
  virtual void loadProduct(const Value& parameters, Completion<bool, OptionalError> completion) = 0;
};

class StoreProductViewControllerDelegate {
 public:
  virtual ~StoreProductViewControllerDelegate() = default;
  // The user closed the sheet; the delegate dismisses it.
  virtual void productViewControllerDidFinish(StoreProductViewController& controller) = 0;
};

// The store's product sheet, presented modally; its page comes from the installed host. Its view
// draws a white page under a bar titled "Store" and names the product asked for. Main thread.
class StoreProductViewController : public ViewController {
 public:
  void loadView() override;

  static void setHost(std::shared_ptr<StoreProductHost> host);
  static std::shared_ptr<StoreProductHost> host();

  // Asks the host for the product; without a host the completion hears (false, an error) on
  // the main queue.
  void loadProductWithParameters(const Value& parameters,
                                 Completion<bool, OptionalError> completion);
  const Value& parameters() const { return parameters_; }

  std::shared_ptr<StoreProductViewControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<StoreProductViewControllerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  // The user's "Done": tells the delegate.
  void finish();

 private:
  Value parameters_;
  std::weak_ptr<StoreProductViewControllerDelegate> delegate_;
};

}  // namespace platform::ui
