/*
 * Runs view animations and fades for the ad views, all of them ending in animateEnabled, which
 * alone talks to ViewAnimator. The fade overloads fill in what the caller left out, an empty
 * custom block or the standard duration, and pass on to the two animateWithFade forms. Those put
 * the views at their start alpha at once, then hand the block made by fadeBlock to
 * animateWithStandardAnimations. The completion is moved down the whole chain, and animateEnabled
 * expects the main thread.
 */
#include "ads/core/util/VVAdUtility.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Check.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewAnimator.h"

namespace {

// Beginning from the current state lets a new animation take over a running one from where the
// views stand on screen, without a jump to the earlier end values.
constexpr unsigned kStandardAnimationOptions =
    platform::ui::kAnimationOptionBeginFromCurrentState |
    platform::ui::kAnimationOptionAllowAnimatedContent;

// Null entries are skipped, so a caller may pass optional views without checking them first.
void setAlpha(const VVAdUtility::Views& views, double alpha) {
  for (const auto& view : views) {
    if (view) view->setAlpha(alpha);
  }
}

// The block that sets the end alpha and then runs the custom animations, inside one animation.
VVAdUtility::AnimationBlock fadeBlock(bool fadeOut, const VVAdUtility::Views& views,
                                      const VVAdUtility::AnimationBlock& animations) {
  // The views and the custom block are captured by copy, because the caller's references may be
  // gone when the animator runs or releases this block.
  return [fadeOut, views, animations] {
    setAlpha(views, fadeOut ? 0 : 1);
    if (animations) animations();
  };
}

}  // namespace

void VVAdUtility::animateEnabled(bool enabled, const AnimationBlock& animations, double duration,
                                 AnimationCompletion completion) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  if (enabled) {
    // An empty block is replaced by one that does nothing, since calling an empty std::function
    // would throw.
    platform::ui::ViewAnimator::animate(duration, 0, kStandardAnimationOptions,
                                        animations ? animations : [] {}, std::move(completion));
    return;
  }
  // Without animation the duration has no effect, and a caller must be ready for its completion to
  // run inside this very call.
  if (animations) animations();
  if (completion) completion(true);
}

void VVAdUtility::animateWithStandardAnimations(const AnimationBlock& animations, double duration,
                                                AnimationCompletion completion) {
  animateEnabled(true, animations, duration, std::move(completion));
}

void VVAdUtility::animateWithStandardAnimations(const AnimationBlock& animations,
                                                AnimationCompletion completion) {
  animateWithStandardAnimations(animations, kStandardAnimationDuration, std::move(completion));
}

void VVAdUtility::animateWithFade(bool fadeOut, double duration, const Views& views,
                                  const AnimationBlock& animations,
                                  AnimationCompletion completion) {
  // This must stay outside the animated block: a fade-in of a view already at alpha 1 first drops
  // to 0 here and then animates back to 1. Inside the block the end value would simply overwrite
  // it.
  setAlpha(views, fadeOut ? 1 : 0);
  animateWithStandardAnimations(fadeBlock(fadeOut, views, animations), duration,
                                std::move(completion));
}

void VVAdUtility::animateWithFade(bool fadeOut, const Views& views,
                                  const AnimationBlock& animations,
                                  AnimationCompletion completion) {
  // Same start step as above; only the duration differs, as the overload called next supplies 0.5.
  setAlpha(views, fadeOut ? 1 : 0);
  animateWithStandardAnimations(fadeBlock(fadeOut, views, animations), std::move(completion));
}

void VVAdUtility::animateWithFadeIn(const Views& views, const AnimationBlock& customAnimations,
                                    AnimationCompletion completion) {
  animateWithFade(false, views, customAnimations, std::move(completion));
}

void VVAdUtility::animateWithFadeIn(const Views& views, AnimationCompletion completion) {
  animateWithFadeIn(views, AnimationBlock(), std::move(completion));
}

void VVAdUtility::animateWithFadeOut(const Views& views, const AnimationBlock& customAnimations,
                                     AnimationCompletion completion) {
  animateWithFade(true, views, customAnimations, std::move(completion));
}

void VVAdUtility::animateWithFadeOut(const Views& views, AnimationCompletion completion) {
  animateWithFadeOut(views, AnimationBlock(), std::move(completion));
}

void VVAdUtility::animateWithFadeIn(const Views& views, double duration,
                                    const AnimationBlock& customAnimations,
                                    AnimationCompletion completion) {
  animateWithFade(false, duration, views, customAnimations, std::move(completion));
}

void VVAdUtility::animateWithFadeIn(const Views& views, double duration,
                                    AnimationCompletion completion) {
  animateWithFadeIn(views, duration, AnimationBlock(), std::move(completion));
}

void VVAdUtility::animateWithFadeOut(const Views& views, double duration,
                                     const AnimationBlock& customAnimations,
                                     AnimationCompletion completion) {
  animateWithFade(true, duration, views, customAnimations, std::move(completion));
}

void VVAdUtility::animateWithFadeOut(const Views& views, double duration,
                                     AnimationCompletion completion) {
  animateWithFadeOut(views, duration, AnimationBlock(), std::move(completion));
}
