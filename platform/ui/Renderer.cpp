#include "platform/ui/Renderer.h"

#include <algorithm>
#include <cmath>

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
  Color c = *layer.shadowColor();
  ctx.drawShadow(path, c.withAlpha(c.alpha * layer.shadowOpacity()), layer.shadowOffset(),
                 layer.shadowRadius());
}

// The layer the turned layer's perspective comes from: its superlayer, or its view's superview's.
const Layer* perspectiveParent(const Layer& layer) {
  if (layer.superlayer()) return layer.superlayer();
  View* view = layer.owningView();
  View* superview = view ? view->superviewPointer() : nullptr;
  return superview ? &superview->layer() : nullptr;
}

// A layer turned about its vertical (or horizontal) axis through its anchor point, seen in the
// perspective of its parent's sublayer transform: the layer is drawn flat, then every pixel of the
// area it covers on the parent is traced back to the point of the flat picture it shows.
void drawTurnedLayer(graphics::Context& ctx, Layer& layer, const LayerState& s, double angle,
                     bool aboutY) {
  const double c = std::cos(angle), sn = std::sin(angle);
  if (std::abs(c) < 1e-6) return;  // edge-on
  const Rect& b = s.bounds;
  if (b.isEmpty()) return;
  graphics::Context flat(b.size, ctx.scale());
  drawLayerTree(flat, layer, true);
  const graphics::Bitmap picture = flat.image();

  const Layer* parent = perspectiveParent(layer);
  const double m34 = parent ? parent->sublayerTransform().m34 : 0;
  const Rect pb = parent ? parent->bounds() : Rect();
  const Point centre{pb.x() + pb.width() / 2, pb.y() + pb.height() / 2};
  const Point anchor{layer.anchorPoint().x * b.width(), layer.anchorPoint().y * b.height()};
  // From the parent's centre to the anchor.
  const double dx = s.position.x - centre.x, dy = s.position.y - centre.y;
  // Forward: a point (u, v) of the layer, relative to its anchor, lands at
  // (dx + u', dy + v') / w about the centre, where the turned axis shrinks by the cosine and the
  // depth u * sin (v * sin for a horizontal axis) divides by w = 1 - depth * m34.
  auto project = [&](double u, double v) {
    const double along = aboutY ? u : v;
    const double w = 1 - along * sn * m34;
    const double x = aboutY ? u * c : u, y = aboutY ? v : v * c;
    return Point{(dx + x) / w + centre.x, (dy + y) / w + centre.y};
  };
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  for (double u : {-anchor.x, b.width() - anchor.x}) {
    for (double v : {-anchor.y, b.height() - anchor.y}) {
      Point p = project(u, v);
      minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
  }
  const double scale = ctx.scale();
  const int width = static_cast<int>(std::ceil((maxX - minX) * scale));
  const int height = static_cast<int>(std::ceil((maxY - minY) * scale));
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return;
  graphics::Bitmap turned(width, height);
  for (int py = 0; py < height; ++py) {
    for (int px = 0; px < width; ++px) {
      // Back from a point of the parent to the layer: solve the forward map for (u, v).
      const double X = minX + (px + 0.5) / scale - centre.x;
      const double Y = minY + (py + 0.5) / scale - centre.y;
      const double onAxis = aboutY ? X : Y, d = aboutY ? dx : dy;
      const double denominator = c + onAxis * m34 * sn;
      if (std::abs(denominator) < 1e-9) continue;
      const double along = (onAxis - d) / denominator;
      const double w = 1 - along * sn * m34;
      const double across = (aboutY ? Y : X) * w - (aboutY ? dy : dx);
      const double u = aboutY ? along : across, v = aboutY ? across : along;
      const int sx = static_cast<int>(std::floor((u + anchor.x) * scale));
      const int sy = static_cast<int>(std::floor((v + anchor.y) * scale));
      if (sx < 0 || sy < 0 || sx >= picture.width() || sy >= picture.height()) continue;
      turned.setPixel(px, py, picture.pixel(sx, sy));
    }
  }
  ctx.drawImage(turned, Rect(minX, minY, maxX - minX, maxY - minY));
}

}  // namespace

void drawLayerTree(graphics::Context& ctx, Layer& layer, bool isRoot) {
  if (!isRoot && !layer.isHidden()) {
    auto turnY = layer.animatedValue("transform.rotation.y");
    auto turnX = turnY ? std::nullopt : layer.animatedValue("transform.rotation.x");
    if ((turnY && *turnY != 0) || (turnX && *turnX != 0)) {
      drawTurnedLayer(ctx, layer, layer.presentationState(), turnY ? *turnY : *turnX,
                      turnY.has_value());
      return;
    }
  }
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
  if (auto* mask = dynamic_cast<ShapeLayer*>(layer.mask().get())) {
    graphics::Path clip = mask->path().value_or(graphics::Path());
    const Rect f = mask->frame();
    clip.apply(AffineTransform::translation(f.x(), f.y()));
    ctx.clipToPath(clip);
  }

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
    view->drawOverSubviews(ctx, b);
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
