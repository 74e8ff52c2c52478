#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

// Crash record files: one section per line, each line a JSON-like hash written without heap,
// lock or formatting library (a signal handler writes them), and read back at the next launch.

inline constexpr std::uint32_t kCRKFileBufferSize = 1000;

// Every writer gathers its bytes in its own fixed buffer (no heap, so a signal handler can use
// one) and writes them out when the buffer fills and at close. A buffered writer waits for that;
// an unbuffered one (the files written at crash time) also writes out at the end of each line,
// so a crash in the middle of a record loses at most the line being written. The crash-time
// capture lends its writer a larger buffer (prepared at start), so that each of its lines, many
// threads' traces long, reaches the file in one write.
struct CRKFile {
  int fd = -1;
  std::int32_t depth = 0;
  bool needsComma = false;
  bool buffered = false;
  std::uint32_t bufferedCount = 0;
  std::uint64_t bytesWritten = 0;
  // Set by the first write that fails (a full disk): close then reports the failure.
  bool writeFailed = false;
  // The lent buffer, when one is lent (null otherwise).
  char* lent = nullptr;
  std::uint32_t lentSize = 0;
  char buffer[kCRKFileBufferSize];
};

// Opens the path write-only, appending or truncating, as FileIO::openPrivateFile does (0600; a
// link or anything but a regular file in its place is refused).
bool CRKFileInitWithPathMode(CRKFile* file, const char* path, bool append, bool buffered);
bool CRKFileInitWithPath(CRKFile* file, const char* path, bool buffered);
// False when the file was not open, a write failed or the close failed.
bool CRKFileCloseWithOffset(CRKFile* file, std::uint64_t* bytesWritten);
bool CRKFileClose(CRKFile* file);
bool CRKFileIsValid(const CRKFile* file);
// Writes out what the buffer holds.
bool CRKFileFlush(CRKFile* file);
// Writes out what the buffer holds, then gathers the bytes that follow in `buffer` (of `size`
// bytes; more than the writer's own) until the next call; a null buffer gives the writer its own
// back. The bytes reaching the file are the same either way.
void CRKFileLendBuffer(CRKFile* file, char* buffer, std::uint32_t size);

bool CRKFileWriteSectionStart(CRKFile* file, const char* name);
bool CRKFileWriteSectionEnd(CRKFile* file);
bool CRKFileWriteHashStart(CRKFile* file);
bool CRKFileWriteHashEnd(CRKFile* file);
bool CRKFileWriteArrayStart(CRKFile* file);
bool CRKFileWriteArrayEnd(CRKFile* file);
bool CRKFileWriteHashKey(CRKFile* file, const char* key);

bool CRKFileWriteHashEntryUint64(CRKFile* file, const char* key, std::uint64_t value);
bool CRKFileWriteHashEntryInt64(CRKFile* file, const char* key, std::int64_t value);
// Raw (unescaped) text, or null.
bool CRKFileWriteHashEntryString(CRKFile* file, const char* key, const char* value);
// A text's bytes raw; nothing at all (not even the key) for an empty text.
bool CRKFileWriteHashEntryNSString(CRKFile* file, const char* key, const std::string& value);
// Each byte as two lower-case hex digits, or null.
bool CRKFileWriteHashEntryHexEncodedString(CRKFile* file, const char* key, const char* value);
bool CRKFileWriteHashEntryHexEncodedBytes(CRKFile* file, const char* key, const char* bytes,
                                          std::size_t length);
bool CRKFileWriteHashEntryBoolean(CRKFile* file, const char* key, bool value);

bool CRKFileWriteArrayEntryUint64(CRKFile* file, std::uint64_t value);
bool CRKFileWriteArrayEntryString(CRKFile* file, const char* value);
bool CRKFileWriteArrayEntryHexEncodedString(CRKFile* file, const char* value);
bool CRKFileWriteArrayEntryHexEncodedBytes(CRKFile* file, const char* bytes, std::size_t length);

// The sections of a record file in order, each line parsed on its own: a line that is not
// UTF-8 or not JSON (cut short by a crash) is skipped. None when the file cannot be read, is not
// a regular file (a link in its place is not followed) or is larger than 16 MiB; it is then
// removed when asked (a link itself, not what it points to). A transform may replace or
// (answering none) drop each section.
using CRKSectionTransform = std::function<std::optional<platform::Value>(platform::Value)>;
std::optional<std::vector<platform::Value>> CRKFileReadSections(
    const std::string& path, bool removeOnFailure, const CRKSectionTransform& transform = {});
// The same, with the read's error (POSIX domain, errno as code) instead of a log line.
platform::Result<std::vector<platform::Value>> CRKFileReadSectionsOrError(
    const std::string& path, const CRKSectionTransform& transform = {});
// Whether a read failed for what is at the path (a link, not a regular file, too large) rather
// than for the moment (an I/O error, no descriptors left): trying again gives the same answer.
bool CRKFileUnreadableForGood(int code);

// True when the file was removed or did not exist.
bool CRKUnlinkIfExists(const char* path);

// Appends to the recorder's "sdk.log". Knows %s, %d, %u, %x and %p; any other "%" pair is
// written as it stands and takes no argument.
void CRKSDKLog(const char* format, ...);

// While one lives, the lines the calling thread logs are gathered in the given buffer and
// written together: when an unbuffered record file of this thread ends a line, when the buffer
// is full, and at the end. The crash-time capture logs a line per thread; this keeps them from
// costing a write each. Signal-safe (no heap, no lock).
class CRKSDKLogBatch {
 public:
  CRKSDKLogBatch(char* buffer, std::size_t size);
  ~CRKSDKLogBatch();
  CRKSDKLogBatch(const CRKSDKLogBatch&) = delete;
  CRKSDKLogBatch& operator=(const CRKSDKLogBatch&) = delete;
  // Writes out the lines gathered so far.
  void flush();
  void append(const char* bytes, std::size_t length);

 private:
  char* buffer_;
  std::size_t size_;
  std::size_t used_ = 0;
  CRKSDKLogBatch* outer_;
};

// The write call of every record file and the SDK log (tests replace it).
using CRKWriteFunction = ssize_t (*)(int fd, const void* bytes, std::size_t count);
void CRKFileSetWriteFunction(CRKWriteFunction function);
CRKWriteFunction CRKFileWriteFunction();
