#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ads/display/public/VVNativeAd.h"
#include "ads/views/adapters/views/nativead/VVNativeAdView.h"
#include "ads/views/adapters/views/nativead/VVNativeAdViewAttributes.h"
#include "platform/ui/TableViewCell.h"

// A table cell holding one native ad template that fills it. A table makes cells by name only,
// so the template type and look travel in a cell kind made for them: a factory registered by
// name that gives its cells those values, kept for the process's life. Main thread only.
class VVNativeAdTableViewCell : public platform::ui::TableViewCell {
 public:
  // The values every cell of a kind shares.
  struct Kind {
    std::int32_t type = 0;
    VVNativeAdViewAttributes::Ptr attributes;
  };

  // Registers a new kind of cell with the type and look in platform::ClassRegistry under a new
  // name ("VVNativeAdTableViewCell-" and a new UUID) and answers the name.
  static std::string specializeCellForType(std::int32_t type,
                                           const VVNativeAdViewAttributes::Ptr& attributes);

  // A cell of the kind (none: the plain cell, type 0, no look, hence no template).
  VVNativeAdTableViewCell(Style style, std::string reuseIdentifier,
                          std::shared_ptr<const Kind> kind);
  // A plain cell with a template of the given type and look.
  VVNativeAdTableViewCell(std::int32_t type, const VVNativeAdViewAttributes::Ptr& attributes,
                          std::string reuseIdentifier);

  std::int32_t type() const { return kind_ ? kind_->type : 0; }
  VVNativeAdViewAttributes::Ptr attributes() const { return kind_ ? kind_->attributes : nullptr; }
  std::shared_ptr<VVNativeAdView> nativeAdView() const { return nativeAdView_.lock(); }
  // Shows the ad in the template, which registers it.
  void populate(const std::shared_ptr<VVNativeAd>& ad);

  // The template follows the cell's bounds.
  void setFrame(const platform::ui::Rect& frame) override;
  void setBounds(const platform::ui::Rect& bounds) override;

 private:
  void addTemplate(std::int32_t type, const VVNativeAdViewAttributes::Ptr& attributes);

  std::shared_ptr<const Kind> kind_;
  std::weak_ptr<VVNativeAdView> nativeAdView_;
};
