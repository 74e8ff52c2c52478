#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>

#include "platform/foundation/Value.h"
#include "toolbox/TBXABMultiValue.h"

// Walks the values or the labels of a multi-value, which it holds. A change of the multi-value
// after the walk began raises, at the next step, the platform's "NSGenericException" with the
// reason "*** Collection <...> was mutated while being enumerated". The walk is either
// nextObject() calls or a range-for over the enumerator (which continues where it stands).
class TBXABMultiValueEnumerator {
 public:
  static std::shared_ptr<TBXABMultiValueEnumerator> valueEnumeratorFor(
      std::shared_ptr<TBXABMultiValue> multiValue);
  static std::shared_ptr<TBXABMultiValueEnumerator> labelEnumeratorFor(
      std::shared_ptr<TBXABMultiValue> multiValue);
  // Null for a null multi-value.
  static std::shared_ptr<TBXABMultiValueEnumerator> withEnumeree(
      std::shared_ptr<TBXABMultiValue> enumeree, bool useLabels);
  TBXABMultiValueEnumerator(std::shared_ptr<TBXABMultiValue> enumeree, bool useLabels);

  // The next label (a null value for an entry without one) or value; none at the end.
  std::optional<platform::Value> nextObject();

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = platform::Value;
    using difference_type = std::ptrdiff_t;
    using pointer = const platform::Value*;
    using reference = const platform::Value&;

    Iterator() = default;
    explicit Iterator(TBXABMultiValueEnumerator* owner) : owner_(owner) { advance(); }
    reference operator*() const { return *current_; }
    pointer operator->() const { return &*current_; }
    Iterator& operator++() {
      advance();
      return *this;
    }
    bool operator==(const Iterator& other) const { return owner_ == other.owner_; }

   private:
    void advance();

    TBXABMultiValueEnumerator* owner_ = nullptr;
    std::optional<platform::Value> current_;
  };
  Iterator begin() { return Iterator(this); }
  Iterator end() { return Iterator(); }

 private:
  std::shared_ptr<platform::ContactMultiValue> ref_;
  std::shared_ptr<TBXABMultiValue> enumeree_;
  std::uint64_t mutations_ = 0;
  std::size_t count_ = 0;
  std::size_t index_ = 0;
  bool useLabels_;
};
