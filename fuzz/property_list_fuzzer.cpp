// Property lists, XML or binary: whatever reads must write in both formats, and the binary form
// must read back to an equal value (dates to the microsecond; XML keeps them only to the second,
// so it is only read back).
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using platform::PropertyList;
  using platform::PropertyListFormat;
  auto read = PropertyList::read(platform::Data(data, size));
  if (!read.ok()) return 0;
  auto binary = PropertyList::write(read.value(), PropertyListFormat::Binary);
  auto xml = PropertyList::write(read.value(), PropertyListFormat::XML);
  // A read value may hold text that has no property-list form; then both writers refuse it.
  FUZZ_CHECK(binary.ok() == xml.ok());
  if (!binary.ok()) return 0;
  PropertyListFormat format = PropertyListFormat::XML;
  auto again = PropertyList::read(binary.value(), &format);
  FUZZ_CHECK(again.ok() && format == PropertyListFormat::Binary);
  FUZZ_CHECK(fuzz::sameValue(again.value(), read.value(), 1.5e-6));
  auto fromXML = PropertyList::read(xml.value(), &format);
  FUZZ_CHECK(fromXML.ok() && format == PropertyListFormat::XML);
  return 0;
}
