#pragma once

// The messages between the app and its page host (the process that runs the page engine), and the
// time bounds both sides keep. Each message is one frame: its length as 4 bytes (little-endian),
// then its kind as one byte, then its fields in order: numbers as 8 bytes (little-endian), flags as
// one byte, texts and byte strings as their length (4 bytes) and their bytes. A frame longer than
// kMaxFrameBytes is never sent and never read: a side about to write one sends something else
// instead (a script's answer that cannot be carried is no answer; a page that cannot be sent is not
// shown), and a side that reads one ends the connection. Every field read is checked against what
// is left of its frame; a frame with a field missing, or with bytes left over, cannot be read.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::webengine::wire {

// The longest frame: a page's picture at the largest size a page takes (4096 x 4096 pixels of
// 4 bytes) with room for its fields.
constexpr std::size_t kMaxFrameBytes = (std::size_t{4096} * 4096 * 4) + 4096;
// The longest text a frame carries beside its other fields (a script's answer, a page's markup).
constexpr std::size_t kMaxTextBytes = kMaxFrameBytes - 4096;

// What a page may take (the app's web views document them): a script's answer, a page's start
// (from its process's start until its first bytes are in) and the rest of its load, a picture.
// The start of a page's process is the machine's cost, not the page's: it has what is left of
// the command's time, the longest below where the command has no deadline.
constexpr double kScriptWaitSeconds = 2;
constexpr double kPageStartSeconds = 10;
constexpr double kLongestProcessStartSeconds = 60;
constexpr double kPageLoadSeconds = 2;
constexpr double kPictureWaitSeconds = 3;
// The host's own waits on the engine: the rules of a page's requests made, a new size taken.
constexpr double kRulesWaitSeconds = 5;
constexpr double kResizeWaitSeconds = 1;
// The app pings the host this often once it is ready. A side that does not hear the other (no
// pong, nothing read of what it sends) for kSilenceSeconds gives it up: the host's own waits
// answer pings, and the app's reader always reads.
constexpr auto kPingInterval = std::chrono::milliseconds(250);
constexpr double kSilenceSeconds = 5;

enum class Kind : std::uint8_t {
  // App to host.
  Start = 1,  // folder, user agent, memory limit (bytes), display, authority file, proxy
  Load = 2,   // page, load, url, isMarkup, markup, width, height, allowed origins, process start ms
  StopLoading = 3,  // page
  Script = 4,       // page, call, script, width, height (answered by ScriptAnswer)
  ScriptLater = 5,  // page, script: runs once the page on its way is in
  Picture = 6,      // page, call, width, height (answered by PictureTaken)
  Tap = 7,          // page, x, y (thousandths of a point), width, height
  Decide = 8,       // page, decision, go, allowed origins
  Close = 9,        // page
  Ping = 10,        // n (answered by Pong)
  // Host to app.
  Ready = 51,            // (nothing)
  Log = 52,              // warning flag, text
  LoadEnded = 53,        // page, load, failed, code, text
  Ask = 54,              // page, decision, url, navigation type
  PageLoadStarted = 55,  // page, url
  PageLoadEnded = 56,    // page, failed, code, text
  Gone = 57,             // page, load, code, text, cause, target
  ScriptAnswer = 58,     // call, answered, text
  PictureTaken = 59,     // call, width, height, pixels (a bitmap's RGBA bytes; none: 0 x 0)
  Pong = 60,             // n
  Failed = 61,           // why the engine cannot start
  LoadStarted = 62,      // page, load: the engine began it (the page's process runs)
};

// Why a page is gone, as the host saw it.
enum class GoneCause : std::int64_t {
  OwnDoing = 0,           // its load or a script past its time
  ProcessOverMemory = 1,  // its process ended by the engine's own memory limit
  ProcessEnded = 2,       // its process ended from outside
};
// What a page's end ends on the app's side.
enum class GoneTarget : std::int64_t {
  AskedLoad = 0,  // the load the app asked for
  PageLoad = 1,   // a navigation of the page's own
  Shown = 2,      // the page on show
};

class Writer {
 public:
  explicit Writer(Kind kind);
  Writer& number(std::int64_t value);
  Writer& flag(bool value);
  Writer& text(std::string_view value);
  Writer& texts(const std::vector<std::string>& values);
  // The frame, its length in front.
  const std::string& frame();
  // Whether the frame is longer than kMaxFrameBytes: it must not be sent (its texts past the
  // bound were not even copied).
  bool tooLong() const { return tooLong_; }

 private:
  std::string bytes_;
  bool tooLong_ = false;
};

// Reads the fields of one frame's body (its kind first). Each getter answers nullopt once a field
// could not be read, and every later one too.
class Reader {
 public:
  explicit Reader(std::string_view body) : rest_(body) {}
  std::optional<Kind> kind();
  std::optional<std::int64_t> number();
  std::optional<bool> flag();
  std::optional<std::string> text();
  std::optional<std::vector<std::string>> texts();
  // Whether every field was read and nothing is left.
  bool whole() const { return !broken_ && rest_.empty(); }

 private:
  bool take(std::size_t size, std::string_view& out);
  std::string_view rest_;
  bool broken_ = false;
};

// Frames arriving in pieces: feed the bytes read, take whole frames' bodies.
class FrameBuffer {
 public:
  void append(const char* data, std::size_t size) { bytes_.append(data, size); }
  // The next whole frame's body; nullopt while it is not all in. Sets `unreadable` when the next
  // frame says it is longer than kMaxFrameBytes (nothing more can be read).
  std::optional<std::string> next(bool& unreadable);

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

}  // namespace platform::webengine::wire
