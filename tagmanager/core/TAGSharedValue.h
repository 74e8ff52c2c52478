#pragma once

// Composite values (lists, maps, templates) whose nested values are other shared values, held by
// pointer instead of copied. A value the runtime evaluated, or a value of the resource's table,
// appears in every list or map that names it as one pointer: a list of 60,000 references to one
// macro holds 60,000 pointers to that macro's one value, not 60,000 copies of it.
//
// The result reads as any TAGPValue (list_item(i), map_key(i), ...) and, like every TAGPValuePtr,
// is never changed once built. It keeps its nested values alive for as long as it lives and never
// deletes them itself: they belong to whoever made them. Copying it (TAGPValue's copy or
// CopyFrom) makes a deep copy, as it would of any value, so code that needs its own tree still
// gets one; nothing in the evaluation does.
//
// Because nested values may be shared, a value's logical size (its wire form, or a walk over
// every nested value) can be far larger than what it holds in memory: TAGBudget::heldBytes counts
// each value it reaches once, and every walk of the logical value (the conversions to objects and
// text) pays its thread's budget as it goes.

#include <cstddef>
#include <memory>
#include <vector>

#include "tagmanager/core/TAGPBMessage.h"

class TAGSharedValue {
 public:
  // What sharing one nested value costs the composite: its pointer and what keeps it alive.
  static constexpr std::size_t kItemBytes = sizeof(void*) + sizeof(TAGPValuePtr);
  // What the composite itself costs, besides its items.
  static std::size_t compositeBytes();

  // A composite of the value's type, escapings and reference flag, holding nothing yet.
  explicit TAGSharedValue(const TAGPValue& like);
  TAGSharedValue(const TAGSharedValue&) = delete;
  TAGSharedValue& operator=(const TAGSharedValue&) = delete;

  void reserveListItems(int count);
  void reserveMapEntries(int count);
  void reserveTemplateTokens(int count);
  void addListItem(TAGPValuePtr item);
  void addMapEntry(TAGPValuePtr key, TAGPValuePtr item);
  void addTemplateToken(TAGPValuePtr token);
  // The value's own fields besides the nested values (a macro reference's name, ...).
  TAGPValue& value();

  // The finished value; the builder is empty afterwards.
  TAGPValuePtr build();

  // The length of the value's wire form, as if every shared value were copied in at each place,
  // measuring each value it holds once; a length beyond the size range reads as its maximum.
  static std::size_t wireLength(const TAGPValue& value);

 private:
  struct Holder;
  void keep(TAGPValuePtr part);

  std::shared_ptr<Holder> holder_;
};
