#include "platform/ui/Renderer.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/Blur.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/Screen.h"
#include "platform/ui/View.h"

namespace platform::ui {

namespace {

graphics::Path boundsPath(const Rect& b, double radius) {
  return radius > 0 ? graphics::Path::roundedRect(b, radius) : graphics::Path::rect(b);
}

void drawShadow(graphics::Context& ctx, const Layer& layer, const Rect& b) {
  if (!layer.shadowColor() || layer.shadowOpacity() <= 0) return;
  graphics::Path path =
      layer.shadowPath() ? *layer.shadowPath() : boundsPath(b, layer.cornerRadius());
  Rect area = path.bounds();
  if (area.isEmpty()) return;
  double r = std::max(0.0, layer.shadowRadius());
  double margin = std::ceil(2 * r + 1);
  Rect canvas = area.insetBy(-margin, -margin);
  graphics::Context shadow(canvas.size, ctx.scale());
  shadow.translate(-canvas.x(), -canvas.y());
  Color c = *layer.shadowColor();
  shadow.setFillColor(c.withAlpha(c.alpha * layer.shadowOpacity()));
  shadow.fillPath(path);
  graphics::Bitmap blurred = graphics::gaussianBlur(shadow.image(), r / 2 * ctx.scale());
  ctx.drawImage(blurred, canvas.offsetBy(layer.shadowOffset().width, layer.shadowOffset().height));
}

}  // namespace

void drawLayerTree(graphics::Context& ctx, Layer& layer, bool isRoot) {
  LayerState s = layer.presentationState();
  // Explicit animations of opacity and rotation show in the picture too.
  if (auto opacity = layer.animatedValue("opacity")) s.opacity = std::clamp(*opacity, 0.0, 1.0);
  if (auto angle = layer.animatedValue("transform.rotation.z")) {
    s.transform = s.transform.rotated(*angle);
  }
  if (layer.isHidden() || s.opacity <= 0) return;
  ctx.saveState();
  const Rect& b = s.bounds;
  if (!isRoot) {
    ctx.translate(s.position.x, s.position.y);
    ctx.concat(s.transform);
    ctx.translate(-layer.anchorPoint().x * b.width(), -layer.anchorPoint().y * b.height());
  }
  ctx.translate(-b.x(), -b.y());
  bool group = s.opacity < 1;
  if (group) ctx.beginTransparencyLayer();

  drawShadow(ctx, layer, b);
  graphics::Path shape = boundsPath(b, layer.cornerRadius());
  if (s.backgroundColor && s.backgroundColor->alpha > 0) {
    ctx.setFillColor(*s.backgroundColor);
    ctx.fillPath(shape);
  }
  ctx.saveState();
  if (layer.masksToBounds()) ctx.clipToPath(shape);
  if (auto image = layer.contents()) {
    ctx.drawImage(image->bitmap(), contentRect(layer.contentsGravity(), image->size(), b));
  }
  layer.drawInContext(ctx);
  View* view = layer.owningView();
  if (view) {
    ctx.saveState();
    view->drawRect(ctx, b);
    ctx.restoreState();
  }
  layer.displayed();
  for (auto& sub : std::vector<LayerPtr>(layer.sublayers())) drawLayerTree(ctx, *sub);
  if (view) {
    for (auto& sub : std::vector<ViewPtr>(view->allSubviews())) drawLayerTree(ctx, sub->layer());
  }
  ctx.restoreState();
  if (layer.borderWidth() > 0) {
    double w = layer.borderWidth();
    ctx.setStrokeColor(layer.borderColor());
    ctx.setLineWidth(w);
    ctx.strokePath(
        boundsPath(b.insetBy(w / 2, w / 2), std::max(0.0, layer.cornerRadius() - w / 2)));
  }

  if (group) ctx.endTransparencyLayer(s.opacity);
  ctx.restoreState();
}

graphics::Bitmap renderView(View& view, double scale) {
  if (scale <= 0) scale = Screen::main().scale();
  view.layoutIfNeeded();
  graphics::Context ctx(view.bounds().size, scale);
  drawLayerTree(ctx, view.layer(), true);
  return ctx.image();
}

ImagePtr renderImage(Size size, double scale, const std::function<void(graphics::Context&)>& draw) {
  if (scale <= 0) scale = Screen::main().scale();
  if (size.width <= 0 || size.height <= 0) return nullptr;
  graphics::Context ctx(size, scale);
  if (draw) draw(ctx);
  return Image::withBitmap(ctx.image(), scale);
}

Result<Data> renderToPNG(View& view, double scale) {
  graphics::Bitmap bitmap = renderView(view, scale);
  if (bitmap.empty()) {
    return graphics::graphicsError(graphics::kGraphicsErrorBadArgument,
                                   "the view has no area to render");
  }
  return graphics::ImageCodec::encodePNG(bitmap);
}

}  // namespace platform::ui
