#pragma once

#include "app/screens/ringtones/ZVRingtoneCell.h"

// A ringtone row with a check mark for ringtones already in the user's list.
class ZVSearchedRingtoneCell : public ZVRingtoneCell {
 public:
  explicit ZVSearchedRingtoneCell(std::string reuseIdentifier = "SearchCell");

  void fillRingtone(const ZVZorvikRingtonePtr& ringtone) override;
  const std::shared_ptr<platform::ui::ImageView>& savingStatusImage() const { return status_; }

  void layoutSubviews() override;

 private:
  std::shared_ptr<platform::ui::ImageView> status_;
};
