#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/InputStream.h"

namespace platform {
class RunLoop;
}

// Wraps an input stream and reports every successful read, with the bytes just read, to a read
// delegate on the run loop of the thread that made the monitor. The monitor may be read on any
// thread; a read on another thread copies the bytes and reports them later (asynchronously),
// so a report may arrive after its read returned. Everything else goes to the wrapped stream.
class TBXReadMonitorInputStream : public platform::net::InputStream,
                                  public std::enable_shared_from_this<TBXReadMonitorInputStream> {
 public:
  // The read delegate: the monitor, the bytes read and their count.
  using ReadDelegate =
      std::function<void(TBXReadMonitorInputStream&, const std::uint8_t*, std::int64_t)>;

  // Call on the thread whose run loop is to get the reports; that run loop must be run.
  static std::shared_ptr<TBXReadMonitorInputStream> inputStreamWithStream(
      std::shared_ptr<platform::net::InputStream> stream);

  // Set before reading starts; a report already queued when the delegate is replaced goes to
  // the new one, and none when it was cleared.
  void setReadDelegate(ReadDelegate delegate);
  // Run-loop modes for the reports. The platform's run loop runs every task in its one mode, so
  // they are only kept.
  std::vector<std::string> runLoopModes() const;
  void setRunLoopModes(std::vector<std::string> modes);

  long read(std::uint8_t* buffer, std::size_t size) override;
  // Calls the read delegate, when there is one, with the bytes.
  void invokeReadSelectorWithBuffer(const platform::Data& data);

  std::optional<std::uint64_t> length() const override { return stream_->length(); }
  std::optional<platform::Error> error() const override { return stream_->error(); }
  void open() override { stream_->open(); }
  void close() override { stream_->close(); }
  platform::net::StreamStatus status() const override { return stream_->status(); }
  bool hasBytesAvailable() const override { return stream_->hasBytesAvailable(); }
  bool getBuffer(const std::uint8_t** buffer, std::size_t* size) override {
    return stream_->getBuffer(buffer, size);
  }
  std::optional<platform::Value> propertyForKey(std::string_view key) const override {
    return stream_->propertyForKey(key);
  }
  bool setProperty(const platform::Value& value, std::string_view key) override {
    return stream_->setProperty(value, key);
  }
  std::shared_ptr<platform::net::StreamDelegate> delegate() const override {
    return stream_->delegate();
  }
  void setDelegate(std::weak_ptr<platform::net::StreamDelegate> delegate) override {
    stream_->setDelegate(std::move(delegate));
  }
  void scheduleInRunLoop(platform::RunLoop& loop, const std::string& mode) override {
    stream_->scheduleInRunLoop(loop, mode);
  }
  void removeFromRunLoop(platform::RunLoop& loop, const std::string& mode) override {
    stream_->removeFromRunLoop(loop, mode);
  }

  explicit TBXReadMonitorInputStream(std::shared_ptr<platform::net::InputStream> stream);

 private:
  ReadDelegate readDelegate() const;

  const std::shared_ptr<platform::net::InputStream> stream_;
  const std::thread::id thread_;
  platform::RunLoop& runLoop_;
  // Guards the delegate and the modes.
  mutable std::mutex mutex_;
  ReadDelegate readDelegate_;
  std::vector<std::string> runLoopModes_;
};
