#pragma once

#include <string>

// The main bundle's localisation of a key (default table); a key without an entry shows itself,
// so server-supplied names without a translation appear unchanged.
std::string wallpaperText(const std::string& key);
