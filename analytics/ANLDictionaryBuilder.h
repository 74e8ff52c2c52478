#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analytics/ANLEcommerce.h"
#include "platform/foundation/Value.h"

// Builds one hit: a factory sets the hit type and its fields, callers add values, products,
// promotions, impressions and a product action, and build() gives the parameter dictionary for
// a tracker's send(). Missing strings and non-numbers become the null marker. Used by one thread
// at a time; the factories and the operations callers use record their usage letters.
class ANLDictionaryBuilder {
 public:
  using String = std::optional<std::string>;
  using Number = platform::Value;  // a number; anything else is sent as the marker

  static ANLDictionaryBuilder createAppView();
  static ANLDictionaryBuilder createScreenView();
  static ANLDictionaryBuilder createEventWithCategory(String category, String action, String label,
                                                      const Number& value);
  static ANLDictionaryBuilder createExceptionWithDescription(String description,
                                                             const Number& fatal);
  // The same without a usage letter (the uncaught-exception handler).
  static ANLDictionaryBuilder anl_exceptionWithDescription(String description, const Number& fatal);
  static ANLDictionaryBuilder createItemWithTransactionId(String transactionId, String name,
                                                          String sku, String category,
                                                          const Number& price,
                                                          const Number& quantity,
                                                          String currencyCode);
  static ANLDictionaryBuilder createSocialWithNetwork(String network, String action, String target);
  static ANLDictionaryBuilder createTimingWithCategory(String category, const Number& interval,
                                                       String name, String label);
  static ANLDictionaryBuilder createTransactionWithId(String transactionId, String affiliation,
                                                      const Number& revenue, const Number& tax,
                                                      const Number& shipping, String currencyCode);
  static platform::Value valueForString(const String& value);
  static platform::Value valueForNumber(const Number& value);

  // Stores the value (or the marker) under the key; without a key, logs a warning.
  ANLDictionaryBuilder& set(String value, String key);
  ANLDictionaryBuilder& anl_set(String value, String key);
  // Stores every string or marker value; other values are skipped with a warning.
  ANLDictionaryBuilder& setAll(const platform::ValueMap& parameters);
  // The stored string; nothing for the marker, a missing entry or another kind (warned).
  std::optional<std::string> get(const std::string& key);
  // Sets the eleven campaign fields from the query of the URL (or the whole text when it has
  // none); absent keys set the marker.
  ANLDictionaryBuilder& setCampaignParametersFromUrl(std::string_view urlString);
  ANLDictionaryBuilder& setProductAction(ANLEcommerceProductAction action);
  ANLDictionaryBuilder& addProduct(ANLEcommerceProduct product);
  ANLDictionaryBuilder& addPromotion(ANLEcommercePromotion promotion);
  // Adds the product to the named list; the source given with a list's first impression is kept.
  ANLDictionaryBuilder& addProductImpression(ANLEcommerceProduct product, String impressionList,
                                             String impressionSource);

  platform::ValueMap build() const;

  const platform::ValueMap& parameters() const { return parameters_; }
  const std::vector<ANLEcommerceProduct>& products() const { return products_; }
  const std::vector<ANLEcommercePromotion>& promotions() const { return promotions_; }
  const std::vector<std::string>& impressionListNames() const { return impressionListNames_; }
  const std::vector<std::string>& impressionListSources() const { return impressionListSources_; }
  const std::optional<ANLEcommerceProductAction>& pAction() const { return pAction_; }

 private:
  static ANLDictionaryBuilder ofType(const char* hitType,
                                     std::initializer_list<platform::ValueMap::Entry> fields = {});

  platform::ValueMap parameters_;
  std::map<std::string, std::vector<ANLEcommerceProduct>> impressionLists_;
  std::vector<std::string> impressionListNames_;
  std::vector<std::string> impressionListSources_;
  std::vector<ANLEcommerceProduct> products_;
  std::vector<ANLEcommercePromotion> promotions_;
  std::optional<ANLEcommerceProductAction> pAction_;
};
