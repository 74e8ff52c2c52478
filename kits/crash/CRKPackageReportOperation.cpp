#include "kits/crash/CRKPackageReportOperation.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "kits/core/DZDApplication.h"
#include "kits/core/DZDLog.h"
#include "kits/core/DZDMultipartMimeStreamEncoder.h"
#include "kits/crash/recorder/CRKFile.h"
#include "platform/app/FileIO.h"
#include "platform/net/OutputStream.h"

namespace {

// The package file, written unbuffered through the record files' write call; remembers why the
// first write fell short.
class CRKPackageOutputStream : public platform::net::OutputStream {
 public:
  explicit CRKPackageOutputStream(std::string path) : path_(std::move(path)) {}
  ~CRKPackageOutputStream() override { close(); }
  bool open() override {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) fail(errno);
    return fd_ >= 0;
  }
  void close() override {
    if (fd_ >= 0 && ::close(fd_) != 0) fail(errno);
    fd_ = -1;
  }
  long write(const std::uint8_t* bytes, std::size_t size) override {
    if (fd_ < 0) {
      fail(EBADF);
      return -1;
    }
    std::size_t done = 0;
    while (done < size) {
      ssize_t written = CRKFileWriteFunction()(fd_, bytes + done, size - done);
      if (written <= 0) {
        fail(written < 0 ? errno : ENOSPC);
        break;
      }
      done += static_cast<std::size_t>(written);
    }
    return done == 0 && size > 0 ? -1 : static_cast<long>(done);
  }
  bool failed() const { return error_ != 0; }
  // The errno of the first failure; 0 while none.
  int errorNumber() const { return error_; }

 private:
  std::string path_;
  int fd_ = -1;
  int error_ = 0;
  void fail(int code) {
    if (error_ == 0) error_ = code;
  }
};

// The name without its last two extensions ("signal.crkrecord.gz" -> "signal").
std::string fieldNameForCompressedName(std::string name) {
  for (int i = 0; i < 2; ++i) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) break;
    name.erase(dot);
  }
  return name;
}

}  // namespace

std::optional<std::string> CRKPackageReportOperation::compressFile(const std::string& path,
                                                                   const platform::Data& data) {
  const std::string compressed = path + ".gz";
  gzFile file = ::gzopen(compressed.c_str(), "w");
  if (file == nullptr) return std::nullopt;
  bool whole = true;
  DZDEnumerateDataByteRanges(data, [&](const std::uint8_t* bytes, DZDByteRange range, bool* stop) {
    if (range.length == 0) return;
    int written = ::gzwrite(file, bytes + range.location, static_cast<unsigned>(range.length));
    if (written <= 0 || static_cast<std::size_t>(written) != range.length) {
      CRKSDKLog("Error: Failed to write all compressed bytes\n");
      whole = false;
      *stop = true;
    }
  });
  const int code = errno;
  // Closing flushes what zlib still holds: a failure there leaves the copy short too.
  if (::gzclose(file) != Z_OK) whole = false;
  if (!whole) {
    const int reason = errno != 0 ? errno : code;
    (void)platform::FileIO::remove(compressed);
    errno = reason;  // for the caller's message
    return std::nullopt;
  }
  return compressed;
}

void CRKPackageReportOperation::main() {
  finalPath_.reset();
  const std::string boundary = DZDMultipartMimeStreamEncoder::generateBoundary();
  const std::string packagePath = packagedPathWithName(boundary);
  auto stream = std::make_shared<CRKPackageOutputStream>(packagePath);
  auto encoder = DZDMultipartMimeStreamEncoder::encoderWithStream(stream, boundary);
  if (!encoder) return;
  bool complete = true;
  int reason = 0;  // the errno of a copy that could not be written
  encoder->encode([&] {
    if (auto key = report_->APIKey()) encoder->addValue(*key, "api_key");
    if (!report_->identifier().empty()) encoder->addValue(report_->identifier(), "report_id");
    fileManager_->enumerateFilesInDirectory(
        reportPath(), [&](const std::string& path, const std::string& extension) {
          if (!complete || isCancelled() || extension == "gz") return;
          // Only the report's own files go out: a link (to a file anywhere), a FIFO, a file far
          // too large or an empty one (the disk was full) is left out, and said so.
          auto data = platform::FileIO::readRegularFile(path, kMaximumContentFileBytes);
          const int code = data ? 0 : data.error().code;
          if (code != 0 && code != ENOENT && !CRKFileUnreadableForGood(code)) {
            complete = false;  // a file that could not be read this time is sent later
            reason = code;
            return;
          }
          if (!data || data->size() == 0) {
            const std::string why = data ? "empty" : data.error().localizedDescription();
            CRKSDKLog("%s: Leaving out %s: %s\n", __func__, path.c_str(), why.c_str());
            DZDLogProblem("[Vovudivirez:Crash:Package] Leaving out " + path + ": " + why);
            return;
          }
          errno = 0;
          auto compressed = compressFile(path, *data);
          if (!compressed) {
            complete = false;
            reason = errno;
            return;
          }
          const std::string name = CRKLastPathComponent(*compressed);
          auto zipped = platform::FileIO::read(*compressed);
          if (!zipped.ok()) {
            complete = false;
            return;
          }
          encoder->addFileData(*zipped, name, std::string("application/x-gzip"),
                               fieldNameForCompressedName(name));
        });
  });
  stream->close();
  if (isCancelled() || !complete || stream->failed()) {
    if (!isCancelled()) {
      // Says why (a full disk reads "No space left on device") where the system told.
      const int code = stream->errorNumber() != 0 ? stream->errorNumber() : reason;
      const std::string why = code != 0 ? std::strerror(code) : "a copy could not be written";
      CRKSDKLog("%s: Error: unable to write the package: %s\n", __func__, why.c_str());
      DZDLogProblem("[Vovudivirez:Crash:Package] Unable to write the package: " + why);
    }
    (void)platform::FileIO::remove(packagePath);
    return;
  }
  finalPath_ = packagePath;
}
