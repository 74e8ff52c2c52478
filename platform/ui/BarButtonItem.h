#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Image.h"
#include "platform/ui/Types.h"

namespace platform::ui {

// A button of a navigation bar or toolbar: a title, an image, a system kind or a custom view, and
// an action run when pressed (only while enabled).
class BarButtonItem {
 public:
  enum class Style { Plain, Bordered, Done };
  enum class SystemItem {
    None,
    Done,
    Cancel,
    Edit,
    Save,
    Add,
    FlexibleSpace,
    FixedSpace,
    Compose,
    Reply,
    Action,
    Organize,
    Bookmarks,
    Search,
    Refresh,
    Stop,
    Camera,
    Trash,
    Play,
    Pause,
    Rewind,
    FastForward,
    LeftArrow,   // the platform's private item 101: a left-pointing arrow
    RightArrow,  // 102: a right-pointing arrow
  };
  // The item of the platform's number for it (0 Done ... 20 FastForward, 101 and 102 the
  // arrows); None for any other number.
  static SystemItem systemItemWithNumber(int number);
  using Action = std::function<void(BarButtonItem&)>;

  BarButtonItem() = default;
  BarButtonItem(std::string title, Style style, Action action)
      : title_(std::move(title)), style_(style), action_(std::move(action)) {}
  BarButtonItem(ImagePtr image, Style style, Action action)
      : image_(std::move(image)), style_(style), action_(std::move(action)) {}
  BarButtonItem(SystemItem item, Action action) : systemItem_(item), action_(std::move(action)) {}
  explicit BarButtonItem(ViewPtr customView) : customView_(std::move(customView)) {}

  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }
  ImagePtr image() const { return image_; }
  void setImage(ImagePtr i) { image_ = std::move(i); }
  Style style() const { return style_; }
  SystemItem systemItem() const { return systemItem_; }
  ViewPtr customView() const { return customView_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }
  std::optional<Color> tintColor() const { return tint_; }
  void setTintColor(std::optional<Color> c) { tint_ = c; }
  double width() const { return width_; }
  void setWidth(double w) { width_ = w; }
  int tag() const { return tag_; }
  void setTag(int t) { tag_ = t; }
  void setAction(Action a) { action_ = std::move(a); }

  // What a tap does: runs the action when enabled; answers whether it ran.
  bool press() {
    if (!enabled_ || !action_) return false;
    action_(*this);
    return true;
  }

 private:
  std::string title_;
  ImagePtr image_;
  Style style_ = Style::Plain;
  SystemItem systemItem_ = SystemItem::None;
  ViewPtr customView_;
  Action action_;
  bool enabled_ = true;
  std::optional<Color> tint_;
  double width_ = 0;
  int tag_ = 0;
};

using BarButtonItemPtr = std::shared_ptr<BarButtonItem>;

// What a controller shows in a navigation bar.
struct NavigationItem {
  std::string title;
  ViewPtr titleView;
  std::string prompt;
  std::vector<BarButtonItemPtr> leftBarButtonItems;
  std::vector<BarButtonItemPtr> rightBarButtonItems;
  BarButtonItemPtr backBarButtonItem;
  bool hidesBackButton = false;

  BarButtonItemPtr leftBarButtonItem() const {
    return leftBarButtonItems.empty() ? nullptr : leftBarButtonItems.front();
  }
  void setLeftBarButtonItem(BarButtonItemPtr item) {
    leftBarButtonItems.clear();
    if (item) leftBarButtonItems.push_back(std::move(item));
  }
  BarButtonItemPtr rightBarButtonItem() const {
    return rightBarButtonItems.empty() ? nullptr : rightBarButtonItems.front();
  }
  void setRightBarButtonItem(BarButtonItemPtr item) {
    rightBarButtonItems.clear();
    if (item) rightBarButtonItems.push_back(std::move(item));
  }
};

// What a controller shows in a tab bar.
struct TabBarItem {
  std::string title;
  ImagePtr image;
  ImagePtr selectedImage;
  std::optional<std::string> badgeValue;
  int tag = 0;
  bool enabled = true;
};

}  // namespace platform::ui
