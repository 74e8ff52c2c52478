#pragma once

#include <string>

namespace UserPath {

// The path the user gave, as the system reads it: a ".." after a symbolic link leaves the folder
// the link leads to, not the link's own. The part up to the last ".." is resolved by the kernel
// (links followed, as any program opening the path would); the rest stays as given, and so does
// a path without "..", whose entries are looked at where it is opened. A part that cannot be
// resolved (a folder not there) leaves the path as given, and its open says why.
std::string asTheSystemReadsIt(const std::string& path);

}  // namespace UserPath
