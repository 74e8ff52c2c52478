/*
 * Carries a category's identity, name and logo together with the position reached in its paged
 * list of wallpapers. The mapped fields are optional, so a missing value stays distinct from zero
 * or an empty string, while the paging fields always have a value.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/store/ModelObject.h"

// A wallpaper category, with the paging state the wallpaper screens keep on it.
class ZVWallpapersCategory : public platform::store::ModelObject {
 public:
  static const platform::store::ModelClass& modelClassInfo();
  const platform::store::ModelClass& modelClass() const override { return modelClassInfo(); }

  const std::optional<std::int64_t>& itemID() const { return itemID_; }
  void setItemID(std::optional<std::int64_t> v) { itemID_ = v; }
  const std::optional<std::string>& name() const { return name_; }
  void setName(std::optional<std::string> v) { name_ = std::move(v); }
  const std::optional<std::string>& logoURLString() const { return logoURLString_; }
  void setLogoURLString(std::optional<std::string> v) { logoURLString_ = std::move(v); }
  // The last page loaded and whether the server has more (not mapped).
  std::int32_t page() const { return page_; }
  // Nothing ties the two paging values together: whoever loads a page has to set both.
  void setPage(std::int32_t v) { page_ = v; }
  bool nextPageExist() const { return nextPageExist_; }
  void setNextPageExist(bool v) { nextPageExist_ = v; }

 private:
  std::optional<std::int64_t> itemID_;
  std::optional<std::string> name_;
  std::optional<std::string> logoURLString_;
  // A new category starts at page 0 with no further page reported, until a caller sets otherwise.
  std::int32_t page_ = 0;
  bool nextPageExist_ = false;
};

using ZVWallpapersCategoryPtr = std::shared_ptr<ZVWallpapersCategory>;
