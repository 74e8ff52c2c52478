/*
 * Assembles the parameters of one analytics hit in two stages. Factories and setters write plain
 * fields straight into one map, while products, promotions, impressions and the product action are
 * held back as objects. build() then copies the map and adds the held objects under numbered
 * names, so the order in which they were added decides their numbers. The setters return the
 * builder itself, which lets calls be chained onto a factory.
 */
#include "analytics/ANLDictionaryBuilder.h"

#include "analytics/ANLFields.h"
#include "analytics/ANLHitKeys.h"
#include "analytics/ANLLog.h"
#include "analytics/ANLUsageTracker.h"
#include "analytics/ANLUtil.h"
#include "platform/foundation/PercentEncoding.h"

using platform::Value;
using platform::ValueMap;

namespace {

void warn(const std::string& message) { ANLLog::logger()->warning(message); }

// The query of a URL text ("" without "?"), decoded into names and values: pairs joined by "="
// and separated by "&", "+" read as a blank; a later name replaces an earlier one, pieces that
// do not decode are left out.
ValueMap campaignQueryParameters(std::string_view urlString) {
  std::string_view query;
  if (auto mark = urlString.find('?'); mark != std::string_view::npos) {
    query = urlString.substr(mark + 1);
  }
  // Lets a bare query such as "utm_campaign=spring+sale&gclid=abc%2Fdef" be read without a URL
  // around it. A plain address with no query also lands here and decodes to a name that none of
  // the campaign fields looks up.
  if (query.empty()) query = urlString;
  ValueMap decoded;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // The rest has to be cut off before the empty-pair check below, or its "continue" would meet
    // the same piece forever. "a=1&&b=2" yields "a=1", an empty piece and "b=2".
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first "=" separates, so "a=b=c" is the name "a" with the value "b=c". A piece
    // without "=" is a name with an empty value, the same as "a=".
    std::size_t eq = pair.find('=');
    auto name = platform::PercentEncoding::decodeForm(pair.substr(0, eq));
    auto value = platform::PercentEncoding::decodeForm(
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (name && value) decoded.set(*name, *value);
  }
  return decoded;
}

}  // namespace

// Common base of the factories. Every field passed is stored, the marker included, so an event
// created without a label still has its label entry, holding the marker.
ANLDictionaryBuilder ANLDictionaryBuilder::ofType(const char* hitType,
                                                  std::initializer_list<ValueMap::Entry> fields) {
  ANLDictionaryBuilder builder;
  builder.parameters_.set(kANLHitType, hitType);
  for (const auto& [key, value] : fields) builder.parameters_.set(key, value);
  return builder;
}

Value ANLDictionaryBuilder::valueForString(const String& value) {
  return ANLUtil::valueForString(value);
}

Value ANLDictionaryBuilder::valueForNumber(const Number& value) {
  return ANLUtil::valueForNumber(value);
}

// Gives the same "screenview" hit as createScreenView(); the two differ only in the usage they
// record.
ANLDictionaryBuilder ANLDictionaryBuilder::createAppView() {
  ANLUsageTracker::trackAction("createAppView");
  return ofType("screenview");
}

ANLDictionaryBuilder ANLDictionaryBuilder::createScreenView() {
  ANLUsageTracker::trackAction("createScreenView");
  return ofType("screenview");
}

ANLDictionaryBuilder ANLDictionaryBuilder::createEventWithCategory(String category, String action,
                                                                   String label,
                                                                   const Number& value) {
  ANLUsageTracker::trackAction("createEventWithCategory:action:label:value:");
  return ofType("event", {{kANLEventCategory, valueForString(category)},
                          {kANLEventAction, valueForString(action)},
                          {kANLEventLabel, valueForString(label)},
                          {kANLEventValue, valueForNumber(value)}});
}

ANLDictionaryBuilder ANLDictionaryBuilder::createExceptionWithDescription(String description,
                                                                          const Number& fatal) {
  ANLUsageTracker::trackAction("createExceptionWithDescription:withFatal:");
  // The hit is built by the variant that records nothing, so usage is counted once here and both
  // routes yield the same fields.
  return anl_exceptionWithDescription(std::move(description), fatal);
}

ANLDictionaryBuilder ANLDictionaryBuilder::anl_exceptionWithDescription(String description,
                                                                        const Number& fatal) {
  return ofType("exception", {{kANLExceptionFatal, valueForNumber(fatal)},
                              {kANLExceptionDescription, valueForString(description)}});
}

ANLDictionaryBuilder ANLDictionaryBuilder::createItemWithTransactionId(
    String transactionId, String name, String sku, String category, const Number& price,
    const Number& quantity, String currencyCode) {
  ANLUsageTracker::trackAction(
      "createItemWithTransactionId:name:sku:category:price:quantity:currencyCode:");
  return ofType("item", {{kANLTransactionId, valueForString(transactionId)},
                         {kANLItemName, valueForString(name)},
                         {kANLItemSku, valueForString(sku)},
                         {kANLItemCategory, valueForString(category)},
                         {kANLItemPrice, valueForNumber(price)},
                         {kANLItemQuantity, valueForNumber(quantity)},
                         {kANLCurrencyCode, valueForString(currencyCode)}});
}

ANLDictionaryBuilder ANLDictionaryBuilder::createSocialWithNetwork(String network, String action,
                                                                   String target) {
  ANLUsageTracker::trackAction("createSocialWithNetwork:action:target:");
  return ofType("social", {{kANLSocialNetwork, valueForString(network)},
                           {kANLSocialAction, valueForString(action)},
                           {kANLSocialTarget, valueForString(target)}});
}

ANLDictionaryBuilder ANLDictionaryBuilder::createTimingWithCategory(String category,
                                                                    const Number& interval,
                                                                    String name, String label) {
  ANLUsageTracker::trackAction("createTimingWithCategory:interval:name:label:");
  // The interval is passed on as given, with no unit conversion: 120 is stored as "120".
  return ofType("timing", {{kANLTimingCategory, valueForString(category)},
                           {kANLTimingValue, valueForNumber(interval)},
                           {kANLTimingVar, valueForString(name)},
                           {kANLTimingLabel, valueForString(label)}});
}

ANLDictionaryBuilder ANLDictionaryBuilder::createTransactionWithId(
    String transactionId, String affiliation, const Number& revenue, const Number& tax,
    const Number& shipping, String currencyCode) {
  ANLUsageTracker::trackAction(
      "createTransactionWithId:affiliation:revenue:tax:shipping:currencyCode:");
  // The transaction id and the currency use the same keys as in an item hit, which is how items
  // can be matched to their transaction.
  return ofType("transaction", {{kANLTransactionId, valueForString(transactionId)},
                                {kANLTransactionAffiliation, valueForString(affiliation)},
                                {kANLTransactionRevenue, valueForNumber(revenue)},
                                {kANLTransactionTax, valueForNumber(tax)},
                                {kANLTransactionShipping, valueForNumber(shipping)},
                                {kANLCurrencyCode, valueForString(currencyCode)}});
}

// The value comes first and the key second, as in set("Home", "&cd"). Both are strings, so swapped
// arguments compile without complaint.
ANLDictionaryBuilder& ANLDictionaryBuilder::set(String value, String key) {
  ANLUsageTracker::trackAction("set:forKey:");
  return anl_set(std::move(value), std::move(key));
}

ANLDictionaryBuilder& ANLDictionaryBuilder::anl_set(String value, String key) {
  if (!key) {
    warn("nil key not allowed in setString");
    return *this;
  }
  // A missing value is a write too: set(std::nullopt, "&cd") after set("Home", "&cd") replaces
  // "Home" with the marker.
  parameters_.set(*key, valueForString(value));
  return *this;
}

// Merges into the existing parameters: keys that the argument doesn't mention keep their values.
// Unlike the factories, it converts no numbers, so {"&ev", 3} is skipped and an earlier "&ev"
// stays as it was.
ANLDictionaryBuilder& ANLDictionaryBuilder::setAll(const ValueMap& parameters) {
  ANLUsageTracker::trackAction("setAll:");
  for (const auto& [key, value] : parameters) {
    if (value.isString() || value.isNull()) {
      parameters_.set(key, value);
    } else {
      warn("Unexpected value type: " + ANLUtil::typeName(value));
    }
  }
  return *this;
}

// Looks only at the plain parameters. Fields that come from products, promotions, impressions or
// the product action exist only in the result of build().
std::optional<std::string> ANLDictionaryBuilder::get(const std::string& key) {
  ANLUsageTracker::trackAction("dictionaryGet:");
  const Value* value = parameters_.find(key);
  if (value && value->string()) return *value->string();
  // The marker is a legitimate stored state and returns quietly; a missing entry gives the caller
  // the same empty result but goes on to the warning.
  if (value && value->isNull()) return std::nullopt;
  warn("Unexpected type in Builder: " + (value ? ANLUtil::typeName(*value) : "(null)"));
  return std::nullopt;
}

ANLDictionaryBuilder& ANLDictionaryBuilder::setCampaignParametersFromUrl(
    std::string_view urlString) {
  ANLUsageTracker::trackAction("setCampaignParametersFromUrl:");
  ValueMap decoded = campaignQueryParameters(urlString);
  // Pairs each hit field with its query name. A new row also adds an entry to every hit that uses
  // this call, because absent names are stored as the marker.
  static const std::pair<const char*, const char*> kFields[] = {
      {kANLClickId, "gclid"},
      {kANLDisplayClickId, "dclid"},
      {kANLMobileTrackingType, "gmob_t"},
      {kANLCampaignSource, "utm_source"},
      {kANLCampaignMedium, "utm_medium"},
      {kANLCampaignName, "utm_campaign"},
      {kANLCampaignKeyword, "utm_term"},
      {kANLCampaignContent, "utm_content"},
      {kANLCampaignId, "utm_id"},
      {kANLAdClickId, "aclid"},
      {kANLAdNetworkId, "anid"},
  };
  for (const auto& [field, queryKey] : kFields) {
    const Value* value = decoded.find(queryKey);
    // Writing the marker for absent names clears what an earlier URL left. If the first URL had
    // utm_source=news and the second has only gclid=abc, the source ends up as the marker, not
    // "news".
    parameters_.set(field, value ? *value : Value());
  }
  return *this;
}

ANLDictionaryBuilder& ANLDictionaryBuilder::setProductAction(ANLEcommerceProductAction action) {
  // A hit has room for one action, so a second call replaces the first, whereas products and
  // promotions accumulate.
  pAction_ = std::move(action);
  return *this;
}

ANLDictionaryBuilder& ANLDictionaryBuilder::addProduct(ANLEcommerceProduct product) {
  products_.push_back(std::move(product));
  return *this;
}

ANLDictionaryBuilder& ANLDictionaryBuilder::addPromotion(ANLEcommercePromotion promotion) {
  promotions_.push_back(std::move(promotion));
  return *this;
}

ANLDictionaryBuilder& ANLDictionaryBuilder::addProductImpression(ANLEcommerceProduct product,
                                                                 String impressionList,
                                                                 String impressionSource) {
  // Impressions without a list name all share the list named "".
  std::string list = impressionList.value_or("");
  // try_emplace leaves an existing list untouched and reports whether the name is new. Adding to
  // L1, L2 and L1 again gives two lists: L1 as number 1 with two products and L2 as number 2 with
  // one.
  auto [entry, isNew] = impressionLists_.try_emplace(list);
  if (isNew) {
    // The name and source vectors must grow together, since build() uses one index for both. They
    // also keep the order of first use, which the map, sorted by name, would lose.
    impressionListNames_.push_back(list);
    impressionListSources_.push_back(impressionSource.value_or(""));
  }
  entry->second.push_back(std::move(product));
  return *this;
}

// Works on a copy and leaves the builder unchanged, so it can be called again, also after more
// fields have been added.
ValueMap ANLDictionaryBuilder::build() const {
  ValueMap hit = parameters_;
  auto add = [&hit](const ValueMap& fields) {
    for (const auto& [name, value] : fields) hit.set(name, value);
  };
  // From here on, later writes win over fields set by hand. A product action with revenue 19
  // stores "&tr" as "19" even if a transaction factory had put another revenue there.
  if (pAction_) add(pAction_->build());
  // Numbers on the wire start at 1, so products_[0] gets names such as "&pr1nm".
  for (std::size_t i = 0; i < products_.size(); ++i) add(products_[i].buildWithIndex(i + 1));
  for (std::size_t i = 0; i < promotions_.size(); ++i) add(promotions_[i].buildWithIndex(i + 1));
  for (std::size_t l = 0; l < impressionListNames_.size(); ++l) {
    const std::string& name = impressionListNames_[l];
    std::string prefix = ANLEcommerceFields::impressionListForIndex(l + 1);
    hit.set(prefix + "nm", name);
    // An empty source is left out altogether, whereas the list name above is written even when
    // empty.
    if (!impressionListSources_[l].empty()) hit.set(prefix + "ls", impressionListSources_[l]);
    // at() would throw for an unknown name; addProductImpression() prevents that by recording a
    // name only together with its map entry.
    const auto& products = impressionLists_.at(name);
    for (std::size_t k = 0; k < products.size(); ++k) {
      // The product number starts again at 1 in each list: the second product of the first list
      // has its name under "&il1pi2nm".
      add(products[k].buildWithListIndex(static_cast<unsigned>(l + 1),
                                         static_cast<unsigned>(k + 1)));
    }
  }
  return hit;
}
