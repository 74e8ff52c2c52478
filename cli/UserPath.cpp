/*
 * Splits a path after its last ".." component, has realpath resolve the front part and appends the
 * rest unchanged.
 */
#include "cli/UserPath.h"

#include <climits>
#include <cstdlib>
#include <string_view>

namespace UserPath {

std::string asTheSystemReadsIt(const std::string& path) {
  // The end of the last ".." component.
  std::size_t end = std::string::npos;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (std::string_view(path).substr(start, slash - start) == "..") end = slash;
    start = slash + 1;
  }
  if (end == std::string::npos) return path;
  char resolved[PATH_MAX];
  if (!::realpath(path.substr(0, end).c_str(), resolved)) return path;
  std::string out = resolved;
  // For "/usr/../etc" the front resolves to "/" and the rest is "/etc"; joined as they are, they
  // would give "//etc".
  if (out == "/" && end < path.size()) out.clear();
  return out + path.substr(end);
}

}  // namespace UserPath
