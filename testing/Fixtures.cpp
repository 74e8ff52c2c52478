/*
 * Creates and reads the files that tests work on, reporting most I/O trouble as a failure of the
 * running test. File entries of a tree go through writeFile, which makes their parent folders.
 */
#include "testing/Fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zvtest {

namespace fs = std::filesystem;

std::string writeFile(const std::string& path, std::string_view contents) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  // The folder error above is not examined: without its folder the file cannot be opened, and that
  // shows here.
  if (!out) ADD_FAILURE() << "cannot write fixture " << path;
  return path;
}

std::string makeTree(const std::string& root,
                     std::initializer_list<std::pair<std::string, std::string>> entries) {
  for (const auto& [relative, contents] : entries) {
    fs::path full = fs::path(root) / relative;
    // The empty test guards back(), which is undefined on an empty string.
    if (!relative.empty() && relative.back() == '/') {
      std::error_code ec;
      fs::create_directories(full, ec);
      if (ec) ADD_FAILURE() << "cannot make fixture folder " << full << ": " << ec.message();
    } else {
      writeFile(full.string(), contents);
    }
  }
  return root;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool fileExists(const std::string& path) {
  // With an error code the query does not throw; a failed lookup answers false.
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace zvtest
