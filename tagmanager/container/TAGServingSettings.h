#pragma once

#include <string>

// Where containers are fetched: the app bundle's Info.plist may name a serving address under
// "TagManagerServing" ("ServerAddress", a scheme and host with no trailing slash; an empty one
// names none, and containers are then not fetched); otherwise the built-in host applies.
class TAGServingSettings {
 public:
  static constexpr const char* kInfoDictionaryKey = "TagManagerServing";
  static constexpr const char* kServerAddressKey = "ServerAddress";
  static constexpr const char* kDefaultServerAddress = "https://tagmanager.vesk.viz";

  TAGServingSettings() = delete;

  // The serving address without a trailing "/"; empty when the bundle names none.
  static std::string serverAddress();
};
