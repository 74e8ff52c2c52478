#pragma once

#include <cstdint>

// A view that is one of the ready-made native ad templates. A native ad registered with such a
// view sends its template type ("nti") with its impressions and clicks.
class NativeTemplateTyped {
 public:
  virtual ~NativeTemplateTyped() = default;
  // The template type, as the template views number them.
  virtual std::int32_t templateType() const = 0;
};
