#pragma once

#include <memory>
#include <string>

#include "platform/mediation/MPNativeAdRendering.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

// A native ad among the ringtone rows: the icon on the left, the ad's text in bold with its
// title below in four light lines, a green call-to-action on the right and a grey line at the
// bottom. Each view is made on its first access (by the renderer, in whatever order, or by the
// layout); the frames follow the content view's size. Main thread.
class ZVRingtoneNativeAdCell : public platform::ui::TableViewCell,
                               public platform::MPNativeAdRendering {
 public:
  static constexpr const char* kClassName = "ZVRingtoneNativeAdCell";
  static constexpr double kImageSide = 65;
  static constexpr double kMargin = 15;
  static constexpr double kCallToActionWidth = 80;
  static constexpr double kCallToActionHeight = 30;
  static constexpr double kTextHeight = 45;

  explicit ZVRingtoneNativeAdCell(std::string reuseIdentifier = "");

  const std::shared_ptr<platform::ui::ImageView>& mainImageView();
  const std::shared_ptr<platform::ui::Label>& mainTitleLabel();
  const std::shared_ptr<platform::ui::Label>& adTextLabel();
  const std::shared_ptr<platform::ui::Label>& ctaLabel();
  const platform::ui::ViewPtr& greyLine() const { return greyLine_; }

  void layoutSubviews() override;

  // The ad's text in the bold label, its title in the light one.
  std::shared_ptr<platform::ui::Label> nativeMainTextLabel() override { return mainTitleLabel(); }
  std::shared_ptr<platform::ui::Label> nativeTitleTextLabel() override { return adTextLabel(); }
  std::shared_ptr<platform::ui::Label> nativeCallToActionTextLabel() override { return ctaLabel(); }
  std::shared_ptr<platform::ui::ImageView> nativeIconImageView() override {
    return mainImageView();
  }

 private:
  // Adds a view made on first access to the content view.
  void place(const platform::ui::ViewPtr& view);

  std::shared_ptr<platform::ui::ImageView> mainImageView_;
  std::shared_ptr<platform::ui::Label> mainTitleLabel_;
  std::shared_ptr<platform::ui::Label> adTextLabel_;
  std::shared_ptr<platform::ui::Label> ctaLabel_;
  platform::ui::ViewPtr greyLine_;
};

// The ringtone ad cell with the row arrow of the my-ringtones list.
class ZVNAMyRingtoneCell : public ZVRingtoneNativeAdCell {
 public:
  static constexpr const char* kClassName = "ZVNAMyRingtoneCell";
  explicit ZVNAMyRingtoneCell(std::string reuseIdentifier = "");
  const std::shared_ptr<platform::ui::ImageView>& arrowImageView() const { return arrow_; }

 private:
  std::shared_ptr<platform::ui::ImageView> arrow_;
};
