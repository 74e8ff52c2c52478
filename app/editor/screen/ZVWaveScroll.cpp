/*
 * Draws a time ruler over a scrolling waveform image and zooms the two together. The ruler is laid
 * out from the bounds, content size, indent, duration and mark interval current at that moment, so
 * these must be set before addTimeLabels(). Zooming stretches the existing views instead of
 * rebuilding them, and offset changes are passed on to the registered observers.
 */
#include "app/editor/screen/ZVWaveScroll.h"

#include <cmath>

#include "app/editor/screen/EditorStyle.h"

using platform::ui::ImageView;
using platform::ui::Label;
using platform::ui::Rect;
using platform::ui::Size;
using platform::ui::View;
using platform::ui::ViewPtr;

void ZVWaveScroll::addSubview(const ViewPtr& view) {
  ScrollView::addSubview(view);
  // The first image view added becomes the waveform; later ones are ignored while it is alive.
  if (waveView_.expired()) {
    if (auto image = std::dynamic_pointer_cast<ImageView>(view)) waveView_ = image;
  }
}

void ZVWaveScroll::addTimeLabels() {
  backgroundLabel_ =
      std::make_shared<Label>(Rect(0, bounds().height() * 0.5 - 0.5, contentSize().width, 1.0));
  backgroundLabel_->setBackgroundColor(editor_style::waveColor());
  addSubview(backgroundLabel_);
  sendSubviewToBack(backgroundLabel_);

  for (auto& mark : marks_) mark->removeFromSuperview();
  marks_.clear();
  // Without a positive interval and duration the old marks are gone and no new ones are made.
  if (minScaleValue_ <= 0 || duration_ <= 0) return;
  auto count = static_cast<long>(duration_ / minScaleValue_);
  marks_.reserve(static_cast<std::size_t>(count) + 1);
  // A third of the width between the indents per interval: 344 points with indents of 52 give 80.
  double step = (bounds().width() - 2 * indent_) / 3.0;
  for (long i = 0; i <= count; ++i) {
    auto container = std::make_shared<View>(
        Rect(step * static_cast<double>(i) + indent_, 0, kMarkWidth, kMarkHeight));
    container->setBackgroundColor(std::nullopt);
    auto label = std::make_shared<Label>(Rect(0, 0, kMarkWidth, kMarkHeight));
    label->setFont(platform::ui::Font::named("HelveticaNeue-Light", 12.0));
    label->setBackgroundColor(platform::ui::Color::clearColor());
    label->setText(stringFromTime(static_cast<long>(static_cast<double>(i) * minScaleValue_)));
    // Half a point to the left, so the tick is centred on the container's x, the mark's exact time
    // position.
    auto tick = std::make_shared<Label>(Rect(-0.5, 0, 1.0, label->frame().height()));
    tick->setBackgroundColor(editor_style::tickColor());
    container->addSubview(tick);
    container->addSubview(label);
    addSubview(container);
    marks_.push_back(container);
  }
}

// The factor applies to the current width, so 0.5 undoes a zoom of 2. The indents keep their size:
// a 960-point wave doubled gives a content width of 1920 + 104.
void ZVWaveScroll::scale(double factor, bool /*isLeftControl*/, double offset,
                         std::function<void(bool)> finished) {
  auto wave = waveView();
  Rect waveFrame = wave ? wave->frame() : Rect();
  waveFrame.size.width *= factor;
  Size content{2 * indent_ + waveFrame.width(), contentSize().height};
  Rect lineFrame = backgroundLabel_ ? backgroundLabel_->frame() : Rect();
  lineFrame.size.width *= factor;
  View::animate(
      kAnimationDuration,
      [&] {
        setContentOffset({offset, contentOffset().y}, false);
        if (wave) wave->setFrame(waveFrame);
        if (backgroundLabel_) backgroundLabel_->setFrame(lineFrame);
        setContentSize(content);
      },
      std::move(finished));
  // Mark 0 sits on the indent, which zooming leaves in place.
  for (std::size_t i = 1; i < marks_.size(); ++i) animateView(marks_[i], factor, indent_);
}

void ZVWaveScroll::animateView(const ViewPtr& view, double factor, double indent) {
  View::animate(kAnimationDuration, [&] {
    Rect frame = view->frame();
    // Scales the distance from the indent: with indent 52 and factor 2, x 132 becomes 212.
    frame.origin.x = (frame.x() - indent) * factor + indent;
    view->setFrame(frame);
  });
}

std::string ZVWaveScroll::stringFromTime(long seconds) {
  long minutes = static_cast<long>(std::floor(static_cast<double>(seconds) / 60.0));
  long rest = seconds - 60 * minutes;
  return "  " + std::to_string(minutes) + "." + (rest > 9 ? "" : "0") + std::to_string(rest);
}

int ZVWaveScroll::addContentOffsetObserver(OffsetObserver observer) {
  int token = nextToken_++;
  observers_.emplace(token, std::move(observer));
  return token;
}

void ZVWaveScroll::contentOffsetDidChange() {
  // Iterating over a copy lets an observer change the registrations while it is being called.
  auto copy = observers_;
  for (auto& [token, observer] : copy) observer(contentOffset());
}
