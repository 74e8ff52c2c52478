#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "messenger/VVSDKMessengerShareOptions.h"
#include "platform/foundation/Data.h"
#include "platform/ui/Image.h"

// The app's id with the messenger: the main bundle's "VavezaziAppID" (text, or a number written
// as decimal text); nullopt when the bundle has none.
std::optional<std::string> VVSDKMessengerVavezaziAppID();
// "vv" followed by the app id: the scheme the messenger opens the app with.
std::optional<std::string> VVSDKMessengerAppURLScheme();

// Hands one piece of media to the installed messenger app: the media goes on the general
// pasteboard under a messenger type, and a "vv-messenger-platform-<version>://broadcast" URL
// tells the messenger which type to read, which app sends it, and the metadata, reply context
// and source link that go with it. When the installed messenger cannot take the kind of media,
// the install prompt is shown instead. No state of its own; main thread only.
class VVSDKMessengerSharer {
 public:
  // What an installed messenger can receive.
  enum Capability : std::uint64_t {
    kCapabilityOpen = 1,
    kCapabilityImage = 2,
    kCapabilityAnimatedGIF = 4,
    kCapabilityAnimatedWebP = 8,
    kCapabilityVideo = 16,
    kCapabilityAudio = 32,
  };

  static constexpr const char* kPasteboardTypeImage = "viz.messenger.image";
  static constexpr const char* kPasteboardTypeVideo = "viz.messenger.video";
  static constexpr const char* kPasteboardTypeAudio = "viz.messenger.audio";

  // The newest messenger platform version whose scheme the application can open; asked afresh
  // on every call.
  static std::optional<std::string> currentlyInstalledMessengerVersion();
  // Platform version -> capability mask.
  static const std::map<std::string, std::uint64_t>& messengerVersionCapabilities();
  // The installed messenger's mask; 0 when none is installed.
  static std::uint64_t messengerPlatformCapabilities();

  // Opens the messenger with no content (nothing when it cannot be opened).
  static void openMessenger();

  // A still image goes as PNG; the other kinds as the caller's bytes. Missing media with the
  // capability present does nothing.
  static void shareImage(const platform::ui::ImagePtr& image,
                         const VVSDKMessengerShareOptions& options = {});
  static void shareAnimatedGIF(const std::optional<platform::Data>& data,
                               const VVSDKMessengerShareOptions& options = {});
  static void shareAnimatedWebP(const std::optional<platform::Data>& data,
                                const VVSDKMessengerShareOptions& options = {});
  static void shareVideo(const std::optional<platform::Data>& data,
                         const VVSDKMessengerShareOptions& options = {});
  static void shareAudio(const std::optional<platform::Data>& data,
                         const VVSDKMessengerShareOptions& options = {});

  // Older forms: options with only the metadata set. The context is not used.
  static void shareImage(const platform::ui::ImagePtr& image, const std::string& metadata,
                         const VVSDKMessengerContextPtr& context);
  static void shareAnimatedGIF(const std::optional<platform::Data>& data,
                               const std::string& metadata,
                               const VVSDKMessengerContextPtr& context);
  static void shareAnimatedWebP(const std::optional<platform::Data>& data,
                                const std::string& metadata,
                                const VVSDKMessengerContextPtr& context);
  static void shareVideo(const std::optional<platform::Data>& data, const std::string& metadata,
                         const VVSDKMessengerContextPtr& context);
  static void shareAudio(const std::optional<platform::Data>& data, const std::string& metadata,
                         const VVSDKMessengerContextPtr& context);

 private:
  // Whether the installed messenger has the capability; shows the install prompt when not.
  static bool requireCapability(std::uint64_t capability);
  // Puts the data on the general pasteboard and opens the share URL.
  static void share(const char* pasteboardType, const platform::Data& data,
                    const VVSDKMessengerShareOptions& options);
  static void launchUrl(const std::string& pasteboardType,
                        const VVSDKMessengerShareOptions& options);
};
