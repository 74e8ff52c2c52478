#pragma once

#include <vector>

namespace platform::store {

// The first element, or a default-made one (null pointer, null Value) for an empty list.
template <class T>
T firstObject(const std::vector<T>& items) {
  return items.empty() ? T{} : items.front();
}

}  // namespace platform::store
