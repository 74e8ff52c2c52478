// .strings tables (UTF-8 or UTF-16 with a byte order mark): whatever parses must serialize to
// text that parses back to the same keys, in the same order, with the same values.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/StringsTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using platform::StringsTable;
  auto table = StringsTable::parse(platform::Data(data, size));
  if (!table.ok()) return 0;
  auto again = StringsTable::parse(table.value().serialize());
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again.value().keys() == table.value().keys());
  for (const auto& key : table.value().keys()) {
    const std::string* value = again.value().find(key);
    FUZZ_CHECK(value && *value == *table.value().find(key));
  }
  return 0;
}
