#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace zvtest {

// Writes a file, making its parent folders; reports a test failure when it cannot. Answers the
// path.
std::string writeFile(const std::string& path, std::string_view contents);

// Makes a tree of folders and files under root. Entries ending in "/" are folders; the others
// are files with the given contents. Answers root.
//   makeTree(home, {{"Documents/a.m4r", "..."}, {"Library/Caches/", ""}});
std::string makeTree(const std::string& root,
                     std::initializer_list<std::pair<std::string, std::string>> entries);

// The file's contents, or an empty string and a test failure when it cannot be read.
std::string readFile(const std::string& path);

bool fileExists(const std::string& path);

}  // namespace zvtest
