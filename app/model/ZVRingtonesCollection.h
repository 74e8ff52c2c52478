#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/ZVZorvikRingtone.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/store/ModelObject.h"
#include "platform/store/ValueTransformer.h"

// A ringtone collection (the server's "event"). Its ringtones are stored as ringtone rows carrying
// its collection id, not in the collection row.
class ZVRingtonesCollection : public platform::store::ModelObject {
 public:
  static const platform::store::ModelClass& modelClassInfo();
  const platform::store::ModelClass& modelClass() const override { return modelClassInfo(); }

  // A new formatter at every call: "yyyy-MM-dd HH:mm:ss", "en_US_POSIX", the device's time zone.
  static std::unique_ptr<platform::DateFormatter> dateFormatter();
  static platform::store::ValueTransformerPtr releaseDateJSONTransformer();
  // Forward: a JSON array into ringtones (nil unless an array, or when an element fails).
  static platform::store::ValueTransformerPtr ringtonesJSONTransformer();

  // Gives every ringtone this collection's id and marks it as a collection ringtone.
  void updateRingtonesCollectionID();

  const std::optional<std::int64_t>& collectionID() const { return collectionID_; }
  void setCollectionID(std::optional<std::int64_t> v) { collectionID_ = v; }
  const std::optional<std::int64_t>& eventID() const { return eventID_; }
  void setEventID(std::optional<std::int64_t> v) { eventID_ = v; }
  const std::optional<platform::Date>& releaseDate() const { return releaseDate_; }
  void setReleaseDate(std::optional<platform::Date> v) { releaseDate_ = v; }
  const std::optional<std::string>& name() const { return name_; }
  void setName(std::optional<std::string> v) { name_ = std::move(v); }
  const std::optional<std::string>& collectionDescription() const { return description_; }
  void setCollectionDescription(std::optional<std::string> v) { description_ = std::move(v); }
  const std::optional<std::int64_t>& userID() const { return userID_; }
  void setUserID(std::optional<std::int64_t> v) { userID_ = v; }
  const std::optional<std::int64_t>& ringtonesCount() const { return ringtonesCount_; }
  void setRingtonesCount(std::optional<std::int64_t> v) { ringtonesCount_ = v; }
  const std::optional<std::string>& icon() const { return icon_; }
  void setIcon(std::optional<std::string> v) { icon_ = std::move(v); }
  // Nil when the reply held no usable list.
  const std::optional<std::vector<ZVZorvikRingtonePtr>>& ringtones() const { return ringtones_; }
  void setRingtones(std::optional<std::vector<ZVZorvikRingtonePtr>> v) {
    ringtones_ = std::move(v);
  }
  // Nil when unknown.
  const std::optional<bool>& isNew() const { return isNew_; }
  void setIsNew(std::optional<bool> v) { isNew_ = v; }

 private:
  std::optional<std::int64_t> collectionID_;
  std::optional<std::int64_t> eventID_;
  std::optional<platform::Date> releaseDate_;
  std::optional<std::string> name_;
  std::optional<std::string> description_;
  std::optional<std::int64_t> userID_;
  std::optional<std::int64_t> ringtonesCount_;
  std::optional<std::string> icon_;
  std::optional<std::vector<ZVZorvikRingtonePtr>> ringtones_;
  std::optional<bool> isNew_;
};

using ZVRingtonesCollectionPtr = std::shared_ptr<ZVRingtonesCollection>;
