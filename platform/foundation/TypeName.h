#pragma once

#include <string>
#include <typeinfo>

namespace platform {

// The type's name as written in the source ("VVAdView", "platform::ui::View"); the compiler's
// own name when it cannot be read back.
std::string demangledTypeName(const std::type_info& type);
// The same without the outermost name's namespaces ("View" for platform::ui::View); template
// arguments keep theirs.
std::string unqualifiedTypeName(const std::type_info& type);
// "<TypeName: 0x...>", the way an object names itself in messages and logs.
std::string objectDescription(const void* object, const std::type_info& type);

}  // namespace platform
