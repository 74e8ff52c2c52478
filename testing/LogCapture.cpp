#include "testing/LogCapture.h"

#include <algorithm>

namespace zvtest {

LogCapture::LogCapture() {
  previous_ =
      platform::Log::setSink([state = state_](platform::LogLevel level, std::string_view line) {
        std::lock_guard lock(state->mutex);
        state->lines.push_back({level, std::string(line)});
      });
}

LogCapture::~LogCapture() { platform::Log::setSink(std::move(previous_)); }

std::vector<LogCapture::Line> LogCapture::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

std::vector<std::string> LogCapture::texts() const {
  std::vector<std::string> out;
  for (const auto& line : lines()) out.push_back(line.text);
  return out;
}

bool LogCapture::contains(std::string_view text) const { return count(text) > 0; }

std::size_t LogCapture::count(std::string_view text) const {
  auto all = lines();
  return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const Line& l) {
    return l.text.find(text) != std::string::npos;
  }));
}

void LogCapture::clear() {
  std::lock_guard lock(state_->mutex);
  state_->lines.clear();
}

}  // namespace zvtest
