#pragma once

#include <cstdio>
#include <functional>
#include <memory>

// Writes the gzip form of what remains in `source` to `target` through zlib's deflate functions,
// looked up by name among the loaded libraries. 0 on success, -1 on any failure (also when an
// entry point is missing). Neither stream is closed.
int CRKAnalyticsGzipFile(std::FILE* source, std::FILE* target);

// Compresses one file after another as CRKAnalyticsGzipFile does, with one deflate state: made
// for the first file, reset for each next one (a failed file drops it), freed with the object.
// Saves making and freeing the state's buffers for every file of a packaging pass.
class CRKAnalyticsGzipper {
 public:
  CRKAnalyticsGzipper();
  ~CRKAnalyticsGzipper();
  CRKAnalyticsGzipper(const CRKAnalyticsGzipper&) = delete;
  CRKAnalyticsGzipper& operator=(const CRKAnalyticsGzipper&) = delete;

  // 0 on success, -1 on failure, as CRKAnalyticsGzipFile.
  int compress(std::FILE* source, std::FILE* target);

 private:
  struct State;
  bool prepare();

  std::unique_ptr<State> state_;
};

// Replaces the lookup of the deflate entry points by name (none: the loaded libraries again).
void CRKAnalyticsGzipSetSymbolLookup(std::function<void*(const char* name)> lookup);
