#pragma once

// Every limit the product holds itself to, in one value, grouped by what it guards. A default
// that has to agree with another is computed from it here, and the relations are checked when
// this header compiles. Each field has a hard maximum: a value set above it is taken as the
// maximum.
//
// The value travels on the Environment: the product reads Limits::current(), which is these
// defaults unless an EnvironmentScope set others for a scope (tests keep their fixtures small
// that way):
//
//   platform::Limits limits;
//   limits.lists.items = 2;
//   platform::EnvironmentScope environment;
//   environment.setLimits(limits);
//
// The table of docs/limits.md lists the same fields, defaults and maxima (Limits_test holds the
// two equal).

#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

struct Limits {
  // Texts taken into models and typed by the user, and tokens kept.
  struct Texts {
    // The longest text a model takes from JSON (a shown text is cut to it, any other refused).
    std::uint64_t modelTextBytes = 4096;
    // The longest search text, so that it fits a request's address.
    std::uint64_t searchTextBytes = 1000;
    // The most characters a label lays out: more than any box on a screen shows.
    std::uint64_t shownCharacters = 64ull << 10;
    // The longest access or refresh token, and token type, a sign-in keeps (a credential over
    // them is refused, and one stored under larger limits counts as none).
    std::uint64_t tokenBytes = 4096;
    std::uint64_t tokenTypeBytes = 32;
    // The longest upload address the kits' service names in its settings (a longer one is not
    // taken).
    std::uint64_t kitURLBytes = 2048;
    // The longest error line the command prints: a longer one loses its middle.
    std::uint64_t errorLineBytes = 480;
  };
  // Replies from servers, counted after decompression.
  struct Replies {
    // A picture downloaded.
    std::uint64_t pictureBytes = 32ull << 20;
    // A ringtone's audio: the most a download takes and the most its reader reads whole (the
    // default of the bundle's "MaximumRingtoneBytes").
    std::uint64_t audioBytes = 64ull << 20;
    // A GIF's video clip (the default of the bundle's "MaximumGifClipBytes").
    std::uint64_t gifClipBytes = 128ull << 20;
    // A reply of the app's API: lists and models (the default of the bundle's
    // "MaximumReplyBytes").
    std::uint64_t apiReplyBytes = 32ull << 20;
    // A token reply: room for both tokens at their limit, their type and the reply's other
    // fields, four times over.
    std::uint64_t tokenReplyBytes = 8 * Texts{}.tokenBytes;
    // An ad server's reply.
    std::uint64_t adReplyBytes = 4ull << 20;
    // A file an ad shows (a picture, a video), downloaded into the ads' cache.
    std::uint64_t adAssetBytes = 16ull << 20;
    // The reply to an ad's tracking ping, read and dropped.
    std::uint64_t pingReplyBytes = 1ull << 20;
    // The analytics collector's reply.
    std::uint64_t analyticsReplyBytes = 8ull << 10;
    // The push service's reply to an installation.
    std::uint64_t pushReplyBytes = 4ull << 10;
    // A reply of the kits' own service.
    std::uint64_t kitReplyBytes = 1ull << 20;
    // A reply to a session whose configuration names no limit of its own.
    std::uint64_t uncappedReplyBytes = 64ull << 20;
    // The most of an upload's answer head (a longer one is no answer), and of its body read by a
    // client that needs it (an upload is decided by its answer's status line and headers: a body
    // nobody needs is not read at all).
    std::uint64_t uploadAnswerBytes = 64ull << 10;
  };
  // Waits, in seconds.
  struct Waits {
    // The least time an upload's answer head is given from its first line (the request's own
    // time-out when longer), the time-out of a request of analytics hits, and how long the body a
    // client needs is waited for once the head has come.
    std::uint64_t uploadAnswerSeconds = 5;
    // The longest wait a service may ask for ("Retry-After"), kept across launches: it ends at
    // most this long after it was heard.
    std::uint64_t requestedWaitSeconds = 24 * 3600;
  };
  // Lists from servers and from the store.
  struct Lists {
    // The most items of a list from a server; a longer list is refused whole.
    std::uint64_t items = 20'000;
    // The most values of one item of a list (its nested ones included).
    std::uint64_t itemValues = 50'000;
    // The most rows a read of one stored list brings back: a list taken is read back whole.
    std::uint64_t listedRows = items;
  };
  // Documents parsed whole: JSON and property lists from servers and files, and the values the
  // app stores. Their depths bound the parsers' recursion, so they are never set above the
  // defaults.
  struct Documents {
    std::uint64_t jsonDepth = 512;
    std::uint64_t jsonValues = 4'000'000;
    std::uint64_t propertyListDepth = 512;
    // The objects a binary property list expands to, references followed.
    std::uint64_t propertyListObjects = 4'000'000;
    std::uint64_t storedValueDepth = 64;
    // The most bytes the toolbox's inflation answers unless its caller names another maximum.
    std::uint64_t inflatedBytes = 64ull << 20;
  };
  // Caches on disk, each trimmed oldest first to its bytes and entries as it is written.
  struct DiskCaches {
    std::uint64_t pictureBytes = 4 * Replies{}.pictureBytes;
    std::uint64_t pictureEntries = 2000;
    std::uint64_t audioBytes = 4 * Replies{}.audioBytes;
    std::uint64_t audioEntries = 500;
    // The GIF videos: room for this many of the longest clips a download takes.
    std::uint64_t videoClips = 2;
    std::uint64_t videoEntries = 100;
  };
  // The app's store and the records kept beside it.
  struct Store {
    // The most the store's file grows to, and the most its open takes.
    std::uint64_t storeBytes = 32ull << 20;
    // The most records of unfinished background transfers a session takes up.
    std::uint64_t unfinishedTransfers = 64;
    // The remembered background fetches of the toolbox a load restores: each holds a background
    // session of its own.
    std::uint64_t restoredFetches = 32;
  };
  // Tag-manager containers: the work one install, lookup or tag run may spend.
  struct Containers {
    std::uint64_t workBytes = 64ull << 20;
    // What each byte of a container as sent adds to its install's budget.
    std::uint64_t workBytesPerInputByte = 64;
    // The far backstop in CPU time of the working thread.
    std::uint64_t cpuSeconds = 30;
    // The steps (macro evaluations and function calls) one lookup or tag run may make: this many,
    // and as many more for each call the container holds.
    std::uint64_t baseSteps = 100'000;
    std::uint64_t stepsPerCall = 64;
    // What the runtime's two caches of evaluated calls and macros hold, each.
    std::uint64_t cacheCost = 1ull << 20;
    // The deepest nesting of calls and macros one evaluation follows.
    std::uint64_t evaluationDepth = 256;
    // The parts of one data-layer key.
    std::uint64_t keyParts = 128;
    // The device fingerprint sent with a container's request.
    std::uint64_t fingerprintBytes = 1024;
  };
  // Crash reports.
  struct CrashReports {
    // Reports packaged and sent in one launch: no more than the next launch's background session
    // takes up, so an unfinished upload is always taken up again.
    std::uint64_t perLaunch = Store{}.unfinishedTransfers;
    // Packages the service refused, kept aside (the newest).
    std::uint64_t refusedKept = 64;
  };
  // What the analytics tracker keeps in its stores.
  struct Analytics {
    // The hits stored, the oldest pruned past it (a store set to 0 never prunes).
    std::uint64_t storedHits = 2000;
    // The rows of tracker properties; at it a write is refused (none is ever evicted).
    std::uint64_t storedProperties = 1000;
    // The bytes of the hits stored (their parameters as kept): a hit that would pass it is
    // refused, and those stored stay.
    std::uint64_t hitBytes = 16ull << 20;
  };
  // What the tag manager keeps on disk.
  struct TagStores {
    // The hits waiting to be sent, the oldest pruned past it (a store set to 0 never prunes).
    std::uint64_t hits = 2000;
    // The rows of the data layer's lasting values, the oldest deleted to make room for a save.
    std::uint64_t dataLayerRows = 2000;
    // The bytes of the hits waiting (their addresses); a hit that would pass it is refused.
    std::uint64_t hitBytes = 16ull << 20;
    // The bytes of the data layer's lasting values, counted as a launch replays them (keys and
    // values as kept, and 256 bytes for each object a value holds and 384 for each part of a
    // key): the oldest are deleted to make room for a save, a save larger than it is refused, and
    // a launch replays no more.
    std::uint64_t dataLayerBytes = 8ull << 20;
  };
  // What the ad kit and the ad mediation keep in memory.
  struct Ads {
    // The ad kit's memory cache: the cost of what it holds (a picture counts its decoded bitmap)
    // and its objects, the least recently used dropped first.
    std::uint64_t cacheBytes = 32ull << 20;
    std::uint64_t cacheObjects = 100;
    // The latest lines of the mediation's journal of what its ad units did.
    std::uint64_t journalLines = 200;
  };
  // Files of the home read whole, each at most this large.
  struct Files {
    // The app's preferences.
    std::uint64_t preferencesBytes = 16ull << 20;
    // The device's vendor identifier file.
    std::uint64_t deviceFileBytes = 4ull << 10;
    // The photo library's access decision ("Photos/authorization").
    std::uint64_t photoAuthorizationBytes = 16;
    // The kits' own defaults, and the settings their service sends.
    std::uint64_t kitDefaultsBytes = 1ull << 20;
    std::uint64_t kitSettingsBytes = 512ull << 10;
    // The tag manager's saved copy of a container, and a list it reads.
    std::uint64_t tagSavedBytes = 4ull << 20;
    std::uint64_t tagListBytes = 1ull << 20;
    // An event log.
    std::uint64_t eventLogBytes = 16ull << 20;
    // A crash record, another file of a crash report, and a packaged report (two such files).
    std::uint64_t crashRecordBytes = 16ull << 20;
    std::uint64_t crashFileBytes = 64ull << 20;
    std::uint64_t crashPackageBytes = 2 * crashFileBytes;
    // A packaged event log: a log of the largest size deflated, which deflate grows by far less
    // than this (five bytes a stored block at worst) plus the gzip header and trailer.
    std::uint64_t packagedLogBytes = eventLogBytes + eventLogBytes / 1024 + 64;
    // A file of the app's bundle.
    std::uint64_t bundleFileBytes = 16ull << 20;
    // The keychain's file, and the contacts database.
    std::uint64_t keychainBytes = 1ull << 20;
    std::uint64_t contactsBytes = 256ull << 20;
    // The record of the push installation (the development server takes one of this size).
    std::uint64_t pushRecordBytes = 64ull << 10;
    // A log the app appends a line to at each event (the app events' log, the push backend's
    // analytics log): one that has reached it keeps its newest whole lines, within half of it.
    std::uint64_t appEventLogBytes = 1ull << 20;
    std::uint64_t pushAnalyticsLogBytes = 1ull << 20;
    // The record of one background transfer.
    std::uint64_t transferRecordBytes = 1ull << 20;
    // The waits services asked for, kept per channel and host.
    std::uint64_t requestedWaitsBytes = 64ull << 10;
    // A video of the photo library.
    std::uint64_t photoVideoBytes = 64ull << 20;
    // A video tone the app made, read back to be kept, and one read whole into a message.
    std::uint64_t videoToneBytes = 512ull << 20;
    std::uint64_t sharedVideoBytes = 64ull << 20;
    // A file the kits upload, read whole into the request.
    std::uint64_t uploadFileBytes = 32ull << 20;
    // A body file a simulated fetch reads whole.
    std::uint64_t fetcherBodyFileBytes = 64ull << 20;
    // The entries of each folder's walk that looks for partial files a killed run left behind.
    std::uint64_t partialSweepEntries = 20'000;
  };
  // Pictures decoded (and the GIF videos read, to the same limits).
  struct Pictures {
    // The most pixels of one picture as its header declares them: about six times the largest
    // phone screen, more than any picture the app shows needs.
    std::uint64_t picturePixels = 4096 * 4096;
    // The most pixels of all frames of an animation at the size the file declares, and the most
    // frames.
    std::uint64_t animationPixels = 4 * picturePixels;
    std::uint64_t animationFrames = 1000;
    // The most bytes one decode holds at once: the largest picture three times over at four
    // bytes a pixel (the picture, a full-size working copy and the frames made from it).
    std::uint64_t decodeBytes = 3 * 4 * picturePixels;
    // The most scans of a progressive JPEG.
    std::uint64_t jpegScans = 500;
    // The most pixels of a bitmap made to draw into, and its longest side (the drawing library's
    // own bound, which it cannot exceed).
    std::uint64_t bitmapPixels = 100'000'000;
    std::uint64_t canvasSide = 32767;
    // What the decoded pictures kept in memory hold together.
    std::uint64_t memoryCacheBytes = 64ull << 20;
  };
  // The page engine.
  struct Pages {
    // The memory any process of the engine may hold (twice it, all together).
    std::uint64_t processMemoryBytes = 512ull << 20;
    // The markup a web view takes as a string.
    std::uint64_t markupBytes = 1ull << 20;
    // A page's body fetched by the engine without scripts.
    std::uint64_t staticBodyBytes = 4ull << 20;
    // The connections the pages' local proxy carries at once.
    std::uint64_t proxyConnections = 128;
  };
  // The development server's HTTP connections.
  struct DevServer {
    std::uint64_t headBytes = 64 * 1024;
    std::uint64_t bodyBytes = 16ull << 20;
    std::uint64_t requestsPerConnection = 1000;
    // Requests served at once; as many again may wait, with their heads read, for a worker.
    std::uint64_t workers = 256;
    std::uint64_t waitingRequests = 2 * workers;
    // Connections waiting for a request at once: one for each request that may wait.
    std::uint64_t waitingConnections = waitingRequests;
    // Ranges one request may ask for.
    std::uint64_t ranges = 16;
    // A batch of analytics hits posted to the collector.
    std::uint64_t collectionBodyBytes = 1ull << 20;
    // A text parameter of the catalogue's requests, a field of a token request, and a push
    // installation's id.
    std::uint64_t textParameterBytes = 256;
    std::uint64_t tokenFieldBytes = 512;
    std::uint64_t installationIdBytes = 128;
    // An ad script report's "request_id" and "kind", and its "analog" text.
    std::uint64_t adReportFieldBytes = 256;
    std::uint64_t adAnalogInfoBytes = 4096;
    // The ad script reports kept (the latest).
    std::uint64_t scriptReports = 200;
  };

  Replies replies;
  Waits waits;
  Lists lists;
  Texts texts;
  Documents documents;
  DiskCaches diskCaches;
  Store store;
  Containers containers;
  CrashReports crashReports;
  Analytics analytics;
  TagStores tagStores;
  Ads ads;
  Files files;
  Pictures pictures;
  Pages pages;
  DevServer devServer;

  // One row of the table: the field's group and name, where it is and its hard maximum.
  struct Field {
    std::string_view group;
    std::string_view name;
    std::uint64_t& (*in)(Limits&);
    std::uint64_t maximum;
  };
  static std::span<const Field> fields();

  // A copy with every field at most its hard maximum.
  Limits clamped() const;

  // The limits in force: the Environment's when a scope set them, else the defaults. Any thread.
  static Limits current();
};

// What whatever takes in under one limit must be read back whole under another.
static_assert(Limits{}.lists.items <= Limits{}.lists.listedRows);
static_assert(2 * Limits{}.texts.tokenBytes <= Limits{}.replies.tokenReplyBytes);
static_assert(Limits{}.replies.audioBytes <= Limits{}.diskCaches.audioBytes);
static_assert(Limits{}.replies.pictureBytes <= Limits{}.diskCaches.pictureBytes);
static_assert(Limits{}.crashReports.perLaunch <= Limits{}.store.unfinishedTransfers);
static_assert(Limits{}.files.crashFileBytes <= Limits{}.files.crashPackageBytes);
static_assert(Limits{}.files.eventLogBytes <= Limits{}.files.packagedLogBytes);
static_assert(Limits{}.files.sharedVideoBytes <= Limits{}.files.videoToneBytes);
static_assert(Limits{}.pictures.picturePixels <= Limits{}.pictures.bitmapPixels);
static_assert(Limits{}.pictures.picturePixels <= Limits{}.pictures.animationPixels);
static_assert(4 * Limits{}.pictures.picturePixels <= Limits{}.pictures.decodeBytes);
static_assert(Limits{}.devServer.workers <= Limits{}.devServer.waitingRequests);
static_assert(Limits{}.devServer.waitingRequests <= Limits{}.devServer.waitingConnections);

}  // namespace platform
