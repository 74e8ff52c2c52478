/*
 * Takes the bundle's address when that entry is text, else the built-in host, and strips every
 * trailing slash, so "/" alone becomes empty.
 */
#include "tagmanager/container/TAGServingSettings.h"

#include "platform/app/Bundle.h"

std::string TAGServingSettings::serverAddress() {
  std::string address = kDefaultServerAddress;
  const platform::Value& value = platform::Bundle::mainBundle()->objectForInfoDictionaryKey(
      kInfoDictionaryKey)[kServerAddressKey];
  if (const std::string* text = value.string()) address = *text;
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}
