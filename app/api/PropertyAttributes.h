#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// What a property's runtime attribute string says about it, e.g. T@"NSString",C,N,V_title.
struct mtl_moa_propertyAttributes {
  enum class MemoryPolicy { Assign = 0, Retain = 1, Copy = 2 };

  bool readonly = false;                             // "R"
  bool nonatomic = false;                            // "N"
  bool weak = false;                                 // "W"
  bool collectable = false;                          // "P"
  bool dynamic = false;                              // "D"
  MemoryPolicy memoryPolicy = MemoryPolicy::Assign;  // "&" retain, "C" copy
  std::string getter;                                // "G<name>", else the property's name
  std::string setter;                                // "S<name>", else "set<Name>:"
  std::optional<std::string> ivar;                   // "V<name>"; none when empty or with "D"
  std::optional<std::string> valueClass;             // the class named in an object type @"Name"
  std::string type;                                  // the type encoding, e.g. @"NSString" or i
};

// Parses a property's attribute string. Malformed strings are reported on the log as
// "ERROR: ..." lines naming the string and the property, and answer null; text left after the
// flags is reported as a warning and ignored.
std::unique_ptr<mtl_moa_propertyAttributes> copyPropertyAttributes(
    const std::optional<std::string>& attributeString, std::string_view propertyName);
