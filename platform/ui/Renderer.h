#pragma once

#include <functional>

#include "platform/foundation/Data.h"
#include "platform/foundation/Result.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Context.h"
#include "platform/ui/Image.h"

namespace platform::ui {

class View;
class Layer;

// Draws a view and its subviews as the screen shows them (presentation state of running view
// animations and explicit opacity and rotation animations included): shadows, backgrounds, corner
// radii, contents images, custom drawing, sublayers, subviews, borders. The view's own position and
// transform are left out; its bounds fill the picture. A scale of 0 uses the main screen's scale.
graphics::Bitmap renderView(View& view, double scale = 0);
Result<Data> renderToPNG(View& view, double scale = 0);

// An image drawn in a fresh transparent context of `size` points (scale 0: the screen's), as
// the platform's image contexts make them. Null for an empty size.
ImagePtr renderImage(Size size, double scale, const std::function<void(graphics::Context&)>& draw);

// Draws a layer (and, for a view's layer, the view's content and subviews) in the context's
// current coordinates, which are those of the layer's superlayer (or, for the root, its own).
void drawLayerTree(graphics::Context& ctx, Layer& layer, bool isRoot = false);

}  // namespace platform::ui
