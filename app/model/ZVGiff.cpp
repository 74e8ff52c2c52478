/*
 * Describes to the JSON adapter how a GIF search result is turned into a ZVGiff, and prints one
 * for logs. The class table joins three things under the same property keys: the field, its dotted
 * path in the JSON and, for the date and the sizes, a transformer. The adapter creates an object
 * through the table and fills it from those paths.
 */
#include "app/model/ZVGiff.h"

#include "app/model/ModelTransformers.h"

using platform::store::ModelClass;
using platform::store::PropertyDescriptor;

const ModelClass& ZVGiff::modelClassInfo() {
  // Built on the first call and kept for the life of the process; the language makes that first
  // initialisation thread-safe.
  static const ModelClass cls = [] {
    namespace property = platform::store::property;
    using G = ZVGiff;
    ModelClass c;
    c.name = "ZVGiff";
    c.create = [] { return std::make_shared<G>(); };
    PropertyDescriptor date = property::make("importDatetime", &G::importDatetime_);
    // The transformer has to be set before the descriptor goes into c.properties, because the list
    // holds copies.
    date.jsonTransformer = importDatetimeJSONTransformer();
    PropertyDescriptor width = property::make("width", &G::width_);
    width.jsonTransformer = widthJSONTransformer();
    PropertyDescriptor height = property::make("height", &G::height_);
    height.jsonTransformer = heightJSONTransformer();
    c.properties = {
        property::make("item_id", &G::item_id_),
        date,
        property::make("mediaPath", &G::mediaPath_),
        width,
        height,
        property::make("imagePath", &G::imagePath_),
        property::make("videoPath", &G::videoPath_),
    };
    // The keys on the left must match the names given to property::make. The sizes are those of
    // fixed_width_small, while mediaPath points into fixed_width.
    c.jsonKeyPathsByPropertyKey = {{{"item_id", "id"},
                                    {"importDatetime", "import_datetime"},
                                    {"mediaPath", "images.fixed_width.url"},
                                    {"width", "images.fixed_width_small.width"},
                                    {"height", "images.fixed_width_small.height"},
                                    {"imagePath", "images.fixed_width_small_still.url"},
                                    {"videoPath", "images.original.mp4"}}};
    return c;
  }();
  return cls;
}

std::unique_ptr<platform::DateFormatter> ZVGiff::dateFormatter() {
  return model_transformers::posixDateFormatter("yyyy-MM-dd'T'HH:mm:ss'Z'");
}

platform::store::ValueTransformerPtr ZVGiff::importDatetimeJSONTransformer() {
  // Passes the factory function, not a formatter object.
  return model_transformers::dateTransformer(&ZVGiff::dateFormatter);
}

platform::store::ValueTransformerPtr ZVGiff::widthJSONTransformer() {
  return model_transformers::floatNumberTransformer();
}

platform::store::ValueTransformerPtr ZVGiff::heightJSONTransformer() {
  return model_transformers::floatNumberTransformer();
}

std::string ZVGiff::description() const {
  auto number = [](const std::optional<double>& d) {
    return d ? platform::Value(*d).description() : std::string("(null)");
  };
  // Nil fields print as "(null)": a model with only the id "x" gives "item_id = x, date = (null),
  // width = (null), height = (null)".
  return "item_id = " + item_id_.value_or("(null)") + ", date = " +
         (importDatetime_ ? dateFormatter()->stringFromDate(*importDatetime_) : "(null)") +
         ", width = " + number(width_) + ", height = " + number(height_);
}
