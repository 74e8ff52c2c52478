/*
 * Sends media to the messenger in two steps: the bytes go on the general pasteboard, then a
 * custom-scheme URL opens the messenger and names the pasteboard type. The share methods that take
 * options first ask requireCapability, which probes the installed version and shows the install
 * prompt if the needed bit is missing; only then do they look at the media and pass it to share.
 * From there launchUrl builds the query from the app id, the options and the context remembered by
 * VVSDKMessengerApplicationStateManager. That remembered context is read before the URL opens and
 * cleared after.
 */
#include "messenger/VVSDKMessengerSharer.h"

#include "messenger/VVSDKMessengerApplicationStateManager.h"
#include "messenger/VVSDKMessengerInstallMessengerAlertPresenter.h"
#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/app/Pasteboard.h"
#include "platform/foundation/Log.h"

using platform::Data;
using platform::URL;
using platform::URLComponents;

namespace {

constexpr const char* kPlatformSchemePrefix = "vv-messenger-platform";
// The version of the share URL's protocol, whatever platform version is installed.
constexpr const char* kProtocolVersion = "20150218";

// Version "20150305" gives "vv-messenger-platform-20150305". The version is part of the scheme
// itself, so asking whether a scheme opens also tells which version is present.
std::string platformScheme(const std::string& version) {
  return std::string(kPlatformSchemePrefix) + "-" + version;
}

// A URL that cannot be built is logged and dropped; callers get no sign of it and carry on.
void openURL(const URLComponents& components) {
  if (auto url = components.url()) {
    platform::Application::sharedApplication()->openURL(*url);
  } else {
    platform::Log::warning("Messenger: could not make a URL of " + components.string());
  }
}

VVSDKMessengerShareOptions optionsWithMetadata(const std::string& metadata) {
  VVSDKMessengerShareOptions options;
  options.setMetadata(metadata);
  return options;
}

}  // namespace

std::optional<std::string> VVSDKMessengerVavezaziAppID() {
  // The bundle reads its Info.plist once, so this is the value the process started with.
  const platform::Value& id =
      platform::Bundle::mainBundle()->objectForInfoDictionaryKey("VavezaziAppID");
  // Empty text counts as no id: it is not an integer either, so the lookup ends in nullopt. A
  // number such as 123 comes out as "123".
  if (const std::string* text = id.string(); text && !text->empty()) return *text;
  if (id.isInteger()) return std::to_string(*id.integer());
  return std::nullopt;
}

std::optional<std::string> VVSDKMessengerAppURLScheme() {
  auto id = VVSDKMessengerVavezaziAppID();
  if (!id) return std::nullopt;
  return "vv" + *id;
}

// Each mask is a sum of Capability bits: 63 is all six, 55 is 63 without 8 (animated WebP), and 23
// = 16 + 4 + 2 + 1 also lacks 32 (audio). Keys have to stay eight-digit dates, because the map
// sorts them as text and currentlyInstalledMessengerVersion relies on that being the order in
// time.
const std::map<std::string, std::uint64_t>& VVSDKMessengerSharer::messengerVersionCapabilities() {
  static const std::map<std::string, std::uint64_t> table = {
      {"20150305", 63},
      {"20150218", 55},
      {"20150128", 23},
  };
  return table;
}

std::optional<std::string> VVSDKMessengerSharer::currentlyInstalledMessengerVersion() {
  auto application = platform::Application::sharedApplication();
  const auto& table = messengerVersionCapabilities();
  // Newest first: the versions are dates.
  for (auto it = table.rbegin(); it != table.rend(); ++it) {
    URLComponents components;
    components.setScheme(platformScheme(it->first));
    if (auto url = components.url(); url && application->canOpenURL(*url)) return it->first;
  }
  return std::nullopt;
}

std::uint64_t VVSDKMessengerSharer::messengerPlatformCapabilities() {
  auto version = currentlyInstalledMessengerVersion();
  if (!version) return 0;
  // The version was taken from this same table, so at() finds it and does not throw.
  return messengerVersionCapabilities().at(*version);
}

void VVSDKMessengerSharer::openMessenger() {
  // With no messenger the mask is 0 and this returns quietly; it does not go through
  // requireCapability, so no prompt appears.
  if (!(messengerPlatformCapabilities() & kCapabilityOpen)) return;
  URLComponents components;
  components.setScheme(platformScheme(currentlyInstalledMessengerVersion().value_or("")));
  openURL(components);
}

bool VVSDKMessengerSharer::requireCapability(std::uint64_t capability) {
  // Callers pass a single bit, so a nonzero result means it is set: 55 & 8 is 0 and leads to the
  // prompt, 55 & 32 is 32 and passes.
  if (messengerPlatformCapabilities() & capability) return true;
  VVSDKMessengerInstallMessengerAlertPresenter::sharedInstance()->presentInstallMessengerAlert();
  return false;
}

void VVSDKMessengerSharer::shareImage(const platform::ui::ImagePtr& image,
                                      const VVSDKMessengerShareOptions& options) {
  // The capability is tested before the image, so the install prompt can appear even when the
  // image is null. The data-based shares keep the same order.
  if (!requireCapability(kCapabilityImage) || !image) return;
  auto png = image->pngData();
  // Encoding comes before share, so a failure leaves the pasteboard as it was.
  if (!png) {
    platform::Log::warning("Messenger: image not shared: " + png.error().toString());
    return;
  }
  share(kPasteboardTypeImage, *png, options);
}

void VVSDKMessengerSharer::shareAnimatedGIF(const std::optional<Data>& data,
                                            const VVSDKMessengerShareOptions& options) {
  if (requireCapability(kCapabilityAnimatedGIF) && data)
    share(kPasteboardTypeImage, *data, options);
}

void VVSDKMessengerSharer::shareAnimatedWebP(const std::optional<Data>& data,
                                             const VVSDKMessengerShareOptions& options) {
  if (requireCapability(kCapabilityAnimatedWebP) && data) {
    share(kPasteboardTypeImage, *data, options);
  }
}

void VVSDKMessengerSharer::shareVideo(const std::optional<Data>& data,
                                      const VVSDKMessengerShareOptions& options) {
  if (requireCapability(kCapabilityVideo) && data) share(kPasteboardTypeVideo, *data, options);
}

void VVSDKMessengerSharer::shareAudio(const std::optional<Data>& data,
                                      const VVSDKMessengerShareOptions& options) {
  if (requireCapability(kCapabilityAudio) && data) share(kPasteboardTypeAudio, *data, options);
}

// The context parameter is unnamed and dropped. The options made here have no override, so
// launchUrl falls back to the remembered context.
void VVSDKMessengerSharer::shareImage(const platform::ui::ImagePtr& image,
                                      const std::string& metadata,
                                      const VVSDKMessengerContextPtr&) {
  shareImage(image, optionsWithMetadata(metadata));
}

void VVSDKMessengerSharer::shareAnimatedGIF(const std::optional<Data>& data,
                                            const std::string& metadata,
                                            const VVSDKMessengerContextPtr&) {
  shareAnimatedGIF(data, optionsWithMetadata(metadata));
}

void VVSDKMessengerSharer::shareAnimatedWebP(const std::optional<Data>& data,
                                             const std::string& metadata,
                                             const VVSDKMessengerContextPtr&) {
  shareAnimatedWebP(data, optionsWithMetadata(metadata));
}

void VVSDKMessengerSharer::shareVideo(const std::optional<Data>& data, const std::string& metadata,
                                      const VVSDKMessengerContextPtr&) {
  shareVideo(data, optionsWithMetadata(metadata));
}

void VVSDKMessengerSharer::shareAudio(const std::optional<Data>& data, const std::string& metadata,
                                      const VVSDKMessengerContextPtr&) {
  shareAudio(data, optionsWithMetadata(metadata));
}

void VVSDKMessengerSharer::share(const char* pasteboardType, const Data& data,
                                 const VVSDKMessengerShareOptions& options) {
  // The messenger could not tell which app sent the item, nor answer it.
  if (!VVSDKMessengerVavezaziAppID()) {
    platform::Log::warning(
        "Messenger: nothing shared: the bundle's Info.plist has no VavezaziAppID");
    return;
  }
  // The data has to be in place before the URL opens, since the URL carries only the type name
  // under which the messenger finds it.
  platform::Pasteboard::generalPasteboard()->setData(data, pasteboardType);
  launchUrl(pasteboardType, options);
}

void VVSDKMessengerSharer::launchUrl(const std::string& pasteboardType,
                                     const VVSDKMessengerShareOptions& options) {
  // Plain concatenation: the messenger reads the values as they stand, so none is escaped here
  // ("&" or "=" inside the metadata ends or splits its pair). The URL builder escapes only what
  // may not stand in a query at all.
  std::string query = "pasteboard_type=" + pasteboardType +
                      "&app_id=" + VVSDKMessengerVavezaziAppID().value_or("") +
                      "&version=" + kProtocolVersion;
  if (!options.metadata().empty()) query += "&metadata=" + options.metadata();
  auto& state = VVSDKMessengerApplicationStateManager::sharedInstance();
  const VVSDKMessengerContextPtr& context =
      options.contextOverride() ? options.contextOverride() : state.currentContext();
  // queryString() brings its own leading "&", for example "&reply=1", so it is appended as it is.
  if (context) query += context->queryString();
  if (options.sourceURL() && !options.sourceURL()->absoluteString().empty()) {
    query += "&sourceURL=" + options.sourceURL()->absoluteString();
  }

  URLComponents components;
  components.setScheme(platformScheme(currentlyInstalledMessengerVersion().value_or("")));
  components.setHost("broadcast");
  components.setQuery(query);
  openURL(components);
  // A remembered context serves one share at most.
  state.setCurrentContext(nullptr);
}
