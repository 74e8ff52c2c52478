#pragma once

#include <cstdio>
#include <functional>

// Writes the gzip form of what remains in `source` to `target` through zlib's deflate functions,
// looked up by name among the loaded libraries. 0 on success, -1 on any failure (also when an
// entry point is missing). Neither stream is closed.
int CRKAnalyticsGzipFile(std::FILE* source, std::FILE* target);

// Replaces the lookup of the deflate entry points by name (none: the loaded libraries again).
void CRKAnalyticsGzipSetSymbolLookup(std::function<void*(const char* name)> lookup);
