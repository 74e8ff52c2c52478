// Container bytes as the loader meets them (a bundled resource, a network answer, a saved
// container): what parses writes out to bytes that parse and write again to the same bytes
// (unknown fields included), and expansion either refuses the resource with one of its named
// exceptions or gives values no deeper than the nesting limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/Exception.h"
#include "tagmanager/core/TAGLog.h"
#include "tagmanager/core/TAGPBMessage.h"
#include "tagmanager/core/TAGResourceUtil.h"
#include "tagmanager/core/TAGTypes.h"

namespace {

int depthOf(const TAGPValue& value) {
  int depth = 0;
  for (const auto* list :
       {&value.list_item(), &value.map_key(), &value.map_value(), &value.template_token()}) {
    for (const auto& item : *list) depth = std::max(depth, depthOf(item) + 1);
  }
  return depth;
}

template <class M>
bool roundTrips(std::string_view bytes, M& message) {
  if (!TAGPBMessage::parse(bytes, message)) return false;
  M again;
  auto written = TAGPBMessage::data(message);
  FUZZ_CHECK(TAGPBMessage::parse(written.view(), again));
  // Bytes rather than isEqual: a NaN in a double field is never equal to itself.
  FUZZ_CHECK(TAGPBMessage::data(again) == written);
  return true;
}

void expand(const TAGPResource& resource) {
  try {
    auto expanded = TAGResourceUtil::expandResource(resource);
    for (const auto& [name, calls] : expanded->allMacros()) {
      for (const auto& call : calls) {
        for (const auto& [key, value] : call->properties()) {
          FUZZ_CHECK(depthOf(*value) <= TAGPBMessage::kRecursionLimit);
          TAGTypes::valueToString(value.get());
          TAGPValueHash(*value);
        }
      }
    }
  } catch (const platform::Exception& e) {
    FUZZ_CHECK(e.name() == TAGResourceUtil::kInvalidResourceException ||
               e.name() == TAGResourceUtil::kIndexOutOfRangeException);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool silenced = (TAGLog::setLogger(nullptr), true);
  (void)silenced;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TAGPResource resource;
  if (roundTrips(bytes, resource)) expand(resource);
  TAGPSupplementedResource answer;
  if (roundTrips(bytes, answer) && answer.has_resource()) expand(answer.resource());
  TAGPResourceWithMetadata saved;
  if (roundTrips(bytes, saved)) expand(saved.supplemented_resource().resource());
  return 0;
}
