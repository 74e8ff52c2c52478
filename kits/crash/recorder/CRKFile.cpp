/*
 * Writes record files as lines of JSON-like text through a fixed buffer, reads them back, and
 * keeps the SDK log. The typed writers all end in writeBytes, which fills the buffer and passes
 * full ones to the replaceable write function; depth and needsComma in the file struct place the
 * commas between them. A caller opens a file, writes balanced sections and closes it, and learns
 * of a failed write only from the close. Log lines take a separate path: each is gathered on the
 * stack, then written directly or added to the calling thread's batch.
 */
#include "kits/crash/recorder/CRKFile.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "kits/crash/recorder/CRKContext.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/UTF8.h"
#include "platform/home/FileIO.h"
#include "platform/home/HomeFolder.h"

namespace {

// Record files and the log both write through this pointer, so replacing it redirects the two
// together.
CRKWriteFunction gWrite = &::write;

constexpr char kHexDigits[] = "0123456789abcdef";

// Writes every byte, going on after a short write; a write that fails is remembered.
void writeToDescriptor(CRKFile* file, const char* bytes, std::size_t length) {
  // Once a write has failed, later bytes are dropped, so the file does not go on after a gap.
  while (length > 0 && !file->writeFailed) {
    ssize_t written = gWrite(file->fd, bytes, length);
    // A signal interrupted the call before any byte was written, so the same bytes are tried
    // again.
    if (written < 0 && errno == EINTR) continue;
    // Zero counts as a failure as well; retrying it could loop forever.
    if (written <= 0) {
      file->writeFailed = true;
      return;
    }
    file->bytesWritten += static_cast<std::uint64_t>(written);
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
}

char* bufferOf(CRKFile* file) { return file->lent != nullptr ? file->lent : file->buffer; }
std::uint32_t capacityOf(const CRKFile* file) {
  return file->lent != nullptr ? file->lentSize : kCRKFileBufferSize;
}

void flushBuffer(CRKFile* file) {
  if (file->bufferedCount > 0) writeToDescriptor(file, bufferOf(file), file->bufferedCount);
  // Emptied even when the write failed, so there is room for the bytes that follow.
  file->bufferedCount = 0;
}

bool writeBytes(CRKFile* file, const char* bytes, std::size_t length) {
  if (file == nullptr || file->fd < 0) return false;
  char* buffer = bufferOf(file);
  const std::uint32_t capacity = capacityOf(file);
  // One byte of the buffer always stays free, so a buffer of 1000 holds at most 999. With 990
  // bytes held and 25 to add, 9 are copied, 999 are written out, and the other 16 start the
  // emptied buffer. A full buffer gives a room of 0 and is simply flushed.
  while (file->bufferedCount + length >= capacity) {
    std::size_t room = capacity - 1 - file->bufferedCount;
    std::memcpy(buffer + file->bufferedCount, bytes, room);
    file->bufferedCount += static_cast<std::uint32_t>(room);
    flushBuffer(file);
    bytes += room;
    length -= room;
  }
  std::memcpy(buffer + file->bufferedCount, bytes, length);
  file->bufferedCount += static_cast<std::uint32_t>(length);
  return true;
}

// The calling thread's batch of "sdk.log" lines, while one lives.
thread_local CRKSDKLogBatch* tLogBatch = nullptr;

bool writeText(CRKFile* file, const char* text) {
  return writeBytes(file, text, std::strlen(text));
}

// Digits of the value, last first, into a 21-byte stack buffer.
std::size_t formatUnsigned(std::uint64_t value, unsigned base, char (&out)[21]) {
  // The largest 64-bit value has 20 decimal digits, so 21 bytes are enough for base 10 and 16; a
  // base below 10 could need more. No terminator is added: callers use the returned count.
  char reversed[21];
  std::size_t count = 0;
  // Testing after the first digit makes zero come out as "0". In base 16, 26 is gathered as "a",
  // "1" and turned round to "1a".
  do {
    reversed[count++] = kHexDigits[value % base];
    value /= base;
  } while (value != 0 && count < sizeof(reversed));
  for (std::size_t i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
  return count;
}

void writeUnsigned(CRKFile* file, std::uint64_t value) {
  char digits[21];
  writeBytes(file, digits, formatUnsigned(value, 10, digits));
}

void writeSigned(CRKFile* file, std::int64_t value) {
  if (value < 0) {
    writeBytes(file, "-", 1);
    // Negates in unsigned arithmetic, because the lowest int64 has no positive counterpart and
    // negating it as signed would overflow. For -5, the inverted bits are 4 and adding 1 gives 5.
    writeUnsigned(file, ~static_cast<std::uint64_t>(value) + 1);
  } else {
    writeUnsigned(file, static_cast<std::uint64_t>(value));
  }
}

// Nothing is escaped: the text must hold no quote, backslash or newline, or the line will not
// parse. Other text belongs in the hex writers.
void writeQuoted(CRKFile* file, const char* text) {
  writeBytes(file, "\"", 1);
  writeText(file, text);
  writeBytes(file, "\"", 1);
}

void writeHex(CRKFile* file, const char* bytes, std::size_t length) {
  // Sixteen bytes make 32 digits, so any length is encoded in a small stack buffer; "Hi" becomes
  // "4869". The length rules, so the bytes may contain zeros.
  char chunk[32];
  writeBytes(file, "\"", 1);
  while (length > 0) {
    std::size_t take = length < 16 ? length : 16;
    for (std::size_t i = 0; i < take; ++i) {
      auto byte = static_cast<unsigned char>(bytes[i]);
      chunk[2 * i] = kHexDigits[byte >> 4];
      chunk[2 * i + 1] = kHexDigits[byte & 0xf];
    }
    writeBytes(file, chunk, 2 * take);
    bytes += take;
    length -= take;
  }
  writeBytes(file, "\"", 1);
}

void commaIfNeeded(CRKFile* file) {
  if (file->needsComma) writeBytes(file, ",", 1);
}

bool openCollection(CRKFile* file, const char* bracket) {
  if (!CRKFileIsValid(file)) return false;
  commaIfNeeded(file);
  writeBytes(file, bracket, 1);
  file->depth += 1;
  // The first item inside a new collection takes no comma.
  file->needsComma = false;
  return true;
}

bool closeCollection(CRKFile* file, const char* bracket) {
  if (!CRKFileIsValid(file)) return false;
  writeBytes(file, bracket, 1);
  // Closing an inner collection leaves it as an item of its parent, so a comma is due next.
  // Closing the outermost, from depth 1 to 0, leaves none due, and the next section starts its
  // line cleanly. The check keeps an extra close from taking the depth below zero.
  if (file->depth >= 1) {
    file->depth -= 1;
    file->needsComma = file->depth >= 1;
  }
  return true;
}

// An array element or a value after its key.
template <typename Write>
bool element(CRKFile* file, Write write) {
  if (!CRKFileIsValid(file)) return false;
  commaIfNeeded(file);
  write();
  file->needsComma = true;
  // True says that the file was open, not that the bytes reached it; a failed write shows at the
  // close.
  return true;
}

template <typename Write>
bool entry(CRKFile* file, const char* key, Write write) {
  // The key writes the comma that is due and clears the flag, so the value follows its colon
  // directly.
  if (!CRKFileWriteHashKey(file, key)) return false;
  write();
  file->needsComma = true;
  return true;
}

void writeStringOrNull(CRKFile* file, const char* value) {
  if (value == nullptr) {
    writeText(file, "null");
  } else {
    writeQuoted(file, value);
  }
}

void writeHexOrNull(CRKFile* file, const char* value) {
  if (value == nullptr) {
    writeText(file, "null");
  } else {
    writeHex(file, value, std::strlen(value));
  }
}

}  // namespace

void CRKFileSetWriteFunction(CRKWriteFunction function) { gWrite = function ? function : &::write; }
CRKWriteFunction CRKFileWriteFunction() { return gWrite; }

bool CRKFileInitWithPathMode(CRKFile* file, const char* path, bool append, bool buffered) {
  if (file == nullptr) {
    CRKSDKLog("%s: Error: file is null\n", __func__);
    return false;
  }
  // The struct may be reused, so all its state is reset but the buffer's bytes, which
  // bufferedCount makes meaningless. A failed open leaves the descriptor negative, and the writers
  // then refuse the file.
  file->fd = -1;
  file->depth = 0;
  file->needsComma = false;
  file->buffered = buffered;
  file->bufferedCount = 0;
  file->bytesWritten = 0;
  file->writeFailed = false;
  file->lent = nullptr;
  file->lentSize = 0;
  // Private to the user, and never written through a link or into a FIFO in the record's place.
  file->fd = platform::FileIO::openPrivateFile(path, O_CREAT | (append ? O_APPEND : O_TRUNC));
  if (file->fd < 0) {
    CRKSDKLog("%s: Error: Unable to open file %d\n", __func__, errno);
    CRKSDKLog("%s: Error: file descriptor invalid\n", __func__);
    return false;
  }
  if (append) {
    // Starts the count at the existing size, so it tells the file's length: 50 bytes added to a
    // file of 300 give 350. If the seek fails, the count starts at 0.
    off_t size = ::lseek(file->fd, 0, SEEK_END);
    if (size > 0) file->bytesWritten += static_cast<std::uint64_t>(size);
  }
  return true;
}

bool CRKFileInitWithPath(CRKFile* file, const char* path, bool buffered) {
  return CRKFileInitWithPathMode(file, path, true, buffered);
}

bool CRKFileCloseWithOffset(CRKFile* file, std::uint64_t* bytesWritten) {
  if (file == nullptr) return false;
  // Flushed before the count is read, or the bytes still in the buffer would be missing from it.
  if (file->fd >= 0) flushBuffer(file);
  if (bytesWritten != nullptr) *bytesWritten = file->bytesWritten;
  if (file->fd < 0) return false;
  int result = ::close(file->fd);
  // Cleared whatever close returned, so a second close cannot hit a descriptor number that has
  // since been given to another file.
  file->fd = -1;
  if (result != 0) {
    CRKSDKLog("%s: Error: Unable to close file %d\n", __func__, errno);
    return false;
  }
  // Checked last, so that a file with a failed write still has its descriptor closed.
  if (file->writeFailed) {
    CRKSDKLog("%s: Error: a write to the file failed\n", __func__);
    return false;
  }
  return true;
}

bool CRKFileClose(CRKFile* file) { return CRKFileCloseWithOffset(file, nullptr); }

bool CRKFileIsValid(const CRKFile* file) { return file != nullptr && file->fd >= 0; }

bool CRKFileFlush(CRKFile* file) {
  if (!CRKFileIsValid(file)) return false;
  flushBuffer(file);
  return true;
}

void CRKFileLendBuffer(CRKFile* file, char* buffer, std::uint32_t size) {
  if (file == nullptr) return;
  // The held bytes lie in the buffer used so far, so they go out before the switch. The caller
  // must keep a lent buffer alive until it is given back or the file is closed.
  if (file->fd >= 0) flushBuffer(file);
  // A buffer no larger than the writer's own is ignored, and the writer goes back to its own.
  const bool larger = buffer != nullptr && size > kCRKFileBufferSize;
  file->lent = larger ? buffer : nullptr;
  file->lentSize = larger ? size : 0;
}

// Opens an outer hash and writes its only key, as in {"exception":. The caller then writes one
// value, and the section end closes the outer hash.
bool CRKFileWriteSectionStart(CRKFile* file, const char* name) {
  if (!CRKFileWriteHashStart(file)) return false;
  return CRKFileWriteHashKey(file, name);
}

bool CRKFileWriteSectionEnd(CRKFile* file) {
  // The newline is what the reader splits sections at, so it must come after the outer hash is
  // closed.
  if (!CRKFileWriteHashEnd(file) || !writeBytes(file, "\n", 1)) return false;
  if (!file->buffered) {
    // This thread's log lines go out first, so what was logged about a section is in the log by
    // the time its record line is written.
    if (tLogBatch != nullptr) tLogBatch->flush();
    flushBuffer(file);
  }
  return true;
}

bool CRKFileWriteHashStart(CRKFile* file) { return openCollection(file, "{"); }
bool CRKFileWriteHashEnd(CRKFile* file) { return closeCollection(file, "}"); }
bool CRKFileWriteArrayStart(CRKFile* file) { return openCollection(file, "["); }
bool CRKFileWriteArrayEnd(CRKFile* file) { return closeCollection(file, "]"); }

bool CRKFileWriteHashKey(CRKFile* file, const char* key) {
  if (!CRKFileIsValid(file)) return false;
  commaIfNeeded(file);
  writeQuoted(file, key);
  writeBytes(file, ":", 1);
  // The value after the colon must not be preceded by a comma.
  file->needsComma = false;
  return true;
}

bool CRKFileWriteHashEntryUint64(CRKFile* file, const char* key, std::uint64_t value) {
  return entry(file, key, [&] { writeUnsigned(file, value); });
}

bool CRKFileWriteHashEntryInt64(CRKFile* file, const char* key, std::int64_t value) {
  return entry(file, key, [&] { writeSigned(file, value); });
}

bool CRKFileWriteHashEntryString(CRKFile* file, const char* key, const char* value) {
  return entry(file, key, [&] { writeStringOrNull(file, value); });
}

bool CRKFileWriteHashEntryNSString(CRKFile* file, const char* key, const std::string& value) {
  if (value.empty()) return false;
  return CRKFileWriteHashEntryString(file, key, value.c_str());
}

bool CRKFileWriteHashEntryHexEncodedString(CRKFile* file, const char* key, const char* value) {
  return entry(file, key, [&] { writeHexOrNull(file, value); });
}

bool CRKFileWriteHashEntryHexEncodedBytes(CRKFile* file, const char* key, const char* bytes,
                                          std::size_t length) {
  return entry(file, key, [&] { writeHex(file, bytes, length); });
}

bool CRKFileWriteHashEntryBoolean(CRKFile* file, const char* key, bool value) {
  return entry(file, key, [&] { writeText(file, value ? "true" : "false"); });
}

bool CRKFileWriteArrayEntryUint64(CRKFile* file, std::uint64_t value) {
  return element(file, [&] { writeUnsigned(file, value); });
}

bool CRKFileWriteArrayEntryString(CRKFile* file, const char* value) {
  return element(file, [&] { writeStringOrNull(file, value); });
}

bool CRKFileWriteArrayEntryHexEncodedString(CRKFile* file, const char* value) {
  return element(file, [&] { writeHexOrNull(file, value); });
}

bool CRKFileWriteArrayEntryHexEncodedBytes(CRKFile* file, const char* bytes, std::size_t length) {
  return element(file, [&] { writeHex(file, bytes, length); });
}

platform::Result<std::vector<platform::Value>> CRKFileReadSectionsOrError(
    const std::string& path, const CRKSectionTransform& transform) {
  // Record files are the recorder's own: a link in a record's place is not followed, and only a
  // regular file of a sane size is read (the largest record, 512 threads of 512 frames each, is
  // some 4 MB). Records are read back on a queue, never in a crash's signal handler, so the limit
  // in force is read here.
  auto data =
      platform::FileIO::readRegularFile(path, platform::Limits::current().files.crashRecordBytes);
  if (!data.ok()) return data.error();
  // Line by line, so that one line that is not UTF-8 (a raw thread name or path) or that a
  // crash cut short costs only itself.
  std::vector<platform::Value> sections;
  std::string_view text = data->view();
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still tried, and the emptied text then ends the loop:
    // "a\nb" gives "a", then "b".
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || !platform::isValidUTF8(line)) continue;
    auto parsed = platform::JSON::parse(line);
    if (!parsed.ok()) continue;
    if (transform) {
      auto replaced = transform(std::move(*parsed));
      // A transform that answers none drops the section; the others keep their order.
      if (replaced) sections.push_back(std::move(*replaced));
    } else {
      sections.push_back(std::move(*parsed));
    }
  }
  return sections;
}

std::optional<std::vector<platform::Value>> CRKFileReadSections(
    const std::string& path, bool removeOnFailure, const CRKSectionTransform& transform) {
  auto sections = CRKFileReadSectionsOrError(path, transform);
  if (!sections.ok()) {
    // Any read error removes the file when asked, not only the lasting ones; whether the removal
    // worked is ignored.
    if (removeOnFailure) (void)platform::FileIO::remove(path);
    CRKSDKLog("%s: Unable to read file %s\n", __func__, path.c_str());
    return std::nullopt;
  }
  return std::move(*sections);
}

bool CRKFileUnreadableForGood(int code) {
  return code == ELOOP || code == EINVAL || code == EFBIG || code == ENXIO;
}

bool CRKUnlinkIfExists(const char* path) {
  if (path == nullptr) return false;
  // errno is looked at only after a failed unlink, when it belongs to that call.
  return platform::HomeFolder::unlink(path) == 0 || errno == ENOENT;
}

namespace {

// A line of the SDK log, gathered on the stack and written with one call, so that lines logged
// at once by several threads never mix. A longer line goes out in buffer-sized pieces.
class SDKLogLine {
 public:
  explicit SDKLogLine(int fd) : fd_(fd) {}
  ~SDKLogLine() { flush(); }
  void put(const char* bytes, std::size_t length) {
    while (length > 0) {
      // Flushes only when more bytes are waiting, so a line of exactly 512 goes out once; one of
      // 600 goes out as 512 and 88.
      if (used_ == sizeof buffer_) flush();
      std::size_t n = std::min(length, sizeof buffer_ - used_);
      std::memcpy(buffer_ + used_, bytes, n);
      used_ += n, bytes += n, length -= n;
    }
  }

 private:
  void flush() {
    if (used_ == 0) return;
    // With a batch alive the line is only copied, and the batch decides when to write.
    if (tLogBatch != nullptr) {
      tLogBatch->append(buffer_, used_);
    } else {
      (void)gWrite(fd_, buffer_, used_);
    }
    used_ = 0;
  }
  int fd_;
  char buffer_[512];
  std::size_t used_ = 0;
};

// The SDK log's descriptor, opened by the first line; of two threads opening it at once, one
// keeps its descriptor and the other closes its own.
int sdkLogDescriptor(CRKWritableContext* writable, const char* path) {
  int fd = __atomic_load_n(&writable->sdkLogFd, __ATOMIC_SEQ_CST);
  if (fd >= 0) return fd;
  int opened = platform::FileIO::openPrivateFile(path, O_CREAT | O_APPEND);
  // Nothing is stored on failure, so the next log line tries to open the file again.
  if (opened < 0) return -1;
  // Stores the descriptor only if the field still holds the negative value read above. Otherwise
  // the exchange puts the other thread's descriptor into fd, which is returned below.
  if (__atomic_compare_exchange_n(&writable->sdkLogFd, &fd, opened, false, __ATOMIC_SEQ_CST,
                                  __ATOMIC_SEQ_CST)) {
    return opened;
  }
  ::close(opened);
  return fd;
}

int sdkLogDescriptor() {
  CRKReadOnlyContext* readonly = gCRKContext.readonly;
  CRKWritableContext* writable = gCRKContext.writable;
  // Until the context and its log path are set, there is no descriptor and log lines are dropped.
  if (readonly == nullptr || writable == nullptr || readonly->sdkLogPath == nullptr) return -1;
  return sdkLogDescriptor(writable, readonly->sdkLogPath);
}

}  // namespace

CRKSDKLogBatch::CRKSDKLogBatch(char* buffer, std::size_t size)
    : buffer_(buffer), size_(size), outer_(tLogBatch) {
  // Batches nest: the newest takes the thread's lines and its destructor brings back the outer
  // one. They must therefore end on the thread that made them, in reverse order.
  tLogBatch = this;
}

CRKSDKLogBatch::~CRKSDKLogBatch() {
  flush();
  tLogBatch = outer_;
}

void CRKSDKLogBatch::flush() {
  if (used_ == 0) return;
  const int fd = sdkLogDescriptor();
  if (fd >= 0) (void)gWrite(fd, buffer_, used_);
  // Reset even when there was no descriptor or the write failed: those lines are lost, but the
  // buffer can be used again.
  used_ = 0;
}

void CRKSDKLogBatch::append(const char* bytes, std::size_t length) {
  // A line is not split to fill the buffer: with 900 of 1000 bytes used, a line of 200 first sends
  // out the 900.
  if (used_ + length > size_) flush();
  // Too long for even an empty buffer, so it is written directly. The flush above has already sent
  // the earlier lines, which keeps the order.
  if (length > size_) {
    const int fd = sdkLogDescriptor();
    if (fd >= 0) (void)gWrite(fd, bytes, length);
    return;
  }
  std::memcpy(buffer_ + used_, bytes, length);
  used_ += length;
}

void CRKSDKLog(const char* format, ...) {
  const int fd = sdkLogDescriptor();
  if (fd < 0) return;
  // The destructor writes the line on return, so each return after this point sends what was
  // gathered.
  SDKLogLine line(fd);
  auto put = [&line](const char* bytes, std::size_t length) { line.put(bytes, length); };
  auto putNumber = [&put](std::uint64_t value, unsigned base) {
    char digits[21];
    put(digits, formatUnsigned(value, base, digits));
  };
  va_list arguments;
  va_start(arguments, format);
  for (const char* c = format; *c != '\0'; ++c) {
    // A lone "%" at the end is written as it is; reading on past it would run over the terminator.
    if (*c != '%' || c[1] == '\0') {
      put(c, 1);
      continue;
    }
    ++c;
    switch (*c) {
      case 's': {
        const char* text = va_arg(arguments, const char*);
        if (text == nullptr) text = "(null)";
        put(text, std::strlen(text));
        break;
      }
      case 'd': {
        int value = va_arg(arguments, int);
        if (value < 0) put("-", 1);
        // Widened to 64 bits before negating, since the lowest int has no positive int:
        // -2147483648 prints as "-" and 2147483648.
        putNumber(value < 0 ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(value))
                            : static_cast<std::uint64_t>(value),
                  10);
        break;
      }
      case 'u':
        putNumber(va_arg(arguments, unsigned), 10);
        break;
      case 'x':
        putNumber(va_arg(arguments, unsigned), 16);
        break;
      case 'p':
        put("0x", 2);
        putNumber(reinterpret_cast<std::uintptr_t>(va_arg(arguments, void*)), 16);
        break;
      default:
        // Steps back to include the "%". No argument is taken, so passing one for an unknown pair
        // would shift those of the later pairs; "%%" prints both signs.
        put(c - 1, 2);
        break;
    }
  }
  va_end(arguments);
}
