#pragma once

#include <memory>

#include "platform/ui/View.h"

// A plain view whose own background hands its touches to another view (held weakly); touches on
// its subviews stay theirs. Main thread only.
class VVNativeAdContainerView : public platform::ui::View {
 public:
  using View::View;

  platform::ui::ViewPtr passthroughView() const { return passthroughView_.lock(); }
  void setPassthroughView(const platform::ui::ViewPtr& view) { passthroughView_ = view; }

  platform::ui::ViewPtr hitTest(platform::ui::Point point) override;

 private:
  std::weak_ptr<platform::ui::View> passthroughView_;
};
