#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ads/core/VVAdSize.h"
#include "platform/foundation/Value.h"

// One ad of a placement: the adapter that shows it and the adapter's data (a map).
class VVAdCandidate {
 public:
  VVAdCandidate(std::string adapterID, platform::Value data)
      : adapterID_(std::move(adapterID)), data_(std::move(data)) {}

  const std::string& adapterID() const { return adapterID_; }
  void setAdapterID(std::string id) { adapterID_ = std::move(id); }
  const platform::Value& data() const { return data_; }
  void setData(platform::Value data) { data_ = std::move(data); }

 private:
  std::string adapterID_;
  platform::Value data_;
};

// How a placement is shown and refreshed, read from a reply's "definition" object. Fields keep
// their defaults where the reply gives none.
class VVAdPlacementDefinition {
 public:
  VVAdPlacementDefinition() = default;
  explicit VVAdPlacementDefinition(const platform::Value& placementData) {
    ingestPlacementData(placementData);
  }

  // Overlays the fields with a definition object's values; anything but a map changes nothing.
  // Each field's current value is its default, except "cacheable", which defaults to false.
  void ingestPlacementData(const platform::Value& data);

  // 1 banner, 2 interstitial, 3 native, 0 none of them.
  std::int32_t type() const { return type_; }
  void setType(std::int32_t type) { type_ = type; }
  std::int32_t minViewabilityPercentage() const { return minViewabilityPercentage_; }
  void setMinViewabilityPercentage(std::int32_t value) { minViewabilityPercentage_ = value; }
  double minViewabilityDuration() const { return minViewabilityDuration_; }
  void setMinViewabilityDuration(double value) { minViewabilityDuration_ = value; }
  std::int32_t refreshInterval() const { return refreshInterval_; }
  void setRefreshInterval(std::int32_t value) { refreshInterval_ = value; }
  std::int32_t refreshThreshold() const { return refreshThreshold_; }
  void setRefreshThreshold(std::int32_t value) { refreshThreshold_ = value; }
  double maxDuration() const { return maxDuration_; }
  void setMaxDuration(double value) { maxDuration_ = value; }
  std::uint32_t maxPodSlots() const { return maxPodSlots_; }
  void setMaxPodSlots(std::uint32_t value) { maxPodSlots_ = value; }
  double maxPodDuration() const { return maxPodDuration_; }
  void setMaxPodDuration(double value) { maxPodDuration_ = value; }
  bool isCacheable() const { return cacheable_; }
  void setCacheable(bool cacheable) { cacheable_ = cacheable; }
  // -2 x -2 when the reply named no size.
  VVAdSize placementSize() const { return placementSize_; }
  void setPlacementSize(VVAdSize size) { placementSize_ = size; }

 private:
  std::int32_t type_ = 0;
  std::int32_t minViewabilityPercentage_ = 1;
  double minViewabilityDuration_ = 0.0;
  std::int32_t refreshInterval_ = 0;
  std::int32_t refreshThreshold_ = 20;
  double maxDuration_ = 0.0;
  std::uint32_t maxPodSlots_ = 1;
  double maxPodDuration_ = 0.0;
  bool cacheable_ = false;
  VVAdSize placementSize_{{-2.0f, -2.0f}};
};

// A reply's placement: its code and message, definition and candidates in server order.
class VVAdPlacement {
 public:
  VVAdPlacement(std::int32_t code, std::string message,
                std::shared_ptr<VVAdPlacementDefinition> definition,
                std::vector<std::shared_ptr<VVAdCandidate>> adCandidates)
      : code_(code),
        message_(std::move(message)),
        definition_(std::move(definition)),
        adCandidates_(std::move(adCandidates)) {}

  std::int32_t code() const { return code_; }
  void setCode(std::int32_t code) { code_ = code; }
  const std::string& message() const { return message_; }
  void setMessage(std::string message) { message_ = std::move(message); }
  const std::shared_ptr<VVAdPlacementDefinition>& definition() const { return definition_; }
  void setDefinition(std::shared_ptr<VVAdPlacementDefinition> d) { definition_ = std::move(d); }
  const std::vector<std::shared_ptr<VVAdCandidate>>& adCandidates() const { return adCandidates_; }
  void setAdCandidates(std::vector<std::shared_ptr<VVAdCandidate>> c) { adCandidates_ = std::move(c); }

 private:
  std::int32_t code_;
  std::string message_;
  std::shared_ptr<VVAdPlacementDefinition> definition_;
  std::vector<std::shared_ptr<VVAdCandidate>> adCandidates_;
};
