#include "kits/tally/CRKEventLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kits/core/DZDLog.h"
#include "kits/tally/CRKEventLogEvent.h"
#include "platform/home/FileIO.h"
#include "platform/home/HomeFolder.h"
#include "platform/home/Sandbox.h"

namespace {

platform::Error posixError(int code) { return platform::Error(platform::kPOSIXErrorDomain, code); }

std::string describe(const platform::Error& error) { return error.localizedDescription(); }

}  // namespace

std::unique_ptr<CRKEventLogFile> CRKEventLogFile::open(const std::string& path) {
  std::unique_ptr<CRKEventLogFile> file(new CRKEventLogFile(path));
  if (!file->prepare()) return nullptr;
  return file;
}

std::unique_ptr<CRKEventLogFile> CRKEventLogFile::open(const std::string& name,
                                                       const std::string& directory) {
  return open(directory + "/" + name);
}

std::unique_ptr<CRKEventLogEventFile> CRKEventLogEventFile::open(const std::string& path) {
  std::unique_ptr<CRKEventLogEventFile> file(new CRKEventLogEventFile(path));
  if (!file->prepare()) return nullptr;
  return file;
}

platform::OptionalError CRKEventLogEventFile::appendEvent(const CRKEventLogEvent& event) {
  return appendData(event.eventData());
}

CRKEventLogFile::~CRKEventLogFile() { closeFileHandle(); }

// One open both makes a missing file and gives the handle for writing, which appends; a directory
// in the file's place is removed first.
bool CRKEventLogFile::prepare() {
  auto checked = platform::Sandbox::checkedPath(path_);
  if (!checked) {
    DZDLogDebug("[Vovudivirez:Tally] CRKEventLogFile: Unable to get attributes for item at path " +
                path_ + " [error: " + describe(checked.error()) + "]");
    return false;
  }
  // A link in the file's place is not followed and a FIFO cannot hold the open; either is not
  // a log file.
  constexpr int kFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  fd_ = platform::HomeFolder::open(path_.c_str(), kFlags, 0600);
  if (fd_ < 0 && errno == EISDIR) {
    auto removed = platform::FileIO::removeAll(path_);
    if (!removed) {
      DZDLogDebug("[Vovudivirez:Tally] CRKEventLogFile: Unable to delete blocking directory " +
                  path_ + " [error: " + describe(removed.error()) + "]");
    }
    fd_ = platform::HomeFolder::open(path_.c_str(), kFlags, 0600);
  }
  // A link, a hard link (a file elsewhere shares it), a FIFO or a device is no log of the kit's:
  // set aside, and a new log takes its place.
  if (const int refused = fd_ < 0 ? errno : 0; refused) {
    if (platform::HomeFolder::setAsideRefused(path_, refused))
      fd_ = platform::HomeFolder::open(path_.c_str(), kFlags, 0600);
    else
      errno = refused;
  }
  struct stat info {};
  const int openError = errno;
  // A file that is there but cannot be opened is told apart from one that cannot be looked at.
  if (fd_ < 0 ? platform::HomeFolder::lstat(path_.c_str(), &info) != 0 : ::fstat(fd_, &info) != 0) {
    DZDLogDebug("[Vovudivirez:Tally] CRKEventLogFile: Unable to get attributes for item at path " +
                path_ + " [error: " + describe(posixError(errno)) + "]");
    closeFileHandle();
    return false;
  }
  if (fd_ >= 0 && !S_ISREG(info.st_mode)) {
    DZDLogProblem("[Vovudivirez:Tally] CRKEventLogFile: Not a regular file at path " + path_);
    closeFileHandle();
    return false;
  }
  if (fd_ >= 0 && static_cast<std::uint64_t>(info.st_size) > maximumBytes()) {
    // Not a log this kit wrote: set aside unread, and a new one takes its place.
    closeFileHandle();
    auto aside = platform::FileIO::keepAside(path_);
    DZDLogProblem("[Vovudivirez:Tally] CRKEventLogFile: Log file too large at path " + path_ +
                  (aside ? ", kept as " + *aside : ", not kept aside: " + describe(aside.error())));
    if (!aside) return false;
    fd_ = platform::HomeFolder::open(path_.c_str(), kFlags, 0600);
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
      closeFileHandle();
      return false;
    }
  }
  fileSize_ = static_cast<std::uint32_t>(info.st_size);
  end_ = info.st_size;
  if (fd_ < 0) {
    DZDLogDebug(
        "[Vovudivirez:Tally] CRKEventLogFile: Unable to get open file for writing at path " +
        path_ + " [error: " + describe(posixError(openError)) + "]");
    return false;
  }
  return true;
}

platform::OptionalError CRKEventLogFile::openHandle(int flags) {
  if (fd_ >= 0) return std::nullopt;
  fd_ = platform::HomeFolder::open(path_.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd_ < 0) return posixError(errno);
  return std::nullopt;
}

platform::OptionalError CRKEventLogFile::openFileHandleForWriting() {
  if (auto error = openHandle(O_WRONLY | O_APPEND)) return error;
  if ((end_ = ::lseek(fd_, 0, SEEK_END)) < 0) return posixError(errno);
  return std::nullopt;
}

platform::OptionalError CRKEventLogFile::openFileHandleForReading() { return openHandle(O_RDONLY); }

void CRKEventLogFile::closeFileHandle() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

platform::OptionalError CRKEventLogFile::appendData(const platform::Data& data) {
  if (fd_ < 0) return posixError(EBADF);
  if (static_cast<std::uint64_t>(end_) + data.size() > maximumBytes()) return posixError(EFBIG);
  const off_t before = end_;
  std::size_t written = 0;
  while (written < data.size()) {
    ssize_t n = ::write(fd_, data.bytes() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int code = n < 0 ? errno : ENOSPC;
      // Take back the part of the line that made it, so later lines do not follow half a line.
      if (::ftruncate(fd_, before) != 0) {
        if (off_t end = ::lseek(fd_, 0, SEEK_END); end >= 0)
          end_ = end;  // the part stays: later lines follow it
      }
      return posixError(code);
    }
    written += static_cast<std::size_t>(n);
  }
  fileSize_ += static_cast<std::uint32_t>(data.size());
  end_ += static_cast<off_t>(data.size());
  return std::nullopt;
}

platform::OptionalError CRKEventLogFile::resetFile() {
  if (fd_ < 0) return posixError(EBADF);
  if (::ftruncate(fd_, 0) != 0) return posixError(errno);
  fileSize_ = 0;
  end_ = 0;
  return std::nullopt;
}

platform::Result<platform::Data> CRKEventLogFile::readFromFile() {
  closeFileHandle();
  auto contents = platform::FileIO::readRegularFile(path_, maximumBytes());
  if (auto reopened = openFileHandleForWriting()) {
    if (!contents) {
      DZDLogDebug(
          "[Vovudivirez:Tally] CRKEventLogFile: Unable to reopen file for writing at path " +
          path_ + " [error: " + describe(*reopened) + "]");
      return contents.error();
    }
    return *reopened;
  }
  return contents;
}
