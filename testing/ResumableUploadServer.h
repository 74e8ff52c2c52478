#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/LoopbackServer.h"

namespace zvtest {

// A resumable upload endpoint on a LoopbackServer, speaking the "X-Goog-Upload-*" headers: a start
// request at startPath() answered with the upload URL (and a chunk granularity when set), then
// "upload", "upload, finalize", "finalize", "query" and "cancel" requests to that URL. Chunks are
// kept in order of offset (a chunk at an offset before the end replaces what follows it, one past
// the end is refused with 416). Faults for the next request or for good can be injected. All
// methods are thread-safe.
class ResumableUploadServer {
 public:
  explicit ResumableUploadServer(LoopbackServer& server, std::string startPath = "/upload");

  std::string startURL() const;
  std::string uploadURL() const;

  // The bytes received so far and whether the upload was finalized or cancelled.
  std::string received() const;
  bool finalized() const;
  bool cancelled() const;
  // The command of every request in order ("start", "upload", "query", ...).
  std::vector<std::string> commands() const;
  // Each chunk's "X-Goog-Upload-Offset" and body length, in order.
  std::vector<std::pair<std::int64_t, std::int64_t>> chunks() const;

  // An upload the server already holds these bytes of (for a fetcher resuming at uploadURL()).
  void setReceived(std::string bytes);

  // --- faults ---
  void setGranularity(std::int64_t granularity);
  // The start answer carries this status ("final", "cancelled") instead of "active".
  void answerStartWithStatus(std::string status);
  // The next chunk's connection is closed before any answer, and nothing of it is kept.
  void dropNextChunk();
  // The next chunk is kept, but its answer waits for the LoopbackServer's releaseHeldReplies().
  void holdNextChunk();
  // The next chunk is answered with this HTTP status (status "active"), and nothing is kept.
  void answerNextChunkWith(int status);
  // Queries answer "active" with this received size whatever was received.
  void setStuckReceivedSize(std::optional<std::int64_t> size);

 private:
  Reply start(const RecordedRequest& request);
  Reply transfer(const RecordedRequest& request);

  LoopbackServer& server_;
  const std::string startPath_;
  // Guards everything below.
  mutable std::mutex mutex_;
  std::string received_;
  bool finalized_ = false;
  bool cancelled_ = false;
  std::vector<std::string> commands_;
  std::vector<std::pair<std::int64_t, std::int64_t>> chunks_;
  std::int64_t granularity_ = 0;
  std::string startStatus_ = "active";
  bool dropNext_ = false;
  bool holdNext_ = false;
  int nextChunkStatus_ = 0;
  std::optional<std::int64_t> stuckSize_;
};

}  // namespace zvtest
