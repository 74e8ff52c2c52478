#pragma once

#include <optional>
#include <string_view>

#include "platform/foundation/Date.h"

namespace platform::net {

// The one reader of "Retry-After" for every client of the app: the seconds from `now` the header
// asks to wait, read strictly. Delta-seconds are digits only ("120"); an HTTP-date is one of its
// three forms ("Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
// "Sun Nov  6 08:49:37 1994"), and a date gone by gives 0. Spaces and tabs around the value are
// allowed. Anything else ("12abc", "-5", "1.5", "", a date with a day that does not exist) is
// not understood: none. A number too long for any wait reads as a very long wait, for the caller
// to cap.
std::optional<double> retryAfterSeconds(std::string_view value, Date now);

}  // namespace platform::net
