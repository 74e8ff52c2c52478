/*
 * Maps a ringtone to the server's JSON and the stored entity, and finds, checks, reads and removes
 * its audio files. Artist, title and item id give the file name, the name gives the Documents and
 * Caches paths, and the file methods work through those paths. Name and paths are derived on first
 * read and then kept, even by const methods, so artist, title and id should be set before anything
 * asks for them. Values that few ringtones have sit in a separate part, reached through local()
 * and setLocal().
 */
#include "app/model/ZVZorvikRingtone.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "platform/app/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/home/FileIO.h"
#include "platform/home/HomeFolder.h"
#include "platform/home/Sandbox.h"
#include "platform/store/ModelObject.h"

using platform::store::ModelClass;
using platform::store::ModelObject;
using platform::store::PropertyDescriptor;
using platform::store::PropertyValue;

namespace {

// These characters are dropped from a file name, not replaced: "AC/DC" becomes "ACDC".
constexpr std::string_view kForbiddenFileNameCharacters = ":\\/*?\"<>|";

std::string orNull(const std::optional<std::string>& s) { return s ? *s : "(null)"; }
std::string orNull(const std::optional<std::int64_t>& i) {
  return i ? std::to_string(*i) : "(null)";
}
std::string orNull(const std::optional<double>& d) {
  return d ? platform::Value(*d).description() : "(null)";
}
std::string orNull(const std::optional<platform::Date>& d) {
  return d ? platform::Value(*d).description() : "(null)";
}

// What stands at an audio file's path: nothing, a file of ours, or something the app did not
// write (a link, a FIFO, a folder, a file over the limit), which is never followed or read.
enum class AudioEntry { None, File, Foreign };

// Uses lstat, so a link is judged as the link itself and comes out Foreign whatever it points to.
// A missing path and a failed lstat both count as None. The limit is inclusive: a file of exactly
// audioBytes is still a File.
AudioEntry audioEntryAt(const std::optional<std::string>& path) {
  struct stat st {};
  if (!path || platform::HomeFolder::lstat(path->c_str(), &st) != 0) return AudioEntry::None;
  return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <=
                                    platform::Limits::current().replies.audioBytes
             ? AudioEntry::File
             : AudioEntry::Foreign;
}

bool fileExists(const std::optional<std::string>& path) {
  return audioEntryAt(path) == AudioEntry::File;
}

// Removes Foreign entries as well as proper files. Anything but None implies that the path is set,
// so it can be dereferenced here. A failed removal is ignored.
void removeIfFile(const std::optional<std::string>& path) {
  if (audioEntryAt(path) != AudioEntry::None) (void)platform::FileIO::removeAll(*path);
}

// A missing path, a failed read and a file that readRegularFile refuses all end as nullopt; the
// cause is not passed on.
std::optional<platform::Data> readFile(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  auto data =
      platform::FileIO::readRegularFile(*path, platform::Limits::current().replies.audioBytes);
  if (!data) return std::nullopt;
  return data.value();
}

// Whether the text holds a web link (a scheme followed by "://", or a "www." host).
bool holdsLink(const std::string& text) {
  auto colon = text.find("://");
  if (colon != std::string::npos && colon > 0) {
    std::size_t start = colon;
    while (start > 0 && std::isalpha(static_cast<unsigned char>(text[start - 1]))) --start;
    if (start < colon) return true;
  }
  return text.find("www.") != std::string::npos;
}

}  // namespace

// The stamp is only a starting value: the setter or a value set through the property replaces it.
ZVZorvikRingtone::ZVZorvikRingtone() : creationTimeStamp_(platform::Clock::current()->now()) {}

// Reading must not create the separate part, so a ringtone without one answers from a shared empty
// Local. A reference taken from that empty one does not show a value written later.
const ZVZorvikRingtone::Local& ZVZorvikRingtone::local() const {
  static const Local kNone;
  return local_.get() ? *local_.get() : kNone;
}

// A stored number of the ringtone's local part, read and written as a property.
struct ZVZorvikRingtoneLocalProperty {
  using R = ZVZorvikRingtone;
  using Number = std::optional<double>;
  using Traits = platform::store::PropertyTraits<Number>;
  // The number lives in a part that may not exist yet, so the descriptor gets its own accessors,
  // which go through local() and setLocal(), in place of a pointer to a member of the ringtone.
  static PropertyDescriptor make(std::string key, Number R::Local::*member) {
    PropertyDescriptor d;
    d.key = std::move(key);
    d.propertyClass = Traits::kClass;
    d.get = [member](const ModelObject& object) {
      return Traits::get(static_cast<const R&>(object).local().*member);
    };
    d.set = [member](ModelObject& object, const platform::store::PropertyValue& value) {
      const auto& ringtone = static_cast<const R&>(object);
      // The conversion works on a copy, which is written back only when it succeeds, so a rejected
      // value leaves the old number in place. The const reference suffices because the part is
      // mutable.
      Number number = ringtone.local().*member;
      auto error = Traits::set(number, value);
      if (!error) ringtone.setLocal(member, number);
      return error;
    };
    return d;
  }
};

const ModelClass& ZVZorvikRingtone::modelClassInfo() {
  static const ModelClass cls = [] {
    namespace property = platform::store::property;
    using R = ZVZorvikRingtone;
    ModelClass c;
    c.name = "ZVZorvikRingtone";
    c.create = [] { return std::make_shared<R>(); };
    PropertyDescriptor imagePath = property::make("imagePath", &R::imagePath_);
    // The original setter is copied before it is replaced, so that the new one can call it.
    auto plainSet = imagePath.set;
    imagePath.set = [plainSet](ModelObject& object, const PropertyValue& value) {
      // Null is accepted without an error and keeps the current path, the same rule as in
      // setImagePath(): an answer without a logo does not wipe a known cover.
      if (value.isNull()) return platform::OptionalError();
      return plainSet(object, value);
    };
    PropertyDescriptor fileName = property::make("localAudioFileName", &R::localAudioFileName_);
    // Reads through the accessor, not the field, so that saving a ringtone whose name was never
    // set stores the derived name. That read also fixes the name for later calls.
    fileName.get = [](const ModelObject& object) {
      return PropertyValue(platform::Value(static_cast<const R&>(object).localAudioFileName()));
    };
    c.properties = {
        property::make("item_id", &R::item_id_),
        property::make("song_id", &R::song_id_),
        property::make("title", &R::title_),
        property::make("artist", &R::artist_),
        property::make("filesize", &R::filesize_),
        property::make("duration", &R::duration_),
        imagePath,
        property::make("urlToCloudAudio", &R::urlToCloudAudio_),
        property::make("shortLinkURL", &R::shortLinkURL_),
        fileName,
        property::make("creationTimeStamp", &R::creationTimeStamp_),
        ZVZorvikRingtoneLocalProperty::make("trackLength", &R::Local::trackLength),
        ZVZorvikRingtoneLocalProperty::make("ringtoneLength", &R::Local::ringtoneLength),
        ZVZorvikRingtoneLocalProperty::make("startPosition", &R::Local::startPosition),
        property::make("isRingtoneDeleted", &R::isRingtoneDeleted_),
        property::make("createdByApp", &R::createdByApp_),
        property::make("isUserRingtone", &R::isUserRingtone_),
        property::make("collectionID", &R::collectionID_),
    };
    c.shownTextKeys = {"title", "artist"};
    // Only what the server supplies is listed. The file name, the time stamp, the cut's lengths
    // and position, the flags and the collection id have no JSON key.
    c.jsonKeyPathsByPropertyKey = {{{"item_id", "id"},
                                    {"title", "title"},
                                    {"artist", "artist"},
                                    {"filesize", "fullsize"},
                                    {"duration", "duration"},
                                    {"imagePath", "logo"},
                                    {"urlToCloudAudio", "url_m4r"},
                                    {"shortLinkURL", "url_short"},
                                    {"song_id", "song_id"}}};
    // Each property above is stored, some under another name: "isUserRingtone" goes to
    // "isAccountRingtone", "filesize" to "item_filesize".
    c.managedObject = platform::store::ManagedObjectMapping(
        "ZVRingtoneManagedObject", {{"item_id", "item_id"},
                                    {"title", "title"},
                                    {"artist", "artist"},
                                    {"filesize", "item_filesize"},
                                    {"duration", "item_duration"},
                                    {"imagePath", "imagePath"},
                                    {"urlToCloudAudio", "urlToCloudAudio"},
                                    {"localAudioFileName", "localAudioFileName"},
                                    {"creationTimeStamp", "creationTimeStamp"},
                                    {"trackLength", "trackLength"},
                                    {"ringtoneLength", "ringtoneLength"},
                                    {"startPosition", "startPosition"},
                                    {"isRingtoneDeleted", "isRingtoneDeleted"},
                                    {"createdByApp", "createdByApp"},
                                    {"shortLinkURL", "shortLinkURL"},
                                    {"isUserRingtone", "isAccountRingtone"},
                                    {"song_id", "song_id"},
                                    {"collectionID", "collection_id"}});
    return c;
  }();
  return cls;
}

// Artist "AC/DC", title "Who?" and id 7 give "ACDC - Who" and the ending "_7.m4r". A missing part
// is spelled "(null)". The id goes into the ending, which is passed separately from the name.
std::string ZVZorvikRingtone::fileNameFor(const std::optional<std::string>& artist,
                                          const std::optional<std::string>& title,
                                          const std::optional<std::int64_t>& itemID) {
  std::string name;
  for (char ch : orNull(artist) + " - " + orNull(title)) {
    if (kForbiddenFileNameCharacters.find(ch) == std::string_view::npos) name += ch;
  }
  return platform::Sandbox::boundedFileName(name, "_" + orNull(itemID) + ".m4r");
}

void ZVZorvikRingtone::setImagePath(std::optional<std::string> v) {
  if (v) imagePath_ = std::move(v);
}

const std::string& ZVZorvikRingtone::localAudioFileName() const {
  // A later change of artist, title or id does not alter a kept name; setting the name to nullopt
  // makes the next read derive it again.
  if (!localAudioFileName_) localAudioFileName_ = fileNameFor(artist_, title_, item_id_);
  return *localAudioFileName_;
}

std::optional<std::string> ZVZorvikRingtone::pathToLocalAudio() const {
  // A kept path wins, whether derived or set by a caller, and does not follow a later change of
  // the file name. Setting it to nullopt has it derived anew.
  if (const auto& kept = local().pathToLocalAudio) return kept;
  auto path = platform::Sandbox::file(platform::SandboxFolder::Documents, localAudioFileName());
  // A failure is not kept, so the next call tries again.
  if (!path) return std::nullopt;
  setLocal(&Local::pathToLocalAudio, std::optional(path.value()));
  return local().pathToLocalAudio;
}

std::optional<std::string> ZVZorvikRingtone::pathToCachedAudio() const {
  if (const auto& kept = local().pathToCachedAudio) return kept;
  const std::string& name = localAudioFileName();
  auto bundle = platform::Bundle::mainBundle();
  std::string identifier = bundle ? bundle->bundleIdentifier() : std::string();
  // Both strings become single components of the path joined below, so each is checked first.
  // Without a main bundle the identifier is empty and goes through the same check.
  if (!platform::Sandbox::isSafeFileName(identifier) || !platform::Sandbox::isSafeFileName(name)) {
    return std::nullopt;
  }
  const std::string folder =
      platform::Sandbox::caches() + "/" + identifier + "/" + kCachedDataFolderName;
  // makeFolder returns an error, so a true result means failure. The folder is made only while the
  // path is being derived; once the path is kept, later calls do not make it again.
  if (platform::FileIO::makeFolder(folder)) return std::nullopt;
  setLocal(&Local::pathToCachedAudio, std::optional(folder + "/" + name));
  return local().pathToCachedAudio;
}

platform::CacheFolder& ZVZorvikRingtone::cachedAudioFolder() {
  // Never destroyed: a download may be counted while the process exits.
  static auto* folder = new platform::CacheFolder([] {
    // The budget is handed over as a function, not as fixed figures, so each call of it takes the
    // limits current at that moment.
    const platform::Limits::DiskCaches caches = platform::Limits::current().diskCaches;
    return platform::CacheFolder::Budget{caches.audioBytes, caches.audioEntries};
  });
  return *folder;
}

void ZVZorvikRingtone::cachedAudioWritten(const std::string& path) {
  // Splits the path at its last slash: "/a/b.m4r" is counted as "b.m4r" in folder "/a". A path
  // without a slash is not counted.
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return;
  cachedAudioFolder().added(path.substr(0, slash), path.substr(slash + 1));
}

bool ZVZorvikRingtone::localFileExist() const { return fileExists(pathToLocalAudio()); }

bool ZVZorvikRingtone::cachedFileExist() const {
  // A cached copy that is not one is dropped, so that it is fetched again.
  const auto path = pathToCachedAudio();
  if (audioEntryAt(path) == AudioEntry::Foreign) {
    platform::Log::warning("Dropped the cached audio " + *path + ": not a file of at most " +
                           std::to_string(platform::Limits::current().replies.audioBytes) +
                           " bytes");
    removeIfFile(path);
  }
  // Looks at the path again after the removal. The answer is false whether the foreign entry is
  // gone or could not be removed.
  return fileExists(path);
}

// Reads the whole file into memory on each call; nothing is kept between calls.
std::optional<platform::Data> ZVZorvikRingtone::ringtoneData() const {
  return readFile(pathToLocalAudio());
}

std::optional<platform::Data> ZVZorvikRingtone::cachedRingtoneData() const {
  return readFile(pathToCachedAudio());
}

// Hashes the Documents copy only, never the cached one, and reads the file anew each time, so the
// result follows the file's current content.
std::optional<std::string> ZVZorvikRingtone::ringtoneChecksum() const {
  auto data = ringtoneData();
  if (!data) return std::nullopt;
  return platform::Digest::md5Hex(data->view());
}

std::optional<platform::URL> ZVZorvikRingtone::urlToImage() const {
  if (!imagePath_ || imagePath_->empty()) return std::nullopt;
  // The link test has to come first, since a web address would otherwise be turned into a file
  // URL.
  if (holdsLink(*imagePath_)) return platform::URL::fromString(*imagePath_);
  return platform::URL::fileURLWithPath(*imagePath_);
}

// Also removes a Documents copy that was there before the download began.
void ZVZorvikRingtone::downloadFailed() {
  downloadingInProcess_ = false;
  deleteAudioFiles();
}

// Only the files go: the file name and both paths stay kept, so a new download uses the same
// places. For a ringtone made here and not yet uploaded, this removes the only copy of its sound.
// Asking for the cached path may create the cache folder.
void ZVZorvikRingtone::deleteAudioFiles() {
  removeIfFile(pathToLocalAudio());
  removeIfFile(pathToCachedAudio());
}

void ZVZorvikRingtone::setIsPlaying(bool v) {
  isPlaying_ = v;
  // Starting leaves the progress as it is; only stopping sets it to 0.
  if (!v) playbackPersents_ = 0;
}

// There is no upper bound: -0.2 becomes 0, while 1.5 stays 1.5.
void ZVZorvikRingtone::setPlaybackPersents(float v) { playbackPersents_ = std::max(v, 0.0f); }

// Two ringtones without ids are equal. The same item in collections 3 and 5 is not, though both
// share a hash, since hash() uses the item id alone; equal ringtones always have equal hashes, as
// hashed containers need.
bool ZVZorvikRingtone::isEqual(const ZVZorvikRingtone& other) const {
  return item_id_.value_or(0) == other.item_id_.value_or(0) &&
         collectionID_.value_or(0) == other.collectionID_.value_or(0);
}

// Not free of effects: it asks for pathToLocalAudio(), which derives and keeps the file name and
// path. Logging a ringtone before its artist, title and id are set therefore fixes a name made of
// "(null)" parts.
std::string ZVZorvikRingtone::description() const {
  auto flag = [](bool b) { return std::to_string(b ? 1 : 0); };
  return "song_id = " + orNull(song_id_) +
         " \n downloadingInProgress = " + flag(downloadingInProcess_) +
         " \n isPlaying = " + flag(isPlaying_) + " \n item_id = " + orNull(item_id_) +
         "\n collectionID = " + orNull(collectionID_) + " \n title = " + orNull(title_) +
         "\n artist = " + orNull(artist_) + "\n filesize = " + orNull(filesize_) +
         " \n duration = " + orNull(duration_) + "\n imagePath = " + orNull(imagePath_) +
         "\n localFilePath = " + orNull(pathToLocalAudio()) +
         "\n audioFilePath = " + orNull(urlToCloudAudio_) +
         "\n creationTimeStamp = " + orNull(creationTimeStamp_) +
         "\n startPosition = " + orNull(startPosition()) +
         "\n ringtoneLength = " + orNull(ringtoneLength()) +
         "\n deleted = " + flag(isRingtoneDeleted_) + "\n shortLinkURL = " + orNull(shortLinkURL_) +
         " isSearched = " + flag(isSearched_) +
         ", \n urlToCloudAudio = " + orNull(urlToCloudAudio_) +
         " \n isUserRingtone = " + flag(isUserRingtone_) + ",";
}
