#include "platform/net/BackgroundTaskStore.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

#include "platform/app/Application.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UUID.h"
#include "platform/home/FileIO.h"
#include "platform/home/FolderWalk.h"
#include "platform/home/HomeFolder.h"
#include "platform/home/Sandbox.h"
#include "platform/net/URLErrors.h"

namespace platform::net {

namespace {

constexpr const char* kRecordSuffix = ".task";
constexpr const char* kBodySuffix = ".body";
constexpr const char* kDownloadSuffix = ".download";
// Beside a record whose outcome was written into it, so that a look at the folder's names tells
// the records whose outcome waits to be handed over from those whose task runs again.
constexpr const char* kEndedSuffix = ".ended";
// Beside the folder while a trim runs, "<folder><suffix><unique>": the records it keeps.
constexpr const char* kKeptSuffix = ".kept-";
// Beside the folder once a trim is done: the dropped records, removed in the background.
constexpr const char* kDroppedSuffix = ".dropped-";
// A folder of any size is looked at no further than this many entries: room for the records a
// session takes up, many times over.
std::size_t walkedAtMost(const Limits& limits) { return limits.store.unfinishedTransfers * 1024; }

// The record files this process's tasks run, by path.
struct Claims {
  std::mutex mutex;
  std::set<std::string> paths;
};

Claims& claims() {
  static auto* list = new Claims;  // never destroyed: tasks may end while the process exits
  return *list;
}

std::atomic<std::int64_t> gSequence{0};

std::mutex gHookMutex;
std::function<void(const std::string&)> gOutcomeRecorded;

const char* kindName(URLSessionTask::Kind kind) {
  return kind == URLSessionTask::Kind::Upload ? "upload" : "download";
}

Value requestValue(const URLRequest& request) {
  Value::List headers;
  for (const auto& [name, value] : request.allHTTPHeaderFields())
    headers.push_back(Value::list({name, value}));
  Value out = Value::map({{"url", request.url().absoluteString()},
                          {"method", request.HTTPMethod()},
                          {"headers", Value(std::move(headers))},
                          {"cookies", request.HTTPShouldHandleCookies()}});
  if (request.timeoutInterval()) out.set("timeout", *request.timeoutInterval());
  if (request.HTTPBody()) out.set("body", Base64::encode(*request.HTTPBody()));
  if (request.HTTPBodyFile()) out.set("bodyFile", *request.HTTPBodyFile());
  return out;
}

std::optional<URLRequest> requestFromValue(const Value& value) {
  auto url = URL::fromString(value["url"].stringOr(""));
  const std::string* method = value["method"].string();
  const Value::List* headers = value["headers"].asList();
  if (!url || !method || !headers) return std::nullopt;
  URLRequest request(*url);
  request.setHTTPMethod(*method);
  for (const Value& field : *headers) {
    const std::string* name = field[0].string();
    const std::string* text = field[1].string();
    if (!name || !text) return std::nullopt;
    request.addValue(*text, *name);
  }
  request.setHTTPShouldHandleCookies(value["cookies"].boolOr(true));
  if (auto timeout = value["timeout"].number()) request.setTimeoutInterval(*timeout);
  if (const std::string* body = value["body"].string()) {
    auto bytes = Base64::decode(*body);
    if (!bytes) return std::nullopt;
    request.setHTTPBody(std::move(*bytes));
  } else if (const std::string* file = value["bodyFile"].string()) {
    request.setHTTPBodyFile(*file);
  }
  return request;
}

Value outcomeValue(const BackgroundTaskStore::Outcome& outcome) {
  Value out = Value::map({});
  if (const auto& response = outcome.response) {
    Value::List headers;
    for (const auto& [name, value] : response->allHeaderFields())
      headers.push_back(Value::list({name, value}));
    out.set("response", Value::map({{"url", response->url().absoluteString()},
                                    {"status", response->statusCode()},
                                    {"headers", Value(std::move(headers))}}));
  }
  if (const auto& error = outcome.error)
    out.set("error",
            Value::map(
                {{"domain", error->domain}, {"code", error->code}, {"userInfo", error->userInfo}}));
  // The file is always the record's own "<name>.download".
  if (outcome.file) out.set("downloaded", true);
  return out;
}

// The file of a download's outcome is `download`.
std::optional<BackgroundTaskStore::Outcome> outcomeFromValue(const Value& value,
                                                             const std::string& download) {
  if (!value.isMap()) return std::nullopt;
  BackgroundTaskStore::Outcome outcome;
  if (value["downloaded"].boolOr(false)) outcome.file = download;
  if (const Value& response = value["response"]; !response.isNull()) {
    auto url = URL::fromString(response["url"].stringOr(""));
    auto status = response["status"].number();
    const Value::List* headers = response["headers"].asList();
    if (!url || !status || !headers) return std::nullopt;
    HTTPHeaders fields;
    for (const Value& field : *headers) {
      const std::string* name = field[0].string();
      const std::string* text = field[1].string();
      if (!name || !text) return std::nullopt;
      fields.add(*name, *text);
    }
    outcome.response =
        std::make_shared<const HTTPURLResponse>(*url, static_cast<int>(*status), fields);
  }
  if (const Value& error = value["error"]; !error.isNull()) {
    const std::string* domain = error["domain"].string();
    auto code = error["code"].number();
    if (!domain || !code) return std::nullopt;
    outcome.error = Error(*domain, static_cast<std::int64_t>(*code), error["userInfo"]);
  }
  return outcome;
}

// Removes a record's file with its body, download and ended files.
void removeFiles(const std::string& dir, const std::string& name) {
  (void)FileIO::remove(dir + "/" + name + kEndedSuffix);
  (void)FileIO::remove(dir + "/" + name + kRecordSuffix);
  (void)FileIO::remove(dir + "/" + name + kBodySuffix);
  (void)FileIO::remove(dir + "/" + name + kDownloadSuffix);
}

// The folders beside the identifier's named "<folder><suffix>...", of a bounded number of entries
// looked at (the parent holds a folder per identifier and those of unfinished trims).
std::vector<std::string> siblings(const std::string& dir, const char* suffix) {
  const std::string parent = dir.substr(0, dir.rfind('/'));
  const std::string prefix = dir.substr(parent.size() + 1) + suffix;
  std::vector<std::string> found;
  auto entries = FileIO::listEntries(parent, 1024);
  for (const auto& entry : entries ? *entries : std::vector<FileIO::ListedEntry>()) {
    if (entry.name.starts_with(prefix)) found.push_back(parent + "/" + entry.name);
  }
  return found;
}

// Removes the folders of dropped records on a background queue: whatever their size, they never
// hold back the session. The removal holds the app's background time while it runs, so that the
// end of a run waits for it (within what the app allows) rather than cutting it short at every
// run; one a process did not finish is taken up by a later session. Only one removal runs at a
// time.
void removeDroppedInTheBackground(const std::string& dir) {
  static std::atomic<bool> running{false};
  if (siblings(dir, kDroppedSuffix).empty() || running.exchange(true)) return;
  auto application = Application::sharedApplication();
  const BackgroundTaskIdentifier task =
      application ? application->beginBackgroundTask("background task records", nullptr)
                  : kBackgroundTaskInvalid;
  std::weak_ptr<Application> weak = application;
  DispatchQueue::global()->async([dir, task, weak] {
    for (const std::string& folder : siblings(dir, kDroppedSuffix)) (void)FileIO::removeAll(folder);
    running = false;
    if (auto app = weak.lock(); app && task != kBackgroundTaskInvalid) app->endBackgroundTask(task);
  });
}

// Records a trim moved aside and a process ended before their folder took the place of the old
// one go back into it (the caller holds the claims).
void restoreUnfinishedTrims(const std::string& dir, std::size_t maxWalked) {
  for (const std::string& kept : siblings(dir, kKeptSuffix)) {
    auto files = FolderWalk::filesBelow(kept, {.maxDepth = 0, .maxEntries = maxWalked});
    if (!files.ok()) continue;
    for (const std::string& path : *files)
      (void)HomeFolder::rename(path.c_str(), (dir + path.substr(kept.size())).c_str());
    (void)FileIO::removeAll(kept);
  }
}

// Drops every file of the folder but those of the kept records in one step, whatever the
// folder holds (more than a walk looks at included): the kept records move to a new folder that
// trades places with the old one, which is then removed in the background. False when the
// folders cannot trade places; nothing was dropped then, and the kept records are where they
// were. The caller holds the claims.
bool dropAllBut(const std::string& dir, const std::vector<std::string>& kept) {
  const std::string fresh = dir + kKeptSuffix + UUID().UUIDString();
  if (FileIO::makeFolder(fresh)) return false;
  const char* suffixes[] = {kRecordSuffix, kBodySuffix, kDownloadSuffix, kEndedSuffix};
  const auto moveAll = [&](const std::string& from, const std::string& to) {
    for (const std::string& name : kept)
      for (const char* suffix : suffixes)
        (void)HomeFolder::rename((from + "/" + name + suffix).c_str(),
                                 (to + "/" + name + suffix).c_str());
  };
  moveAll(dir, fresh);
  if (HomeFolder::rename(fresh.c_str(), dir.c_str(), RENAME_EXCHANGE) != 0) {
    moveAll(fresh, dir);
    (void)FileIO::removeAll(fresh);
    return false;
  }
  // The old folder, now under the new one's name, is dropped.
  (void)HomeFolder::rename(fresh.c_str(), (dir + kDroppedSuffix + UUID().UUIDString()).c_str());
  return true;
}

bool hasSuffix(const std::string& text, std::string_view suffix) {
  return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(),
                                                     suffix.data(), suffix.size()) == 0;
}

// The record's name of a file of the folder ("<dir>/<name><suffix>").
std::string nameOf(const std::string& dir, const std::string& path, std::string_view suffix) {
  return path.substr(dir.size() + 1, path.size() - dir.size() - 1 - suffix.size());
}

}  // namespace

std::string BackgroundTaskStore::folder(const std::string& identifier) {
  return Sandbox::library() + "/URLSessionBackground/" + Digest::sha256Hex(identifier);
}

Result<std::optional<std::string>> BackgroundTaskStore::add(
    const std::string& identifier, URLSessionTask::Kind kind, const std::string& description,
    const URLRequest& request, const std::optional<std::string>& uploadFile,
    const std::optional<Data>& uploadData) {
  using Kept = std::optional<std::string>;
  if (kind == URLSessionTask::Kind::Data || request.HTTPBodyStream()) return Kept();
  if (kind == URLSessionTask::Kind::Upload && !uploadFile && !uploadData) return Kept();
  const std::string dir = folder(identifier);
  const std::string name = UUID().UUIDString();
  const std::string path = dir + "/" + name + kRecordSuffix;
  Value record = Value::map({{"identifier", identifier},
                             {"kind", kindName(kind)},
                             {"description", description},
                             {"request", requestValue(request)},
                             {"written", Clock::current()->now().timeIntervalSince1970()},
                             {"sequence", gSequence++}});
  if (uploadFile) record.set("file", *uploadFile);
  const Data bytes = Data::fromString(JSON::serialize(record));
  // Never more than a read of the record takes, else the next session would drop it unread:
  // such a task is refused before anything is written.
  if (const std::uint64_t maxBytes = Limits::current().files.transferRecordBytes;
      bytes.size() > maxBytes) {
    Error refused =
        makeURLError(kURLErrorCannotWriteToFile, request.url().absoluteString(),
                     "The task cannot be kept to outlive the process: its record would take " +
                         std::to_string(bytes.size()) + " bytes, more than the " +
                         std::to_string(maxBytes) + " a record may hold");
    Log::error("Background session " + identifier + ": " + refused.localizedDescription());
    return refused;
  }
  // Claimed before it is written: a session made meanwhile never takes it for a record an earlier
  // run left, nor drops it in a trim.
  {
    std::lock_guard lock(claims().mutex);
    claims().paths.insert(path);
  }
  OptionalError error = FileIO::makeFolder(dir);
  if (!error && uploadData)
    error = FileIO::writeAtomically(dir + "/" + name + kBodySuffix, *uploadData, 0600);
  if (!error) error = FileIO::writeAtomically(path, bytes, 0600);
  if (error) {
    Log::error("Background session " + identifier +
               ": the task cannot be kept to outlive the process: " + error->toString());
    (void)FileIO::remove(dir + "/" + name + kBodySuffix);
    std::lock_guard lock(claims().mutex);
    claims().paths.erase(path);
    return Kept();
  }
  return Kept(name);
}

bool BackgroundTaskStore::recordOutcome(const std::string& identifier, const std::string& name,
                                        Outcome& outcome) {
  const std::string dir = folder(identifier);
  const std::string path = dir + "/" + name + kRecordSuffix;
  const std::uint64_t maxBytes = Limits::current().files.transferRecordBytes;
  auto bytes = FileIO::readRegularFile(path, maxBytes);
  auto record = bytes.ok() ? JSON::parse(*bytes) : Result<Value>(bytes.error());
  OptionalError error;
  if (!record.ok()) error = record.error();
  Outcome kept = outcome;
  if (!error && outcome.file) {
    kept.file = dir + "/" + name + kDownloadSuffix;
    error = FileIO::move(*outcome.file, *kept.file);
  }
  if (!error) {
    record->set("outcome", outcomeValue(kept));
    // Not waited for to reach the disk: this runs on the network thread, where other transfers'
    // answers would wait for the flush, and a process ended meanwhile would send them again. What
    // a process wrote outlives it; only a machine that stops may lose it, and the task runs again.
    // Never more than the read above takes: a record the outcome would make larger stays as it
    // was, and its task runs again in a session that takes it up.
    error = FileIO::writeAtomicallyWithin(path, Data::fromString(JSON::serialize(*record)),
                                          maxBytes, 0600, FileIO::Durability::Unflushed);
  }
  // The mark is only a hint, made without a flush (it runs on the network thread, which other
  // transfers' answers wait for): without it the record is still whole, and only counts as one
  // whose task runs again.
  if (!error) {
    const int fd =
        FileIO::openPrivateFile((dir + "/" + name + kEndedSuffix).c_str(), O_CREAT | O_TRUNC);
    if (fd >= 0) ::close(fd);
  }
  if (error) {
    Log::error("Background session " + identifier +
               ": the task's outcome cannot be kept to outlive the process: " + error->toString());
    // The download is handed over from where it came.
    if (kept.file && outcome.file && kept.file != outcome.file)
      (void)FileIO::move(*kept.file, *outcome.file);
    return false;
  }
  outcome = std::move(kept);
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(gHookMutex);
    hook = gOutcomeRecorded;
  }
  if (hook) hook(name);
  return true;
}

void BackgroundTaskStore::setOutcomeRecordedHook(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(gHookMutex);
  gOutcomeRecorded = std::move(hook);
}

std::vector<BackgroundTaskStore::Record> BackgroundTaskStore::claimUnfinished(
    const std::string& identifier) {
  const std::string dir = folder(identifier);
  const Limits limits = Limits::current();
  const std::size_t maxUnfinished = limits.store.unfinishedTransfers;
  const std::size_t maxWalked = walkedAtMost(limits);
  std::lock_guard lock(claims().mutex);
  restoreUnfinishedTrims(dir, maxWalked);
  // A folder of any size is looked at no further than a bounded part of it.
  auto files = FolderWalk::filesBelow(dir, {.maxDepth = 0, .maxEntries = maxWalked});
  if (!files.ok()) return {};
  struct Found {
    Record record;
    double written;
    std::int64_t sequence;
  };
  std::vector<Found> found;
  // The records nobody runs (by name, without the suffix): those whose outcome waits to be handed
  // over first (handing it over removes what the task's owner has done with, such as a package a
  // server accepted, and sends nothing), then the last written.
  std::set<std::string> ended;
  for (const std::string& path : *files)
    if (hasSuffix(path, kEndedSuffix)) ended.insert(nameOf(dir, path, kEndedSuffix));
  struct Unclaimed {
    bool ended;
    std::int64_t changed;
    std::string name;
    bool operator>(const Unclaimed& other) const {
      return std::tie(ended, changed, name) > std::tie(other.ended, other.changed, other.name);
    }
  };
  std::vector<Unclaimed> unclaimed;
  // Whether this process runs a task of the folder, its record written yet or not.
  const auto claimed = claims().paths.lower_bound(dir + "/");
  const bool othersClaimed = claimed != claims().paths.end() && claimed->rfind(dir + "/", 0) == 0;
  for (const std::string& path : *files) {
    if (!hasSuffix(path, kRecordSuffix)) continue;
    struct stat info {};
    if (claims().paths.count(path) || HomeFolder::lstat(path.c_str(), &info) != 0) continue;
    std::string name = nameOf(dir, path, kRecordSuffix);
    const bool hasEnded = ended.count(name) > 0;
    unclaimed.push_back(
        {hasEnded, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec, std::move(name)});
  }
  std::sort(unclaimed.begin(), unclaimed.end(), std::greater<>());
  const bool walkedAll = files->size() < maxWalked;
  if (unclaimed.size() > maxUnfinished || !walkedAll) {
    const std::size_t over =
        unclaimed.size() > maxUnfinished ? unclaimed.size() - maxUnfinished : 0;
    unclaimed.resize(std::min(unclaimed.size(), maxUnfinished));
    std::vector<std::string> kept;
    for (const auto& record : unclaimed) kept.push_back(record.name);
    // Records this process runs stay where they are: the others then go one by one.
    if (othersClaimed || !dropAllBut(dir, kept)) {
      for (const std::string& path : *files) {
        if (!hasSuffix(path, kRecordSuffix) || claims().paths.count(path)) continue;
        const std::string name = nameOf(dir, path, kRecordSuffix);
        if (std::find(kept.begin(), kept.end(), name) == kept.end()) removeFiles(dir, name);
      }
    }
    Log::error("Background session " + identifier + ": dropped the " + std::to_string(over) +
               " oldest task records of earlier runs, over the " + std::to_string(maxUnfinished) +
               " a session takes up" +
               (walkedAll ? std::string()
                          : ", and all beyond the first " + std::to_string(maxWalked) +
                                " files of their folder"));
  }
  removeDroppedInTheBackground(dir);
  for (auto& [hasEnded, changed, name] : unclaimed) {
    const std::string path = dir + "/" + name + kRecordSuffix;
    Record record;
    record.name = std::move(name);
    auto bytes = FileIO::readRegularFile(path, limits.files.transferRecordBytes);
    auto value = bytes.ok() ? JSON::parse(*bytes) : Result<Value>(bytes.error());
    std::optional<URLRequest> request;
    std::string kind;
    if (value.ok()) {
      request = requestFromValue((*value)["request"]);
      kind = (*value)["kind"].stringOr("");
    }
    bool isUpload = kind == kindName(URLSessionTask::Kind::Upload);
    if (!request || (!isUpload && kind != kindName(URLSessionTask::Kind::Download)) ||
        (*value)["identifier"].stringOr("") != identifier) {
      Log::error("Background session " + identifier + ": dropped the unreadable task record " +
                 path);
      removeFiles(dir, record.name);
      continue;
    }
    record.kind = isUpload ? URLSessionTask::Kind::Upload : URLSessionTask::Kind::Download;
    record.description = (*value)["description"].stringOr("");
    record.request = std::move(*request);
    if (isUpload) {
      if (const std::string* file = (*value)["file"].string()) {
        record.file = *file;
      } else {
        record.file = dir + "/" + record.name + kBodySuffix;
      }
    }
    // The record names the files to send, and it lies in the home like anything there: it is
    // judged before any request is made from it, and only a regular file of the home's own (no
    // link, hard link or FIFO) is sent again, so a record planted there cannot send one from
    // elsewhere on the machine, nor an empty body in its place.
    std::optional<Error> refused;
    for (const std::optional<std::string>& file : {record.file, record.request.HTTPBodyFile()}) {
      if (!file || refused) continue;
      if (auto judged = Sandbox::recordedFileToSend(*file); !judged) refused = judged.error();
    }
    if (refused) {
      Log::error("Background session " + identifier + ": dropped the task record " + path +
                 ", whose file to send is refused: " + refused->localizedDescription());
      removeFiles(dir, record.name);
      continue;
    }
    if (const Value& outcome = (*value)["outcome"]; !outcome.isNull()) {
      record.outcome = outcomeFromValue(outcome, dir + "/" + record.name + kDownloadSuffix);
      if (!record.outcome)
        Log::error("Background session " + identifier +
                   ": the task's recorded outcome cannot be read, it runs again: " + path);
      // A download's file must still be there to be handed over, else the download runs again.
      struct stat info {};
      if (record.outcome && record.outcome->file &&
          (HomeFolder::lstat(record.outcome->file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)))
        record.outcome.reset();
    }
    claims().paths.insert(path);
    found.push_back(
        {std::move(record), (*value)["written"].doubleOr(0), (*value)["sequence"].intOr(0)});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.written != b.written ? a.written < b.written : a.sequence < b.sequence;
  });
  std::vector<Record> out;
  for (auto& entry : found) out.push_back(std::move(entry.record));
  return out;
}

void BackgroundTaskStore::remove(const std::string& identifier, const std::string& name) {
  const std::string dir = folder(identifier);
  const std::string path = dir + "/" + name + kRecordSuffix;
  // The mark first: a process ended meanwhile leaves a record without it, never a mark alone.
  (void)FileIO::remove(dir + "/" + name + kEndedSuffix);
  if (auto removed = FileIO::remove(path); !removed.ok())
    Log::error("Background session " + identifier + ": " + removed.error().toString());
  (void)FileIO::remove(dir + "/" + name + kBodySuffix);
  (void)FileIO::remove(dir + "/" + name + kDownloadSuffix);
  std::lock_guard lock(claims().mutex);
  claims().paths.erase(path);
}

}  // namespace platform::net
