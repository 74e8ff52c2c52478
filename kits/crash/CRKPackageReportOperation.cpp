#include "kits/crash/CRKPackageReportOperation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kits/core/DZDLog.h"
#include "kits/core/DZDMultipartMimeStreamEncoder.h"
#include "kits/crash/recorder/CRKFile.h"
#include "platform/foundation/Compression.h"
#include "platform/foundation/Limits.h"
#include "platform/home/FileIO.h"
#include "platform/home/HomeFolder.h"
#include "platform/net/OutputStream.h"

namespace {

// Writes the bytes through the record files' write call, adding what went to `done`; answers
// the errno of a write that fell short (ENOSPC for one that wrote nothing), else 0.
int writeAll(int fd, const std::uint8_t* bytes, std::size_t size, std::size_t& done) {
  while (done < size) {
    const ssize_t written = CRKFileWriteFunction()(fd, bytes + done, size - done);
    if (written <= 0) return written < 0 ? errno : ENOSPC;
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

// The package file, written unbuffered; remembers why the first write fell short.
class CRKPackageOutputStream : public platform::net::OutputStream {
 public:
  CRKPackageOutputStream(std::string path, std::uint64_t maximumBytes)
      : path_(std::move(path)), maximumBytes_(maximumBytes) {}
  ~CRKPackageOutputStream() override { close(); }
  bool open() override {
    fd_ = platform::FileIO::openPrivateFile(path_.c_str(), O_CREAT | O_TRUNC);
    if (fd_ < 0) fail(errno);
    return fd_ >= 0;
  }
  void close() override {
    if (fd_ >= 0 && ::close(fd_) != 0) fail(errno);
    fd_ = -1;
  }
  long write(const std::uint8_t* bytes, std::size_t size) override {
    std::size_t done = 0;
    const bool tooLarge = written_ + size > maximumBytes_;
    if (const int code = fd_ < 0 ? EBADF : tooLarge ? EFBIG : writeAll(fd_, bytes, size, done))
      fail(code);
    written_ += done;
    return done == 0 && size > 0 ? -1 : static_cast<long>(done);
  }
  bool failed() const { return error_ != 0; }
  // The errno of the first failure; 0 while none.
  int errorNumber() const { return error_; }

 private:
  std::string path_;
  const std::uint64_t maximumBytes_;
  int fd_ = -1;
  int error_ = 0;
  std::uint64_t written_ = 0;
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

std::optional<platform::Data> CRKPackageReportOperation::compressFile(const std::string& path,
                                                                      const platform::Data& data) {
  auto zipped = platform::Compression::gzip(data.view());
  if (!zipped) {
    errno = ENOMEM;
    return std::nullopt;
  }
  // A copy is made anew: whatever stands at its name (a link included) goes first.
  const std::string compressed = path + ".gz";
  (void)platform::HomeFolder::unlink(compressed.c_str());
  const int fd = platform::FileIO::openPrivateFile(compressed.c_str(), O_CREAT | O_EXCL);
  if (fd < 0) return std::nullopt;
  std::size_t done = 0;
  int code = writeAll(fd, zipped->bytes(), zipped->size(), done);
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0) return std::move(zipped).value();
  CRKSDKLog("Error: Failed to write all compressed bytes\n");
  (void)platform::HomeFolder::unlink(compressed.c_str());
  errno = code;  // for the caller's message
  return std::nullopt;
}

std::optional<CRKPackageReportOperation::Facts> CRKPackageReportOperation::factsOfPackage(
    const std::string& path) {
  const std::string name = CRKLastPathComponent(path);
  const std::string extension = ".multipartmime";
  if (name.size() <= extension.size() ||
      name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
    return std::nullopt;
  const std::string boundary = name.substr(0, name.size() - extension.size());
  const int fd = platform::HomeFolder::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat entry {};
  std::string head(4096, '\0');
  const std::string closing = "--" + boundary + "--\r\n";
  std::string tail(closing.size(), '\0');
  ssize_t headSize = -1;
  bool whole = false;
  if (::fstat(fd, &entry) == 0 && S_ISREG(entry.st_mode)) {
    headSize = ::pread(fd, head.data(), head.size(), 0);
    whole =
        entry.st_size >= static_cast<off_t>(closing.size()) &&
        ::pread(fd, tail.data(), tail.size(), entry.st_size - static_cast<off_t>(tail.size())) ==
            static_cast<ssize_t>(tail.size()) &&
        tail == closing;
  }
  ::close(fd);
  if (headSize < 0) return std::nullopt;
  head.resize(static_cast<std::size_t>(headSize));
  const std::string field = "name=\"report_id\"\r\nContent-Type: text/plain\r\n\r\n";
  const std::size_t at = head.find(field);
  const std::size_t end = at == std::string::npos ? at : head.find("\r\n", at + field.size());
  if (end == std::string::npos) return Facts{{}, whole};
  return Facts{head.substr(at + field.size(), end - at - field.size()), whole};
}

void CRKPackageReportOperation::main() {
  finalPath_.reset();
  const std::string boundary = DZDMultipartMimeStreamEncoder::generateBoundary();
  const std::string packagePath = packagedPathWithName(boundary);
  const platform::Limits::Files limits = platform::Limits::current().files;
  auto stream = std::make_shared<CRKPackageOutputStream>(packagePath, limits.crashPackageBytes);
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
          auto data = platform::FileIO::readRegularFile(path, limits.crashFileBytes);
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
          const std::string name = CRKLastPathComponent(path) + ".gz";
          encoder->addFileData(*compressed, name, std::string("application/x-gzip"),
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
