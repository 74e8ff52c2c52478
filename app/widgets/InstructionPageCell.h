#pragma once

#include <memory>
#include <string>

#include "platform/ui/CollectionView.h"
#include "platform/ui/Label.h"

// One page of the instructions: a step caption, a drawn picture and a line of help text, chosen by
// the cell's identifier ("CI_PlugIn", "CI_Apps", "CI_SelectApp", "CI_DragAndDrop", "CI_Apply",
// "CI_Sound").
class InstructionPageCell : public platform::ui::CollectionViewCell {
 public:
  explicit InstructionPageCell(const std::string& identifier);

  // The help text of a page.
  static std::string textForIdentifier(const std::string& identifier);

  const std::shared_ptr<platform::ui::Label>& stepLabel() const { return step_; }
  const std::shared_ptr<platform::ui::Label>& textLabel() const { return text_; }
  void layoutSubviews() override;

 private:
  std::shared_ptr<platform::ui::Label> step_;
  platform::ui::ViewPtr picture_;
  std::shared_ptr<platform::ui::Label> text_;
};
