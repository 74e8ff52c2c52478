#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/ui/Image.h"
#include "toolbox/TBXABRecord.h"

// A person of the contacts database.
class TBXABPerson : public TBXABRecord {
 public:
  // Null for a null record.
  static std::shared_ptr<TBXABPerson> recordWithRecord(
      std::shared_ptr<platform::ContactRecord> record);
  // A new person with the names that are given; null when one cannot be set.
  static std::shared_ptr<TBXABPerson> personWithFirstName(const std::optional<std::string>& first,
                                                          const std::optional<std::string>& last);
  // A new empty person, in no database yet.
  TBXABPerson();
  explicit TBXABPerson(std::shared_ptr<platform::ContactRecord> record)
      : TBXABRecord(std::move(record)) {}

  // None removes the picture; data that does not decode as an image is refused.
  bool setImageData(const std::optional<platform::Data>& data);
  std::optional<platform::Data> imageData() const { return record_->imageData(); }
  // The picture decoded; null without one or when it no longer decodes.
  platform::ui::ImagePtr image() const;
  // Stores the picture as PNG.
  bool setImage(const platform::ui::ImagePtr& image);

  // "TBXABPerson <first> <last> <record id>" ("(null)" for a missing name).
  std::string description() const override;
  platform::ContactPropertyType propertyTypeOf(
      platform::ContactPropertyID property) const override {
    return typeOfProperty(property);
  }

  static platform::ContactPropertyType typeOfProperty(platform::ContactPropertyID property);
  static std::string localizedPropertyName(platform::ContactPropertyID property);
  static int compositeNameFormat();
};
