#pragma once

// "_img": sends a pixel hit to "url", with the maps of "additional_params" (a list of maps)
// appended as a query. A pixel with an "unrepeatable" id is sent at most once per id on the
// device: the ids are kept in memory and in the property-list file "tm_img_unrepeatable", shared
// by every pixel tag of the process under one lock. A rewrite of the file keeps the ids it held.

#include <memory>
#include <string>
#include <vector>

#include "tagmanager/container/hits/TAGHitSender.h"
#include "tagmanager/core/TAGFunctionCallImplementation.h"
#include "tagmanager/core/TAGObject.h"

class TAGArbitraryPixel final : public TAGTrackingTag {
 public:
  static constexpr const char* kFunctionId = "_img";
  static constexpr const char* kUrlKey = "url";
  static constexpr const char* kUnrepeatableKey = "unrepeatable";
  static constexpr const char* kAdditionalParamsKey = "additional_params";
  static constexpr const char* kUnrepeatableFileName = "tm_img_unrepeatable";

  // The hits go to `hitSender`, by default the tag manager's dispatcher.
  explicit TAGArbitraryPixel(std::shared_ptr<TAGHitSender> hitSender = nullptr)
      : TAGTrackingTag(kFunctionId, {kUrlKey}), hitSender_(std::move(hitSender)) {}
  void evaluateTrackingTag(const TAGPValueMap& parameters) override;
  std::shared_ptr<TAGHitSender> getHitSender() const;

  // Appends "key=value" per entry, each side as text and URL-encoded, in the map's order.
  static void addDictionary(const TAGMap& map, std::vector<std::string>& array);
  static std::string getQueryParametersStringFromArray(const std::vector<std::string>& array);

  // Whether the id was used, in this run or (through the file) in an earlier one.
  static bool idProcessed(const std::string& id);
  // Records the id in memory and writes every known id to the file in the background.
  static void cacheUnrepeatableId(const std::string& id);
  // Forgets the ids held in memory (the file stays).
  static void clearCache();

 private:
  const std::shared_ptr<TAGHitSender> hitSender_;
};
