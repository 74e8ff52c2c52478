/*
 * Plays the server side of a chunked upload through two handlers on a LoopbackServer. start()
 * resets the session and hands out the upload URL; transfer() then takes the cancel, query and
 * chunk requests sent there. Both hold the mutex that the getters and fault setters also take, so
 * a test can arrange faults and read results while requests arrive. An object holds one session,
 * and a one-shot fault stays armed until a chunk reaches its check.
 */
#include "testing/ResumableUploadServer.h"

#include <utility>

namespace zvtest {

namespace {
constexpr const char* kUploadPath = "/resumable/session";

// Empty, non-numeric or out-of-range text makes stoll throw and becomes -1, which transfer()
// refuses as an offset.
std::int64_t decimalHeader(const RecordedRequest& request, const std::string& name) {
  try {
    return std::stoll(request.header(name));
  } catch (...) {
    return -1;
  }
}
}  // namespace

ResumableUploadServer::ResumableUploadServer(LoopbackServer& server, std::string startPath)
    : server_(server), startPath_(std::move(startPath)) {
  // Both handlers keep a pointer to this object, so it must outlive any request the server still
  // passes to them.
  server_.on("*", startPath_, [this](const RecordedRequest& request) { return start(request); });
  server_.on("*", kUploadPath,
             [this](const RecordedRequest& request) { return transfer(request); });
}

std::string ResumableUploadServer::startURL() const { return server_.url(startPath_); }

std::string ResumableUploadServer::uploadURL() const { return server_.url(kUploadPath); }

std::string ResumableUploadServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool ResumableUploadServer::finalized() const {
  std::lock_guard lock(mutex_);
  return finalized_;
}

bool ResumableUploadServer::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

std::vector<std::string> ResumableUploadServer::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<std::pair<std::int64_t, std::int64_t>> ResumableUploadServer::chunks() const {
  std::lock_guard lock(mutex_);
  return chunks_;
}

// Replaces the bytes only: the finalized and cancelled flags stay as they are, and a later start
// request clears what was set here.
void ResumableUploadServer::setReceived(std::string bytes) {
  std::lock_guard lock(mutex_);
  received_ = std::move(bytes);
}

void ResumableUploadServer::setGranularity(std::int64_t granularity) {
  std::lock_guard lock(mutex_);
  granularity_ = granularity;
}

void ResumableUploadServer::answerStartWithStatus(std::string status) {
  std::lock_guard lock(mutex_);
  startStatus_ = std::move(status);
}

void ResumableUploadServer::dropNextChunk() {
  std::lock_guard lock(mutex_);
  dropNext_ = true;
}

void ResumableUploadServer::holdNextChunk() {
  std::lock_guard lock(mutex_);
  holdNext_ = true;
}

void ResumableUploadServer::answerNextChunkWith(int status) {
  std::lock_guard lock(mutex_);
  nextChunkStatus_ = status;
}

void ResumableUploadServer::setStuckReceivedSize(std::optional<std::int64_t> size) {
  std::lock_guard lock(mutex_);
  stuckSize_ = size;
}

Reply ResumableUploadServer::start(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  commands_.push_back(request.header("X-Goog-Upload-Command"));
  // A new start drops the bytes and both end flags, while the command and chunk records run on
  // across sessions and armed faults stay armed.
  received_.clear();
  finalized_ = cancelled_ = false;
  Reply reply = Reply::text("");
  reply.headers = {{"X-Goog-Upload-Status", startStatus_}, {"X-Goog-Upload-URL", uploadURL()}};
  // Zero or less leaves the granularity header out, here and in query answers.
  if (granularity_ > 0)
    reply.headers.emplace_back("X-Goog-Upload-Chunk-Granularity", std::to_string(granularity_));
  return reply;
}

Reply ResumableUploadServer::transfer(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  const std::string command = request.header("X-Goog-Upload-Command");
  commands_.push_back(command);
  Reply reply = Reply::text("");
  auto status = [&](const std::string& value) {
    reply.headers.emplace_back("X-Goog-Upload-Status", value);
  };
  if (command == "cancel") {
    cancelled_ = true;
    status("cancelled");
    return reply;
  }
  if (command == "query") {
    // Finalized wins when both flags are set.
    status(finalized_ ? "final" : cancelled_ ? "cancelled" : "active");
    // Only the reported number is replaced. With 500 bytes held and a stuck size of 200, a query
    // says 200 while the next chunk's offset is still checked against 500.
    auto size = stuckSize_.value_or(static_cast<std::int64_t>(received_.size()));
    reply.headers.emplace_back("X-Goog-Upload-Size-Received", std::to_string(size));
    if (granularity_ > 0)
      reply.headers.emplace_back("X-Goog-Upload-Chunk-Granularity", std::to_string(granularity_));
    return reply;
  }
  std::int64_t offset = decimalHeader(request, "X-Goog-Upload-Offset");
  // Every command other than "cancel" and "query" counts as a chunk, so a bare "finalize" without
  // a body adds a length of 0. The record comes before the faults and the offset check, so
  // chunks() also lists chunks that were dropped or refused.
  chunks_.emplace_back(offset, static_cast<std::int64_t>(request.body.size()));
  // A drop comes before a status: with both armed, the first chunk loses its connection and the
  // second gets the status. A hold waits for a chunk that is accepted.
  if (dropNext_) {
    dropNext_ = false;
    reply.dropConnection = true;
    return reply;
  }
  if (nextChunkStatus_ != 0) {
    reply.status = nextChunkStatus_;
    nextChunkStatus_ = 0;
    status("active");
    return reply;
  }
  // With 100 bytes held, offset 100 appends, offset 60 with a body of 50 keeps 60 and ends at 110,
  // and offset 101 is refused.
  if (offset < 0 || offset > static_cast<std::int64_t>(received_.size())) {
    reply.status = 416;
    status("active");
    return reply;
  }
  received_.resize(static_cast<std::size_t>(offset));
  received_ += request.body;
  // Reads and clears the flag in one step. The bytes are already stored, so a query made while
  // this answer is held counts them.
  reply.hold = std::exchange(holdNext_, false);
  // A substring search, so that both "finalize" and "upload, finalize" end the upload.
  if (command.find("finalize") != std::string::npos) {
    finalized_ = true;
    status("final");
    reply.body = "stored " + std::to_string(received_.size());
  } else {
    status("active");
  }
  return reply;
}

}  // namespace zvtest
