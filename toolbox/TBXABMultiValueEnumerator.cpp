/*
 * Walks a multi-value one entry per nextObject() call, handing out either its values or its
 * labels. The first call takes the list, its count and its mutation counter; later calls compare
 * the counter before they read an entry. The range-for iterator calls the same nextObject(), so
 * both ways of walking share one position.
 */
#include "toolbox/TBXABMultiValueEnumerator.h"

#include "platform/foundation/Exception.h"

std::shared_ptr<TBXABMultiValueEnumerator> TBXABMultiValueEnumerator::valueEnumeratorFor(
    std::shared_ptr<TBXABMultiValue> multiValue) {
  return withEnumeree(std::move(multiValue), false);
}

std::shared_ptr<TBXABMultiValueEnumerator> TBXABMultiValueEnumerator::labelEnumeratorFor(
    std::shared_ptr<TBXABMultiValue> multiValue) {
  return withEnumeree(std::move(multiValue), true);
}

std::shared_ptr<TBXABMultiValueEnumerator> TBXABMultiValueEnumerator::withEnumeree(
    std::shared_ptr<TBXABMultiValue> enumeree, bool useLabels) {
  if (!enumeree) return nullptr;
  return std::make_shared<TBXABMultiValueEnumerator>(std::move(enumeree), useLabels);
}

TBXABMultiValueEnumerator::TBXABMultiValueEnumerator(std::shared_ptr<TBXABMultiValue> enumeree,
                                                     bool useLabels)
    : enumeree_(std::move(enumeree)), useLabels_(useLabels) {}

std::optional<platform::Value> TBXABMultiValueEnumerator::nextObject() {
  // Taken at the first step, not at construction, so changes made before the walk begins do not
  // raise.
  if (!ref_) {
    ref_ = enumeree_->multiValueRef();
    count_ = ref_->count();
    mutations_ = *enumeree_->mutations();
  }
  // Tested before the end check, so a change after the last entry still raises.
  if (*enumeree_->mutations() != mutations_) {
    throw platform::Exception("NSGenericException", "*** Collection <" + enumeree_->description() +
                                                        "> was mutated while being enumerated");
  }
  if (index_ >= count_) return std::nullopt;
  std::size_t index = index_++;
  if (!useLabels_) return enumeree_->valueAtIndex(index);
  // A missing label becomes a null value, because none would end the walk early.
  auto label = ref_->labelAtIndex(index);
  return label ? platform::Value(*label) : platform::Value();
}

void TBXABMultiValueEnumerator::Iterator::advance() {
  current_ = owner_->nextObject();
  // Without an owner the iterator equals end(), which stops a range-for.
  if (!current_) owner_ = nullptr;
}
