#pragma once

// Expands a container resource in serving form (values that point at each other by index) into
// a TAGExpandedResource: every value resolved into nested values, every macro, tag and predicate
// into a call with named properties, every rule into lists of those calls.
//
// Each value is expanded once (a memo by index), and the values the properties refer to are
// shared between the calls that use them; a composite holds copies of its items. Expansion follows
// index chains recursively, so it also bounds them: a value may nest at most
// TAGPBMessage::kRecursionLimit levels once expanded, and everything the expansion builds (every
// copy of a value, every call and rule) is paid for from a TAGBudget before it is built, so a small
// container whose values point many times at each other cannot make the expansion exhaust the
// stack, the memory or the time.
//
// Failures:
// - a resource that breaks an index, shape or type rule (out-of-range index, a cycle, too deep or
//   over its budget, a composite without its serving value, an uneven map, a macro reference
//   without a name, a tag reference or unknown type): one error line through TAGLog, then
//   platform::Exception kInvalidResourceException ("Resource is invalid");
// - an index in a rule beyond its tag, predicate or macro list: platform::Exception
//   kIndexOutOfRangeException, not logged.
// The container loader catches both; no expanded resource results.

#include "tagmanager/core/TAGBudget.h"
#include "tagmanager/core/TAGExpandedResource.h"
#include "tagmanager/core/TAGPBMessage.h"

class TAGResourceUtil {
 public:
  static constexpr const char* kInvalidResourceException = "InvalidResourceException";
  static constexpr const char* kIndexOutOfRangeException = "IndexOutOfRangeException";

  // Runs on the caller's thread; touches no shared state. The first form has a budget of its own.
  static TAGExpandedResourcePtr expandResource(const TAGPResource& resource);
  static TAGExpandedResourcePtr expandResource(const TAGPResource& resource, TAGBudget& budget);

  // A new value with the given value's type and escapings, and containsReferences when the given
  // value has it true; nothing else is set.
  static TAGPValue valueBuilderBasedOnValue(const TAGPValue& value);
};
