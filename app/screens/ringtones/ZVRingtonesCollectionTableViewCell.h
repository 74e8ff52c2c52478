#pragma once

#include <memory>

#include "app/widgets/ZVBlurView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

// A collection row: the collection's icon across the row with a blurred strip at its foot holding
// the name and the description.
class ZVRingtonesCollectionTableViewCell : public platform::ui::TableViewCell {
 public:
  static constexpr const char* kIdentifier = "EventCell";
  static constexpr double kRowHeight = 120;

  explicit ZVRingtonesCollectionTableViewCell(std::string reuseIdentifier = kIdentifier);

  const std::shared_ptr<platform::ui::Label>& artistLabel() const { return artistLabel_; }
  const std::shared_ptr<platform::ui::Label>& nameLabel() const { return nameLabel_; }
  const std::shared_ptr<platform::ui::ImageView>& collectionIconView() const { return icon_; }
  const std::shared_ptr<ZVBlurView>& titlesView() const { return titles_; }

  void layoutSubviews() override;

 private:
  std::shared_ptr<platform::ui::ImageView> icon_;
  std::shared_ptr<ZVBlurView> titles_;
  std::shared_ptr<platform::ui::Label> artistLabel_;
  std::shared_ptr<platform::ui::Label> nameLabel_;
};
