/*
 * Sends a body in chunks over a resumable protocol: the fetcher's own request starts the upload,
 * the answer names a location, and child fetchers aimed at that location carry the chunks, offset
 * queries and cancels. chunkFetcherFinished() picks the next step, which is another chunk, an
 * offset query or the final callback, from the status header and the error. The location, the
 * child in flight and the callbacks are guarded by mutex_, and without a location no child can be
 * made. Set the body before beginning, since its length goes into the start request. A
 * process-wide weak list and session metadata let background chunks be picked up again.
 */
#include "toolbox/fetcher/TBXSessionUploadFetcher.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "platform/app/Bundle.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UUID.h"
#include "platform/home/FileIO.h"
#include "platform/home/Sandbox.h"
#include "platform/net/InputStream.h"
#include "toolbox/fetcher/TBXSessionFetcherService.h"

using platform::Data;
using platform::OptionalError;
using platform::URL;
using platform::ValueMap;
using UploadLock = std::lock_guard<std::recursive_mutex>;

namespace {

// setupRequestHeaders() looks for this text before appending it, so the agent carries it once
// however often the headers are rebuilt.
constexpr const char* kUserAgentMark = "(TBXSUF/1)";
// A last chunk takes the rest when less than this would be left after it.
constexpr std::int64_t kClosingMargin = 2500;
// An upload that has to ask for the offset this many times without the server taking any more
// bytes in between ends; the first query goes out at once, the later ones after 1, 2, 4 and 8 s.
constexpr int kMaxAttemptsWithoutProgress = 5;

// A decimal header value; 0 when absent or not a number.
std::int64_t decimalValue(const std::optional<std::string>& text) {
  // The whole text has to be a number: "262144" gives 262144, while "12kb", an empty text and a
  // value too large for 64 bits give 0.
  std::int64_t value = 0;
  if (!text) return 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  return error == std::errc() && end == text->data() + text->size() ? value : 0;
}

// A missing header and a header of 0 both come back as 0. Where the difference matters the caller
// has to test for the header itself, as queryFetcherFinished() does.
std::int64_t headerNumber(const std::optional<platform::net::HTTPHeaders>& headers,
                          std::string_view name) {
  return headers ? decimalValue(headers->value(name)) : 0;
}

std::string pathOf(const URL& url) { return url.components().path(); }

// Reads [offset, offset + length) of a stream; the caller holds whatever guards the stream.
void readRange(std::istream& stream, std::int64_t offset, std::int64_t length,
               const TBXSessionUploadFetcher::DataProviderResponse& response) {
  // A read that ran into the end leaves the fail bit set, and seekg() would then not move the
  // stream, so the state is cleared first.
  stream.clear();
  stream.seekg(offset);
  std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)), '\0');
  stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Near the end fewer bytes arrive than were asked for, and the string is cut to what was read.
  // Asking for 100 bytes at offset 950 of a 1000-byte stream answers with 50 bytes and no error.
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(stream.gcount(), 0)));
  response(Data::fromString(std::move(bytes)), std::nullopt);
}

// The upload fetchers whose chunks use background sessions, held weakly; one lock guards
// additions, removals, compaction and reading.
struct BackgroundUploads {
  std::mutex mutex;
  TBXSessionUploadFetcher::PointerArray fetchers;
};

BackgroundUploads& backgroundUploads() {
  static auto* uploads = new BackgroundUploads;  // never destroyed: fetchers may outlive exit
  return *uploads;
}

}  // namespace

// --- making ---

std::shared_ptr<TBXSessionUploadFetcher> TBXSessionUploadFetcher::uploadFetcherWithRequest(
    std::optional<Request> request, std::shared_ptr<TBXSessionFetcherService> service) {
  std::shared_ptr<TBXSessionUploadFetcher> fetcher;
  if (service) {
    fetcher = service->fetcherWithRequestOfClass<TBXSessionUploadFetcher>(std::move(request));
  } else {
    fetcher = std::make_shared<TBXSessionUploadFetcher>(std::move(request), std::nullopt);
  }
  // Has to follow construction: registering in the background list takes weak_from_this(), which
  // is empty until a shared_ptr owns the object.
  fetcher->setUseBackgroundSession(true);
  return fetcher;
}

std::shared_ptr<TBXSessionUploadFetcher> TBXSessionUploadFetcher::uploadFetcherWithRequest(
    std::optional<Request> request, std::string uploadMIMEType, std::int64_t chunkSize,
    std::shared_ptr<TBXSessionFetcherService> service) {
  auto fetcher = uploadFetcherWithRequest(std::move(request), std::move(service));
  // No location means a fresh upload: beginning it sends the start request and waits for the
  // server to name the location.
  fetcher->setLocationURL(std::nullopt, std::move(uploadMIMEType), chunkSize);
  return fetcher;
}

std::shared_ptr<TBXSessionUploadFetcher> TBXSessionUploadFetcher::uploadFetcherWithLocation(
    std::optional<URL> location, std::string uploadMIMEType, std::int64_t chunkSize,
    std::shared_ptr<TBXSessionFetcherService> service) {
  // There is no start request here, because the location comes from an earlier start. Given a
  // location, beginning the fetch goes straight to an offset query.
  auto fetcher = uploadFetcherWithRequest(std::nullopt, std::move(service));
  fetcher->setLocationURL(std::move(location), std::move(uploadMIMEType), chunkSize);
  return fetcher;
}

TBXSessionUploadFetcher::TBXSessionUploadFetcher(
    std::optional<Request> request,
    std::optional<platform::net::URLSessionConfiguration> configuration)
    : TBXSessionFetcher(std::move(request), std::move(configuration)) {}

TBXSessionUploadFetcher::~TBXSessionUploadFetcher() {
  // A handler still held here was not moved out by invokeFinalCallbackWithData(), so it is
  // discarded through drop(), as at the other places that give one up.
  if (delegateCompletionHandler_ && *delegateCompletionHandler_) delegateCompletionHandler_->drop();
}

void TBXSessionUploadFetcher::setLocationURL(std::optional<URL> location,
                                             std::string uploadMIMEType, std::int64_t chunkSize) {
  UploadLock lock(mutex_);
  // Whether a location is given decides which way beginFetchWithCompletionHandler() goes: an
  // offset query with one, the start request without.
  isRestartedUpload_ = location.has_value();
  uploadLocationURL_ = std::move(location);
  uploadMIMEType_ = std::move(uploadMIMEType);
  chunkSize_ = chunkSize;
  // -1 stands for "not known yet" in both fields. A length the caller already knows must therefore
  // be set after this call, or it is lost and the body is measured again.
  uploadFileLength_ = -1;
  recentChunkStatusCode_ = -1;
}

// --- the body ---

std::optional<Data> TBXSessionUploadFetcher::uploadData() const {
  UploadLock lock(mutex_);
  return uploadData_;
}

void TBXSessionUploadFetcher::setUploadData(std::optional<Data> data) {
  {
    UploadLock lock(mutex_);
    // An equal body changes nothing, so the headers are left alone. Otherwise they are rebuilt
    // below, because the start request announces the body's length.
    if (uploadData_ == data) return;
    uploadData_ = std::move(data);
  }
  setupRequestHeaders();
}

std::shared_ptr<std::istream> TBXSessionUploadFetcher::uploadFileHandle() const {
  UploadLock lock(mutex_);
  return uploadFileHandle_;
}

void TBXSessionUploadFetcher::setUploadFileHandle(std::shared_ptr<std::istream> handle) {
  {
    UploadLock lock(mutex_);
    if (uploadFileHandle_ == handle) return;
    uploadFileHandle_ = std::move(handle);
  }
  setupRequestHeaders();
}

std::optional<URL> TBXSessionUploadFetcher::uploadFileURL() const {
  UploadLock lock(mutex_);
  return uploadFileURL_;
}

void TBXSessionUploadFetcher::setUploadFileURL(std::optional<URL> url) {
  {
    UploadLock lock(mutex_);
    if (uploadFileURL_ == url) return;
    uploadFileURL_ = std::move(url);
  }
  setupRequestHeaders();
}

TBXSessionUploadFetcher::DataProvider TBXSessionUploadFetcher::uploadDataProvider() const {
  UploadLock lock(mutex_);
  return uploadDataProvider_;
}

void TBXSessionUploadFetcher::setUploadDataLength(std::int64_t length, DataProvider provider) {
  {
    UploadLock lock(mutex_);
    // With a provider the length can't be measured, so the caller states it. fullUploadLength()
    // returns this value unless in-memory data is set as well.
    uploadDataProvider_ = std::move(provider);
    uploadFileLength_ = length;
  }
  setupRequestHeaders();
}

std::int64_t TBXSessionUploadFetcher::uploadFileLength() const {
  UploadLock lock(mutex_);
  return uploadFileLength_;
}

// Stores the number without rebuilding the start headers. It reaches X-Goog-Upload-Content-Length
// when a setter that calls setupRequestHeaders() runs afterwards.
void TBXSessionUploadFetcher::setUploadFileLength(std::int64_t length) {
  UploadLock lock(mutex_);
  uploadFileLength_ = length;
}

std::string TBXSessionUploadFetcher::uploadMIMEType() const {
  UploadLock lock(mutex_);
  return uploadMIMEType_;
}

// Like the file length, a new type reaches the start request at the next setupRequestHeaders(),
// which the body setters call.
void TBXSessionUploadFetcher::setUploadMIMEType(std::string type) {
  UploadLock lock(mutex_);
  uploadMIMEType_ = std::move(type);
}

std::int64_t TBXSessionUploadFetcher::chunkSize() const {
  UploadLock lock(mutex_);
  return chunkSize_;
}

void TBXSessionUploadFetcher::setChunkSize(std::int64_t size) {
  UploadLock lock(mutex_);
  chunkSize_ = size;
}

// In-memory data is asked for its size each time. Otherwise the first known length is kept in
// uploadFileLength_, so a file that grows during the upload doesn't move the total that chunk
// lengths and progress are computed from. The result is -1 when there is no body, or a provider
// without a stated length.
std::int64_t TBXSessionUploadFetcher::fullUploadLength() {
  UploadLock lock(mutex_);
  if (uploadData_) return static_cast<std::int64_t>(uploadData_->size());
  if (uploadFileLength_ != -1) return uploadFileLength_;
  if (uploadFileHandle_) {
    // The seek moves the position that readRange() uses too, which is why both run under mutex_
    // and readRange() seeks afresh. A failed tellg() gives -1 and is stored as 0.
    uploadFileHandle_->clear();
    uploadFileHandle_->seekg(0, std::ios::end);
    uploadFileLength_ = std::max<std::int64_t>(uploadFileHandle_->tellg(), 0);
  } else if (uploadDataProvider_) {
    return -1;
  } else if (uploadFileURL_) {
    auto file = platform::net::OpenedFile::open(pathOf(*uploadFileURL_));
    // A file that can't be opened counts as 0 bytes, and that 0 is kept like a measured length.
    uploadFileLength_ = file ? static_cast<std::int64_t>(file.value()->size()) : 0;
  } else {
    return -1;
  }
  return uploadFileLength_;
}

// Works on a copy of the request and hands it back through updateMutableRequest() at the end. An
// upload made from a location holds no request, so there is nothing to prepare.
void TBXSessionUploadFetcher::setupRequestHeaders() {
  auto held = request();
  if (!held) return;
  Request request = *held;
  std::string type = uploadMIMEType();
  request.setValue("resumable", "X-Goog-Upload-Protocol");
  request.setValue("start", "X-Goog-Upload-Command");
  request.setValue(type.empty() ? std::nullopt : std::optional<std::string>(type),
                   "X-Goog-Upload-Content-Type");
  request.setValue(std::to_string(fullUploadLength()), "X-Goog-Upload-Content-Length");
  // An empty method or GET becomes POST, since the start request may carry a body. Another method
  // set by the caller stays.
  if (request.HTTPMethod().empty() ||
      platform::equalsIgnoringASCIICase(request.HTTPMethod(), "GET"))
    request.setHTTPMethod("POST");
  std::string agent = request.valueForHTTPHeaderField("User-Agent").value_or("");
  if (agent.find(kUserAgentMark) == std::string::npos) {
    if (agent.empty())
      agent = TBXFetcherStandardUserAgentStringWithBundle(platform::Bundle::mainBundle());
    request.setValue(agent + " " + kUserAgentMark, "User-Agent");
  }
  updateMutableRequest(std::move(request));
}

// --- state ---

std::optional<URL> TBXSessionUploadFetcher::uploadLocationURL() const {
  UploadLock lock(mutex_);
  return uploadLocationURL_;
}

void TBXSessionUploadFetcher::setUploadLocationURL(std::optional<URL> url) {
  UploadLock lock(mutex_);
  uploadLocationURL_ = std::move(url);
}

bool TBXSessionUploadFetcher::isRestartedUpload() const {
  UploadLock lock(mutex_);
  return isRestartedUpload_;
}

bool TBXSessionUploadFetcher::isPaused() const {
  UploadLock lock(mutex_);
  return isPaused_;
}

std::shared_ptr<TBXSessionFetcher> TBXSessionUploadFetcher::chunkFetcher() const {
  UploadLock lock(mutex_);
  return chunkFetcher_;
}

// Holds whichever fetcher is at work: this object during the start request, later a query, chunk
// or cancel child. It is null between them, for instance while chunk data is being read.
std::shared_ptr<TBXSessionFetcher> TBXSessionUploadFetcher::fetcherInFlight() const {
  UploadLock lock(mutex_);
  return fetcherInFlight_;
}

void TBXSessionUploadFetcher::setFetcherInFlight(std::shared_ptr<TBXSessionFetcher> fetcher) {
  UploadLock lock(mutex_);
  fetcherInFlight_ = std::move(fetcher);
}

std::shared_ptr<TBXSessionFetcher> TBXSessionUploadFetcher::activeFetcher() {
  auto inFlight = fetcherInFlight();
  return inFlight ? inFlight : shared_from_this();
}

std::optional<TBXSessionFetcher::Request> TBXSessionUploadFetcher::lastChunkRequest() const {
  UploadLock lock(mutex_);
  return lastChunkRequest_;
}

// The keys and value types are read back by uploadFetcherForSessionIdentifierMetadata(), so both
// methods must change together. The offset is the current one, so setCurrentOffset() has to run
// before this when a chunk is about to begin.
platform::ValueMap TBXSessionUploadFetcher::uploadSessionIdentifierMetadata() {
  std::int64_t length = fullUploadLength();
  UploadLock lock(mutex_);
  ValueMap metadata;
  metadata.set("_upChunk", true);
  metadata.set("_upFileURL", uploadFileURL_ ? uploadFileURL_->absoluteString() : std::string());
  metadata.set("_upFileLen", length);
  if (uploadLocationURL_) metadata.set("_upLocURL", uploadLocationURL_->absoluteString());
  if (!uploadMIMEType_.empty()) metadata.set("_uploadMIME", uploadMIMEType_);
  metadata.set("_upChSize", chunkSize_);
  metadata.set("_upOffset", currentOffset_.load());
  return metadata;
}

std::string TBXSessionUploadFetcher::commentOrUpload() const {
  std::string text = comment();
  return text.empty() ? "upload" : text;
}

// --- the fetch ---

void TBXSessionUploadFetcher::beginFetchWithCompletionHandler(CompletionHandler handler) {
  bool restarted;
  bool paused;
  {
    UploadLock lock(mutex_);
    // A negative bodyLength_ means it is unknown and counts as 0, so the sum of sent bytes doesn't
    // start below zero.
    initialBodyLength_ = bodyLength_ < 0 ? 0 : bodyLength_;
    // Kept apart from callbackQueue_ because it also marks that a completion is still owed:
    // releaseUploadAndBaseCallbacks() clears it, and without it invokeFinalCallbackWithData()
    // queues nothing.
    delegateCallbackQueue_ = callbackQueue_;
    if (delegateCompletionHandler_ && *delegateCompletionHandler_)
      delegateCompletionHandler_->drop();
    delegateCompletionHandler_ = std::make_unique<CompletionHandler>(std::move(handler));
    userStoppedFetching_ = false;
    callbacksReleased_ = false;
    restarted = isRestartedUpload_;
    paused = isPaused_;
  }
  if (restarted) {
    // A paused upload sends nothing here but keeps its handler. resumeFetching() sends the query
    // later.
    if (!paused) sendQueryForUploadOffsetWithFetcherProperties(properties());
    return;
  }
  // The object now owns itself, which keeps it alive during the start request and lets
  // isFetching() and waiting see it. startRequestFinished() or stopFetchReleasingCallbacks() must
  // clear this again, or the object is never freed.
  setFetcherInFlight(shared_from_this());
  auto self = std::static_pointer_cast<TBXSessionUploadFetcher>(shared_from_this());
  TBXSessionFetcher::beginFetchWithCompletionHandler(
      [self](std::optional<Data> data, OptionalError error) {
        self->startRequestFinished(std::move(data), std::move(error));
      });
}

void TBXSessionUploadFetcher::setCompletionHandler(CompletionHandler handler) {
  UploadLock lock(mutex_);
  if (delegateCompletionHandler_ && *delegateCompletionHandler_) delegateCompletionHandler_->drop();
  delegateCompletionHandler_ = std::make_unique<CompletionHandler>(std::move(handler));
}

void TBXSessionUploadFetcher::startRequestFinished(std::optional<Data> data, OptionalError error) {
  setFetcherInFlight(nullptr);
  bool simulated;
  {
    UploadLock lock(mutex_);
    simulated = isUsingTestBlock_;
  }
  if (simulated) {
    // A faked start answer: the body is still produced once, as a real upload would.
    auto self = std::static_pointer_cast<TBXSessionUploadFetcher>(shared_from_this());
    // No fetcher is in flight while the body is produced, so this flag is what keeps
    // waitForCompletionWithTimeout() from returning early. It is cleared on the main queue just
    // before the final callback is queued.
    subdataGenerating_ = true;
    // What the body source answers is ignored. The caller gets the data and error of the simulated
    // start request.
    generateChunkSubdataWithOffset(0, fullUploadLength(),
                                   [self, data, error](std::optional<Data>, OptionalError) {
                                     platform::DispatchQueue::main()->async([self, data, error] {
                                       self->subdataGenerating_ = false;
                                       self->invokeFinalCallbackWithData(data, error, true);
                                     });
                                   });
    return;
  }
  if (error) {
    // While a retry timer is set the error is not final, so the handler is kept and nothing is
    // reported yet.
    if (!retryTimer()) invokeFinalCallbackWithData(std::move(data), std::move(error), true);
    return;
  }
  beginChunkFetches();
}

// Takes the location out of the start answer and sends the first chunk. An answer that is already
// final or cancelled, or that names no usable location, ends the upload with an error, because
// there is nowhere to send the body.
void TBXSessionUploadFetcher::beginChunkFetches() {
  // The qualified call reads the start request's own headers. The override in this class would
  // prefer those of a chunk.
  auto headers = TBXSessionFetcher::responseHeaders();
  retrieveUploadChunkGranularityFromResponseHeaders(headers);
  auto status = uploadStatusFromResponseHeaders(headers);
  std::optional<URL> location;
  if (headers)
    if (auto text = headers->value("X-Goog-Upload-URL"); text && !text->empty())
      location = URL::fromString(*text);
  if (status == TBXSessionUploadStatus::Final || status == TBXSessionUploadStatus::Cancelled ||
      !location) {
    auto data = downloadedData();
    // The server's body travels inside the error rather than as data, so a caller can't take it
    // for the result of a finished upload.
    invokeFinalCallbackWithData(std::nullopt, prematureFailureErrorWithUserInfo(data), true);
    return;
  }
  bool paused;
  {
    UploadLock lock(mutex_);
    // Must be stored before the first chunk is made, because uploadFetcherWithProperties() returns
    // null without a location.
    uploadLocationURL_ = location;
    initialBodySent_ = initialBodyLength_;
    paused = isPaused_;
  }
  postNotification(kTBXSessionFetcherUploadLocationObtainedNotification);
  // When paused, the location is kept and the upload waits. resumeFetching() then finds it and
  // continues through an offset query.
  if (!paused) uploadNextChunkWithOffset(0);
}

void TBXSessionUploadFetcher::retrieveUploadChunkGranularityFromResponseHeaders(
    const std::optional<platform::net::HTTPHeaders>& headers) {
  // 0 means no alignment is asked for. Each call replaces the old value, so an answer without the
  // header lifts an earlier restriction.
  uploadGranularity_ = headerNumber(headers, "X-Goog-Upload-Chunk-Granularity");
}

// The match is exact and case-sensitive. A missing or unfamiliar status becomes Unknown, which
// chunkFetcherFinished() doesn't take as the end of the upload.
TBXSessionUploadStatus TBXSessionUploadFetcher::uploadStatusFromResponseHeaders(
    const std::optional<platform::net::HTTPHeaders>& headers) {
  if (!headers) return TBXSessionUploadStatus::Unknown;
  auto status = headers->value("X-Goog-Upload-Status");
  if (!status) return TBXSessionUploadStatus::Unknown;
  if (*status == "active") return TBXSessionUploadStatus::Active;
  if (*status == "final") return TBXSessionUploadStatus::Final;
  if (*status == "cancelled") return TBXSessionUploadStatus::Cancelled;
  return TBXSessionUploadStatus::Unknown;
}

platform::Error TBXSessionUploadFetcher::uploadChunkUnavailableErrorWithDescription(
    const std::string& description) {
  return platform::Error(kTBXSessionFetcherErrorDomain,
                         kTBXSessionFetcherErrorUploadChunkUnavailable,
                         platform::Value::map({{"description", description}}));
}

platform::Error TBXSessionUploadFetcher::prematureFailureErrorWithUserInfo(
    const std::optional<Data>& data) {
  platform::Value info;
  // An empty body adds nothing, so a reader of the error must expect the status data key to be
  // absent.
  if (data && !data->empty())
    info = platform::Value::map({{kTBXSessionFetcherStatusDataKey, *data}});
  return platform::Error(kTBXSessionFetcherStatusDomain, kTBXSessionFetcherStatusUploadFailed,
                         std::move(info));
}

// --- queries, chunks and the end ---

void TBXSessionUploadFetcher::sendQueryForUploadOffsetWithFetcherProperties(ValueMap properties) {
  auto query = uploadFetcherWithProperties(std::move(properties), true);
  if (!query) return;
  query->setBodyData(Data());
  query->setComment(commentOrUpload() + " (query offset)");
  query->setRequestValue("query", "X-Goog-Upload-Command");
  setFetcherInFlight(query);
  auto self = std::static_pointer_cast<TBXSessionUploadFetcher>(shared_from_this());
  // The handler belongs to the query, so a strong capture could make the query keep itself alive.
  // The upload is captured strongly and stays until the answer is handled.
  std::weak_ptr<TBXSessionFetcher> weakQuery = query;
  query->beginFetchWithCompletionHandler(
      [self, weakQuery](std::optional<Data> data, OptionalError error) {
        if (auto fetcher = weakQuery.lock())
          self->queryFetcherFinished(fetcher, std::move(data), std::move(error));
      });
}

// Turns the answer into the next offset. If the server holds 600 of 1000 bytes, the next chunk
// begins at 600. Errors, a cancelled session and a finished one go on to chunkFetcherFinished(),
// so that ending and backing off are decided in one place.
void TBXSessionUploadFetcher::queryFetcherFinished(
    const std::shared_ptr<TBXSessionFetcher>& fetcher, std::optional<Data> data,
    OptionalError error) {
  setFetcherInFlight(nullptr);
  auto headers = fetcher->responseHeaders();
  auto status = uploadStatusFromResponseHeaders(headers);
  if (error) return chunkFetcherFinished(fetcher, std::move(data), std::move(error));
  // Tested apart from its value, because an absent header would also read as 0 and an active
  // session would start again from the first byte.
  bool hasReceived = headers && headers->contains("X-Goog-Upload-Size-Received");
  if (status == TBXSessionUploadStatus::Cancelled ||
      (status == TBXSessionUploadStatus::Active && !hasReceived)) {
    auto failure = prematureFailureErrorWithUserInfo(data);
    return chunkFetcherFinished(fetcher, std::move(data), failure);
  }
  std::int64_t received = headerNumber(headers, "X-Goog-Upload-Size-Received");
  if (status != TBXSessionUploadStatus::Final && received < fullUploadLength()) {
    // Runs before the next chunk so that the count of fruitless attempts starts again if the
    // server has moved on since the last confirmed offset.
    noteConfirmedOffset(received);
    retrieveUploadChunkGranularityFromResponseHeaders(headers);
    return uploadNextChunkWithOffset(received, fetcher->properties());
  }
  chunkFetcherFinished(fetcher, std::move(data), std::nullopt);
}

// Needs the location, so it must run before the location is cleared. The outcome of the cancel is
// not reported to anyone.
void TBXSessionUploadFetcher::sendCancelUploadWithFetcherProperties(ValueMap properties) {
  auto cancel = uploadFetcherWithProperties(std::move(properties), true);
  if (!cancel) return;
  cancel->setBodyData(Data());
  cancel->setComment(commentOrUpload() + " (cancel)");
  cancel->setRequestValue("cancel", "X-Goog-Upload-Command");
  setFetcherInFlight(cancel);
  auto self = std::static_pointer_cast<TBXSessionUploadFetcher>(shared_from_this());
  std::weak_ptr<TBXSessionFetcher> weakCancel = cancel;
  cancel->beginFetchWithCompletionHandler([self, weakCancel](std::optional<Data>, OptionalError) {
    UploadLock lock(self->mutex_);
    // Cleared only if the cancel is still the fetcher in flight; a fetcher that has taken its
    // place meanwhile is left alone.
    if (self->fetcherInFlight_ == weakCancel.lock()) self->fetcherInFlight_.reset();
  });
}

// Receives the end of chunks and, by way of queryFetcherFinished(), of queries. A good chunk leads
// to the next one, a final status to the handler, and an error either to the handler or to a fresh
// offset query.
void TBXSessionUploadFetcher::chunkFetcherFinished(
    const std::shared_ptr<TBXSessionFetcher>& fetcher, std::optional<Data> data,
    OptionalError error) {
  setFetcherInFlight(nullptr);
  auto status = uploadStatusFromResponseHeaders(fetcher->responseHeaders());
  std::int64_t chunkLength = 0;
  // uploadNextChunkWithOffset() writes this header on chunks, while the query code here sets none.
  // A length above 0 thus tells an answered chunk from an answered query.
  if (auto request = fetcher->request())
    chunkLength = decimalValue(request->valueForHTTPHeaderField("Content-Length"));
  bool ended =
      status == TBXSessionUploadStatus::Final || status == TBXSessionUploadStatus::Cancelled;
  bool realChunkAnswer = ended || chunkLength > 0;

  if (!error && realChunkAnswer) {
    // The new offset is where the chunk began plus its length: a chunk of 262144 bytes sent from
    // 524288 moves it to 786432.
    std::int64_t newOffset = currentOffset() + chunkLength;
    if (!ended) {
      setCurrentOffset(newOffset);
      noteConfirmedOffset(newOffset);
      // Copied first, because destroyChunkFetcher() empties the chunk's properties and the next
      // chunk is to inherit them.
      ValueMap properties = fetcher->properties();
      destroyChunkFetcher();
      return uploadNextChunkWithOffset(newOffset, std::move(properties));
    }
    destroyChunkFetcher();
    if (status == TBXSessionUploadStatus::Final) {
      {
        UploadLock lock(mutex_);
        downloadedData_ = data;
        // From here on statusCode() reports the last chunk's code instead of that of the start
        // request.
        recentChunkStatusCode_ = fetcher->statusCode();
      }
      return invokeFinalCallbackWithData(std::move(data), std::nullopt, true);
    }
    return invokeFinalCallbackWithData(std::nullopt, prematureFailureErrorWithUserInfo(data), true);
  }

  if (error && realChunkAnswer && !shouldInitiateOffsetQuery()) {
    // A 4xx other than 404 while the session is still active is taken as a disagreement about the
    // offset, which a query can settle. A 412 on an active chunk therefore leads to a query, while
    // a 404, or a 503 that no retry asked for, ends the upload.
    bool offsetComplaint = chunkLength > 0 && status == TBXSessionUploadStatus::Active &&
                           error->domain == kTBXSessionFetcherStatusDomain && error->code >= 400 &&
                           error->code <= 499 && error->code != 404;
    if (!offsetComplaint) {
      destroyChunkFetcher();
      // Here the location is kept, unlike on the paths where the server has closed the session, so
      // uploadLocationURL() still returns it to the caller.
      return invokeFinalCallbackWithData(std::move(data), std::move(error), false);
    }
  }

  // A failed chunk a retry asked for, an offset complaint, or an answer without a chunk: ask the
  // server what it holds. While the server takes no more bytes, the queries back off and then
  // the upload ends with the last error (or as ended early when there was none); every byte
  // the server takes starts the count again.
  shouldInitiateOffsetQuery_ = false;
  ValueMap properties = fetcher->properties();
  destroyChunkFetcher();
  int attempts;
  {
    UploadLock lock(mutex_);
    attempts = ++attemptsWithoutProgress_;
  }
  // Attempts 1 to 5 each send a query; the sixth in a row without progress ends the upload here.
  if (attempts > kMaxAttemptsWithoutProgress) {
    if (!error) error = prematureFailureErrorWithUserInfo(data);
    return invokeFinalCallbackWithData(std::nullopt, std::move(error), false);
  }
  if (attempts == 1) return sendQueryForUploadOffsetWithFetcherProperties(std::move(properties));
  auto self = std::static_pointer_cast<TBXSessionUploadFetcher>(shared_from_this());
  // The exponent starts at the second attempt: attempt 2 gives 2^0 = 1 second, attempt 5 gives 2^3
  // = 8.
  double delay = std::ldexp(1.0, attempts - 2);  // 1, 2, 4, 8 s
  platform::DispatchQueue::main()->after(delay, [self, properties = std::move(properties)] {
    {
      UploadLock lock(self->mutex_);
      // The state may have changed during the wait. After a stop or a finished upload nobody
      // expects an answer, and after a pause resumeFetching() sends its own query.
      if (self->userStoppedFetching_ || self->isPaused_ || !self->delegateCompletionHandler_)
        return;
    }
    self->sendQueryForUploadOffsetWithFetcherProperties(properties);
  });
}

void TBXSessionUploadFetcher::noteConfirmedOffset(std::int64_t offset) {
  UploadLock lock(mutex_);
  // Only an offset beyond the highest one seen counts as progress. With 500 confirmed, another
  // answer of 500 lets the attempts add up, while 750 sets them back to 0. Without this an upload
  // stuck at one offset would query forever.
  if (offset <= confirmedOffset_) return;
  confirmedOffset_ = offset;
  attemptsWithoutProgress_ = 0;
}

// Hands the outcome to the handler and then lets go of the callbacks. The handler is moved out and
// cleared under the lock, so a second call finds none and the caller hears the result once at
// most.
void TBXSessionUploadFetcher::invokeFinalCallbackWithData(std::optional<Data> data,
                                                          OptionalError error,
                                                          bool shouldInvalidateLocation) {
  {
    UploadLock lock(mutex_);
    if (shouldInvalidateLocation) uploadLocationURL_.reset();
    if (delegateCallbackQueue_ && delegateCompletionHandler_ && *delegateCompletionHandler_) {
      // The holder is shared, so copies of the queued lambda all refer to the same handler, which
      // was moved just once.
      auto owed = std::make_shared<OwedCompletion>();
      owed->handler = std::move(*delegateCompletionHandler_);
      delegateCompletionHandler_.reset();
      invokeOnCallbackQueue(
          delegateCallbackQueue_, false,
          [owed, data = std::move(data), error = std::move(error)] { owed->handler(data, error); });
    }
  }
  // Must come after the handler is queued, since it clears the queue and drops a handler that is
  // still held.
  releaseUploadAndBaseCallbacks();
}

// Also forgets the data provider and whatever it captured. An upload fed by a provider needs it
// set again before another fetch.
void TBXSessionUploadFetcher::releaseUploadAndBaseCallbacks() {
  {
    UploadLock lock(mutex_);
    delegateCallbackQueue_.reset();
    if (delegateCompletionHandler_ && *delegateCompletionHandler_)
      delegateCompletionHandler_->drop();
    delegateCompletionHandler_.reset();
    uploadDataProvider_ = nullptr;
  }
  releaseCallbacks();
}

// --- stopping, pausing, waiting ---

void TBXSessionUploadFetcher::stopFetching() {
  destroyChunkFetcher();
  std::optional<URL> location = uploadLocationURL();
  if (location) {
    sendCancelUploadWithFetcherProperties(properties());
    setUploadLocationURL(std::nullopt);
  }
  TBXSessionFetcher::stopFetching();
}

void TBXSessionUploadFetcher::stopFetchReleasingCallbacks(bool shouldReleaseCallbacks) {
  {
    UploadLock lock(mutex_);
    // Ends the ownership of itself taken for the start request. A child in flight, such as the
    // cancel sent by stopFetching(), stays.
    if (fetcherInFlight_.get() == this) fetcherInFlight_.reset();
  }
  TBXSessionFetcher::stopFetchReleasingCallbacks(shouldReleaseCallbacks);
  if (shouldReleaseCallbacks) releaseUploadAndBaseCallbacks();
}

void TBXSessionUploadFetcher::pauseFetching() {
  {
    UploadLock lock(mutex_);
    // Set before the chunk is destroyed, so a step that checks the flag from now on already sees
    // the pause. The location is kept for resuming.
    isPaused_ = true;
  }
  destroyChunkFetcher();
}

// Goes through an offset query because it is unknown how much of the interrupted chunk arrived. If
// the start request is still running there is no location, so no query is sent, and its answer
// begins the chunks since the pause is over.
void TBXSessionUploadFetcher::resumeFetching() {
  bool wasPaused;
  {
    UploadLock lock(mutex_);
    // Remembered so that resuming an upload that wasn't paused doesn't send a second query beside
    // the work in progress.
    wasPaused = isPaused_;
    isPaused_ = false;
    attemptsWithoutProgress_ = 0;
  }
  if (wasPaused) sendQueryForUploadOffsetWithFetcherProperties(properties());
}

// Follows the upload from one fetcher to the next, as each answer may begin another. It returns
// true once no fetcher is in flight and no chunk data is being produced.
bool TBXSessionUploadFetcher::waitForCompletionWithTimeout(double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    auto inFlight = fetcherInFlight();
    if (!inFlight && !isSubdataGenerating()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (isSubdataGenerating()) {
      // Finished chunk data is handed over on the main queue. A wait on the main thread has to run
      // that queue itself, or the flag would stay set until the deadline.
      if (platform::RunLoop::isMainThread()) platform::RunLoop::main().drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    bool done = inFlight.get() == this ? TBXSessionFetcher::waitForCompletionWithTimeout(seconds)
                                       : inFlight->waitForCompletionWithTimeout(seconds);
    if (!done) return false;
    // The finished fetcher's answer runs on the callback queue and may start the next one.
    if (platform::RunLoop::isMainThread()) platform::RunLoop::main().drain();
    // The same fetcher is still recorded, so its answer hasn't been handled yet. The short sleep
    // lets the callback queue get there without a busy loop.
    if (fetcherInFlight() == inFlight) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool TBXSessionUploadFetcher::isFetching() const {
  if (fetcherInFlight()) return true;
  return TBXSessionFetcher::isFetching();
}

// Looks at the running chunk first, then at the headers kept from the last destroyed chunk, then
// at the start request's answer.
std::optional<platform::net::HTTPHeaders> TBXSessionUploadFetcher::responseHeaders() const {
  auto chunk = chunkFetcher();
  if (chunk)
    if (auto headers = chunk->responseHeaders()) return headers;
  {
    UploadLock lock(mutex_);
    if (recentChunkResponseHeaders_) return recentChunkResponseHeaders_;
  }
  return TBXSessionFetcher::responseHeaders();
}

int TBXSessionUploadFetcher::statusCode() const {
  {
    UploadLock lock(mutex_);
    // -1 means that no chunk has left a status code, so the start request's code is used.
    if (recentChunkStatusCode_ != -1) return recentChunkStatusCode_;
  }
  return TBXSessionFetcher::statusCode();
}

void TBXSessionUploadFetcher::setStatusCode(int status) {
  UploadLock lock(mutex_);
  recentChunkStatusCode_ = status;
}

bool TBXSessionUploadFetcher::useBackgroundSession() const {
  UploadLock lock(mutex_);
  return useBackgroundSessionOnChunkFetchers_;
}

void TBXSessionUploadFetcher::setUseBackgroundSession(bool use) {
  {
    UploadLock lock(mutex_);
    // An unchanged value returns early, which also keeps one fetcher from being listed twice.
    if (useBackgroundSessionOnChunkFetchers_ == use) return;
    useBackgroundSessionOnChunkFetchers_ = use;
  }
  // Taken after mutex_ has been released. uploadFetchersForBackgroundSessions() locks the list
  // first and then each upload's mutex_, so holding mutex_ here could deadlock the two.
  std::lock_guard lock(backgroundUploads().mutex);
  if (use) {
    if (auto self = std::static_pointer_cast<TBXSessionUploadFetcher>(weak_from_this().lock()))
      backgroundUploads().fetchers.push_back(self);
  } else {
    removePointer(this, backgroundUploads().fetchers);
  }
}

// --- background uploads ---

void TBXSessionUploadFetcher::load() { uploadFetchersForBackgroundSessions(); }

TBXSessionUploadFetcher::PointerArray
TBXSessionUploadFetcher::uploadFetcherPointerArrayForBackgroundSessions() {
  std::lock_guard lock(backgroundUploads().mutex);
  return backgroundUploads().fetchers;
}

void TBXSessionUploadFetcher::removePointer(const TBXSessionUploadFetcher* fetcher,
                                            PointerArray& array) {
  for (auto it = array.begin(); it != array.end(); ++it) {
    // An expired entry locks to null and doesn't match a live fetcher. Such entries are swept out
    // in uploadFetchersForBackgroundSessions().
    if (it->lock().get() == fetcher) {
      array.erase(it);
      return;
    }
  }
}

// Returns the live uploads and rebuilds those whose chunk sessions outlasted their upload object.
// The rebuilt ones are wired to the restored chunk as if they had begun it themselves.
std::vector<std::shared_ptr<TBXSessionUploadFetcher>>
TBXSessionUploadFetcher::uploadFetchersForBackgroundSessions() {
  std::vector<std::shared_ptr<TBXSessionUploadFetcher>> result;
  // Sessions whose chunk already belongs to a live upload. Without this set a second upload would
  // be built for the same session.
  std::set<std::string> owned;
  {
    std::lock_guard lock(backgroundUploads().mutex);
    auto& fetchers = backgroundUploads().fetchers;
    fetchers.erase(std::remove_if(fetchers.begin(), fetchers.end(),
                                  [](const auto& weak) { return weak.expired(); }),
                   fetchers.end());
    for (const auto& weak : fetchers) {
      auto upload = weak.lock();
      // The sweep doesn't hold the uploads alive, so one may still expire before it is reached
      // here.
      if (!upload) continue;
      if (auto chunk = upload->chunkFetcher())
        if (auto identifier = chunk->sessionIdentifier()) owned.insert(*identifier);
      result.push_back(upload);
    }
  }
  // Runs without the list lock: building an upload registers it through setUseBackgroundSession(),
  // which takes that same non-recursive mutex.
  for (auto& restored : TBXSessionFetcher::fetchersForBackgroundSessions()) {
    auto identifier = restored->sessionIdentifier();
    if (!identifier || owned.count(*identifier)) continue;
    auto metadata = restored->sessionIdentifierMetadata();
    if (!metadata || !metadata->find("_upChunk") || !metadata->find("_upChunk")->boolOr(false))
      continue;
    auto upload = uploadFetcherForSessionIdentifierMetadata(*metadata);
    if (!upload) {
      // A record that can't be accepted must not go on transferring, so its session is stopped.
      restored->stopFetching();
      continue;
    }
    {
      UploadLock lock(upload->mutex_);
      // Both fields are set, as in beginChunkFetcher(), so that pausing, stopping and waiting find
      // the restored chunk.
      upload->chunkFetcher_ = restored;
      upload->fetcherInFlight_ = restored;
    }
    upload->attachSendProgressBlockToChunkFetcher(restored);
    std::weak_ptr<TBXSessionFetcher> weakChunk = restored;
    // The transfer already exists, so only its handler is set and no fetch is begun. The strong
    // capture lets the chunk keep the upload alive even if the caller discards the returned list.
    restored->setCompletionHandler(
        [upload, weakChunk](std::optional<Data> data, OptionalError error) {
          if (auto chunk = weakChunk.lock())
            upload->chunkFetcherFinished(chunk, std::move(data), std::move(error));
        });
    result.push_back(upload);
  }
  return result;
}

// The lookup goes through uploadFetchersForBackgroundSessions(), so it may rebuild uploads as well
// as find them. It returns null when no chunk has the identifier.
std::shared_ptr<TBXSessionUploadFetcher> TBXSessionUploadFetcher::uploadFetcherForSessionIdentifier(
    const std::string& identifier) {
  for (auto& upload : uploadFetchersForBackgroundSessions())
    if (auto chunk = upload->chunkFetcher())
      if (chunk->sessionIdentifier() == identifier) return upload;
  return nullptr;
}

// Rebuilds an upload from what uploadSessionIdentifierMetadata() recorded. The length and file URL
// are required, and without them the result is null; the other keys have fallbacks.
std::shared_ptr<TBXSessionUploadFetcher>
TBXSessionUploadFetcher::uploadFetcherForSessionIdentifierMetadata(const ValueMap& metadata) {
  const platform::Value* length = metadata.find("_upFileLen");
  const platform::Value* file = metadata.find("_upFileURL");
  if (!length || !file || !length->integer() || !file->string()) return nullptr;
  auto fileURL = URL::fromString(*file->string());
  if (!fileURL) return nullptr;
  // The record lies in the home like anything there: it may name only a regular file of the home,
  // judged before any request (the offset query too) is made from it.
  if (auto inHome = platform::Sandbox::recordedFileToSend(pathOf(*fileURL));
      !fileURL->isFileURL() || !inHome) {
    platform::Log::error("TBXSessionUploadFetcher: dropped a remembered background upload: " +
                         (inHome ? "its file is not a file URL: " + fileURL->absoluteString()
                                 : inHome.error().localizedDescription()));
    return nullptr;
  }
  std::optional<URL> location;
  if (const platform::Value* text = metadata.find("_upLocURL"); text && text->string())
    location = URL::fromString(*text->string());
  std::int64_t chunkSize = 0;
  if (const platform::Value* size = metadata.find("_upChSize")) chunkSize = size->intOr(0);
  // A missing or non-positive size becomes the largest one, which asks for the whole rest at once,
  // subject to the limits in uploadNextChunkWithOffset().
  if (chunkSize <= 0) chunkSize = std::numeric_limits<std::int64_t>::max();
  std::int64_t offset = 0;
  if (const platform::Value* value = metadata.find("_upOffset")) offset = value->intOr(0);
  // An offset past the end, such as 900 in a file of 800 bytes, can't belong to this record, so it
  // is refused.
  if (offset > *length->integer()) return nullptr;
  std::string type;
  if (const platform::Value* mime = metadata.find("_uploadMIME")) type = mime->stringOr("");
  auto upload = uploadFetcherWithLocation(std::move(location), std::move(type), chunkSize);
  // Follows the factory call, which resets the length to -1. The recorded length is used from now
  // on instead of the file's present size.
  upload->setUploadFileLength(*length->integer());
  upload->setUploadFileURL(std::move(fileURL));
  upload->setSessionUserInfo(metadata);
  upload->setUseBackgroundSession(true);
  // chunkFetcherFinished() adds the restored chunk's length to this offset, so it has to be where
  // that chunk began.
  upload->setCurrentOffset(offset);
  upload->setAllowedInsecureSchemes({"http"});
  return upload;
}

void TBXSessionUploadFetcher::didSendBodyData(platform::net::URLSessionTask& task,
                                              std::int64_t bytesSent, std::int64_t totalBytesSent,
                                              std::int64_t totalBytesExpectedToSend) {
  setSessionTask(task.shared_from_this());
  // The start request's progress already counts the chunks to come: with a start body of 200 bytes
  // and an upload of 1000, sending the body reports 200 of 1200.
  invokeDelegateWithDidSendBytes(bytesSent, totalBytesSent,
                                 totalBytesExpectedToSend + fullUploadLength());
}

// --- chunks ---

void TBXSessionUploadFetcher::uploadNextChunkWithOffset(std::int64_t offset) {
  uploadNextChunkWithOffset(offset, properties());
}

// Cuts the next chunk at the offset, sets its headers and begins it, at once for a whole file or
// after the bytes have been produced. An upload that was stopped has no location, so no chunk is
// made and the chain ends here.
void TBXSessionUploadFetcher::uploadNextChunkWithOffset(std::int64_t offset, ValueMap properties) {
  auto chunk = uploadFetcherWithProperties(std::move(properties), false);
  if (!chunk) return;
  attachSendProgressBlockToChunkFetcher(chunk);
  const std::int64_t full = fullUploadLength();
  std::optional<URL> fileURL = uploadFileURL();
  std::int64_t size = chunkSize();
  // A whole file is sent from disk by its URL, so the size limit for chunks doesn't apply to it.
  bool wholeFile = offset == 0 && size >= full && fileURL.has_value();
  if (size > kTBXUploadChunkSizeLimit && !wholeFile) size = kTBXUploadChunkSizeLimit;
  std::int64_t granularity = uploadGranularity();
  if (granularity > 0) {
    // Sizes are rounded down to a multiple of the granularity, but never below one unit. With a
    // granularity of 262144, a size of 1000000 becomes 786432 and 100000 becomes 262144.
    size = size < granularity ? granularity : size - size % granularity;
    // An offset of 300000 goes back to 262144, so a few bytes are sent again rather than starting
    // between two units.
    offset -= offset % granularity;
  }
  const std::int64_t remainder = full - offset;
  std::int64_t length;
  std::string command;
  // With a chunk size of 8000, a remainder of 10000 goes out whole, since only 2000 would be left
  // over. A remainder of 12000 sends 8000 and leaves 4000. The closing chunk may thus be larger
  // than the chunk size.
  if (size >= remainder || remainder - kClosingMargin < size) {
    length = remainder;
    // With nothing left to send, "finalize" alone closes the session.
    command = remainder > 0 ? "upload, finalize" : "finalize";
  } else {
    length = size;
    command = "upload";
  }
  chunk->setRequestValue(command, "X-Goog-Upload-Command");
  chunk->setRequestValue(std::to_string(length), "Content-Length");
  chunk->setRequestValue(std::to_string(offset), "X-Goog-Upload-Offset");
  // Inclusive end for the log comment: offset 0 with 1000 bytes shows "0-999", and an empty upload
  // shows "0-0".
  std::int64_t last = offset + length <= 0 ? 0 : offset + length - 1;
  chunk->setComment(commentOrUpload() + " (" + std::to_string(offset) + "-" + std::to_string(last) +
                    ")");

  if (offset == 0 && length >= full && fileURL) {
    chunk->setBodyFileURL(fileURL);
    return beginChunkFetcher(chunk, offset);
  }
  // Set before the source is asked, because it may answer at once, and cleared on the main queue
  // when the bytes are in hand.
  subdataGenerating_ = true;
  auto self = std::static_pointer_cast<TBXSessionUploadFetcher>(shared_from_this());
  generateChunkSubdataWithOffset(
      offset, length,
      [self, chunk, offset, fileURL](std::optional<Data> data, OptionalError error) {
        platform::DispatchQueue::main()->async([self, chunk, offset, fileURL,
                                                data = std::move(data),
                                                error = std::move(error)]() mutable {
          self->subdataGenerating_ = false;
          if (!data) {
            // A source may answer with neither bytes nor error, as when no body was set. The
            // caller still has to get an error, so one is made here.
            if (!error) error = uploadChunkUnavailableErrorWithDescription("chunkData is nil");
            return self->invokeFinalCallbackWithData(std::nullopt, std::move(error), true);
          }
          if (fileURL) {
            std::string path =
                platform::Sandbox::tmp() + "/TBXUpload_temp_" + platform::UUID().UUIDString();
            // The call returns an error or nothing, so the negation means the file was written. If
            // writing fails, the same bytes go out from memory. Mode 0600 keeps the copy readable
            // by its owner only, and destroyChunkFetcher() removes it.
            if (!platform::FileIO::writeAtomically(path, *data, 0600)) {
              chunk->setBodyFileURL(URL::fileURLWithPath(path));
            } else {
              chunk->setBodyData(std::move(*data));
            }
          } else {
            chunk->setBodyData(std::move(*data));
          }
          self->beginChunkFetcher(chunk, offset);
        });
      });
}

// Makes a child aimed at the location that takes over the agent, timeout, callback queue and
// network settings of this fetcher. A null result means there is no location, and the callers then
// stop quietly.
std::shared_ptr<TBXSessionFetcher> TBXSessionUploadFetcher::uploadFetcherWithProperties(
    ValueMap properties, bool isQueryFetch) {
  auto location = uploadLocationURL();
  if (!location) return nullptr;
  Request request(*location);
  request.setHTTPMethod("PUT");
  if (auto held = this->request()) {
    if (auto agent = held->valueForHTTPHeaderField("User-Agent"); agent && !agent->empty())
      request.setValue(*agent, "User-Agent");
    request.setTimeoutInterval(held->timeoutInterval());
  }
  auto child = TBXSessionFetcher::fetcherWithRequest(std::move(request));
  child->setCallbackQueue(callbackQueue());
  child->setSessionUserInfo(sessionUserInfo());
  {
    UploadLock lock(mutex_);
    child->setConfigurationBlock(configurationBlock_);
  }
  child->setAllowedInsecureSchemes(allowedInsecureSchemes());
  child->setAllowLocalhostRequest(allowLocalhostRequest());
  child->setAllowInvalidServerCertificates(allowInvalidServerCertificates());
  child->setUseUploadTask(!isQueryFetch);
  child->setProperties(std::move(properties));
  child->setParentUploadFetcher(weak_from_this());
  if (isRetryEnabled()) {
    child->setRetryEnabled(true);
    child->setMaxRetryInterval(maxRetryInterval());
    // The upload owns the child through chunkFetcher_, so a strong capture in the child's block
    // would keep both alive.
    std::weak_ptr<TBXSessionFetcher> weakSelf = weak_from_this();
    child->setRetryBlock(
        [weakSelf](bool suggested, const OptionalError& error, std::function<void(bool)> answer) {
          auto upload = std::static_pointer_cast<TBXSessionUploadFetcher>(weakSelf.lock());
          if (!upload) return answer(false);
          auto decided = [upload, answer](bool retry) {
            if (retry) {
              // Makes chunkFetcherFinished() send an offset query instead of reporting the error.
              // The current offset is unknown until the query answers, and beginChunkFetcher()
              // sets the real one.
              upload->shouldInitiateOffsetQuery_ = true;
              upload->setCurrentOffset(0);
            }
            // The chunk never retries itself: its failure leads to an offset query.
            answer(false);
          };
          RetryBlock own;
          {
            UploadLock lock(upload->mutex_);
            // Copied under the lock and called outside it, so the caller's block may take its time
            // or answer later. Without one, the suggested decision is used.
            own = upload->retryBlock_;
          }
          if (own) return own(suggested, error, decided);
          decided(suggested);
        });
  }
  return child;
}

void TBXSessionUploadFetcher::beginChunkFetcher(const std::shared_ptr<TBXSessionFetcher>& fetcher,
                                                std::int64_t offset) {
  setCurrentOffset(offset);
  // Made now, so that a chunk rebuilt after its process ended goes on from its own offset and
  // body file.
  if (useBackgroundSession() && uploadFileURL())
    fetcher->createSessionIdentifierWithMetadata(uploadSessionIdentifierMetadata());
  {
    UploadLock lock(mutex_);
    chunkFetcher_ = fetcher;
    // Recorded before the fetch begins, so that an answer arriving quickly finds this chunk and
    // clears it rather than being overwritten.
    fetcherInFlight_ = fetcher;
    lastChunkRequest_ = fetcher->request();
  }
  auto self = std::static_pointer_cast<TBXSessionUploadFetcher>(shared_from_this());
  std::weak_ptr<TBXSessionFetcher> weakChunk = fetcher;
  fetcher->beginFetchWithCompletionHandler(
      [self, weakChunk](std::optional<Data> data, OptionalError error) {
        if (auto chunk = weakChunk.lock())
          self->chunkFetcherFinished(chunk, std::move(data), std::move(error));
      });
}

// Stops the current chunk and cleans up after it. The chunk is moved out under the lock, so a
// second call finds nothing and returns, and callers needn't check first.
void TBXSessionUploadFetcher::destroyChunkFetcher() {
  std::shared_ptr<TBXSessionFetcher> chunk;
  std::optional<URL> uploadFile;
  {
    UploadLock lock(mutex_);
    chunk = std::move(chunkFetcher_);
    chunkFetcher_.reset();
    if (!chunk) return;
    if (fetcherInFlight_ == chunk) fetcherInFlight_.reset();
    uploadFile = uploadFileURL_;
  }
  chunk->stopFetching();
  auto body = chunk->bodyFileURL();
  // Only a temporary copy is deleted. When the whole file was sent, the body URL is the caller's
  // own file and must survive.
  if (body && body != uploadFile) (void)platform::FileIO::remove(pathOf(*body));
  auto headers = chunk->responseHeaders();
  {
    UploadLock lock(mutex_);
    // Kept so that responseHeaders() can still answer after the chunk is gone.
    recentChunkResponseHeaders_ = std::move(headers);
  }
  // Drops what the chunk holds on to. A caller that wants the properties for the next chunk has to
  // copy them before this method runs.
  chunk->setProperties({});
  chunk->setRetryBlock(nullptr);
  chunk->setSendProgressBlock(nullptr);
}

void TBXSessionUploadFetcher::attachSendProgressBlockToChunkFetcher(
    const std::shared_ptr<TBXSessionFetcher>& fetcher) {
  std::weak_ptr<TBXSessionFetcher> weakSelf = weak_from_this();
  fetcher->setSendProgressBlock(
      [weakSelf](std::int64_t bytes, std::int64_t total, std::int64_t /*expected*/) {
        auto upload = std::static_pointer_cast<TBXSessionUploadFetcher>(weakSelf.lock());
        if (!upload) return;
        std::int64_t body;
        {
          UploadLock lock(upload->mutex_);
          body = upload->bodyLength_ < 0 ? 0 : upload->bodyLength_;
        }
        // Progress spans the whole upload: with a start body of 200, a chunk offset of 4000, 1000
        // bytes of the chunk sent and 10000 in all, the block gets 5200 of 10200.
        upload->invokeDelegateWithDidSendBytes(bytes, body + upload->currentOffset() + total,
                                               body + upload->fullUploadLength());
      });
}

void TBXSessionUploadFetcher::invokeDelegateWithDidSendBytes(
    std::int64_t bytesSent, std::int64_t totalBytesSent, std::int64_t totalBytesExpectedToSend) {
  platform::QueuePtr queue;
  std::shared_ptr<TBXSessionFetcher> chunk;
  ProgressBlock queued;
  {
    UploadLock lock(mutex_);
    queue = delegateCallbackQueue_;
    chunk = chunkFetcher_;
    queued = sendProgressBlock_;
  }
  auto self = std::static_pointer_cast<TBXSessionUploadFetcher>(shared_from_this());
  invokeOnCallbackQueue(
      queue, false, [self, chunk, queued, bytesSent, totalBytesSent, totalBytesExpectedToSend] {
        ProgressBlock block;
        {
          UploadLock lock(self->mutex_);
          // Chosen when the queued call runs, from the block set by then and the one set at
          // queuing. It is called after the lock is released, so a slow block doesn't hold up
          // other threads.
          block = self->progressBlockUnsynchronized(self->sendProgressBlock_, queued);
        }
        if (block) block(bytesSent, totalBytesSent, totalBytesExpectedToSend);
      });
}

// Takes the first source that is set, in the order provider, memory, file, stream. The response
// may run before this method returns or on a background queue, so callers must be ready for both.
void TBXSessionUploadFetcher::generateChunkSubdataWithOffset(std::int64_t offset,
                                                             std::int64_t length,
                                                             DataProviderResponse response) {
  DataProvider provider;
  std::optional<Data> data;
  std::optional<URL> fileURL;
  std::shared_ptr<std::istream> handle;
  {
    UploadLock lock(mutex_);
    provider = uploadDataProvider_;
    data = uploadData_;
    fileURL = uploadFileURL_;
    handle = uploadFileHandle_;
  }
  if (provider) return provider(offset, length, std::move(response));
  if (data) {
    auto dataLength = static_cast<std::int64_t>(data->size());
    // The whole body is passed on as it is, without cutting out a part.
    if (offset == 0 && length == dataLength) return response(std::move(data), std::nullopt);
    // A range must lie within the data: offset 800 with length 300 reaches 1100 in 1000 bytes and
    // is refused. It also guards the substr() below, whose arguments are unsigned.
    if (offset < 0 || length < 0 || offset + length > dataLength) {
      return response(std::nullopt,
                      uploadChunkUnavailableErrorWithDescription(
                          "Range invalid for upload data.  offset: " + std::to_string(offset) +
                          "\tlength: " + std::to_string(length) +
                          "\tdataLength: " + std::to_string(dataLength)));
    }
    return response(Data::fromString(data->view().substr(static_cast<std::size_t>(offset),
                                                         static_cast<std::size_t>(length))),
                    std::nullopt);
  }
  auto self = std::static_pointer_cast<TBXSessionUploadFetcher>(shared_from_this());
  if (fileURL) {
    platform::DispatchQueue::global()->async([path = pathOf(*fileURL), offset, length, response] {
      // Only a regular file is read (beneath the held home for one of the home's): a link, a
      // FIFO or a hard link in its place is refused before anything is read.
      auto file = platform::net::OpenedFile::open(path);
      if (!file) return response(std::nullopt, file.error());
      std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(length, 0)), '\0');
      std::size_t got = 0;
      for (off_t at = std::max<std::int64_t>(offset, 0); got < bytes.size();) {
        // pread() may return less than asked, so the loop goes on from the bytes already in hand.
        // It takes its position as an argument and doesn't depend on the descriptor's.
        const ssize_t n = ::pread(file.value()->descriptor(), bytes.data() + got,
                                  bytes.size() - got, at + static_cast<off_t>(got));
        // An interrupted call read nothing and is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
          return response(std::nullopt,
                          platform::Error::withDescription(
                              platform::kPOSIXErrorDomain, errno,
                              "Cannot read the upload file " + path + ": " + std::strerror(errno)));
        // The file ends before the range does, so the chunk is handed over shorter than asked,
        // without an error.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
      }
      bytes.resize(got);
      response(Data::fromString(std::move(bytes)), std::nullopt);
    });
    return;
  }
  if (handle) {
    platform::DispatchQueue::global()->async([self, handle, offset, length, response] {
      // The stream has a single position, which fullUploadLength() also moves, so the seek and
      // read must not be interrupted. The lock is still held during the response; being recursive,
      // it lets the response lock mutex_ again on this thread.
      UploadLock lock(self->mutex_);
      readRange(*handle, offset, length, response);
    });
    return;
  }
  // No body was set. uploadNextChunkWithOffset() turns this empty answer into an "unavailable"
  // error.
  response(std::nullopt, std::nullopt);
}
