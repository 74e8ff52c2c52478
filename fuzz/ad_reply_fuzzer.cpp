// Ad delivery replies (JSON text): the schema parser's three kinds of response. At most one
// handler is called; an ads response holds one placement whose candidates each name an adapter.
#include <cstddef>
#include <cstdint>

#include "ads/core/VVAdClientEventManager.h"
#include "ads/core/server/VVANJSONSchemaParser.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int calls = 0;
  VVANJSONSchemaParser parser;
  parser.parseResponseFromData(
      platform::Data(data, size),
      [&calls](std::shared_ptr<VVAdProviderResponse> response) {
        ++calls;
        FUZZ_CHECK(response);
        FUZZ_CHECK(response->type >= 0 && response->type <= 2);
        if (response->type == 2) {
          auto ads = std::static_pointer_cast<VVAdProviderResponseAds>(response);
          FUZZ_CHECK(ads->adPlacement && ads->adPlacement->definition());
          for (const auto& candidate : ads->adPlacement->adCandidates()) {
            FUZZ_CHECK(candidate && candidate->data().isMap());
            FUZZ_CHECK(ads->adPlacement->code() == 0);
          }
        }
      },
      [&calls](const std::string& message) {
        ++calls;
        FUZZ_CHECK(!message.empty());
      });
  FUZZ_CHECK(calls <= 1);
  // Mismatched kinds leave client events; keep the log from growing across inputs.
  (void)VVAdClientEventManager::dumpClientEventsToJson();
  return 0;
}
