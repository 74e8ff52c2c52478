/*
 * Wraps a person record, adding creation by name, the picture and a description to what
 * TBXABRecord does for properties. Picture data is decoded as a check before it is stored and
 * decoded anew at each image() call; setImage() goes through setImageData() and so through the
 * same check. The static queries ask the platform and need no record.
 */
#include "toolbox/TBXABPerson.h"

std::shared_ptr<TBXABPerson> TBXABPerson::recordWithRecord(
    std::shared_ptr<platform::ContactRecord> record) {
  if (!record) return nullptr;
  return std::make_shared<TBXABPerson>(std::move(record));
}

TBXABPerson::TBXABPerson() : TBXABRecord(platform::ContactRecord::createPerson()) {}

std::shared_ptr<TBXABPerson> TBXABPerson::personWithFirstName(
    const std::optional<std::string>& first, const std::optional<std::string>& last) {
  auto person = std::make_shared<TBXABPerson>();
  // A name not given stays unset. One refused name gives up the whole person, which is in no
  // database yet.
  if (first && !person->setValue(platform::Value(*first), platform::kPersonFirstNameProperty))
    return nullptr;
  if (last && !person->setValue(platform::Value(*last), platform::kPersonLastNameProperty))
    return nullptr;
  return person;
}

bool TBXABPerson::setImageData(const std::optional<platform::Data>& data) {
  // None skips the decoding check and reaches the record as a removal.
  if (data && !platform::ui::Image::withData(*data)) return false;
  // The record answers with an error, so no error means true.
  return !record_->setImageData(data);
}

platform::ui::ImagePtr TBXABPerson::image() const {
  auto data = imageData();
  if (!data) return nullptr;
  auto image = platform::ui::Image::withData(*data);
  return image ? *image : nullptr;
}

bool TBXABPerson::setImage(const platform::ui::ImagePtr& image) {
  if (!image) return setImageData(std::nullopt);
  auto png = image->pngData();
  // A picture that cannot be encoded answers false and leaves the stored one as it was.
  return png && setImageData(*png);
}

std::string TBXABPerson::description() const {
  // First name "Ann", no last name and id 7 give "TBXABPerson Ann (null) 7".
  return "TBXABPerson " +
         record_->stringValue(platform::kPersonFirstNameProperty).value_or("(null)") + " " +
         record_->stringValue(platform::kPersonLastNameProperty).value_or("(null)") + " " +
         std::to_string(recordID());
}

platform::ContactPropertyType TBXABPerson::typeOfProperty(platform::ContactPropertyID property) {
  return platform::ContactRecord::typeOfProperty(platform::ContactRecordType::Person, property);
}

std::string TBXABPerson::localizedPropertyName(platform::ContactPropertyID property) {
  return platform::ContactRecord::localizedPersonPropertyName(property);
}

int TBXABPerson::compositeNameFormat() {
  return platform::ContactRecord::personCompositeNameFormat();
}
