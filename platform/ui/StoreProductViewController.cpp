/*
 * Presents a product sheet and passes product loads to one host shared by the whole process. A
 * load first stores its parameters, which the sheet's view reads when it draws, and then goes to
 * the installed host or fails on the main queue. The sheet does not close itself: finish() only
 * tells the delegate.
 */
#include "platform/ui/StoreProductViewController.h"

#include <mutex>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/TextLayout.h"
#include "platform/ui/Screen.h"

namespace platform::ui {

namespace {
// A static inside a function is made on first use, so the host can be installed during the
// start-up of other static objects.
std::mutex& hostMutex() {
  // Guards the installed host.
  static std::mutex m;
  return m;
}
// Hands out the shared pointer itself by reference, so callers must hold hostMutex() while they
// use it.
std::shared_ptr<StoreProductHost>& installedHost() {
  static std::shared_ptr<StoreProductHost> host;
  return host;
}
// The sheet's page: a titled bar and the product asked for.
class StoreSheetView : public View {
 public:
  // Keeps a reference to the controller, so the view must not draw after the controller is gone.
  explicit StoreSheetView(const StoreProductViewController& sheet)
      : View(Screen::main().bounds()), sheet_(sheet) {
    setBackgroundColor(Color::whiteColor());
  }
  void drawRect(graphics::Context& ctx, const Rect& /*rect*/) override {
    constexpr double kBarHeight = 64;
    const Rect b = bounds();
    ctx.setFillColor(Color::rgba(0.97, 0.97, 0.97, 1));
    ctx.fillRect({b.origin, {b.size.width, kBarHeight}});
    graphics::TextStyle title;
    title.font = graphics::Font::boldSystemFont(17);
    title.alignment = graphics::TextAlignment::Center;
    ctx.drawText("Store", {{b.origin.x, b.origin.y + 30}, {b.size.width, 24}}, title);
    const std::string* id = sheet_.parameters()[kStoreProductParameterITunesItemIdentifier].string();
    // Without an identifier stored as a string, the page stays white under its bar.
    if (!id) return;
    graphics::TextStyle body;
    body.font = graphics::Font::systemFont(graphics::Font::systemFontSize());
    body.alignment = graphics::TextAlignment::Center;
    ctx.drawText("Product " + *id, {{b.origin.x, b.origin.y + kBarHeight + 16}, {b.size.width, 20}},
                 body);
  }

 private:
  const StoreProductViewController& sheet_;
};

}  // namespace

void StoreProductViewController::loadView() { setView(std::make_shared<StoreSheetView>(*this)); }

void StoreProductViewController::setHost(std::shared_ptr<StoreProductHost> host) {
  std::lock_guard lock(hostMutex());
  installedHost() = std::move(host);
}

std::shared_ptr<StoreProductHost> StoreProductViewController::host() {
  std::lock_guard lock(hostMutex());
  // Returned as a copy, so a host replaced meanwhile lives on until its caller is done with it.
  return installedHost();
}

void StoreProductViewController::loadProductWithParameters(
    const Value& parameters, Completion<bool, OptionalError> completion) {
  parameters_ = parameters;
  // The qualified name is needed because the new variable hides the function. The mutex is free
  // again by the time loadProduct runs, so a host may call setHost from there.
  if (auto host = StoreProductViewController::host()) {
    host->loadProduct(parameters, std::move(completion));
    return;
  }
  // Queued, so the completion never runs before this method returns to a caller on the main queue.
  DispatchQueue::main()->async([done = std::move(completion).share()] {
    done(false, Error::withDescription(kCocoaErrorDomain, 4, "no store is installed"));
  });
}

void StoreProductViewController::finish() {
  if (auto d = delegate()) d->productViewControllerDidFinish(*this);
}

}  // namespace platform::ui
