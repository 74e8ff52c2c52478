/*
 * Finds view controllers and touchable views, draws views into images and turns geometry into
 * text. viewControllerFromView climbs the responder chain and falls back on topViewController,
 * which calls it again with null to start from the key window. allInteractableTargets consults a
 * process-wide set of types that addUntouchableViewType fills, so a type has to be registered
 * before the search. The set has a lock of its own, while tree walks and snapshots expect the main
 * thread.
 */
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <set>
#include <typeinfo>

#include "ads/core/util/VVAdUtility.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Check.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

using platform::ui::Responder;
using platform::ui::View;
using platform::ui::ViewPtr;

namespace {

struct UntouchableTypes {
  std::mutex mutex;
  std::set<std::type_index> types;
};

UntouchableTypes& untouchableTypes() {
  static auto* table = new UntouchableTypes;
  return *table;
}

// typeid on the reference gives the object's actual type, and the match is exact, so a subclass of
// a registered type stays touchable.
bool isUntouchableType(const View& view) {
  auto& table = untouchableTypes();
  std::lock_guard lock(table.mutex);
  return table.types.contains(std::type_index(typeid(view)));
}

// Turns a raw pointer from the chain into shared ownership, or null if no shared pointer owns the
// controller any more.
VVAdUtility::ViewControllerPtr owning(platform::ui::ViewController* controller) {
  return controller ? controller->weak_from_this().lock() : nullptr;
}

// Each number as "%f", joined by ", ".
std::string decimals(std::initializer_list<double> numbers) {
  std::string text;
  for (double number : numbers) {
    if (!text.empty()) text += ", ";
    // The first call just measures the text. The second writes it, and its extra byte is the
    // terminator, which lands on the string's own.
    int length = std::snprintf(nullptr, 0, "%f", number);
    std::string part(static_cast<std::size_t>(length), '\0');
    std::snprintf(part.data(), part.size() + 1, "%f", number);
    text += part;
  }
  return text;
}

}  // namespace

VVAdUtility::ViewControllerPtr VVAdUtility::viewControllerFromView(View* view) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  if (view) {
    if (auto controller = traverseResponderChainForViewController({view, nullptr})) {
      return controller;
    }
    // This cannot loop, since topViewController passes null and so takes the path below.
    return topViewController();
  }
  auto window = platform::ui::Screen::main().keyWindow();
  ViewControllerPtr controller = window ? window->rootViewController() : nullptr;
  // Follows the presentations to the last one: a root presenting a, which presents b, gives b.
  while (controller && controller->presentedViewController()) {
    controller = controller->presentedViewController();
  }
  return controller;
}

VVAdUtility::ViewControllerPtr VVAdUtility::topViewController() {
  return viewControllerFromView(nullptr);
}

VVAdUtility::ViewControllerPtr VVAdUtility::traverseResponderChainForViewController(
    Responder responder) {
  for (; responder; responder = responder.nextResponder()) {
    // The climb ends at the first controller, even if it can no longer be owned and the result is
    // null.
    if (responder.controller) return owning(responder.controller);
  }
  return nullptr;
}

void VVAdUtility::traverseView(const ViewPtr& view, const ViewBlock& block) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  if (!block || !view) return;
  block(view);
  // Goes one level down; grandchildren are not visited.
  for (const auto& subview : view->subviews()) block(subview);
}

VVAdUtility::ViewSet VVAdUtility::allInteractableTargets(const ViewPtr& view) {
  return allInteractableTargets(view, ViewSet());
}

// A skipped subview takes its whole subtree with it, whether it was excluded or has an untouchable
// type. A view with interaction off is left out, but its children are still searched. The starting
// view is checked against neither list.
VVAdUtility::ViewSet VVAdUtility::allInteractableTargets(const ViewPtr& view,
                                                         const ViewSet& excluding) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  ViewSet targets;
  if (!view) return targets;
  if (view->isUserInteractionEnabled()) targets.insert(view);
  for (const auto& subview : view->subviews()) {
    if (excluding.contains(subview.get()) || isUntouchableType(*subview)) continue;
    // The recursion passes no exclusions, so they apply to direct subviews of the starting view
    // alone.
    targets.unionSet(allInteractableTargets(subview));
  }
  return targets;
}

void VVAdUtility::addUntouchableViewType(std::type_index type) {
  auto& table = untouchableTypes();
  std::lock_guard lock(table.mutex);
  table.types.insert(type);
}

platform::ui::ImagePtr VVAdUtility::snapshotOfView(const ViewPtr& view,
                                                   const SnapshotBlock& block) {
  // A null view gives an empty rectangle, for which no image comes back.
  return snapshotOfView(view, view ? view->bounds() : platform::ui::Rect(), block);
}

platform::ui::ImagePtr VVAdUtility::snapshotOfView(const ViewPtr& view,
                                                   const platform::ui::Rect& rect,
                                                   const SnapshotBlock& block) {
  ZV_DCHECK(platform::RunLoop::isMainThread());
  // Pending layout is applied first so that subviews are drawn at their current frames.
  if (view) view->layoutIfNeeded();
  // Windows have no screen of their own here: every view draws at the main screen's scale.
  return platform::ui::renderImage(
      rect.size, platform::ui::Screen::main().scale(), [&](platform::graphics::Context& ctx) {
        // Black goes down first, so transparent parts of the view come out black.
        ctx.setFillColor(platform::ui::Color::blackColor());
        ctx.fillRect(platform::ui::Rect({0, 0}, rect.size));
        if (!view) return;
        const platform::ui::Rect bounds = view->bounds();
        ctx.saveState();
        ctx.translate(rect.x(), rect.y());
        // Stretches the bounds to fill the rectangle: bounds 60 wide in a rectangle 120 wide scale
        // by 2. Empty bounds skip this, which avoids dividing by zero.
        if (bounds.width() > 0 && bounds.height() > 0) {
          ctx.scaleBy(rect.width() / bounds.width(), rect.height() / bounds.height());
        }
        platform::ui::drawLayerTree(ctx, view->layer(), true);
        ctx.restoreState();
        // Runs after the state is restored, so the block draws on top of the view without the
        // view's shift and scale.
        if (block) block(*view, ctx);
      });
}

std::string stringFromSize(const platform::ui::Size& size) {
  return decimals({size.width, size.height});
}

std::string stringFromRect(const platform::ui::Rect& rect) {
  return decimals({rect.x(), rect.y(), rect.width(), rect.height()});
}

std::string javaScriptString(const std::string& text) { return "'" + text + "'"; }

// A missing string counts as empty and missing attributes as an empty map, so the result is not
// null.
std::shared_ptr<platform::ui::AttributedString> vv_newAttributedStringWithString(
    const std::optional<std::string>& string, const std::optional<platform::Value>& attributes) {
  return std::make_shared<platform::ui::AttributedString>(
      string.value_or(""), attributes.value_or(platform::Value(platform::Value::Map())));
}
