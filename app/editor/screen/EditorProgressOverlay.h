#pragma once

#include <memory>

#include "platform/ui/Label.h"
#include "platform/ui/View.h"

// The editor's full-view progress overlay: a dimmed cover with a percentage and a line of text,
// shown while the waveform is made and while the ringtone is exported. Main thread only.
class EditorProgressOverlay : public platform::ui::View {
 public:
  // Covers the given view (added to it, hidden until shown).
  static std::shared_ptr<EditorProgressOverlay> initWithView(const platform::ui::ViewPtr& view);
  explicit EditorProgressOverlay(const platform::ui::Rect& frame);

  void show();
  void hide();
  void showAnimatedWithTimeInterval(double seconds);
  void hideAnimatedWithTimeInterval(double seconds);
  // Whole percent, 0 to 100.
  void setProgress(int percent);
  int progress() const { return progress_; }
  const std::shared_ptr<platform::ui::Label>& processlabel() const { return processLabel_; }

 private:
  int progress_ = 0;
  std::shared_ptr<platform::ui::Label> percentLabel_;
  std::shared_ptr<platform::ui::Label> processLabel_;
};
