/*
 * Describes a wallpaper category to the model store, through one class description built on first
 * use and then shared.
 */
#include "app/model/ZVWallpapersCategory.h"

using platform::store::ModelClass;

const ModelClass& ZVWallpapersCategory::modelClassInfo() {
  static const ModelClass cls = [] {
    namespace property = platform::store::property;
    using C = ZVWallpapersCategory;
    ModelClass c;
    c.name = "ZVWallpapersCategory";
    c.create = [] { return std::make_shared<C>(); };
    // "page" and "nextPageExist" are properties but appear in neither mapping below, so they come
    // from neither the server nor the stored entity.
    c.properties = {
        property::make("itemID", &C::itemID_),
        property::make("name", &C::name_),
        property::make("logoURLString", &C::logoURLString_),
        property::make("page", &C::page_),
        property::make("nextPageExist", &C::nextPageExist_),
    };
    c.shownTextKeys = {"name"};
    c.jsonKeyPathsByPropertyKey = {
        {{"itemID", "id"}, {"name", "name"}, {"logoURLString", "logo_ios"}}};
    // The logo's key differs by side: "logo_ios" in the JSON, "logo" in the stored entity.
    c.managedObject = platform::store::ManagedObjectMapping(
        "ZVWallpapersCategoryManagedObject",
        {{"itemID", "item_id"}, {"name", "name"}, {"logoURLString", "logo"}});
    return c;
  }();
  return cls;
}
