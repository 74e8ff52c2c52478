/*
 * Holds one GIF search result as a set of optional fields, filled from JSON through the table that
 * modelClassInfo() returns. A field stays nil when its path is missing from the reply, so callers
 * have to test it before use. The static transformers are used while that table is built, and
 * dateFormatter() serves both reading and printing the date.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/DateFormatter.h"
#include "platform/store/ModelObject.h"
#include "platform/store/ValueTransformer.h"

// An animated picture of the GIF search service (never stored).
class ZVGiff : public platform::store::ModelObject {
 public:
  static const platform::store::ModelClass& modelClassInfo();
  // Lets code holding only a ModelObject reach the table of the actual class.
  const platform::store::ModelClass& modelClass() const override { return modelClassInfo(); }

  // A new formatter at every call: "yyyy-MM-dd'T'HH:mm:ss'Z'" (the Z is a literal letter),
  // "en_US_POSIX", the device's time zone.
  static std::unique_ptr<platform::DateFormatter> dateFormatter();
  static platform::store::ValueTransformerPtr importDatetimeJSONTransformer();
  static platform::store::ValueTransformerPtr widthJSONTransformer();
  static platform::store::ValueTransformerPtr heightJSONTransformer();

  // The getters return references into this object, so copy the value if it must outlive the model
  // or a later setter call.
  const std::optional<std::string>& item_id() const { return item_id_; }
  void setItem_id(std::optional<std::string> v) { item_id_ = std::move(v); }
  const std::optional<platform::Date>& importDatetime() const { return importDatetime_; }
  void setImportDatetime(std::optional<platform::Date> v) { importDatetime_ = v; }
  const std::optional<std::string>& mediaPath() const { return mediaPath_; }
  void setMediaPath(std::optional<std::string> v) { mediaPath_ = std::move(v); }
  // Nil means the size is unknown, which is different from 0.
  const std::optional<double>& width() const { return width_; }
  void setWidth(std::optional<double> v) { width_ = v; }
  const std::optional<double>& height() const { return height_; }
  void setHeight(std::optional<double> v) { height_ = v; }
  const std::optional<std::string>& imagePath() const { return imagePath_; }
  void setImagePath(std::optional<std::string> v) { imagePath_ = std::move(v); }
  const std::optional<std::string>& videoPath() const { return videoPath_; }
  void setVideoPath(std::optional<std::string> v) { videoPath_ = std::move(v); }

  // One line with the id, date and sizes; the three paths are left out.
  std::string description() const;

 private:
  std::optional<std::string> item_id_;
  std::optional<platform::Date> importDatetime_;
  std::optional<std::string> mediaPath_;
  std::optional<double> width_;
  std::optional<double> height_;
  std::optional<std::string> imagePath_;
  std::optional<std::string> videoPath_;
};

using ZVGiffPtr = std::shared_ptr<ZVGiff>;
