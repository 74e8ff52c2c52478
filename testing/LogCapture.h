#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Log.h"

namespace zvtest {

// Collects the log lines written while it lives (from any thread) instead of printing them, and
// restores the previous sink on destruction.
class LogCapture {
 public:
  struct Line {
    platform::LogLevel level;
    std::string text;
  };

  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> lines() const;
  std::vector<std::string> texts() const;
  // Whether some line contains the text.
  bool contains(std::string_view text) const;
  // How many lines contain the text.
  std::size_t count(std::string_view text) const;
  void clear();

 private:
  // Shared with the sink, which a logging thread may still hold after this object is gone.
  struct State {
    // Guards lines.
    std::mutex mutex;
    std::vector<Line> lines;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  platform::Log::Sink previous_;
};

}  // namespace zvtest
