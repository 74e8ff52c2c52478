#pragma once

#include <string>
#include <string_view>

namespace platform {

// Text as searches compare it: compatibility forms made plain (full-width letters become the
// usual ones), accents and other combining marks dropped, case folded. "Ä", "a" and the
// full-width "ａ" all fold to "a". Broken UTF-8 folds with its bytes replaced.
std::string searchFolded(std::string_view text);
// Whether `text` begins with `prefix` when both are folded; every text begins with "".
bool hasSearchPrefix(std::string_view text, std::string_view prefix);

}  // namespace platform
