#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/View.h"

namespace platform::ui {

// The bar along the top of a navigation controller. It shows the top screen's navigation item:
// its title view, else its title; its left and right bar button items; and, unless the item hides
// it or has left items of its own, a back item naming the screen below (that screen's back bar
// button item's title, else its title, else "Back"). Items are read from the controllers when the
// bar lays out, draws and is touched, so later changes to them show at once; a title view and the
// items' custom views become the bar's subviews while they show.
//
// The background is the bar tint (a light grey by default), see-through when translucent, and
// reaches up under the status bar; a background image replaces it (an empty image leaves the bar
// transparent). A hairline shadow runs along the bottom unless a shadow image replaces it. A tap on
// an item presses it; a tap on the back item runs the back action (the controller pops).
class NavigationBar : public View {
 public:
  static constexpr double kHeight = 44;

  NavigationBar();

  // The tint every navigation bar's appearance proxy holds for the process (none by default).
  // Kept for code that takes it away and gives it back; nothing draws it. Any thread.
  static std::optional<Color> appearanceTintColor();
  static void setAppearanceTintColor(std::optional<Color> color);

  std::optional<Color> barTintColor() const { return barTint_; }
  void setBarTintColor(std::optional<Color> color);
  bool isTranslucent() const { return translucent_; }
  void setTranslucent(bool translucent);
  // The picture behind the bar in the default metrics; null: the bar tint.
  ImagePtr backgroundImage() const { return background_; }
  void setBackgroundImage(ImagePtr image);
  // The line along the bottom edge; null: the hairline.
  ImagePtr shadowImage() const { return shadow_; }
  void setShadowImage(ImagePtr image);
  // The title's colour; none: black.
  std::optional<Color> titleColor() const { return titleColor_; }
  void setTitleColor(std::optional<Color> color);

  // The controller on top and the one below it (null at the root).
  void setControllers(const std::shared_ptr<ViewController>& top,
                      const std::shared_ptr<ViewController>& back);
  NavigationItem* topItem() const;
  NavigationItem* backItem() const;
  // The back item's title as the bar shows it; none when there is no back item.
  std::optional<std::string> backButtonTitle() const;
  void setBackAction(std::function<void()> action) { backAction_ = std::move(action); }

  // Where the bar's parts sit in its bounds.
  struct Slot {
    enum class Kind { Back, Left, Right, Title };
    Kind kind;
    Rect frame;
    BarButtonItemPtr item;  // Left and Right
    ViewPtr view;           // a title view or an item's custom view
    std::string text;       // Back, Title and titled items
  };
  std::vector<Slot> slots() const;

  void layoutSubviews() override;
  ViewPtr hitTest(Point point) override;
  void drawRect(graphics::Context& ctx, const Rect& rect) override;
  void touchesBegan(const std::vector<Touch>& touches) override;
  void touchesEnded(const std::vector<Touch>& touches) override;

 private:
  double backgroundReach() const;
  // Makes the title view and the custom views of the items shown the bar's subviews, in place.
  void installItemViews();

  std::optional<Color> barTint_;
  bool translucent_ = true;
  ImagePtr background_;
  ImagePtr shadow_;
  std::optional<Color> titleColor_;
  std::weak_ptr<ViewController> top_;
  std::weak_ptr<ViewController> back_;
  std::function<void()> backAction_;
};

}  // namespace platform::ui
