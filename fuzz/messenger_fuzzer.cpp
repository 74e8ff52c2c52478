// The messenger's reply URLs and archived contexts: the bytes are the "al_applink_data" text of a
// reply URL, a raw query, and a context archive. A value survives the trip through the query
// (parsed items and the fallback parser agree), recognising a URL agrees with handling it, and a
// restored context archives to bytes that restore to the same kind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <typeinfo>

#include "fuzz/FuzzSupport.h"
#include "messenger/VVSDKMessengerApplicationStateManager.h"
#include "messenger/VVSDKMessengerURLHandler.h"
#include "platform/app/Bundle.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/UTF8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using platform::URL;
  static platform::EnvironmentScope environment;
  static const bool bundled = [] {
    environment.setBundle(
        platform::Bundle::withInfo(platform::Value::map({{"VavezaziAppID", "123"}})));
    return true;
  }();
  (void)bundled;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  (void)VVSDKMessengerURLHandler::valueForKeyInQuery("al_applink_data", text);

  std::string query = "a=1&al_applink_data=" + platform::PercentEncoding::encode(
                                                   text, platform::URLCharacterSet::unreserved());
  auto url = URL::fromString("vv123://authorize?" + query);
  FUZZ_CHECK(url.has_value());
  if (platform::isValidUTF8(text)) {
    FUZZ_CHECK(VVSDKMessengerURLHandler::valueForKey("al_applink_data", url->components()) == text);
    FUZZ_CHECK(VVSDKMessengerURLHandler::valueForKeyInQuery("al_applink_data", query) == text);
  }
  auto& state = VVSDKMessengerApplicationStateManager::sharedInstance();
  state.setCurrentContext(nullptr);
  VVSDKMessengerURLHandler handler;
  bool recognised = handler.canOpenURL(*url, "viz.vavezazi.Messenger");
  FUZZ_CHECK(state.currentContext() == nullptr);
  FUZZ_CHECK(handler.openURL(*url, "viz.vavezazi.Messenger") == recognised);
  FUZZ_CHECK((state.currentContext() != nullptr) == recognised);
  FUZZ_CHECK(!handler.canOpenURL(*url, "viz.vesk.Other"));

  auto context = VVSDKMessengerContext::unarchive(platform::Data::fromString(text));
  if (context) {
    auto archive = (*context)->archivedData();
    FUZZ_CHECK(archive.ok());
    auto again = VVSDKMessengerContext::unarchive(*archive);
    FUZZ_CHECK(again.ok());
    const VVSDKMessengerContext& restored = **again;
    const VVSDKMessengerContext& original = **context;
    FUZZ_CHECK(typeid(restored) == typeid(original));
    FUZZ_CHECK((*again)->queryString() == (*context)->queryString());
  }
  return 0;
}
