#include "platform/foundation/Exception.h"

#include <execinfo.h>

namespace platform {

Exception::Exception(std::string name, std::string reason, Value userInfo)
    : name_(std::move(name)), reason_(std::move(reason)), userInfo_(std::move(userInfo)) {
  what_ = name_ + ": " + reason_;
  void* frames[64];
  int count = backtrace(frames, 64);
  for (int i = 1; i < count; ++i) addresses_.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
}

}  // namespace platform
