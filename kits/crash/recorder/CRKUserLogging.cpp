/*
 * Keeps key-value pairs and non-fatal errors on disk as they happen, so that they are there after
 * a crash. A pair is turned into text on the calling thread, appended to its store's incremental
 * file, usually on the logging queue, and counted; when the count reaches the threshold, a
 * compaction replays both files of the store into one map and replaces the compacted file. Errors
 * take another path: each is one section in the active file of an a/b pair, which is swapped once
 * it has grown past its limit. CRKUserLoggingInit must run first, as it sets the active paths,
 * counts and thresholds used by the rest.
 */
#include "kits/crash/recorder/CRKUserLogging.h"

#include <execinfo.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/app/PartialFile.h"
#include "platform/home/FileIO.h"
#include "platform/home/HomeFolder.h"

namespace {

void (*gCompactionHook)() = nullptr;

// A value's description text: none for null.
std::optional<std::string> describe(const platform::Value& value) {
  if (value.isNull()) return std::nullopt;
  // A string is used as it stands, without going through description(); other types take their
  // description, so the number 60 becomes "60".
  if (const std::string* text = value.string()) return *text;
  return value.description();
}

// The incremental file of each of the context's two key-value stores stays open from its first
// write on the logging queue until a compaction folds it away or the recorder starts again, so a
// pair costs one write call. Each section is written out as it ends: the file holds every
// finished pair at any moment, as it did when the file was closed after each pair.
struct KeptIncrementalFile {
  const char* path = nullptr;
  CRKFile file;
};

// One lock guards both stores. The logging queue alone would not be enough, because
// CRKUserLoggingInit closes the files without going through it.
struct KeptIncrementalFiles {
  std::mutex mutex;
  KeptIncrementalFile user;
  KeptIncrementalFile internal;
};

// Allocated once and not deleted, so no destructor at process exit can take the mutex or the files
// from a job still running on the logging queue.
KeptIncrementalFiles& keptIncrementalFiles() {
  static auto* files = new KeptIncrementalFiles;
  return *files;
}

// Closes the store's kept file, if open. Call with the files' lock held.
void closeKept(KeptIncrementalFile& kept) {
  if (CRKFileIsValid(&kept.file)) CRKFileClose(&kept.file);
  // With the path cleared, the comparison in appendKeyValue fails and the next pair opens the file
  // anew.
  kept.path = nullptr;
}

// Compares path pointers, not their text: a storage with its own path buffers, such as another
// report's, matches neither kept file and closes nothing.
void closeKeptFileOf(const char* incrementalPath) {
  KeptIncrementalFiles& files = keptIncrementalFiles();
  std::lock_guard lock(files.mutex);
  for (KeptIncrementalFile* kept : {&files.user, &files.internal}) {
    if (kept->path == incrementalPath) closeKept(*kept);
  }
}

// Writes one "kv" section for each pair. Key and value go out as hex, so quotes or line breaks in
// them cannot disturb the record: key "k" is written as 6b. A missing value becomes null, which
// the compaction reads as the removal of the key.
void writeKeyValueSection(CRKFile* file, const std::string& key,
                          const std::optional<std::string>& value) {
  CRKFileWriteSectionStart(file, "kv");
  CRKFileWriteHashStart(file);
  CRKFileWriteHashEntryHexEncodedBytes(file, "key", key.data(), key.size());
  if (value) {
    CRKFileWriteHashEntryHexEncodedBytes(file, "value", value->data(), value->size());
  } else {
    CRKFileWriteHashEntryString(file, "value", nullptr);
  }
  CRKFileWriteHashEnd(file);
  CRKFileWriteSectionEnd(file);
}

// Appends the pair to the store's incremental file: through the kept file when one is given
// (logging queue only), else through a file opened for this pair alone.
void appendKeyValue(const CRKUserLoggingKVStorage* storage, KeptIncrementalFile* kept,
                    const std::string& key, const std::optional<std::string>& value) {
  if (kept == nullptr) {
    CRKFile file;
    if (!CRKFileInitWithPath(&file, storage->incrementalPath, true)) {
      CRKSDKLog("%s: Unable to open k-v file\n", "CRKUserLoggingWriteKeyValue");
      return;
    }
    writeKeyValueSection(&file, key, value);
    CRKFileClose(&file);
    return;
  }
  std::lock_guard lock(keptIncrementalFiles().mutex);
  // Reopens after a compaction or a new start has closed the file, and also when the store now has
  // a different path.
  if (kept->path != storage->incrementalPath || !CRKFileIsValid(&kept->file)) {
    closeKept(*kept);
    if (!CRKFileInitWithPath(&kept->file, storage->incrementalPath, true)) {
      CRKSDKLog("%s: Unable to open k-v file\n", "CRKUserLoggingWriteKeyValue");
      return;
    }
    kept->path = storage->incrementalPath;
  }
  writeKeyValueSection(&kept->file, key, value);
  CRKFileFlush(&kept->file);
}

// Compaction runs later on the logging queue, or at once for a storage that may not outlive
// the call.
void writeKeyValue(const CRKUserLoggingKVStorage* storage, std::uint32_t* count,
                   KeptIncrementalFile* kept, const std::string& key,
                   const std::optional<std::string>& value, bool compactAtOnce = false) {
  if (storage == nullptr || count == nullptr) {
    CRKSDKLog("%s: Bad parameters\n", "CRKUserLoggingWriteKeyValue");
    return;
  }
  appendKeyValue(storage, kept, key, value);
  *count += 1;
  // With a threshold of 64, the 64th pair raises the count to 64 and starts the compaction. The
  // count goes back to 0 whatever the outcome, so after a failed compaction the next attempt comes
  // 64 pairs later.
  if (*count >= storage->compactionThreshold && compactAtOnce) {
    CRKUserLoggingCompactKVEntries(storage);
    *count = 0;
  } else if (*count >= storage->compactionThreshold) {
    // Queued rather than run here, so a caller waiting in recordKeyValue's sync gets control back
    // once its own pair is written. The job holds bare pointers: storage and count must outlive
    // it, as those in the process-wide context do.
    CRKLoggingQueue()->async([storage, count] {
      CRKUserLoggingCompactKVEntries(storage);
      *count = 0;
    });
  }
}

void recordKeyValue(const std::optional<std::string>& key, const platform::Value& value, bool user,
                    bool onCallingThread) {
  // Without a key or an initialized recorder the pair is dropped silently; the context's pointers
  // are read only after this check.
  if (!key || !CRKContextIsInitialized()) return;
  CRKLoggingContext* logging = &gCRKContext.readonly->logging;
  CRKLoggingWritableContext* state = &gCRKContext.writable->logging;
  const CRKUserLoggingKVStorage* storage =
      user ? &logging->userKVStorage : &logging->internalKVStorage;
  std::uint32_t* count = user ? &state->userKVCount : &state->internalKVCount;
  std::optional<std::string> description = describe(value);
  if (onCallingThread) {
    // Passes no kept file, since those belong to the logging queue; the pair gets a file opened
    // for it alone.
    writeKeyValue(storage, count, nullptr, *key, description);
    return;
  }
  KeptIncrementalFiles& files = keptIncrementalFiles();
  KeptIncrementalFile* kept = user ? &files.user : &files.internal;
  // The block may refer to this function's locals because sync returns only after it has run. By
  // then the append has been done too.
  CRKLoggingQueue()->sync([&] { writeKeyValue(storage, count, kept, *key, description); });
}

// For "/report/a.crkrecord" these give "/report" and "a.crkrecord". Both expect a slash in the
// path: without one, each returns the whole text.
std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Temporary files of an earlier compaction of this store that a crash left behind.
void removeStaleTemporaryFiles(const std::string& compactedPath) {
  auto names = platform::FileIO::list(folderOf(compactedPath));
  if (!names.ok()) return;
  // The store's own file name is part of the prefix, as in ".user_compacted_kv.crkrecord.", so
  // temporary files of the other store in the same folder are left alone.
  const std::string prefix = "." + nameOf(compactedPath) + ".";
  for (const std::string& name : *names) {
    if (name.rfind(prefix, 0) == 0 && platform::PartialFile::isPartialName(name)) {
      (void)platform::FileIO::remove(folderOf(compactedPath) + "/" + name);
    }
  }
}

// Writes a map as an array of two-element arrays, both elements in hex: {"extra": 3} becomes one
// inner array with the hex of "extra" and of "3". Entries with a null value are left out.
void writePairs(CRKFile* file, const platform::Value& dictionary) {
  const platform::ValueMap* map = dictionary.asMap();
  if (map == nullptr || map->empty()) return;
  CRKFileWriteArrayStart(file);
  for (const auto& [key, value] : *map) {
    std::optional<std::string> description = describe(value);
    if (!description) continue;
    CRKFileWriteArrayStart(file);
    CRKFileWriteArrayEntryHexEncodedBytes(file, key.data(), key.size());
    CRKFileWriteArrayEntryHexEncodedBytes(file, description->data(), description->size());
    CRKFileWriteArrayEnd(file);
  }
  CRKFileWriteArrayEnd(file);
}

void writeDictionaryAsPairs(CRKFile* file, const char* key, const platform::Value& dictionary) {
  const platform::ValueMap* map = dictionary.asMap();
  // Checked before the key is written, because writePairs writes nothing for an empty map and the
  // hash would be left with a key that has no value.
  if (map == nullptr || map->empty()) return;
  CRKFileWriteHashKey(file, key);
  writePairs(file, dictionary);
}

}  // namespace

void CRKUserLoggingSetCompactionHookForTesting(void (*hook)()) { gCompactionHook = hook; }

void CRKUserLoggingInit(CRKLoggingContext* context, CRKLoggingWritableContext* state) {
  {
    KeptIncrementalFiles& files = keptIncrementalFiles();
    std::lock_guard lock(files.mutex);
    // Files kept from an earlier start would still point at that recorder's report, so they are
    // closed before any new pair arrives.
    closeKept(files.user);
    closeKept(files.internal);
  }
  // The active paths are the storage's own pointers, not copies:
  // CRKUserLoggingWriteAndCheckABFiles tells the a file from the b file by comparing pointers.
  state->activeLogPath = context->logStorage.aPath;
  state->activeErrorPath = context->errorStorage.aPath;
  state->userKVCount = 0;
  state->internalKVCount = 0;
  context->userKVStorage.compactionThreshold = 64;
  context->internalKVStorage.compactionThreshold = 64;
}

void CRKUserLoggingRecordUserKeyValue(const std::optional<std::string>& key,
                                      const platform::Value& value) {
  recordKeyValue(key, value, true, false);
}

void CRKUserLoggingRecordInternalKeyValue(const std::optional<std::string>& key,
                                          const platform::Value& value) {
  recordKeyValue(key, value, false, false);
}

// Does not wait for the logging queue to append. The pair still counts toward the internal store's
// threshold, and a compaction it sets off is queued as usual.
void CRKUserLoggingWriteInternalKeyValue(const std::optional<std::string>& key,
                                         const platform::Value& value) {
  recordKeyValue(key, value, false, true);
}

void CRKUserLoggingRecordKeyValueInStorage(const CRKUserLoggingKVStorage& storage,
                                           std::uint32_t* count, const std::string& key,
                                           const platform::Value& value) {
  if (!CRKContextIsInitialized()) return;
  std::optional<std::string> description = describe(value);
  // Compacts inside the sync, so no later job is left holding the caller's storage or count after
  // the return.
  CRKLoggingQueue()->sync([&] { writeKeyValue(&storage, count, nullptr, key, description, true); });
}

std::optional<std::vector<platform::Value>> CRKUserLoggingReadKVEntries(const char* path) {
  if (!CRKContextIsInitialized() || path == nullptr) return std::nullopt;
  return CRKFileReadSections(path, true,
                             [](platform::Value section) -> std::optional<platform::Value> {
                               // Unwraps each section to its inner map, so callers read "key" and
                               // "value" directly; a section without a "kv" map yields nothing.
                               const platform::Value& kv = section["kv"];
                               if (!kv.isMap()) return std::nullopt;
                               return kv;
                             });
}

// Folds both files of a store into a new compacted file. The order carries the guarantee: read
// both, write a temporary file, rename it over the old one, and only then remove the incremental
// file. No pair may be appended to the store between the reading and the removal, or it would go
// with the removed file; writeKeyValue therefore runs this behind the appends on the logging
// queue.
void CRKUserLoggingCompactKVEntries(const CRKUserLoggingKVStorage* storage) {
  if (storage == nullptr) {
    CRKSDKLog("%s: Error: storage invalid\n", __func__);
    return;
  }
  // The incremental file is read, then removed: later pairs go to a new one.
  closeKeptFileOf(storage->incrementalPath);
  auto incremental = CRKUserLoggingReadKVEntries(storage->incrementalPath);
  auto compacted = CRKUserLoggingReadKVEntries(storage->compactedPath);
  platform::ValueMap pairs;
  // The older file is replayed first, so the last entry for a key wins: a=1 in the compacted file
  // followed by a=null and a=2 in the incremental one ends as a=2. A file that gave no entries,
  // such as the compacted one before the first compaction, is skipped.
  for (const auto* entries : {&compacted, &incremental}) {
    if (!*entries) continue;
    for (const platform::Value& entry : **entries) {
      const std::string* key = entry["key"].string();
      if (key == nullptr) continue;
      if (entry["value"].isNull()) {
        pairs.erase(*key);
      } else {
        pairs.set(*key, entry["value"]);
      }
    }
  }
  // The new compacted file is written beside the old one and replaces it only when complete, so
  // a failure or a crash here keeps every pair: the old file and the incremental file stay.
  const std::string finalPath = storage->compactedPath;
  // Must come before the new temporary file is created, whose name would match the same prefix.
  removeStaleTemporaryFiles(finalPath);
  const std::string temporaryPath = platform::PartialFile::pathFor(finalPath);
  CRKFile file;
  if (!CRKFileInitWithPathMode(&file, temporaryPath.c_str(), false, true)) {
    CRKSDKLog("%s: Error: Unable to open compacted k-v file\n", __func__);
    return;
  }
  std::vector<std::string> keys = pairs.keys();
  std::size_t skip = 0;
  // Drops keys from the front of the map: 20 keys with a maximum of 16 give a skip of 4, so the
  // fifth key is the first one written. A maximum of 0 would skip every key; the inner check then
  // sets the skip back to 0 and all are kept.
  if (keys.size() > storage->maxCount) {
    CRKSDKLog("%s: Truncating KV set, which is above max %d\n", __func__,
              static_cast<int>(storage->maxCount));
    skip = keys.size() - storage->maxCount;
    if (skip >= keys.size()) {
      CRKSDKLog("%s: Error: Computed a bad count of keys to remove\n", __func__);
      skip = 0;
    }
  }
  for (std::size_t i = skip; i < keys.size(); ++i) {
    CRKFileWriteSectionStart(&file, "kv");
    CRKFileWriteHashStart(&file);
    // Keys and values are still the hex text read from the files, so they are written as plain
    // strings; encoding them here would double the hex.
    CRKFileWriteHashEntryString(&file, "key", keys[i].c_str());
    CRKFileWriteHashEntryString(&file, "value", pairs.find(keys[i])->string()->c_str());
    CRKFileWriteHashEnd(&file);
    CRKFileWriteSectionEnd(&file);
  }
  // A write that failed (a full disk) leaves the old files in place.
  if (!CRKFileClose(&file)) {
    CRKSDKLog("%s: Error: Unable to write the compacted k-v file\n", __func__);
    CRKUnlinkIfExists(temporaryPath.c_str());
    return;
  }
  if (gCompactionHook != nullptr) gCompactionHook();
  if (platform::HomeFolder::rename(temporaryPath.c_str(), finalPath.c_str()) != 0) {
    CRKSDKLog("%s: Error: Unable to replace the compacted k-v file %s\n", __func__,
              std::strerror(errno));
    CRKUnlinkIfExists(temporaryPath.c_str());
    return;
  }
  // Last step, after the new file is in place. If it fails or the process ends before it, the next
  // compaction replays the same pairs over the new file, and the last entry for each key still
  // wins.
  if (!CRKUnlinkIfExists(storage->incrementalPath)) {
    CRKSDKLog("%s: Error: Unable to remove incremental KV store after compaction %s\n", __func__,
              std::strerror(errno));
  }
}

void CRKUserLoggingWriteAndCheckABFiles(const CRKUserLoggingABStorage* storage,
                                        const char** activePath,
                                        const CRKUserLoggingWriter& writer) {
  // A maximum size of 0 turns the pair of files off: the writer is not even called.
  if (storage == nullptr || activePath == nullptr || *activePath == nullptr || !writer ||
      storage->maxSize == 0) {
    return;
  }
  // Stays 0 when the file cannot be opened, so the check queued below then finds nothing to
  // switch.
  std::uint64_t size = 0;
  CRKLoggingQueue()->sync([&] {
    CRKFile file;
    if (!CRKFileInitWithPath(&file, *activePath, true)) {
      CRKSDKLog("%s: Unable to open log file\n", __func__);
      return;
    }
    writer(&file);
    CRKFileCloseWithOffset(&file, &size);
  });
  // The size is copied since this call may have returned when the job runs; storage and activePath
  // are pointers and must live on.
  CRKLoggingQueue()->async([storage, activePath, size] {
    // The limit decides when to switch and does not cap the file. With a maximum of 1000, a size
    // of 1000 keeps the file active; at 1001 the section stays where it is and later ones go to
    // the other file.
    if (size <= storage->maxSize) return;
    const char* other = *activePath == storage->aPath ? storage->bPath : storage->aPath;
    // The other file still holds older sections; removing it first lets it start empty when it
    // becomes active.
    CRKUnlinkIfExists(other);
    *activePath = other;
  });
}

void CRKUserLoggingRecordError(const platform::Error& error,
                               const platform::Value& additionalUserInfo) {
  if (!CRKContextIsInitialized()) return;
  void* addresses[128];
  // Stack and time are taken before the logging queue is entered, so they belong to the moment of
  // the call and not to a later turn on the queue. Frames beyond 128 are left out.
  int count = ::backtrace(addresses, 128);
  std::int64_t now = static_cast<std::int64_t>(::time(nullptr));
  CRKLoggingContext* logging = &gCRKContext.readonly->logging;
  // Capturing by reference is sound here because the writer runs inside a sync, while the error,
  // addresses and count still exist.
  CRKUserLoggingWriteAndCheckABFiles(
      &logging->errorStorage, &gCRKContext.writable->logging.activeErrorPath, [&](CRKFile* file) {
        CRKFileWriteSectionStart(file, "error");
        CRKFileWriteHashStart(file);
        CRKFileWriteHashEntryHexEncodedBytes(file, "domain", error.domain.data(),
                                             error.domain.size());
        CRKFileWriteHashEntryInt64(file, "code", error.code);
        CRKFileWriteHashEntryUint64(file, "time", static_cast<std::uint64_t>(now));
        CRKFileWriteHashKey(file, "stacktrace");
        CRKFileWriteArrayStart(file);
        for (int i = 0; i < count; ++i) {
          CRKFileWriteArrayEntryUint64(file, reinterpret_cast<std::uintptr_t>(addresses[i]));
        }
        CRKFileWriteArrayEnd(file);
        writeDictionaryAsPairs(file, "info", error.userInfo);
        writeDictionaryAsPairs(file, "extra_info", additionalUserInfo);
        CRKFileWriteHashEnd(file);
        CRKFileWriteSectionEnd(file);
      });
}
