#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kits/crash/recorder/CRKContext.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

// Facts that must survive a crash at any moment: the app's and the kit's key-value pairs
// (appended to an incremental file, folded into a compacted file every 64 writes) and non-fatal
// errors (a rotating pair of files of bounded size). Every file access runs on the logging queue
// except CRKUserLoggingWriteInternalKeyValue, which writes on the calling thread.

// Set-up job: the key-value stores and the log and errors pairs.
void CRKUserLoggingInit(CRKLoggingContext* context, CRKLoggingWritableContext* state);

// A null value (one without description) removes the key at the next compaction.
void CRKUserLoggingRecordUserKeyValue(const std::optional<std::string>& key, const platform::Value& value);
void CRKUserLoggingRecordInternalKeyValue(const std::optional<std::string>& key,
                                          const platform::Value& value);
void CRKUserLoggingWriteInternalKeyValue(const std::optional<std::string>& key,
                                         const platform::Value& value);
// Another report's store (the storage and its counter stay the caller's): written on the logging
// queue before this returns; nothing while the recorder is not initialized.
void CRKUserLoggingRecordKeyValueInStorage(const CRKUserLoggingKVStorage& storage,
                                           std::uint32_t* count, const std::string& key,
                                           const platform::Value& value);
void CRKUserLoggingRecordError(const platform::Error& error, const platform::Value& additionalUserInfo);

// The "kv" hashes of a key-value file in order (none when the recorder is not initialized; a file
// that cannot be read is removed).
std::optional<std::vector<platform::Value>> CRKUserLoggingReadKVEntries(const char* path);
void CRKUserLoggingCompactKVEntries(const CRKUserLoggingKVStorage* storage);
// Appends one section to the active file of the pair; switches files once it passed the limit.
using CRKUserLoggingWriter = std::function<void(CRKFile*)>;
void CRKUserLoggingWriteAndCheckABFiles(const CRKUserLoggingABStorage* storage, const char** activePath,
                                        const CRKUserLoggingWriter& writer);

// Tests: runs inside a compaction after the new file is written, before it replaces the old one.
void CRKUserLoggingSetCompactionHookForTesting(void (*hook)());
