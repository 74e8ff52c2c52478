/*
 * Builds a share sheet and turns the user's tap into a choice or a cancel. loadView() collects the
 * offered activities into entries for a view, whose frameOf() decides both where an activity is
 * drawn and where it can be tapped. A tap goes from touchesEnded() to the controller's choose() or
 * cancel(), which dismiss the sheet before they report to the completion. An app activity reports
 * through its finish handler, so its outcome can arrive after the sheet is gone.
 */
#include "platform/ui/ActivityViewController.h"

#include <algorithm>
#include <functional>

#include "platform/ui/Renderer.h"
#include "platform/ui/Screen.h"

namespace platform::ui {

namespace {

constexpr double kSheetMargin = 8;
constexpr double kSheetCancelHeight = 57;
constexpr double kSheetRowHeight = 115;
constexpr double kSheetIconSide = 60;
// One icon and a gap of 16. The title under an icon is as wide as this, so neighbouring titles
// meet without overlapping.
constexpr double kSheetIconPitch = 76;
constexpr double kSheetCornerRadius = 4;

struct SheetEntry {
  std::string type;
  std::string title;
  // Null when there is no picture; drawRect() then makes a tile from the title.
  ImagePtr image;
  bool share = true;
};

// A tile with the title's initial, for an activity whose picture the bundle lacks.
ImagePtr initialTile(const std::string& title, bool share) {
  // The hash gives a title the same colour at each drawing: 47 gives red 0.25 + 2 * 0.1 = 0.45,
  // green 0.3 + 1 * 0.1 = 0.4 and blue 0.55 + 2 * 0.1 = 0.75.
  std::size_t hash = std::hash<std::string>{}(title);
  Color fill = share ? Color::rgba(0.25 + (hash % 5) * 0.1, 0.3 + (hash / 5 % 4) * 0.1,
                                   0.55 + (hash / 20 % 4) * 0.1, 1)
                     : Color::rgba(0.93, 0.93, 0.94, 1);
  Color ink = share ? Color::whiteColor() : Color::rgba(0.3, 0.3, 0.32, 1);
  std::string initial = title.empty() ? "?" : title.substr(0, 1);
  return renderImage({kSheetIconSide, kSheetIconSide}, 0, [&](graphics::Context& ctx) {
    ctx.setFillColor(fill);
    ctx.fillPath(graphics::Path::roundedRect(Rect(0, 0, kSheetIconSide, kSheetIconSide), 13));
    ctx.drawText(
        initial, Rect(0, 13, kSheetIconSide, 36),
        {.font = Font::boldSystemFont(28), .color = ink, .alignment = TextAlignment::Center});
  });
}

// The dimmed screen, the panel of activities and the Cancel button.
class ActivitySheetView : public View {
 public:
  ActivitySheetView(const Rect& frame, std::vector<SheetEntry> entries,
                    std::weak_ptr<ActivityViewController> sheet)
      : View(frame), entries_(std::move(entries)), sheet_(std::move(sheet)) {
    setBackgroundColor(Color::rgba(0, 0, 0, 0.4));
  }

  // Laid out up from the bottom edge: bounds of 320 by 480 give x 8, y 480 - 8 - 57 = 415 and
  // width 304.
  Rect cancelFrame() const {
    const Rect b = bounds();
    return Rect(kSheetMargin, b.height() - kSheetMargin - kSheetCancelHeight,
                b.width() - 2 * kSheetMargin, kSheetCancelHeight);
  }
  // Stands one margin above the Cancel button: with Cancel at y 415 the panel starts at 415 - 8 -
  // 230 = 177.
  Rect panelFrame() const {
    const Rect cancel = cancelFrame();
    return Rect(kSheetMargin, cancel.y() - kSheetMargin - 2 * kSheetRowHeight, cancel.width(),
                2 * kSheetRowHeight);
  }
  Rect frameOf(const std::string& type) const {
    const Rect panel = panelFrame();
    int shareIndex = 0, actionIndex = 0;
    for (const auto& e : entries_) {
      // Each row counts its own icons, so share and action entries may come mixed.
      int& index = e.share ? shareIndex : actionIndex;
      Rect icon(panel.x() + 15 + index++ * kSheetIconPitch,
                panel.y() + 15 + (e.share ? 0 : kSheetRowHeight), kSheetIconSide, kSheetIconSide);
      // An icon that would cross the panel's right edge gets an empty rect. In a panel from 8 to
      // 312 the fourth icon ends at 23 + 3 * 76 + 60 = 311 and is shown; a fifth would end at 387.
      if (e.type == type) return icon.maxX() <= panel.maxX() ? icon : Rect();
    }
    return Rect();
  }

  void drawRect(graphics::Context& ctx, const Rect&) override {
    const Rect panel = panelFrame();
    ctx.setFillColor(Color::rgba(0.97, 0.97, 0.97, 1));
    ctx.fillPath(graphics::Path::roundedRect(panel, kSheetCornerRadius));
    ctx.setFillColor(Color::rgba(0, 0, 0, 0.15));
    ctx.fillRect(Rect(panel.x(), panel.y() + kSheetRowHeight, panel.width(), 0.5));
    // The clip is for the icons and titles. It has to be undone before the Cancel button, which
    // lies below the panel and would be cut away.
    ctx.saveState();
    ctx.clipToRect(panel);
    for (const auto& e : entries_) {
      const Rect icon = frameOf(e.type);
      if (icon.isEmpty()) continue;
      ImagePtr image = e.image ? e.image : initialTile(e.title, e.share);
      ctx.drawImage(image->bitmap(), icon);
      ctx.drawText(e.title, Rect(icon.x() - 8, icon.maxY() + 6, kSheetIconSide + 16, 28),
                   {.font = Font::systemFont(11),
                    .color = Color::rgba(0.2, 0.2, 0.2, 1),
                    .alignment = TextAlignment::Center,
                    .lineBreakMode = LineBreakMode::WordWrap,
                    .numberOfLines = 2});
    }
    ctx.restoreState();
    const Rect cancel = cancelFrame();
    ctx.setFillColor(Color::whiteColor());
    ctx.fillPath(graphics::Path::roundedRect(cancel, kSheetCornerRadius));
    ctx.drawText("Cancel",
                 Rect(cancel.x(), cancel.y() + (kSheetCancelHeight - 24) / 2, cancel.width(), 24),
                 {.font = Font::boldSystemFont(20),
                  .color = tintColor(),
                  .alignment = TextAlignment::Center});
  }

  void touchesBegan(const std::vector<Touch>&) override {}
  void touchesEnded(const std::vector<Touch>& touches) override {
    auto sheet = sheet_.lock();
    if (!sheet || touches.empty()) return;
    const Point p = convertPointFrom(touches.front().location, nullptr);
    // Frames grow by 8 on each side, so an icon of 60 answers in a square of 76 that meets its
    // neighbour's. Activities are tried before the panel because such a square can reach past the
    // panel's edge.
    for (const auto& e : entries_) {
      if (frameOf(e.type).insetBy(-8, -8).contains(p)) {
        sheet->choose(e.type);
        return;
      }
    }
    if (!panelFrame().contains(p)) sheet->cancel();
  }

 private:
  std::vector<SheetEntry> entries_;
  // Weak because the controller holds this view; a strong pointer would keep both alive.
  std::weak_ptr<ActivityViewController> sheet_;
};

}  // namespace

std::string systemActivityTitle(const std::string& type) {
  static const std::vector<std::pair<std::string, std::string>> titles = {
      {kActivityTypeMessage, "Message"},
      {kActivityTypeMail, "Mail"},
      {kActivityTypeCopyToPasteboard, "Copy"},
      {kActivityTypeSaveToCameraRoll, "Save Image"},
      {kActivityTypeAddToReadingList, "Add to Reading List"},
      {kActivityTypeAirDrop, "AirDrop"}};
  for (const auto& [key, title] : titles) {
    if (key == type) return title;
  }
  return type;
}

// The entries are a snapshot: exclusions set after the view is loaded change what choose() accepts
// but not what is shown. The controller must be owned by a shared_ptr, since the view gets a
// pointer made from shared_from_this().
void ActivityViewController::loadView() {
  std::vector<SheetEntry> entries;
  for (const auto& type : offeredActivityTypes()) {
    if (auto activity = applicationActivity(type)) {
      entries.push_back({type, activity->activityTitle(),
                         Image::named(activity->activityImageName()),
                         activity->activityCategory() == ActivityCategory::Share});
    } else {
      const bool share =
          type == kActivityTypeMessage || type == kActivityTypeMail || type == kActivityTypeAirDrop;
      entries.push_back({type, systemActivityTitle(type), nullptr, share});
    }
  }
  setView(std::make_shared<ActivitySheetView>(
      Screen::main().bounds(), std::move(entries),
      std::static_pointer_cast<ActivityViewController>(shared_from_this())));
}

Rect ActivityViewController::frameOfActivity(const std::string& type) {
  auto* sheet = dynamic_cast<ActivitySheetView*>(view().get());
  return sheet ? sheet->frameOf(type) : Rect();
}

bool ActivityViewController::isExcluded(const std::string& type) const {
  return std::find(excluded_.begin(), excluded_.end(), type) != excluded_.end();
}

ActivityPtr ActivityViewController::applicationActivity(const std::string& type) const {
  for (const auto& activity : applicationActivities_) {
    if (activity->activityType() == type) return activity;
  }
  return nullptr;
}

std::vector<std::string> ActivityViewController::offeredActivityTypes() const {
  std::vector<std::string> types;
  for (const auto& activity : applicationActivities_) {
    if (activity->canPerformWithActivityItems(items_)) types.push_back(activity->activityType());
  }
  for (const auto& type : systemActivityTypes()) {
    if (!isExcluded(type)) types.push_back(type);
  }
  return types;
}

bool ActivityViewController::choose(const std::string& type, bool completed, OptionalError error) {
  if (isExcluded(type)) return false;
  // Dismissing may release the last other reference, and members are still used afterwards.
  auto keep = shared_from_this();
  if (auto activity = applicationActivity(type)) {
    if (!activity->canPerformWithActivityItems(items_)) return false;
    activity->prepareWithActivityItems(items_);
    // Set before performActivity(), which may finish at once. The handler copies the completion
    // and the type instead of holding the controller, so it still works after the sheet is
    // destroyed.
    activity->setFinishHandler([completion = completion_, type](bool done) {
      if (completion) completion(type, done, std::nullopt);
    });
    dismissViewController(true);
    activity->performActivity();
    return true;
  }
  // A type without an app activity is reported at once with the caller's outcome; completed and
  // error play no part in the branch above.
  dismissViewController(true);
  if (completion_) completion_(type, completed, std::move(error));
  return true;
}

void ActivityViewController::cancel() {
  auto keep = shared_from_this();
  dismissViewController(true);
  if (completion_) completion_(std::nullopt, false, std::nullopt);
}

}  // namespace platform::ui
