/*
 * Judges one report directory by its record files and answers questions from its metadata. A
 * single classifier decides what each record file holds, and the send check, the crash check and
 * the cleanup all go through it, so they agree about the same file. Metadata is kept in the report
 * after the first read, and the accessors look values up in it by line position, section name and
 * key, answering none when a step finds nothing. Values set through the delegate's view go to
 * separate key-value files in the same directory and leave the metadata as it was.
 */
#include "kits/crash/CRKInternalReport.h"

#include <algorithm>
#include <cerrno>

#include "kits/core/DZDLog.h"
#include "kits/crash/CRKFileManager.h"
#include "kits/crash/recorder/CRKFile.h"
#include "kits/crash/recorder/CRKUserLogging.h"
#include "platform/home/FileIO.h"

namespace {

const std::vector<std::string> kCRKSubmittableFiles = {
    "custom_exception.crkrecord", "exception.crkrecord", "signal.crkrecord",
    "mach_exception.crkrecord",   "errors_a.crkrecord",  "errors_b.crkrecord"};
// Each name here is also in the submittable list, so a report that counts as a crash also counts
// as one to send. A name added only here would break that.
const std::vector<std::string> kCRKCrashFiles = {"signal.crkrecord", "mach_exception.crkrecord",
                                                 "exception.crkrecord"};
// The order here is the order in which the enumeration hands out the paths.
const std::vector<std::string> kCRKSymbolicatableFiles = {
    "exception.crkrecord", "mach_exception.crkrecord", "signal.crkrecord"};

// What a record file of a report holds (see needsToBeSubmitted).
enum class CRKRecordContent { None, Record, Unreadable };

// Sorts a file by how its read ends, without keeping its contents. A file that reads well but has
// no line with a non-empty map is Unreadable, not None, so the cleanup removes it instead of
// taking it for absent.
CRKRecordContent recordContent(const std::string& path) {
  bool section = false;
  auto read = CRKFileReadSectionsOrError(path, [&](platform::Value line) {
    const auto* map = line.asMap();
    section = section || (map != nullptr && !map->empty());
    return std::optional<platform::Value>();
  });
  if (read.ok()) return section ? CRKRecordContent::Record : CRKRecordContent::Unreadable;
  const int code = static_cast<int>(read.error().code);
  // ENOTDIR means that a parent in the path is not a directory, so there is no record there, just
  // as with ENOENT.
  if (code == ENOENT || code == ENOTDIR) return CRKRecordContent::None;
  // Only an error that will not pass condemns the file. Any other counts as Record, because
  // answering Unreadable would let removeUnreadableRecords delete a record that a later try could
  // read.
  return CRKFileUnreadableForGood(code) ? CRKRecordContent::Unreadable : CRKRecordContent::Record;
}

}  // namespace

std::shared_ptr<CRKInternalReport> CRKInternalReport::reportWithPath(const std::string& path) {
  auto sections = readMetadataAtPath(path + "/metadata.crkrecord");
  const std::string* identifier = nullptr;
  // The pointer refers to text inside the parsed sections, so they must stay in place until make
  // has copied the identifier.
  if (sections && !sections->empty())
    identifier = (*sections)[0]["identity"]["session_id"].string();
  if (identifier == nullptr) {
    DZDLogProblem("[Vovudivirez:Crash] Unable to read identifier at path " + path);
    return nullptr;
  }
  auto report = make(path, *identifier);
  // Handing over the sections just parsed spares the first accessor a second read of the file.
  if (report) report->metadataSections_ = std::move(sections);
  return report;
}

std::shared_ptr<CRKInternalReport> CRKInternalReport::make(const std::string& path,
                                                           const std::string& executionIdentifier) {
  if (path.empty() || executionIdentifier.empty()) return nullptr;
  return std::make_shared<CRKInternalReport>(path, executionIdentifier);
}

std::string CRKInternalReport::directoryName() const { return CRKLastPathComponent(path_); }

bool CRKInternalReport::holdsRecordIn(const std::vector<std::string>& names) const {
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return recordContent(pathForContentFile(name)) == CRKRecordContent::Record;
  });
}

bool CRKInternalReport::needsToBeSubmitted() const { return holdsRecordIn(kCRKSubmittableFiles); }

bool CRKInternalReport::isCrash() const { return holdsRecordIn(kCRKCrashFiles); }

// Judges each file by itself. With an empty signal.crkrecord beside a good errors_a.crkrecord, the
// first is removed, the second sets left, and the answer is true although the report is no crash.
// A report with no record files at all answers false without a log line.
bool CRKInternalReport::removeUnreadableRecords() {
  bool left = false;
  bool removed = false;
  for (const std::string& name : kCRKSubmittableFiles) {
    const std::string path = pathForContentFile(name);
    switch (recordContent(path)) {
      case CRKRecordContent::None:
        break;
      case CRKRecordContent::Record:
        left = true;
        break;
      case CRKRecordContent::Unreadable:
        DZDLogProblem("[Vovudivirez:Crash] Removing " + path + ": it holds no readable record");
        (void)platform::FileIO::removeAll(path);  // a link itself, never what it names
        removed = true;
        break;
    }
  }
  if (removed && !left) {
    DZDLogProblem("[Vovudivirez:Crash] Dropping report " + identifier_ +
                  ": none of its records can be read");
  }
  return left;
}

void CRKInternalReport::enumerateSymbolicatableFilesInContent(
    const std::function<void(const std::string&)>& block) const {
  for (const std::string& name : kCRKSymbolicatableFiles) block(pathForContentFile(name));
}

std::optional<std::vector<platform::Value>> CRKInternalReport::readMetadataAtPath(
    const std::string& path) {
  // An empty result becomes none, so a caller that gets sections can rely on there being a first
  // one.
  auto sections = CRKFileReadSections(path, false);
  if (!sections || sections->empty()) return std::nullopt;
  return sections;
}

const std::vector<platform::Value>& CRKInternalReport::metadataSections() {
  if (!metadataSections_) {
    // A failed read is stored as an empty list, so it is not tried again for this report, and
    // setPath does not clear what is stored.
    metadataSections_ = readMetadataAtPath(metadataPath()).value_or(std::vector<platform::Value>{});
  }
  return *metadataSections_;
}

const platform::Value& CRKInternalReport::section(std::size_t index, const char* name,
                                                  const char* key) {
  const auto& sections = metadataSections();
  // Metadata cut short is normal input here: with two lines read, index 2 (the "application" line)
  // gives null, and bundleVersion answers none while OSVersion can still be found.
  if (index >= sections.size()) return platform::Value::null();
  return sections[index][name][key];
}

std::optional<std::string> CRKInternalReport::text(std::size_t index, const char* name,
                                                   const char* key) {
  if (const std::string* value = section(index, name, key).string()) return *value;
  return std::nullopt;
}

std::optional<std::string> CRKInternalReport::APIKey() { return text(0, "identity", "api_key"); }
std::optional<std::string> CRKInternalReport::bundleVersion() {
  return text(2, "application", "build_version");
}
std::optional<std::string> CRKInternalReport::bundleShortVersionString() {
  return text(2, "application", "display_version");
}
std::optional<std::string> CRKInternalReport::OSVersion() {
  return text(1, "host", "os_display_version");
}
std::optional<std::string> CRKInternalReport::OSBuildVersion() {
  return text(1, "host", "os_build_version");
}

std::optional<platform::Date> CRKInternalReport::dateCreated() {
  auto seconds = section(0, "identity", "started_at").integer();
  if (!seconds) return std::nullopt;
  return platform::Date::fromUnix(static_cast<double>(static_cast<std::uint64_t>(*seconds)));
}

CRKReport::CRKReport(std::shared_ptr<CRKInternalReport> report)
    : internalReport_(std::move(report)) {}

// No value is recorded as a null under the same key, not skipped; the name and email setters do
// likewise.
void CRKReport::setUserIdentifier(const std::optional<std::string>& value) {
  recordValue(value ? platform::Value(*value) : platform::Value(), "vir.ezevirevadu.user-id");
}
void CRKReport::setUserName(const std::optional<std::string>& value) {
  recordValue(value ? platform::Value(*value) : platform::Value(), "vir.ezevirevadu.user-name");
}
void CRKReport::setUserEmail(const std::optional<std::string>& value) {
  recordValue(value ? platform::Value(*value) : platform::Value(), "vir.ezevirevadu.user-email");
}

// The initialized check must come first, since the limits below are read through the recorder's
// context. The limits are those of the app's own user values, but the paths and the counter belong
// to this report.
void CRKReport::recordValue(const platform::Value& value, const std::string& internalKey) {
  if (!CRKContextIsInitialized()) return;
  const std::string incremental =
      internalReport_->pathForContentFile("internal_incremental_kv.crkrecord");
  const std::string compacted =
      internalReport_->pathForContentFile("internal_compacted_kv.crkrecord");
  const CRKUserLoggingKVStorage& user = gCRKContext.readonly->logging.userKVStorage;
  CRKUserLoggingKVStorage storage;
  // The storage only borrows these character pointers, so both path strings must outlive the
  // recording call.
  storage.incrementalPath = incremental.c_str();
  storage.compactedPath = compacted.c_str();
  storage.compactionThreshold = user.compactionThreshold;
  storage.maxCount = user.maxCount;
  CRKUserLoggingRecordKeyValueInStorage(storage, &internalKVCounter_, internalKey, value);
}
