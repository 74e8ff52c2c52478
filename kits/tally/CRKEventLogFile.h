#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Result.h"

class CRKEventLogEvent;

// An append-only log file inside the app home. Opening replaces a directory standing at the path,
// sets aside a file larger than maximumBytes() (kept as "<name>.corrupt", never read) and makes the
// file when missing; fileSize is the size found plus what was appended. Used from one queue at a
// time.
class CRKEventLogFile {
 public:
  // The largest log, the limits' files.eventLogBytes in force: twice the largest size at which
  // the settings start a new one. A write that would pass it is refused, and a larger file is not
  // read: no log the kit writes is one it would then refuse.
  static std::uint64_t maximumBytes() { return platform::Limits::current().files.eventLogBytes; }

  // None when the path is outside the app home or the file cannot be opened for writing.
  static std::unique_ptr<CRKEventLogFile> open(const std::string& path);
  static std::unique_ptr<CRKEventLogFile> open(const std::string& name,
                                               const std::string& directory);
  virtual ~CRKEventLogFile();
  CRKEventLogFile(const CRKEventLogFile&) = delete;
  CRKEventLogFile& operator=(const CRKEventLogFile&) = delete;

  // Opens a handle when none is open (writing: at the end of the file).
  platform::OptionalError openFileHandleForWriting();
  platform::OptionalError openFileHandleForReading();
  void closeFileHandle();
  // Writes the bytes at the end. A failed or short write (a full disk) is an error and cuts the
  // file back to its size before, so the file only ever holds whole lines; bytes that would make
  // the file larger than maximumBytes() are not written (EFBIG).
  platform::OptionalError appendData(const platform::Data& data);
  platform::OptionalError resetFile();
  // The whole file, when a regular file of at most maximumBytes(); the write handle is reopened
  // afterwards.
  platform::Result<platform::Data> readFromFile();

  const std::string& fileURL() const { return path_; }
  std::uint32_t fileSize() const { return fileSize_; }

 protected:
  explicit CRKEventLogFile(std::string path) : path_(std::move(path)) {}
  // The opening steps; false leaves the file unusable.
  bool prepare();

 private:
  platform::OptionalError openHandle(int flags);

  std::string path_;
  std::uint32_t fileSize_ = 0;
  int fd_ = -1;
  // The file's end, as only this object writes the file: where a failed write cuts it back to.
  // The write handle appends, so it needs no seek.
  off_t end_ = 0;
};

// A log file of event lines.
class CRKEventLogEventFile : public CRKEventLogFile {
 public:
  static std::unique_ptr<CRKEventLogEventFile> open(const std::string& path);
  platform::OptionalError appendEvent(const CRKEventLogEvent& event);

 private:
  using CRKEventLogFile::CRKEventLogFile;
};
