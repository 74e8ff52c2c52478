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
// every nested value) can be far larger than what it holds in memory. TAGSharedValue::sizeOf
// gives both from one rule, and every walk of the logical value (the conversions to objects and
// text) pays its thread's budget as it goes.

#include <cstddef>
#include <memory>
#include <vector>

#include "tagmanager/core/TAGPBMessage.h"

// The sizes of one value, all from one rule for what a single value costs (its own fields and
// room, and a shared pointer for each value it nests), measured in one walk that meets each value
// it holds once. Sizes beyond the size range read as its maximum.
struct TAGValueSize {
  // What it holds in memory: each value it reaches counted once, however many places name it.
  std::size_t held = 0;
  // What a deep copy of it would hold: each value counted at every place it stands. This is what
  // any walk of the value (a conversion, a function reading it) sees.
  std::size_t unfolded = 0;
  // The length of its wire form, the serialized length of that copy.
  std::size_t wire = 0;
};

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

  // The value's sizes (TAGValueSize), whether or not it shares its nested values.
  static TAGValueSize sizeOf(const TAGPValue& value);

 private:
  struct Holder;
  void keep(TAGPValuePtr part);

  std::shared_ptr<Holder> holder_;
};
