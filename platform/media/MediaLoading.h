#pragma once

#include "platform/foundation/Error.h"

namespace platform::media {

// Loads the decoding libraries now rather than at the first media call, for a program that knows
// it will need them. Call it before the program starts other threads: while they run, every page
// the dynamic loader relocates or protects makes the kernel interrupt their processors to drop
// stale mappings, which costs several times the load itself. Answers the load's error, which
// every media call reports again; nothing else changes.
const OptionalError& loadMediaLibraries();

}  // namespace platform::media
