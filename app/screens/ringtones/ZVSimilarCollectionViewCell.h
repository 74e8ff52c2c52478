#pragma once

#include <memory>

#include "platform/ui/CollectionView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

// A tile of the similar-ringtones grid: a cover with a play ball in its middle, title and artist.
class ZVSimilarCollectionViewCell : public platform::ui::CollectionViewCell {
 public:
  static constexpr const char* kIdentifier = "SimilarCell";

  ZVSimilarCollectionViewCell();

  const std::shared_ptr<platform::ui::ImageView>& coverImageView() const { return cover_; }
  const std::shared_ptr<platform::ui::Label>& titleLabel() const { return title_; }
  const std::shared_ptr<platform::ui::Label>& artistLabel() const { return artist_; }

  void layoutSubviews() override;

 private:
  std::shared_ptr<platform::ui::ImageView> cover_;
  std::shared_ptr<platform::ui::ImageView> ball_;
  std::shared_ptr<platform::ui::Label> title_;
  std::shared_ptr<platform::ui::Label> artist_;
};
