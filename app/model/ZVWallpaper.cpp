/*
 * Describes a wallpaper to the model store and picks which picture of the server's list it keeps.
 * When a wallpaper is read from JSON, the transformer attached to originalURLString reduces the
 * "images" list to one address, chosen by the screen height through getURLKey(). The stored entity
 * then holds that single address, not the list.
 */
#include "app/model/ZVWallpaper.h"

#include "platform/app/DeviceFacts.h"

using platform::store::BlockValueTransformer;
using platform::store::ModelClass;
using platform::store::PropertyDescriptor;
using platform::store::PropertyValue;

const ModelClass& ZVWallpaper::modelClassInfo() {
  // Built once, on the first call, and shared by all wallpapers from then on.
  static const ModelClass cls = [] {
    namespace property = platform::store::property;
    using W = ZVWallpaper;
    ModelClass c;
    c.name = "ZVWallpaper";
    c.create = [] { return std::make_shared<W>(); };
    // Made apart from the others because the transformer has to be attached before the descriptor
    // is copied into the property list.
    PropertyDescriptor original = property::make("originalURLString", &W::originalURLString_);
    original.jsonTransformer = originalURLStringJSONTransformer();
    c.properties = {
        property::make("itemID", &W::itemID_),
        property::make("categoryID", &W::categoryID_),
        property::make("previewURLString", &W::previewURLString_),
        original,
        property::make("disliked", &W::disliked_),
    };
    // "disliked" has no JSON key, only a column in the stored entity below, so it is not read from
    // the server's answer.
    c.jsonKeyPathsByPropertyKey = {{{"itemID", "id"},
                                    {"categoryID", "category_id"},
                                    {"previewURLString", "preview"},
                                    {"originalURLString", "images"}}};
    c.managedObject = platform::store::ManagedObjectMapping("ZVWallpaperManagedObject",
                                                            {{"itemID", "item_id"},
                                                             {"categoryID", "category_id"},
                                                             {"previewURLString", "preview"},
                                                             {"originalURLString", "image_url"},
                                                             {"disliked", "disliked"}});
    return c;
  }();
  return cls;
}

std::string ZVWallpaper::getURLKey() {
  // The cast drops any fraction, so 667.5 counts as 667. The match is exact: a height of 812 falls
  // through to "hd".
  auto height = static_cast<long>(platform::DeviceFacts::shared().screen().height);
  if (height == 667) return "fhd";
  if (height == 736) return "qhd";
  return "hd";
}

platform::store::ValueTransformerPtr ZVWallpaper::originalURLStringJSONTransformer() {
  return BlockValueTransformer::transformerUsingForwardBlock(
      [](const PropertyValue& value, bool*, platform::OptionalError*) {
        // A null value or one that is not a list gives a null property value, not an error.
        const platform::Value::List* images = value.value() ? value.value()->asList() : nullptr;
        if (!images) return PropertyValue();
        std::string format = getURLKey();
        for (const auto& image : *images) {
          const std::string* entryFormat = image["format"].string();
          if (entryFormat && *entryFormat == format) {
            const std::string* url = image["url"].string();
            // The first entry of the right format settles the result: if its "url" is not a string
            // the answer is null, and later entries are not tried.
            return url ? PropertyValue(*url) : PropertyValue();
          }
        }
        return PropertyValue();
      },
      [](const PropertyValue& value, bool*, platform::OptionalError*) { return value; });
}

std::string ZVWallpaper::description() const {
  return "item_id = " + (itemID_ ? std::to_string(*itemID_) : std::string("(null)")) +
         " url = " + originalURLString_.value_or("(null)");
}
