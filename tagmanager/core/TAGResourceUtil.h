#pragma once

// Expands a container resource in serving form (values that point at each other by index) into
// a TAGExpandedResource: every value resolved into nested values, every macro, tag and predicate
// into a call with named properties, every rule into lists of those calls.
//
// Each value is expanded once (a memo by index), and the values the properties refer to are
// shared between the calls that use them. Expansion follows index chains recursively, so it also
// bounds them: a value may nest at most TAGPBMessage::kRecursionLimit levels once expanded, and
// all expanded values together may hold at most expandedValueBudget() nested values, so a small
// container whose values point many times at each other cannot make the expansion exhaust the
// stack or the memory.
//
// Failures:
// - a resource that breaks an index, shape or type rule (out-of-range index, a cycle, too deep or
//   too large, a composite without its serving value, an uneven map, a macro reference without a
//   name, a tag reference or unknown type): one error line through TAGLog, then
//   platform::Exception kInvalidResourceException ("Resource is invalid");
// - an index in a rule beyond its tag, predicate or macro list: platform::Exception
//   kIndexOutOfRangeException, not logged.
// The container loader catches both; no expanded resource results.

#include <cstddef>

#include "tagmanager/core/TAGExpandedResource.h"
#include "tagmanager/core/TAGPBMessage.h"

class TAGResourceUtil {
 public:
  static constexpr const char* kInvalidResourceException = "InvalidResourceException";
  static constexpr const char* kIndexOutOfRangeException = "IndexOutOfRangeException";

  // Runs on the caller's thread; touches no shared state.
  static TAGExpandedResourcePtr expandResource(const TAGPResource& resource);

  // A new value with the given value's type and escapings, and containsReferences when the given
  // value has it true; nothing else is set.
  static TAGPValue valueBuilderBasedOnValue(const TAGPValue& value);

  // How many nested values the expansion of this resource may make in all.
  static std::size_t expandedValueBudget(const TAGPResource& resource);
};
