/*
 * Carries either a value or an Error in one variant, whose index tells which. Callers check ok()
 * before reading, since asking for the side that is not held throws std::bad_variant_access.
 */
#pragma once

#include <cassert>
#include <utility>
#include <variant>

#include "platform/foundation/Error.h"

namespace platform {

// A value or the Error that prevented it.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  // Tells success, not the value held: a Result<bool> holding false still converts to true.
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }
  // The error if any, for completion blocks.
  OptionalError optionalError() const { return ok() ? OptionalError{} : OptionalError{error()}; }

  // Goes through value(), so it throws on an error too.
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace platform
