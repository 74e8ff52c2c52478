/*
 * Keeps the hard maximum of each listed limit in one table and answers which limits are in force.
 * Each row pairs a group and a name with an accessor that reaches the matching member of a Limits,
 * so code can walk the limits without naming them. clamped() uses the rows to cut a set of limits
 * down to the maximums, while current() hands out the installed set or, without one, the defaults.
 * Nothing here changes a Limits in place: both methods answer a copy.
 */
#include "platform/foundation/Limits.h"

#include <algorithm>
#include <memory>

#include "platform/foundation/Environment.h"

namespace platform {

namespace {

// Typed as 64 bits so that the products below and in the table are computed in 64 bits: 4 * kGiB
// is 4,294,967,296, one more than the largest 32-bit value.
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kGiB = 1024 * kMiB;

}  // namespace

// Makes one row from a member's own identifiers: the # operator turns them into the row's texts
// and the lambda uses the same ones to reach the member, so text and member cannot drift apart,
// and a misspelled name does not compile. The lambda returns a reference, so a caller can both
// read and write the limit through it.
#define ZV_LIMIT(group, name, maximum)                                                \
  Limits::Field {                                                                     \
#group, #name, [](Limits & l) -> std::uint64_t& { return l.group.name; }, maximum \
  }

// The last column is a ceiling, not the value in force: a limit normally stands at its default or
// at what was installed. A member without a row here is passed over by clamped(), so a new limit
// needs its row to be bounded. Names repeat between groups (pictureBytes is in both replies and
// diskCaches), so a row is identified by group and name together.
std::span<const Limits::Field> Limits::fields() {
  // Static because the span returned only points at the rows: they must outlive the call. They are
  // built once, on the first call.
  static const Field table[] = {
      ZV_LIMIT(replies, pictureBytes, 256 * kMiB),
      ZV_LIMIT(replies, audioBytes, 512 * kMiB),
      ZV_LIMIT(replies, gifClipBytes, 1 * kGiB),
      ZV_LIMIT(replies, apiReplyBytes, 256 * kMiB),
      ZV_LIMIT(replies, tokenReplyBytes, 1 * kMiB),
      ZV_LIMIT(replies, adReplyBytes, 64 * kMiB),
      ZV_LIMIT(replies, adAssetBytes, 256 * kMiB),
      ZV_LIMIT(replies, pingReplyBytes, 16 * kMiB),
      ZV_LIMIT(replies, analyticsReplyBytes, 1 * kMiB),
      ZV_LIMIT(replies, pushReplyBytes, 64 * kKiB),
      ZV_LIMIT(replies, kitReplyBytes, 16 * kMiB),
      ZV_LIMIT(replies, uncappedReplyBytes, 1 * kGiB),
      ZV_LIMIT(replies, uploadAnswerBytes, 16 * kMiB),
      ZV_LIMIT(waits, uploadAnswerSeconds, 600),
      ZV_LIMIT(waits, requestedWaitSeconds, 30 * 24 * 3600),
      ZV_LIMIT(lists, items, 20'000),
      ZV_LIMIT(lists, itemValues, 1'000'000),
      ZV_LIMIT(lists, listedRows, 20'000),
      ZV_LIMIT(texts, modelTextBytes, 64 * kKiB),
      ZV_LIMIT(texts, searchTextBytes, 4 * kKiB),
      ZV_LIMIT(texts, shownCharacters, 1 * kMiB),
      ZV_LIMIT(texts, tokenBytes, 8 * kKiB),
      ZV_LIMIT(texts, tokenTypeBytes, 1 * kKiB),
      ZV_LIMIT(texts, kitURLBytes, 64 * kKiB),
      ZV_LIMIT(texts, errorLineBytes, 64 * kKiB),
      ZV_LIMIT(documents, jsonDepth, 512),
      ZV_LIMIT(documents, jsonValues, 64'000'000),
      ZV_LIMIT(documents, propertyListDepth, 512),
      ZV_LIMIT(documents, propertyListObjects, 64'000'000),
      ZV_LIMIT(documents, storedValueDepth, 64),
      ZV_LIMIT(documents, inflatedBytes, 1 * kGiB),
      ZV_LIMIT(diskCaches, pictureBytes, 1 * kGiB),
      ZV_LIMIT(diskCaches, pictureEntries, 100'000),
      ZV_LIMIT(diskCaches, audioBytes, 2 * kGiB),
      ZV_LIMIT(diskCaches, audioEntries, 10'000),
      ZV_LIMIT(diskCaches, videoClips, 16),
      ZV_LIMIT(diskCaches, videoEntries, 10'000),
      ZV_LIMIT(store, storeBytes, 256 * kMiB),
      ZV_LIMIT(store, unfinishedTransfers, 1024),
      ZV_LIMIT(store, restoredFetches, 1024),
      ZV_LIMIT(containers, workBytes, 1 * kGiB),
      ZV_LIMIT(containers, workBytesPerInputByte, 1024),
      ZV_LIMIT(containers, cpuSeconds, 3600),
      ZV_LIMIT(containers, baseSteps, 10'000'000),
      ZV_LIMIT(containers, stepsPerCall, 4096),
      ZV_LIMIT(containers, cacheCost, 64 * kMiB),
      ZV_LIMIT(containers, evaluationDepth, 256),
      ZV_LIMIT(containers, keyParts, 128),
      ZV_LIMIT(containers, fingerprintBytes, 64 * kKiB),
      ZV_LIMIT(crashReports, perLaunch, 1024),
      ZV_LIMIT(crashReports, refusedKept, 1024),
      ZV_LIMIT(analytics, storedHits, 1'000'000),
      ZV_LIMIT(analytics, storedProperties, 100'000),
      ZV_LIMIT(analytics, hitBytes, 1 * kGiB),
      ZV_LIMIT(tagStores, hits, 1'000'000),
      ZV_LIMIT(tagStores, dataLayerRows, 1'000'000),
      ZV_LIMIT(tagStores, hitBytes, 1 * kGiB),
      ZV_LIMIT(tagStores, dataLayerBytes, 1 * kGiB),
      ZV_LIMIT(ads, cacheBytes, 1 * kGiB),
      ZV_LIMIT(ads, cacheObjects, 100'000),
      ZV_LIMIT(ads, journalLines, 100'000),
      ZV_LIMIT(files, preferencesBytes, 256 * kMiB),
      ZV_LIMIT(files, deviceFileBytes, 64 * kKiB),
      ZV_LIMIT(files, photoAuthorizationBytes, 4 * kKiB),
      ZV_LIMIT(files, kitDefaultsBytes, 16 * kMiB),
      ZV_LIMIT(files, kitSettingsBytes, 16 * kMiB),
      ZV_LIMIT(files, tagSavedBytes, 64 * kMiB),
      ZV_LIMIT(files, tagListBytes, 16 * kMiB),
      ZV_LIMIT(files, eventLogBytes, 256 * kMiB),
      ZV_LIMIT(files, crashRecordBytes, 256 * kMiB),
      ZV_LIMIT(files, crashFileBytes, 1 * kGiB),
      ZV_LIMIT(files, crashPackageBytes, 2 * kGiB),
      ZV_LIMIT(files, packagedLogBytes, 512 * kMiB),
      ZV_LIMIT(files, bundleFileBytes, 256 * kMiB),
      ZV_LIMIT(files, keychainBytes, 16 * kMiB),
      ZV_LIMIT(files, contactsBytes, 1 * kGiB),
      ZV_LIMIT(files, pushRecordBytes, 1 * kMiB),
      ZV_LIMIT(files, appEventLogBytes, 256 * kMiB),
      ZV_LIMIT(files, pushAnalyticsLogBytes, 256 * kMiB),
      ZV_LIMIT(files, transferRecordBytes, 16 * kMiB),
      ZV_LIMIT(files, requestedWaitsBytes, 16 * kMiB),
      ZV_LIMIT(files, photoVideoBytes, 1 * kGiB),
      ZV_LIMIT(files, videoToneBytes, 4 * kGiB),
      ZV_LIMIT(files, sharedVideoBytes, 1 * kGiB),
      ZV_LIMIT(files, uploadFileBytes, 512 * kMiB),
      ZV_LIMIT(files, fetcherBodyFileBytes, 1 * kGiB),
      ZV_LIMIT(files, partialSweepEntries, 1'000'000),
      ZV_LIMIT(pictures, picturePixels, 16384ull * 16384),
      ZV_LIMIT(pictures, animationPixels, 4ull * 16384 * 16384),
      ZV_LIMIT(pictures, animationFrames, 100'000),
      ZV_LIMIT(pictures, decodeBytes, 16 * kGiB),
      ZV_LIMIT(pictures, jpegScans, 10'000),
      ZV_LIMIT(pictures, bitmapPixels, 1'000'000'000),
      ZV_LIMIT(pictures, canvasSide, 32767),
      ZV_LIMIT(pictures, memoryCacheBytes, 4 * kGiB),
      ZV_LIMIT(pages, processMemoryBytes, 4 * kGiB),
      ZV_LIMIT(pages, markupBytes, 64 * kMiB),
      ZV_LIMIT(pages, staticBodyBytes, 256 * kMiB),
      ZV_LIMIT(pages, proxyConnections, 1024),
      ZV_LIMIT(devServer, headBytes, 1 * kMiB),
      ZV_LIMIT(devServer, bodyBytes, 256 * kMiB),
      ZV_LIMIT(devServer, requestsPerConnection, 100'000),
      ZV_LIMIT(devServer, workers, 1024),
      ZV_LIMIT(devServer, waitingRequests, 2048),
      ZV_LIMIT(devServer, waitingConnections, 2048),
      ZV_LIMIT(devServer, ranges, 64),
      ZV_LIMIT(devServer, textParameterBytes, 64 * kKiB),
      ZV_LIMIT(devServer, tokenFieldBytes, 64 * kKiB),
      ZV_LIMIT(devServer, installationIdBytes, 4 * kKiB),
      ZV_LIMIT(devServer, adReportFieldBytes, 64 * kKiB),
      ZV_LIMIT(devServer, adAnalogInfoBytes, 1 * kMiB),
      ZV_LIMIT(devServer, collectionBodyBytes, 64 * kMiB),
      ZV_LIMIT(devServer, scriptReports, 100'000),
  };
  // The span takes its length from the array, so rows can be added or removed without a count to
  // keep in step.
  return table;
}

#undef ZV_LIMIT

// Only lowers values: a jsonDepth of 1000 comes back as 512, while 100 stays 100. There is no
// lower bound, so a limit of 0 stays 0.
Limits Limits::clamped() const {
  Limits limits = *this;
  // The accessor is applied to the copy, so the object clamped() is called on keeps its values.
  for (const Field& field : fields()) field.in(limits) = std::min(field.in(limits), field.maximum);
  return limits;
}

// Answers by value, so a caller holds a snapshot: the JSON builder reads it once and keeps the
// same limits for the whole parse, whatever is installed meanwhile. The installed set is handed on
// as it stands, without passing through clamped() here.
Limits Limits::current() {
  if (auto installed = Environment::get(&Environment::limits)) return *installed;
  return Limits{};
}

}  // namespace platform
