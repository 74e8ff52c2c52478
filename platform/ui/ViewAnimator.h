#pragma once

#include <functional>

namespace platform::ui {

class Layer;

// Options of view animations (bit values as the platform numbers them).
enum AnimationOptions : unsigned {
  kAnimationOptionNone = 0,
  kAnimationOptionAllowUserInteraction = 1 << 1,
  kAnimationOptionBeginFromCurrentState = 1 << 2,
  kAnimationOptionRepeat = 1 << 3,
  kAnimationOptionAutoreverse = 1 << 4,
  kAnimationOptionAllowAnimatedContent = 1 << 7,
  kAnimationOptionCurveEaseInOut = 0 << 16,
  kAnimationOptionCurveEaseIn = 1 << 16,
  kAnimationOptionCurveEaseOut = 2 << 16,
  kAnimationOptionCurveLinear = 3 << 16,
};

// Runs view animation blocks. The block's changes to layer geometry, opacity and background take
// effect in the model at once (code that reads them sees the end values); each changed layer's
// presentation state moves from the old to the new values over the duration on Clock::current().
// The completion runs on the main run loop when the time is up (true), or when every animation of
// the block was removed early (false). A duration and delay of 0 apply at once; the completion
// then runs on the next pass of the main run loop. With kAnimationOptionRepeat the presentation
// cycles (back and forth with Autoreverse) until the layer's animations are removed, and only
// then does the completion run (with false). Main thread only.
class ViewAnimator {
 public:
  static void animate(double duration, double delay, unsigned options,
                      const std::function<void()>& animations,
                      std::function<void(bool finished)> completion);
  static void performWithoutAnimation(const std::function<void()>& changes);
  // Called by a layer before an animatable property changes.
  static void layerWillChange(Layer& layer);
  // Ends the layer's view animations early (their blocks' completions hear false).
  static void cancel(Layer& layer);
  // Brings the layer's view animations that end to their end values at once, as if their time
  // were up: a block whose animations have all ended hears true on the next pass of the main run
  // loop. Repeating ones run on. Answers whether any ended.
  static bool finish(Layer& layer);
  // Progress 0..1 through a timing curve.
  static double ease(unsigned options, double t);
};

}  // namespace platform::ui
