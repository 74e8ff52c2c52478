#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/ZVZorvikRingtone.h"
#include "platform/store/ModelObject.h"

// A ringtone category of the older version-2 API, with its ringtones.
class ZVRingtonesCategory : public platform::store::ModelObject {
 public:
  static const platform::store::ModelClass& modelClassInfo();
  const platform::store::ModelClass& modelClass() const override { return modelClassInfo(); }

  const std::optional<std::string>& categoryName() const { return categoryName_; }
  void setCategoryName(std::optional<std::string> v) { categoryName_ = std::move(v); }
  const std::optional<std::string>& categoryID() const { return categoryID_; }
  void setCategoryID(std::optional<std::string> v) { categoryID_ = std::move(v); }
  const std::optional<std::string>& imageLink() const { return imageLink_; }
  void setImageLink(std::optional<std::string> v) { imageLink_ = std::move(v); }
  const std::vector<ZVZorvikRingtonePtr>& ringtones() const { return ringtones_; }
  void setRingtones(std::vector<ZVZorvikRingtonePtr> v) { ringtones_ = std::move(v); }

  std::string description() const;

 protected:
  // The class table shared with subclasses; the caller sets name, factory and key paths.
  static platform::store::ModelClass describe();

 private:
  std::optional<std::string> categoryName_;
  std::optional<std::string> categoryID_;
  std::optional<std::string> imageLink_;
  std::vector<ZVZorvikRingtonePtr> ringtones_;
};

// A genre: a category whose id is mapped and whose ringtones are not.
class ZVGenresCategory : public ZVRingtonesCategory {
 public:
  static const platform::store::ModelClass& modelClassInfo();
  const platform::store::ModelClass& modelClass() const override { return modelClassInfo(); }
};
