#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/store/ModelObject.h"
#include "platform/store/ValueTransformer.h"

// A wallpaper: its preview and the original picture in the format that suits the screen.
class ZVWallpaper : public platform::store::ModelObject {
 public:
  static const platform::store::ModelClass& modelClassInfo();
  const platform::store::ModelClass& modelClass() const override { return modelClassInfo(); }

  // "fhd" on a screen 667 points high, "qhd" on 736, "hd" on every other.
  static std::string getURLKey();
  // Forward: the "url" of the first entry of the "images" list whose "format" is getURLKey();
  // nil when none matches.
  static platform::store::ValueTransformerPtr originalURLStringJSONTransformer();

  const std::optional<std::int64_t>& itemID() const { return itemID_; }
  void setItemID(std::optional<std::int64_t> v) { itemID_ = v; }
  const std::optional<std::int64_t>& categoryID() const { return categoryID_; }
  void setCategoryID(std::optional<std::int64_t> v) { categoryID_ = v; }
  const std::optional<std::string>& previewURLString() const { return previewURLString_; }
  void setPreviewURLString(std::optional<std::string> v) { previewURLString_ = std::move(v); }
  const std::optional<std::string>& originalURLString() const { return originalURLString_; }
  void setOriginalURLString(std::optional<std::string> v) { originalURLString_ = std::move(v); }
  // Nil when never disliked.
  const std::optional<bool>& disliked() const { return disliked_; }
  void setDisliked(std::optional<bool> v) { disliked_ = v; }

  std::string description() const;

 private:
  std::optional<std::int64_t> itemID_;
  std::optional<std::int64_t> categoryID_;
  std::optional<std::string> previewURLString_;
  std::optional<std::string> originalURLString_;
  std::optional<bool> disliked_;
};

using ZVWallpaperPtr = std::shared_ptr<ZVWallpaper>;
