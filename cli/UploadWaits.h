#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

// The waits services asked for that hold the app's uploads now, for `status`: one object per
// channel and host ("channel", "host", "heard", "until", and "waiting", how many uploads of the
// channel are stored: crash packages, event log files, analytics hits), and the text lines that
// say the same. `storedHits`: the analytics hits counted already.
platform::Value uploadWaits(std::optional<std::int64_t> storedHits);
std::vector<std::string> uploadWaitLines(const platform::Value& waits);
