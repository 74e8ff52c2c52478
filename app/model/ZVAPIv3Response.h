#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/model/ZVParser.h"
#include "platform/foundation/Value.h"
#include "platform/store/ModelObject.h"

// The envelope of a version-3 catalogue reply: "success", "code" and "message" at the top level.
// Subclasses also map the payload into models; the envelope never gates the payload, so a reply
// with "success" false may still carry a list (callers decide by success()).
class ZVAPIv3Response {
 public:
  ZVAPIv3Response() = default;
  // Reads the envelope only.
  ZVAPIv3Response(const platform::Value& json, const platform::store::ModelClass* entityClass);
  virtual ~ZVAPIv3Response() = default;

  // Reads "code" (0 when missing or not a number), "success" (false when missing) and "message"
  // (nil when missing or not text). The entity class is for subclasses.
  virtual void parseJSON(const platform::Value& json,
                         const platform::store::ModelClass* entityClass);

  bool success() const { return success_; }
  std::int32_t code() const { return code_; }
  const std::optional<std::string>& message() const { return message_; }

  std::string description() const;

 private:
  bool success_ = false;
  std::int32_t code_ = 0;
  std::optional<std::string> message_;
};

// A reply whose payload is a list under "data.items".
class ZVAPIv3ItemsResponse : public ZVAPIv3Response {
 public:
  ZVAPIv3ItemsResponse(const platform::Value& json, const platform::store::ModelClass* entityClass);
  // The list's models from the mapping that read them as the reply was parsed.
  ZVAPIv3ItemsResponse(const platform::Value& json, ZVParser::ListMapping& items);
  void parseJSON(const platform::Value& json,
                 const platform::store::ModelClass* entityClass) override;

  // Nil when the payload is missing, not a list, or an element does not map.
  const std::optional<platform::store::ModelList>& parsedResponce() const { return parsed_; }
  template <class M>
  std::optional<std::vector<std::shared_ptr<M>>> parsedResponceOf() const {
    if (!parsed_) return std::nullopt;
    std::vector<std::shared_ptr<M>> models;
    for (const auto& model : *parsed_) {
      if (auto typed = std::dynamic_pointer_cast<M>(model)) models.push_back(std::move(typed));
    }
    return models;
  }

 private:
  std::optional<platform::store::ModelList> parsed_;
};

// A reply whose payload is one object under "data".
class ZVAPIv3ItemResponse : public ZVAPIv3Response {
 public:
  ZVAPIv3ItemResponse(const platform::Value& json, const platform::store::ModelClass* entityClass);
  void parseJSON(const platform::Value& json,
                 const platform::store::ModelClass* entityClass) override;

  // Null when the payload is missing or does not map.
  const platform::store::ModelPtr& parsedResponce() const { return parsed_; }
  template <class M>
  std::shared_ptr<M> parsedResponceOf() const {
    return std::dynamic_pointer_cast<M>(parsed_);
  }

 private:
  platform::store::ModelPtr parsed_;
};
