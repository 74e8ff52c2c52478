/*
 * Turns layer changes made inside an animation block into timed transitions, which are blended on
 * demand when the shown state is asked for. A block pushes a Transaction, layerWillChange notes
 * each layer's shown state before its first change, and at the end of the block every layer that
 * differs gets a Transition. state_ holds the final values from the start, so dropping a
 * transition simply reveals them. Timers, cancel and finish can each end a block, and the group
 * they share makes its completion run at most once. The transaction stack is an unlocked static,
 * so blocks must all run on one thread.
 */
#include "platform/ui/ViewAnimator.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/Layer.h"

namespace platform::ui {

namespace {

// One animation block: its completion and whether it was cut short.
struct Group {
  std::function<void(bool)> completion;
  bool cancelled = false;
  // Set before the completion is called or posted, so whichever path ends the block first is the
  // only one to report.
  bool told = false;
  // Transitions not yet taken off by cancel or finish; the timers do not lower it.
  int layers = 0;
};

struct Transaction {
  double duration = 0;
  double delay = 0;
  unsigned options = 0;
  bool disabled = false;
  // Owns the layers, so one released during the block still exists when the block is closed.
  std::vector<std::pair<std::shared_ptr<Layer>, LayerState>> touched;
};

// Nested blocks stack up, and the innermost alone decides how a change is treated.
std::vector<Transaction>& stack() {
  static std::vector<Transaction> s;
  return s;
}

double lerp(double a, double b, double t) { return a + (b - a) * t; }

Rect lerp(const Rect& a, const Rect& b, double t) {
  return {lerp(a.x(), b.x(), t), lerp(a.y(), b.y(), t), lerp(a.width(), b.width(), t),
          lerp(a.height(), b.height(), t)};
}

}  // namespace

struct Layer::Transition {
  LayerState from;
  LayerState to;
  double begin = 0;
  double duration = 0;
  unsigned options = 0;
  std::shared_ptr<Group> group;
};

double ViewAnimator::ease(unsigned options, double t) {
  // Progress is negative during a delay, and clamping it holds the starting state until the
  // animation begins.
  t = std::clamp(t, 0.0, 1.0);
  // Bits 16 and 17 select the curve. At t=0.25, ease-in gives 0.0625, ease-out 0.4375 and the
  // default 0.15625.
  switch (options & (3u << 16)) {
    case kAnimationOptionCurveLinear:
      return t;
    case kAnimationOptionCurveEaseIn:
      return t * t;
    case kAnimationOptionCurveEaseOut:
      return 1 - (1 - t) * (1 - t);
    default:
      return t * t * (3 - 2 * t);
  }
}

// Must be called before the layer's state changes, or the starting point is lost.
void ViewAnimator::layerWillChange(Layer& layer) {
  if (stack().empty() || stack().back().disabled) return;
  auto& touched = stack().back().touched;
  for (auto& [l, state] : touched) {
    // The first record stands: opacity going from 1 to 0.5 to 0 in one block animates from 1.
    if (l.get() == &layer) return;
  }
  auto self = layer.weak_from_this().lock();
  if (!self) return;  // a layer not owned by a shared pointer cannot be animated
  // Records what is on screen, not state_, so a block that interrupts a running animation
  // continues from there without a jump.
  touched.emplace_back(self, layer.presentationState());
}

void ViewAnimator::performWithoutAnimation(const std::function<void()>& changes) {
  Transaction t;
  t.disabled = true;
  stack().push_back(std::move(t));
  changes();
  stack().pop_back();
}

void ViewAnimator::animate(double duration, double delay, unsigned options,
                           const std::function<void()>& animations,
                           std::function<void(bool)> completion) {
  if (duration <= 0 && delay <= 0) {
    performWithoutAnimation(animations);
    // Posted instead of called, so the completion does not run before animate has returned.
    if (completion) RunLoop::main().perform([completion] { completion(true); });
    return;
  }
  Transaction t;
  t.duration = std::max(duration, 0.0);
  t.delay = std::max(delay, 0.0);
  t.options = options;
  stack().push_back(std::move(t));
  if (animations) animations();
  Transaction done = std::move(stack().back());
  stack().pop_back();

  auto group = std::make_shared<Group>();
  group->completion = std::move(completion);
  double begin = Clock::current()->uptime() + done.delay;
  for (auto& [layer, before] : done.touched) {
    // A layer set back to the values it was showing needs no transition.
    if (layer->state_ == before) continue;
    auto tr = std::make_shared<Layer::Transition>();
    tr->from = before;
    tr->to = layer->state_;
    tr->begin = begin;
    tr->duration = done.duration;
    tr->options = options;
    tr->group = group;
    layer->transitions_.push_back(tr);
    ++group->layers;
    if (options & kAnimationOptionRepeat) continue;  // runs until removed
    // Weak pointers keep the timer from prolonging the layer's life, and make it do nothing if the
    // transition was already removed.
    std::weak_ptr<Layer> weakLayer = layer;
    std::weak_ptr<Layer::Transition> weakTransition = tr;
    RunLoop::main().scheduleTimer(
        done.delay + done.duration, false, [weakLayer, weakTransition](Timer&) {
          auto l = weakLayer.lock();
          auto trans = weakTransition.lock();
          if (!l || !trans) return;
          auto& list = l->transitions_;
          list.erase(std::remove(list.begin(), list.end(), trans), list.end());
        });
  }
  // A repeating block ends only when its animations are removed (the completion then hears false).
  if ((options & kAnimationOptionRepeat) && group->layers > 0) return;
  // A block that changed nothing also reports here, with true, after its full delay and duration.
  RunLoop::main().scheduleTimer(done.delay + done.duration, false, [group](Timer&) {
    if (group->told) return;
    group->told = true;
    if (group->completion) group->completion(!group->cancelled);
  });
}

void ViewAnimator::cancel(Layer& layer) {
  // The list is moved out first, because a completion called below may start new animations on
  // this layer.
  auto list = std::move(layer.transitions_);
  layer.transitions_.clear();
  for (auto& tr : list) {
    auto& g = *tr->group;
    g.cancelled = true;
    // With two layers in the block, cancelling one only lowers the count to 1, and the block's
    // timer later reports false.
    if (--g.layers == 0 && !g.told) {
      g.told = true;
      if (g.completion) g.completion(false);
    }
  }
}

bool ViewAnimator::finish(Layer& layer) {
  std::vector<std::shared_ptr<Layer::Transition>> ended;
  std::erase_if(layer.transitions_, [&](const auto& tr) {
    // Repeating transitions have no end to jump to, so they stay.
    if (tr->options & kAnimationOptionRepeat) return false;
    ended.push_back(tr);
    return true;
  });
  for (auto& tr : ended) {
    auto group = tr->group;
    if (--group->layers == 0 && !group->told) {
      group->told = true;
      // Marked as told now but called later, so the completion cannot change the layer while this
      // method runs.
      RunLoop::main().perform([group] {
        if (group->completion) group->completion(!group->cancelled);
      });
    }
  }
  return !ended.empty();
}

LayerState Layer::presentationState() const {
  if (transitions_.empty()) return state_;
  LayerState s = state_;
  double now = Clock::current()->uptime();
  for (auto& tr : transitions_) {
    bool repeats = tr->options & kAnimationOptionRepeat;
    // Past its end but not yet removed by its timer: the final values in state_ already apply.
    if (!repeats && now >= tr->begin + tr->duration) continue;
    double t = tr->duration > 0 ? (now - tr->begin) / tr->duration : 1;
    if (repeats && t > 0) {
      double cycle = std::floor(t);
      t -= cycle;
      // Odd cycles run backwards. With a duration of 2, 3.5 seconds after the start t is 1.75, so
      // cycle 1 leaves 0.75, which turns into 0.25.
      if ((tr->options & kAnimationOptionAutoreverse) && static_cast<long long>(cycle) % 2 == 1) {
        t = 1 - t;
      }
    }
    double e = ViewAnimator::ease(tr->options, t);
    // Only properties that differ are blended, so animations of separate properties combine; where
    // two touch the same one, the later in the list wins.
    if (tr->from.bounds != tr->to.bounds) s.bounds = lerp(tr->from.bounds, tr->to.bounds, e);
    if (tr->from.position != tr->to.position) {
      s.position = {lerp(tr->from.position.x, tr->to.position.x, e),
                    lerp(tr->from.position.y, tr->to.position.y, e)};
    }
    if (tr->from.transform != tr->to.transform) {
      const auto &a = tr->from.transform, &b = tr->to.transform;
      s.transform = {lerp(a.a, b.a, e), lerp(a.b, b.b, e),   lerp(a.c, b.c, e),
                     lerp(a.d, b.d, e), lerp(a.tx, b.tx, e), lerp(a.ty, b.ty, e)};
    }
    if (tr->from.opacity != tr->to.opacity) s.opacity = lerp(tr->from.opacity, tr->to.opacity, e);
    if (tr->from.backgroundColor != tr->to.backgroundColor) {
      // A missing background counts as clear, so the colour fades in or out.
      Color a = tr->from.backgroundColor.value_or(Color::clearColor());
      Color b = tr->to.backgroundColor.value_or(Color::clearColor());
      s.backgroundColor = a.mix(b, e);
    }
  }
  return s;
}

}  // namespace platform::ui
