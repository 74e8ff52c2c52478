/*
 * Passes a read to the wrapped stream first and then hands the bytes to the read delegate:
 * directly on the creating thread, otherwise through a task on that thread's run loop. The
 * constructor records the thread and its run loop together, so both paths report in the same
 * place. The mutex covers the delegate and the modes, not the reads themselves.
 */
#include "toolbox/TBXReadMonitorInputStream.h"

#include "platform/dispatch/RunLoop.h"

std::shared_ptr<TBXReadMonitorInputStream> TBXReadMonitorInputStream::inputStreamWithStream(
    std::shared_ptr<platform::net::InputStream> stream) {
  return std::make_shared<TBXReadMonitorInputStream>(std::move(stream));
}

TBXReadMonitorInputStream::TBXReadMonitorInputStream(
    std::shared_ptr<platform::net::InputStream> stream)
    : stream_(std::move(stream)),
      thread_(std::this_thread::get_id()),
      runLoop_(platform::RunLoop::current()) {}

void TBXReadMonitorInputStream::setReadDelegate(ReadDelegate delegate) {
  std::lock_guard lock(mutex_);
  readDelegate_ = std::move(delegate);
}

// Returns a copy so that the delegate runs with the mutex released; one that calls setReadDelegate
// would otherwise deadlock.
TBXReadMonitorInputStream::ReadDelegate TBXReadMonitorInputStream::readDelegate() const {
  std::lock_guard lock(mutex_);
  return readDelegate_;
}

std::vector<std::string> TBXReadMonitorInputStream::runLoopModes() const {
  std::lock_guard lock(mutex_);
  return runLoopModes_;
}

void TBXReadMonitorInputStream::setRunLoopModes(std::vector<std::string> modes) {
  std::lock_guard lock(mutex_);
  runLoopModes_ = std::move(modes);
}

long TBXReadMonitorInputStream::read(std::uint8_t* buffer, std::size_t size) {
  long count = stream_->read(buffer, size);
  // A count of 0 or below is not reported, and without a delegate no bytes are copied.
  if (count <= 0 || !readDelegate()) return count;
  if (std::this_thread::get_id() == thread_) {
    if (auto delegate = readDelegate()) delegate(*this, buffer, count);
    return count;
  }
  // The reader may reuse its buffer before the report runs.
  platform::Data copy(buffer, static_cast<std::size_t>(count));
  // A queued report does not keep the monitor alive; if the monitor is gone by then, the report is
  // dropped.
  std::weak_ptr<TBXReadMonitorInputStream> weak = weak_from_this();
  runLoop_.perform([weak, copy = std::move(copy)] {
    if (auto self = weak.lock()) self->invokeReadSelectorWithBuffer(copy);
  });
  return count;
}

void TBXReadMonitorInputStream::invokeReadSelectorWithBuffer(const platform::Data& data) {
  if (auto delegate = readDelegate())
    delegate(*this, data.bytes(), static_cast<std::int64_t>(data.size()));
}
