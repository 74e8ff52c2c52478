/*
 * Turns one tag firing into tracker hits. evaluateTrackingTag opens a tracker, lets the first true
 * flag pick a path, and removes the tracker afterwards. The paths share the analytics fields as
 * their base: pass-through sends them alone, the transaction path adds single data layer keys and
 * sends several hits, and the e-commerce path walks one "ecommerce" map into a builder and sends a
 * single hit. Malformed lists and a spent text budget travel as a platform::Exception whose name
 * tells the catching code to log it and go on.
 */
#include "tagmanager/container/functions/TAGAnalyticsHitTag.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include "analytics/ANL.h"
#include "platform/foundation/Exception.h"
#include "tagmanager/container/functions/TAGFunctionValues.h"
#include "tagmanager/core/TAGBudget.h"
#include "tagmanager/core/TAGDataLayerPersistentStoreImpl.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGTypes.h"

namespace {

using StringMap = TAGAnalyticsHitTag::StringMap;

// True only for a present value whose boolean field is set.
bool checkBooleanProperty(const TAGPValueMap& parameters, const char* key) {
  // The boolean field is read without conversion, so the string "true" counts as false.
  auto value = TAGFunctionValues::find(parameters, key);
  return value && value->boolean();
}

// Each key and value of a map value as text; nothing for a missing value or another type.
std::optional<StringMap> valueToStringMap(const TAGPValuePtr& value) {
  if (!value || value->type() != TAGPValue::Map) return std::nullopt;
  StringMap out;
  // Keys and values are parallel arrays; the shorter length bounds the loop, so 3 keys with 2
  // values give 2 entries and no read past the end.
  const int n = std::min(value->map_key_size(), value->map_value_size());
  for (int i = 0; i < n; ++i) {
    out.emplace_back(TAGTypes::valueToString(&value->map_key(i))->string(),
                     TAGTypes::valueToString(&value->map_value(i))->string());
  }
  return out;
}

// The fields the property maps to when it is present (none when it is not a map), else the
// defaults.
StringMap fieldMapOrDefault(const TAGPValueMap& parameters, const char* key,
                            const StringMap& defaults) {
  auto value = TAGFunctionValues::find(parameters, key);
  if (!value) return defaults;
  return valueToStringMap(value).value_or(StringMap{});
}

// The exception's name is what matters: the handlers in this class log this one and rethrow those
// with other names.
[[noreturn]] void throwIllegalArgument(const char* reason) {
  throw platform::Exception(TAGAnalyticsHitTag::kIllegalArgumentException, reason);
}

// The maps of a list; none for none. Anything else is malformed data.
std::vector<TAGMapPtr> getArrayOfDictionariesFromObject(const TAGObjectPtr& object) {
  std::vector<TAGMapPtr> out;
  if (!object) return out;
  auto list = object->as<TAGList>();
  if (!list) throwIllegalArgument("Expected dictionary entry to be of type NSArray");
  for (const auto& item : list->items()) {
    // The kind is checked first because static_pointer_cast does no check of its own. One wrong
    // element rejects the whole list, not just itself.
    if (item->kind() != TAGObject::Kind::Map) {
      throwIllegalArgument("Each element of the array should be of type NSDictionary");
    }
    out.push_back(std::static_pointer_cast<const TAGMap>(item));
  }
  return out;
}

// Unlike the list reader above, this treats a value of the wrong type as absent instead of
// malformed, so callers need only a null check.
TAGMapPtr asMap(const TAGObjectPtr& object) {
  return object && object->kind() == TAGObject::Kind::Map
             ? std::static_pointer_cast<const TAGMap>(object)
             : nullptr;
}

// The value's text for a hit, paid before it is built: a text at its length, any other value at
// its size as kept (which its text does not pass by much), so that a value shared in memory and
// named in many products is paid at every place it is copied. Throws kIllegalArgumentException
// (the hit is not sent) once the budget of the evaluation is spent.
std::string paidText(const TAGObject& value) {
  const auto* text = value.as<TAGString>();
  const std::size_t bytes =
      text ? text->string().size() : TAGDataLayerPersistentStoreImpl::serializedBytes(value);
  if (!TAGBudget::charge(bytes)) {
    throw platform::Exception(TAGAnalyticsHitTag::kIllegalArgumentException,
                              "its fields are over the budget of its evaluation");
  }
  return text ? text->string() : value.description();
}

// Only a missing key gives nothing, and it costs no budget. An empty text is a present value and
// reaches the setter.
std::optional<std::string> descriptionOf(const TAGMap& map, std::string_view key) {
  auto value = map.objectForKey(key);
  if (!value) return std::nullopt;
  return paidText(*value);
}

// A number unchanged, a string read as one; anything else, or text that is no number, gives
// the null value (the builders' marker for a missing number).
platform::Value numberFromObject(const TAGObjectPtr& object) {
  if (!object) return {};
  // The text "12.5" becomes a number, while "x" leaves this null and so gives the marker.
  TAGObjectPtr number;
  if (object->kind() == TAGObject::Kind::Number) {
    number = object;
  } else if (auto text = object->as<TAGString>()) {
    number = TAGTypes::numberWithString(text->string());
  }
  return number ? TAGObject::toPlatformValue(number) : platform::Value();
}

// Sets a field of an e-commerce object from the map's entry, when the map has the key: as the
// value's description text, or as a number (the marker when it is none).
template <class T>
struct FieldReader {
  // Both members are references, so a reader must not outlive the map or the object it fills.
  const TAGMap& map;
  T& target;
  void text(const char* key, T& (T::*setter)(std::optional<std::string>)) {
    if (auto value = descriptionOf(map, key)) (target.*setter)(value);
  }
  void number(const char* key, T& (T::*setter)(const platform::Value&)) {
    if (auto value = map.objectForKey(key)) (target.*setter)(numberFromObject(value));
  }
};

// Used whole or not at all: a tag with its own map inherits none of these entries, and must map
// "transactionId" itself if the transaction hit is to carry "&ti".
const StringMap& defaultTransactionMap() {
  static const StringMap map = {
      {"transactionId", "&ti"},    {"transactionAffiliation", "&ta"},
      {"transactionTax", "&tt"},   {"transactionShipping", "&ts"},
      {"transactionTotal", "&tr"}, {"transactionCurrency", "&cu"},
  };
  return map;
}

// These keys are looked up in each product's map, not in the data layer itself.
const StringMap& defaultItemMap() {
  static const StringMap map = {
      {"name", "&in"},  {"sku", "&ic"},      {"category", "&iv"},
      {"price", "&ip"}, {"quantity", "&iq"}, {"currency", "&cu"},
  };
  return map;
}

// The product keys that carry a custom dimension or a metric. Compiled once, on first use: a
// match only reads the expression, so every tag of every runtime shares them.
const std::regex& productDimensionRegex() {
  static const std::regex expression{R"(dimension(\d+))"};
  return expression;
}
const std::regex& productMetricRegex() {
  static const std::regex expression{R"(metric(\d+))"};
  return expression;
}

// The index in the expression's first group, when it matches with a non-empty range.
std::optional<unsigned> customIndex(const std::string& key, const std::regex& expression) {
  std::smatch match;
  // This searches inside the key and does not need a full match, so "xdimension7y" gives index 7.
  if (!std::regex_search(key, match, expression) || match.length(0) == 0) return std::nullopt;
  try {
    return static_cast<unsigned>(std::stoul(match.str(1)));
  } catch (const std::exception&) {
    return std::nullopt;  // out of range
  }
}

}  // namespace

// A null data layer is accepted: the reads below test for it and act as if the key were missing.
TAGAnalyticsHitTag::TAGAnalyticsHitTag(std::shared_ptr<TAGDataLayer> dataLayer)
    : TAGTrackingTag(kFunctionId, {}), dataLayer_(std::move(dataLayer)) {}

// Null until the first firing. The pointer is copied under the lock, so the caller's copy stays
// valid on its own.
std::shared_ptr<ANLLoggerImpl> TAGAnalyticsHitTag::logger() const {
  std::lock_guard lock(loggerMutex_);
  return logger_;
}

// The check and the installation share one lock, so concurrent firings of this tag install a
// single logger. The memory is per tag object: another tag object installs its own logger, and a
// logger set on ANL later is not replaced by this tag.
void TAGAnalyticsHitTag::setLoggerIfNecessary() {
  std::lock_guard lock(loggerMutex_);
  if (logger_) return;
  logger_ = std::make_shared<ANLLoggerImpl>();
  ANL::sharedInstance()->setLogger(logger_);
}

std::shared_ptr<ANLTracker> TAGAnalyticsHitTag::openTracker() {
  return ANL::sharedInstance()->trackerWithTrackingId(kTrackerName);
}

// The tracker must not be null; evaluateTrackingTag returns early when opening gave none.
void TAGAnalyticsHitTag::closeTracker(const std::shared_ptr<ANLTracker>& tracker) {
  ANL::sharedInstance()->removeTrackerByName(tracker->name());
}

void TAGAnalyticsHitTag::evaluateTrackingTag(const TAGPValueMap& parameters) {
  setLoggerIfNecessary();
  auto tracker = openTracker();
  if (!tracker) return;
  // Set before a path is chosen, so that the setting is in place for each hit this firing sends.
  tracker->setAllowIDFACollection(checkBooleanProperty(parameters, "collect_adid"));
  try {
    // The order settles ties: when both "enable_ecommerce" and "track_transaction" are true, only
    // the e-commerce hit goes out.
    if (checkBooleanProperty(parameters, "enable_ecommerce")) {
      sendEnhancedEcommerce(parameters, *tracker);
    } else if (checkBooleanProperty(parameters, "analytics_pass_through")) {
      tracker->send(anlFieldsWithAnalyticsFields(parameters));
    } else if (checkBooleanProperty(parameters, "track_transaction")) {
      sendTransaction(parameters, *tracker);
    } else {
      TAGLog::warning("Ignoring unknown tag.");
    }
  } catch (const platform::Exception& e) {
    // Any other platform exception goes on to the caller, but the tracker has to be removed first
    // or it would stay registered after the firing.
    if (e.name() != kIllegalArgumentException) {
      closeTracker(tracker);
      throw;
    }
    TAGLog::error("Unable to send enhanced ecommerce hit: " + e.reason());
  }
  closeTracker(tracker);
}

// The base of each hit. A missing property, or one that is no map, gives an empty set of fields
// and no error.
platform::ValueMap TAGAnalyticsHitTag::anlFieldsWithAnalyticsFields(
    const TAGPValueMap& parameters) const {
  platform::ValueMap fields;
  auto map = valueToStringMap(TAGFunctionValues::find(parameters, "analytics_fields"));
  if (!map) return fields;
  for (auto& [key, value] : *map) fields.set(key, value);
  // Presence alone asks for anonymised addresses, whatever the value, so a value meaning "off" has
  // to be removed and not sent. "FALSE" is lowered to "false" and erased; "1" stays.
  if (auto* aip = fields.find("&aip")) {
    std::string lower = aip->stringOr("");
    // The character goes in as unsigned because std::tolower is undefined for negative values
    // other than EOF.
    std::ranges::transform(lower, lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.empty() || lower == "0" || lower == "false") fields.erase("&aip");
  }
  return fields;
}

// Any type is turned into text, so the number 20 gives "20". A missing key gives nothing, which
// callers tell apart from an empty text.
std::optional<std::string> TAGAnalyticsHitTag::dataLayerString(const std::string& key) const {
  auto value = dataLayer_ ? dataLayer_->get(key) : nullptr;
  if (!value) return std::nullopt;
  return value->description();
}

StringMap TAGAnalyticsHitTag::transactionFieldsForTag(const TAGPValueMap& parameters) const {
  return fieldMapOrDefault(parameters, "transaction_datalayer_map", defaultTransactionMap());
}

StringMap TAGAnalyticsHitTag::transactionItemFieldsForTag(const TAGPValueMap& parameters) const {
  return fieldMapOrDefault(parameters, "transaction_item_datalayer_map", defaultItemMap());
}

// Sends the transaction hit, then one hit per item in list order. The id, the list and the items'
// names are all checked before the first send, so bad data leaves no half-sent transaction; only
// the budget can stop the work midway.
void TAGAnalyticsHitTag::sendTransaction(const TAGPValueMap& parameters, ANLTracker& tracker) {
  const std::string trackingId = TAGFunctionValues::stringArgument(parameters, "account", "");
  auto transactionId = dataLayerString("transactionId");
  if (!transactionId) {
    TAGLog::error("Cannot find transactionId in data layer.");
    return;
  }
  std::vector<TAGMapPtr> items;
  try {
    items = getArrayOfDictionariesFromObject(dataLayer_ ? dataLayer_->get("transactionProducts")
                                                        : nullptr);
  } catch (const platform::Exception& e) {
    // Handled here and not in evaluateTrackingTag, so that the log speaks of a transaction and not
    // of an e-commerce hit.
    if (e.name() != kIllegalArgumentException) throw;
    TAGLog::error("Unable to send transaction: " + e.reason());
    return;
  }
  // Nothing is sent when an item has no name.
  for (const auto& item : items) {
    // The literal "name" key is required even when the tag's own item map reads its fields from
    // other keys.
    if (!item->objectForKey("name")) {
      TAGLog::error("Unable to send transaction item hit due to missing 'name' field.");
      return;
    }
  }
  // Each hit is the container's work, paid before it is built (it holds the fields and the
  // item's): one is built at a time, and a transaction over the budget stops where it ran out.
  const platform::ValueMap fields = anlFieldsWithAnalyticsFields(parameters);
  // Measured once, because each hit carries a full copy of these fields.
  const std::size_t fieldBytes = platform::Value(fields).description().size();
  const auto paid = [&](std::size_t itemBytes) {
    // For example, 1,000 bytes of fields and an item adding 50 cost 256 + 1,000 + 50 = 1,306.
    if (TAGBudget::charge(kHitBytes + fieldBytes + itemBytes)) return true;
    TAGLog::error("Unable to send transaction: its hits are over the budget of its evaluation");
    return false;
  };
  if (!paid(0)) return;
  platform::ValueMap transaction = fields;
  // Set after the copy, so these replace any "&tid" or "&t" among the analytics fields.
  transaction.set("&tid", trackingId);
  transaction.set("&t", "transaction");
  // Mapped values come last, so a tag map that targets "&t" replaces the value set just above. A
  // key the data layer lacks adds no field.
  for (const auto& [key, field] : transactionFieldsForTag(parameters)) {
    if (auto value = dataLayerString(key)) transaction.set(field, *value);
  }
  tracker.send(transaction);

  const StringMap itemFields = transactionItemFieldsForTag(parameters);
  for (const auto& item : items) {
    // The item's own fields are collected apart from the hit, so their size can be charged before
    // the shared fields are copied again.
    platform::ValueMap added;
    for (const auto& [key, field] : itemFields) {
      // Item values are converted as platform values, whereas the transaction's values above go in
      // as text.
      if (auto value = item->objectForKey(key)) added.set(field, TAGObject::toPlatformValue(value));
    }
    if (!paid(platform::Value(added).description().size())) return;
    platform::ValueMap hit = fields;
    hit.set("&t", "item");
    // The dereference relies on the check for a missing id at the top of the method.
    hit.set("&ti", *transactionId);
    // Applied last, so an item map that targets "&ti" or "&t" overrides the two values above.
    for (const auto& [field, value] : added) hit.set(field, value);
    tracker.send(hit);
  }
}

// Both sources wrap the data under an "ecommerce" key: in the data layer itself, or in the map a
// macro returned. Null means missing or not a map, and the caller then sends the analytics fields
// alone.
TAGMapPtr TAGAnalyticsHitTag::ecommerceData(const TAGPValueMap& parameters) const {
  if (checkBooleanProperty(parameters, "ecommerce_use_data_layer")) {
    return asMap(dataLayer_ ? dataLayer_->get("ecommerce") : nullptr);
  }
  // The property arrives as a serving value; its plain object is what holds the data.
  auto macroData = TAGFunctionValues::find(parameters, "ecommerce_macro_data");
  auto map = asMap(macroData ? TAGTypes::valueToObject(macroData.get()) : nullptr);
  return map ? asMap(map->objectForKey("ecommerce")) : nullptr;
}

// Gathers everything in one builder and sends once at the end, so an exception from a malformed
// list on the way leaves nothing sent.
void TAGAnalyticsHitTag::sendEnhancedEcommerce(const TAGPValueMap& parameters,
                                               ANLTracker& tracker) {
  ANLDictionaryBuilder builder;
  builder.setAll(anlFieldsWithAnalyticsFields(parameters));
  auto data = ecommerceData(parameters);
  if (data) {
    // A currency among the tag's own fields wins over the one in the data.
    if (!builder.get("&cu")) {
      if (auto currency = descriptionOf(*data, "currencyCode")) builder.set(currency, "&cu");
    }
    for (const auto& impression :
         getArrayOfDictionariesFromObject(data->objectForKey("impressions"))) {
      builder.addProductImpression(productFromDataLayerDictionary(*impression),
                                   descriptionOf(*impression, "list"),
                                   descriptionOf(*impression, "source"));
    }
    auto promoClick = asMap(data->objectForKey("promoClick"));
    auto promoView = asMap(data->objectForKey("promoView"));
    // The choice goes by the presence of "promoClick", not its type: when it is there but is no
    // map, "promoView" is not tried and no promotions are added.
    auto promotionSource = data->objectForKey("promoClick") ? promoClick : promoView;
    auto promotions = getArrayOfDictionariesFromObject(
        promotionSource ? promotionSource->objectForKey("promotions") : nullptr);
    bool promotionClicked = false;
    // An empty list sets no promotion action and leaves promotionClicked false, so a product
    // action can still be used.
    if (!promotions.empty()) {
      for (const auto& promotion : promotions) {
        builder.addPromotion(promotionFromDataLayerDictionary(*promotion));
      }
      promotionClicked = data->objectForKey("promoClick") != nullptr;
      builder.set(promotionClicked ? kANLPromotionActionClick : kANLPromotionActionView,
                  kANLPromotionAction);
    }
    // A clicked promotion excludes a product action from the hit, while a viewed one can share the
    // hit with it.
    if (!promotionClicked) {
      // The order is the priority, since the loop stops at the first key present: data holding
      // both "purchase" and "checkout" is sent as a checkout.
      static const char* const kActions[] = {
          kANLProductActionDetail,   kANLProductActionCheckout, kANLProductActionCheckoutOption,
          kANLProductActionClick,    kANLProductActionAdd,      kANLProductActionRemove,
          kANLProductActionPurchase, kANLProductActionRefund,
      };
      for (const char* action : kActions) {
        auto actionData = data->objectForKey(action);
        if (!actionData) continue;
        // An action whose value is no map still counts: it is sent without products, and later
        // actions are not tried.
        auto actionMap = asMap(actionData);
        for (const auto& product : getArrayOfDictionariesFromObject(
                 actionMap ? actionMap->objectForKey("products") : nullptr)) {
          builder.addProduct(productFromDataLayerDictionary(*product));
        }
        auto actionField = actionMap ? asMap(actionMap->objectForKey("actionField")) : nullptr;
        ANLEcommerceProductAction productAction =
            actionField ? actionDataFromDataLayerDictionary(*actionField)
                        : ANLEcommerceProductAction();
        // The action's name comes from the key that was found; "actionField" supplies only details
        // such as the id and revenue.
        productAction.setAction(action);
        builder.setProductAction(std::move(productAction));
        break;
      }
    }
  }
  tracker.send(builder.build());
}

ANLEcommerceProduct TAGAnalyticsHitTag::productFromDataLayerDictionary(
    const TAGMap& dictionary) const {
  using Product = ANLEcommerceProduct;
  Product product;
  FieldReader<Product> read{dictionary, product};
  read.text("id", &Product::setId);
  read.text("name", &Product::setName);
  read.text("brand", &Product::setBrand);
  read.text("category", &Product::setCategory);
  read.text("variant", &Product::setVariant);
  read.text("coupon", &Product::setCouponCode);
  read.number("position", &Product::setPosition);
  read.number("price", &Product::setPrice);
  read.number("quantity", &Product::setQuantity);
  // The numbers in custom keys are open-ended, so they cannot be looked up by name like those
  // above and need a pass over the entries.
  for (const auto& [keyObject, value] : dictionary.entries()) {
    const std::string key = keyObject->description();
    // Dimensions are tried first, so a key matching both expressions counts as a dimension. A
    // dimension's value is kept as text, a metric's as a number.
    if (auto index = customIndex(key, productDimensionRegex())) {
      product.setCustomDimension(*index, paidText(*value));
    } else if (auto metric = customIndex(key, productMetricRegex())) {
      product.setCustomMetric(*metric, numberFromObject(value));
    }
  }
  return product;
}

ANLEcommercePromotion TAGAnalyticsHitTag::promotionFromDataLayerDictionary(
    const TAGMap& dictionary) {
  using Promotion = ANLEcommercePromotion;
  Promotion promotion;
  FieldReader<Promotion> read{dictionary, promotion};
  read.text("id", &Promotion::setId);
  read.text("name", &Promotion::setName);
  read.text("creative", &Promotion::setCreative);
  // A promotion's position is text, while a product's position is read as a number.
  read.text("position", &Promotion::setPosition);
  return promotion;
}

ANLEcommerceProductAction TAGAnalyticsHitTag::actionDataFromDataLayerDictionary(
    const TAGMap& dictionary) {
  using Action = ANLEcommerceProductAction;
  Action action;
  FieldReader<Action> read{dictionary, action};
  // The keys are generic, and the setters give them their meaning: "id" here is the transaction's
  // id, not a product's.
  read.text("id", &Action::setTransactionId);
  read.text("affiliation", &Action::setAffiliation);
  read.text("coupon", &Action::setCouponCode);
  read.text("list", &Action::setProductActionList);
  read.text("option", &Action::setCheckoutOption);
  read.number("revenue", &Action::setRevenue);
  read.number("tax", &Action::setTax);
  read.number("shipping", &Action::setShipping);
  // A present step of "x" still calls the setter, with the null marker, so the builder sees a
  // missing number and not a skipped call.
  read.number("step", &Action::setCheckoutStep);
  return action;
}
