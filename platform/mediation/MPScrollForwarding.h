/*
 * Sits between a scrolling list and the list's earlier delegate, so that a class can take over the
 * delegate role and still let the earlier one hear about scrolling. Each override locks the weak
 * inner delegate and repeats the call with the same arguments; when there is none, the call does
 * nothing or answers null. A derived class fills in innerDelegate_ and overrides the list's own
 * calls itself.
 */
#pragma once

#include <memory>

#include "platform/ui/ScrollView.h"

namespace platform {

// A list delegate that passes the scroll view's calls on to the delegate it stands in for.
template <class ListDelegate>
class MPScrollForwarding : public ListDelegate {
 public:
  void scrollViewDidScroll(ui::ScrollView& view) override {
    if (auto d = inner()) d->scrollViewDidScroll(view);
  }
  void scrollViewWillBeginDragging(ui::ScrollView& view) override {
    if (auto d = inner()) d->scrollViewWillBeginDragging(view);
  }
  // The target offset is passed on by reference, so a change the inner delegate makes to it
  // reaches the caller.
  void scrollViewWillEndDragging(ui::ScrollView& view, ui::Point velocity,
                                 ui::Point& targetContentOffset) override {
    if (auto d = inner()) d->scrollViewWillEndDragging(view, velocity, targetContentOffset);
  }
  void scrollViewDidEndDragging(ui::ScrollView& view, bool willDecelerate) override {
    if (auto d = inner()) d->scrollViewDidEndDragging(view, willDecelerate);
  }
  void scrollViewWillBeginDecelerating(ui::ScrollView& view) override {
    if (auto d = inner()) d->scrollViewWillBeginDecelerating(view);
  }
  void scrollViewDidEndDecelerating(ui::ScrollView& view) override {
    if (auto d = inner()) d->scrollViewDidEndDecelerating(view);
  }
  void scrollViewDidEndScrollingAnimation(ui::ScrollView& view) override {
    if (auto d = inner()) d->scrollViewDidEndScrollingAnimation(view);
  }
  // The view to zoom is the inner delegate's choice; null when it is gone.
  ui::ViewPtr viewForZoomingInScrollView(ui::ScrollView& view) override {
    auto d = inner();
    return d ? d->viewForZoomingInScrollView(view) : nullptr;
  }
  void scrollViewWillBeginZooming(ui::ScrollView& view, ui::View* zoomed) override {
    if (auto d = inner()) d->scrollViewWillBeginZooming(view, zoomed);
  }
  void scrollViewDidZoom(ui::ScrollView& view) override {
    if (auto d = inner()) d->scrollViewDidZoom(view);
  }
  void scrollViewDidEndZooming(ui::ScrollView& view, ui::View* zoomed, double scale) override {
    if (auto d = inner()) d->scrollViewDidEndZooming(view, zoomed, scale);
  }

 protected:
  // The returned pointer keeps the delegate alive for the length of the forwarded call.
  std::shared_ptr<ListDelegate> inner() const { return innerDelegate_.lock(); }
  std::weak_ptr<ListDelegate> innerDelegate_;
};

}  // namespace platform
