#pragma once

#include <cstdint>
#include <memory>

// What the network's own adapters share.
namespace vvan {

// The "No fill" error code an adapter reports for data its ad object cannot use.
inline constexpr std::int32_t kNoFill = 1001;

// The adapter as the listener its ad object holds weakly.
template <typename Adapter, typename Listener>
std::weak_ptr<Listener> listenerOf(Adapter& adapter) {
  return std::static_pointer_cast<Adapter>(adapter.shared_from_this());
}

}  // namespace vvan
