/*
 * Reads the envelope of a reply and, in the two subclasses, maps the payload under "data". A
 * subclass's parseJSON first runs the base one for the envelope and then asks ZVParser for the
 * models, whatever success says. Parsing again overwrites the fields, so nothing of an earlier
 * reply stays.
 */
#include "app/model/ZVAPIv3Response.h"

#include "app/model/ZVParser.h"

ZVAPIv3Response::ZVAPIv3Response(const platform::Value& json,
                                 const platform::store::ModelClass* entityClass) {
  ZVAPIv3Response::parseJSON(json, entityClass);
}

void ZVAPIv3Response::parseJSON(const platform::Value& json, const platform::store::ModelClass*) {
  const platform::Value& code = json["code"];
  // A code sent as text counts too, so "404" gives 404; other kinds and unreadable text give 0.
  code_ = code.isNumber() || code.isString()
              ? static_cast<std::int32_t>(platform::store::detail::integerFrom(code).value_or(0))
              : 0;
  const platform::Value& success = json["success"];
  if (auto flag = success.boolean()) {
    success_ = *flag;
  } else if (const std::string* text = success.string()) {
    // As a string's boolValue: a leading Y, T or non-zero digit (after spaces and a sign).
    auto at = text->find_first_not_of(" \t\n+-0");
    // With "007" the search stops at 7 and gives true; "0" has nothing left after the skipped
    // characters and gives false, as does "false", which stops at f.
    success_ = at != std::string::npos &&
               std::string_view("YyTt123456789").find((*text)[at]) != std::string_view::npos;
  } else {
    success_ = false;
  }
  const std::string* message = json["message"].string();
  message_ = message ? std::optional<std::string>(*message) : std::nullopt;
}

std::string ZVAPIv3Response::description() const {
  return "code: " + std::to_string(code_) + " \n success: " + std::to_string(success_ ? 1 : 0) +
         " \n message: " + message_.value_or("(null)") + " \n";
}

ZVAPIv3ItemsResponse::ZVAPIv3ItemsResponse(const platform::Value& json,
                                           const platform::store::ModelClass* entityClass) {
  // Inside a constructor a virtual call reaches this class's own version, so the override of a
  // further subclass would not run here.
  parseJSON(json, entityClass);
}

ZVAPIv3ItemsResponse::ZVAPIv3ItemsResponse(const platform::Value& json,
                                           ZVParser::ListMapping& items) {
  ZVAPIv3Response::parseJSON(json, nullptr);
  // The items were mapped while the reply was read; false keeps them in the order of the reply.
  parsed_ = items.take(json, "data.items", false);
}

void ZVAPIv3ItemsResponse::parseJSON(const platform::Value& json,
                                     const platform::store::ModelClass* entityClass) {
  ZVAPIv3Response::parseJSON(json, entityClass);
  parsed_ = ZVParser::parseEntitiesFromJSON(json, "data.items", false, entityClass);
}

ZVAPIv3ItemResponse::ZVAPIv3ItemResponse(const platform::Value& json,
                                         const platform::store::ModelClass* entityClass) {
  parseJSON(json, entityClass);
}

void ZVAPIv3ItemResponse::parseJSON(const platform::Value& json,
                                    const platform::store::ModelClass* entityClass) {
  ZVAPIv3Response::parseJSON(json, entityClass);
  parsed_ = ZVParser::parseEntityFromJSON(json, "data", entityClass);
}
