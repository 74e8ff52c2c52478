#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolbox/fetcher/TBXSessionFetcher.h"

class TBXSessionFetcherService;

inline constexpr const char* kTBXSessionFetcherUploadLocationObtainedNotification =
    "kTBXSessionFetcherUploadLocationObtainedNotification";
// The bytes of a chunk could not be produced (user info "description").
inline constexpr std::int64_t kTBXSessionFetcherErrorUploadChunkUnavailable = -2;
// The server ended the upload early (status domain; user info "data" with the body).
inline constexpr std::int64_t kTBXSessionFetcherStatusUploadFailed = 501;
// The longest chunk, except a whole file sent from its start.
inline constexpr std::int64_t kTBXUploadChunkSizeLimit = 10'485'760;
// The property that ties a chunk, query or cancel fetcher to its upload fetcher.
inline constexpr const char* kTBXUploadFetcherChunkParentKey = "_uploadFetcherChunkParent";

// The upload status a response names in "X-Goog-Upload-Status".
enum class TBXSessionUploadStatus { Unknown = 0, Active = 1, Final = 2, Cancelled = 3 };

// A fetcher that uploads a large body in chunks over the resumable upload protocol carried in
// "X-Goog-Upload-*" headers: a start request answered with the upload URL, then chunks to that
// URL ("upload", the last "upload, finalize" or "finalize"), an offset query ("query") whenever a
// chunk went wrong or the upload is resumed, "cancel" when stopped. The caller's completion is
// called once with the last response's data and error, as if it were one fetch.
//
// The body is data, a stream, a provider of byte ranges or a file; chunks of a file upload run
// in background sessions unless setUseBackgroundSession(false), each carrying the upload's
// metadata in its session identifier. Thread-safe like the base fetcher; chunks start on the
// main queue.
class TBXSessionUploadFetcher : public TBXSessionFetcher {
 public:
  // Answers a byte range of the body once, from any thread: the bytes or an error.
  using DataProviderResponse =
      std::function<void(std::optional<platform::Data>, platform::OptionalError)>;
  using DataProvider =
      std::function<void(std::int64_t offset, std::int64_t length, DataProviderResponse)>;

  // Unstarted upload fetchers (through the service when one is given).
  static std::shared_ptr<TBXSessionUploadFetcher> uploadFetcherWithRequest(
      std::optional<Request> request, std::shared_ptr<TBXSessionFetcherService> service = nullptr);
  static std::shared_ptr<TBXSessionUploadFetcher> uploadFetcherWithRequest(
      std::optional<Request> request, std::string uploadMIMEType, std::int64_t chunkSize,
      std::shared_ptr<TBXSessionFetcherService> service = nullptr);
  // Resumes an upload the server already knows at `location`: the start is an offset query.
  static std::shared_ptr<TBXSessionUploadFetcher> uploadFetcherWithLocation(
      std::optional<platform::URL> location, std::string uploadMIMEType, std::int64_t chunkSize,
      std::shared_ptr<TBXSessionFetcherService> service = nullptr);
  TBXSessionUploadFetcher(std::optional<Request> request,
                          std::optional<platform::net::URLSessionConfiguration> configuration);
  ~TBXSessionUploadFetcher() override;

  void setLocationURL(std::optional<platform::URL> location, std::string uploadMIMEType,
                      std::int64_t chunkSize);

  // --- the body (one source) ---
  std::optional<platform::Data> uploadData() const;
  void setUploadData(std::optional<platform::Data> data);
  std::shared_ptr<std::istream> uploadFileHandle() const;
  void setUploadFileHandle(std::shared_ptr<std::istream> handle);
  std::optional<platform::URL> uploadFileURL() const;
  void setUploadFileURL(std::optional<platform::URL> url);
  DataProvider uploadDataProvider() const;
  void setUploadDataLength(std::int64_t length, DataProvider provider);
  std::int64_t uploadFileLength() const;
  void setUploadFileLength(std::int64_t length);
  std::string uploadMIMEType() const;
  void setUploadMIMEType(std::string type);
  std::int64_t chunkSize() const;
  void setChunkSize(std::int64_t size);
  // The body's length; -1 for a provider's body of unknown length.
  std::int64_t fullUploadLength();

  // --- state ---
  std::int64_t currentOffset() const { return currentOffset_.load(); }
  void setCurrentOffset(std::int64_t offset) { currentOffset_ = offset; }
  std::int64_t uploadGranularity() const { return uploadGranularity_.load(); }
  void setUploadGranularity(std::int64_t granularity) { uploadGranularity_ = granularity; }
  std::optional<platform::URL> uploadLocationURL() const;
  void setUploadLocationURL(std::optional<platform::URL> url);
  bool isRestartedUpload() const;
  bool isPaused() const;
  std::shared_ptr<TBXSessionFetcher> chunkFetcher() const;
  std::shared_ptr<TBXSessionFetcher> fetcherInFlight() const;
  // The fetcher in flight, else this one.
  std::shared_ptr<TBXSessionFetcher> activeFetcher();
  std::optional<Request> lastChunkRequest() const;
  bool isSubdataGenerating() const { return subdataGenerating_.load(); }
  bool shouldInitiateOffsetQuery() const { return shouldInitiateOffsetQuery_.load(); }
  // What a chunk fetcher of a background upload carries in its session identifier.
  platform::ValueMap uploadSessionIdentifierMetadata();

  // --- background uploads ---
  // Rebuilds the uploads whose chunk fetchers TBXSessionFetcher::load() restored and lets them go
  // on. Called once at launch, right after it.
  static void load();
  // The upload fetchers with background chunk fetchers: the live ones, then one rebuilt from the
  // metadata of each restored chunk fetcher no live one owns (a chunk whose metadata does not
  // make an upload is stopped).
  static std::vector<std::shared_ptr<TBXSessionUploadFetcher>>
  uploadFetchersForBackgroundSessions();
  static std::shared_ptr<TBXSessionUploadFetcher> uploadFetcherForSessionIdentifier(
      const std::string& identifier);
  // An unstarted fetcher that resumes the upload the metadata describes, or null.
  static std::shared_ptr<TBXSessionUploadFetcher> uploadFetcherForSessionIdentifierMetadata(
      const platform::ValueMap& metadata);
  using PointerArray = std::vector<std::weak_ptr<TBXSessionUploadFetcher>>;
  // The upload fetchers that use background sessions (a copy; released ones are empty entries).
  static PointerArray uploadFetcherPointerArrayForBackgroundSessions();
  // Removes the first entry that is the fetcher.
  static void removePointer(const TBXSessionUploadFetcher* fetcher, PointerArray& array);

  // --- the fetch ---
  void beginFetchWithCompletionHandler(CompletionHandler handler) override;
  // The caller's completion, kept apart from the start request's.
  void setCompletionHandler(CompletionHandler handler) override;
  // Ends the upload and cancels it on the server.
  void stopFetching() override;
  void stopFetchReleasingCallbacks(bool shouldReleaseCallbacks) override;
  // Stops the chunk in flight; resumeFetching goes on from the server's received size.
  void pauseFetching();
  void resumeFetching();
  bool waitForCompletionWithTimeout(double seconds) override;
  bool isFetching() const override;
  std::optional<platform::net::HTTPHeaders> responseHeaders() const override;
  int statusCode() const override;
  void setStatusCode(int status);
  bool useBackgroundSession() const override;
  void setUseBackgroundSession(bool use) override;
  void didSendBodyData(platform::net::URLSessionTask& task, std::int64_t bytesSent,
                       std::int64_t totalBytesSent, std::int64_t totalBytesExpectedToSend) override;

  static TBXSessionUploadStatus uploadStatusFromResponseHeaders(
      const std::optional<platform::net::HTTPHeaders>& headers);
  static platform::Error uploadChunkUnavailableErrorWithDescription(const std::string& description);
  static platform::Error prematureFailureErrorWithUserInfo(
      const std::optional<platform::Data>& data);

  // --- chunks ---
  // Plans the chunk at the offset and starts it (its bytes are produced first).
  void uploadNextChunkWithOffset(std::int64_t offset);
  void uploadNextChunkWithOffset(std::int64_t offset, platform::ValueMap properties);
  // A new unstarted chunk fetcher, or a query or cancel fetcher.
  std::shared_ptr<TBXSessionFetcher> uploadFetcherWithProperties(platform::ValueMap properties,
                                                                 bool isQueryFetch);
  // Answers the body's bytes [offset, offset + length): at once from memory, from a file or
  // stream on a global queue, or as the provider answers.
  void generateChunkSubdataWithOffset(std::int64_t offset, std::int64_t length,
                                      DataProviderResponse response);

 protected:
  bool canFetchWithBackgroundSession() const override { return false; }
  bool shouldReleaseCallbacksUponCompletion() const override { return false; }

 private:
  void setupRequestHeaders();
  void startRequestFinished(std::optional<platform::Data> data, platform::OptionalError error);
  void beginChunkFetches();
  void sendQueryForUploadOffsetWithFetcherProperties(platform::ValueMap properties);
  void queryFetcherFinished(const std::shared_ptr<TBXSessionFetcher>& fetcher,
                            std::optional<platform::Data> data, platform::OptionalError error);
  void sendCancelUploadWithFetcherProperties(platform::ValueMap properties);
  void chunkFetcherFinished(const std::shared_ptr<TBXSessionFetcher>& fetcher,
                            std::optional<platform::Data> data, platform::OptionalError error);
  // The server holds the bytes before `offset`: when that is more than before, the upload is
  // making progress.
  void noteConfirmedOffset(std::int64_t offset);
  void invokeFinalCallbackWithData(std::optional<platform::Data> data,
                                   platform::OptionalError error, bool shouldInvalidateLocation);
  void releaseUploadAndBaseCallbacks();
  void beginChunkFetcher(const std::shared_ptr<TBXSessionFetcher>& fetcher, std::int64_t offset);
  void destroyChunkFetcher();
  void attachSendProgressBlockToChunkFetcher(const std::shared_ptr<TBXSessionFetcher>& fetcher);
  void invokeDelegateWithDidSendBytes(std::int64_t bytesSent, std::int64_t totalBytesSent,
                                      std::int64_t totalBytesExpectedToSend);
  void retrieveUploadChunkGranularityFromResponseHeaders(
      const std::optional<platform::net::HTTPHeaders>& headers);
  void setFetcherInFlight(std::shared_ptr<TBXSessionFetcher> fetcher);
  std::string commentOrUpload() const;

  std::shared_ptr<TBXSessionFetcher> chunkFetcher_;
  std::unique_ptr<CompletionHandler> delegateCompletionHandler_;
  platform::QueuePtr delegateCallbackQueue_;
  std::int64_t initialBodyLength_ = 0;
  std::int64_t initialBodySent_ = 0;
  std::optional<platform::URL> uploadLocationURL_;
  std::optional<platform::Data> uploadData_;
  std::shared_ptr<std::istream> uploadFileHandle_;
  DataProvider uploadDataProvider_;
  std::optional<platform::URL> uploadFileURL_;
  std::int64_t uploadFileLength_ = -1;
  std::string uploadMIMEType_;
  std::int64_t chunkSize_ = 0;
  std::atomic<std::int64_t> uploadGranularity_{0};
  bool isPaused_ = false;
  bool isRestartedUpload_ = false;
  std::atomic<bool> shouldInitiateOffsetQuery_{false};
  bool useBackgroundSessionOnChunkFetchers_ = false;
  std::atomic<std::int64_t> currentOffset_{0};
  std::optional<platform::net::HTTPHeaders> recentChunkResponseHeaders_;
  int recentChunkStatusCode_ = -1;
  std::shared_ptr<TBXSessionFetcher> fetcherInFlight_;
  std::atomic<bool> subdataGenerating_{false};
  std::optional<Request> lastChunkRequest_;
  // The furthest offset the server confirmed holding (by taking a chunk, or in a query answer
  // that leaves more to send), and the offset queries needed since it last grew.
  std::int64_t confirmedOffset_ = 0;
  int attemptsWithoutProgress_ = 0;
};
