/*
 * Builds typed ad models from a loosely typed metadata map. Each factory refuses anything but a
 * map, creates its model, lets readBase() fill the shared fields and then reads its own keys
 * through the dictionary helpers. A missing key leaves the field unset or at its default, so
 * building succeeds even for a useless ad. Whether the ad can be shown is a separate question that
 * callers put to isValid().
 */
#include "ads/core/VVAdDataModel.h"

#include <cctype>

#include "ads/core/util/VVAdDictionary.h"
#include "platform/foundation/JSON.h"

namespace {

// None both when the key gives no text and when the text does not parse as a URL, so callers
// cannot tell the two apart.
std::optional<platform::URL> urlForKey(const platform::Value& data, const char* key) {
  auto text = stringForKeyOrNil(data, key);
  if (!text) return std::nullopt;
  return platform::URL::fromString(*text);
}

// True for any number other than zero; a missing value counts as false. Text such as "1" also
// works, because the lookup converts it.
bool numberFlag(const platform::Value& data, const char* key) {
  auto number = numberForKeyOrNil(data, key);
  return number && number->doubleOr(0) != 0;
}

// An image object; made whenever the object is there, even without "url".
std::shared_ptr<VVAdImage> imageForKey(const platform::Value& data, const char* key,
                                       std::int32_t type) {
  auto object = dictionaryForKeyOrNil(data, key);
  if (!object) return nullptr;
  // Missing dimensions become 0. A missing "url" leaves the image without one, which the native
  // isValid() checks later.
  auto image = std::make_shared<VVAdImage>(
      urlForKey(*object, "url"), static_cast<std::int32_t>(integerForKey(*object, "width", 0)),
      static_cast<std::int32_t>(integerForKey(*object, "height", 0)));
  // Type 0 means that the caller asks for no type, so the image keeps the one it was constructed
  // with.
  if (type != 0) image->setType(type);
  return image;
}

bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

std::int32_t VVAdDataModel::invalidationBehaviorFromString(const std::optional<std::string>& text) {
  if (!text || text->empty()) return 0;
  std::string upper = *text;
  // The cast to unsigned char matters: toupper() is undefined for negative values, which plain
  // char can hold for non-ASCII bytes.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "INSTALLED") return 1;
  if (upper == "NOT_INSTALLED") return 2;
  // The match is exact apart from case, so "installed" gives 1 but "INSTALLED " with a trailing
  // space gives 0.
  return 0;
}

std::shared_ptr<VVAdDataModel> VVAdDataModel::initWithMetadata(const platform::Value& metadata) {
  if (!metadata.isMap()) return nullptr;
  // Uses new because make_shared cannot reach the protected constructor.
  std::shared_ptr<VVAdDataModel> model(new VVAdDataModel());
  model->readBase(metadata);
  return model;
}

// Fills the fields common to all ad kinds. Every factory calls it once on a fresh model; it resets
// nothing, so fields whose keys are absent keep their initial values.
void VVAdDataModel::readBase(const platform::Value& metadata) {
  // The value is itself JSON written inside a string, so it needs a second parse. Text that does
  // not parse, such as "[x", leaves the field unset and the rest of the model is still read.
  if (auto text = stringForKeyOrNil(metadata, "detection_strings"); text && !text->empty()) {
    if (auto parsed = platform::JSON::parse(*text); parsed.ok()) detectionStrings_ = *parsed;
  }
  requestId_ = stringForKeyOrNil(metadata, "request_id");
  invalidationBehavior_ =
      invalidationBehaviorFromString(stringForKeyOrNil(metadata, "invalidation_behavior"));
  invalidationReportUrl_ = urlForKey(metadata, "invalidation_report_url");
  if (auto list = arrayForKeyOrNil(metadata, "quick_experiments")) {
    experiments_ = VVQuickExperiment::quickExperimentsFromDictionaries(*list);
  }
}

std::shared_ptr<VVHTMLAdDataModel> VVHTMLAdDataModel::initWithMetadata(
    const platform::Value& metadata) {
  if (!metadata.isMap()) return nullptr;
  std::shared_ptr<VVHTMLAdDataModel> model(new VVHTMLAdDataModel());
  model->readBase(metadata);
  model->markup_ = stringForKeyOrNil(metadata, "markup");
  model->activationCommand_ = stringForKeyOrNil(metadata, "activation_command");
  model->nativeImpressionReportURL_ = urlForKey(metadata, "native_impression_report_url");
  model->secondaryMarkup_ = stringForKeyOrNil(metadata, "secondary_markup");
  model->secondaryActivationCommand_ = stringForKeyOrNil(metadata, "activation_command");
  // The sizes sit one level down, in an object also called "metadata". They stay optional values,
  // so an absent height differs from a height of 0.
  if (auto sizes = dictionaryForKeyOrNil(metadata, "metadata")) {
    model->isTablet_ = numberForKeyOrNil(*sizes, "is_tablet");
    model->adHeight_ = numberForKeyOrNil(*sizes, "ad_height");
    model->adWidth_ = numberForKeyOrNil(*sizes, "ad_width");
  }
  return model;
}

bool VVHTMLAdDataModel::isValid() const { return VVAdDataModel::isValid() && nonEmpty(markup_); }

std::shared_ptr<VVNativeAdDataModel> VVNativeAdDataModel::initWithMetadata(
    const platform::Value& metadata) {
  if (!metadata.isMap()) return nullptr;
  std::shared_ptr<VVNativeAdDataModel> model(new VVNativeAdDataModel());
  auto& m = *model;
  m.readBase(metadata);
  // Keeps the complete map beside the typed fields, so keys that are not read below stay reachable
  // through metadata().
  m.metadata_ = metadata;
  if (auto rating = dictionaryForKeyOrNil(metadata, "star_rating")) {
    auto value = numberForKeyOrNil(*rating, "value");
    auto scale = numberForKeyOrNil(*rating, "scale");
    // A rating object without "value" or "scale" gives 0 for the missing part, the same as having
    // no rating object.
    m.starRating_.value = static_cast<float>(value ? value->doubleOr(0) : 0);
    m.starRating_.scale = static_cast<std::int32_t>(scale ? scale->intOr(0) : 0);
  }
  m.destinationURL_ = urlForKey(metadata, "destination_url");
  m.title_ = stringForKeyOrNil(metadata, "title");
  m.subtitle_ = stringForKeyOrNil(metadata, "subtitle");
  m.socialContext_ = stringForKeyOrNil(metadata, "social_context");
  m.callToAction_ = stringForKeyOrNil(metadata, "call_to_action");
  m.body_ = stringForKeyOrNil(metadata, "body");
  m.icon_ = imageForKey(metadata, "icon", 2);
  m.image_ = imageForKey(metadata, "image", 1);
  m.commandURL_ = urlForKey(metadata, "vvad_command");
  m.clickReportURL_ = urlForKey(metadata, "click_report_url");
  m.impressionReportURL_ = urlForKey(metadata, "impression_report_url");
  m.usedReportURL_ = urlForKey(metadata, "used_report_url");
  m.nativeViewReportURL_ = urlForKey(metadata, "native_view_report_url");
  m.manualImpressionEnabled_ = numberFlag(metadata, "manual_imp");
  m.viewJSONLoggingEnabled_ = numberFlag(metadata, "enable_view_log");
  m.viewSnapshotLoggingEnabled_ = numberFlag(metadata, "enable_snapshot_log");
  // The default of 4 is given twice: once for a missing key and once for a value that yields no
  // integer.
  m.snapshotDelayPostInSecond_ =
      static_cast<std::int32_t>(numberForKey(metadata, "snapshot_log_delay_second", 4).intOr(4));
  auto quality = numberForKey(metadata, "snapshot_compress_quality", 0).intOr(0);
  // Turns a percentage into a fraction: 100 gives 1.0 and 50 gives 0.5. Values outside 0 to 100
  // are not clamped to the nearest end but become 0, so 101 gives 0.0.
  m.snapshotCompressionQuality_ =
      quality >= 0 && quality <= 100 ? static_cast<float>(quality) / 100.0f : 0.0f;
  m.adChoicesIcon_ = imageForKey(metadata, "ad_choices_icon", 0);
  m.adChoicesLinkURL_ = urlForKey(metadata, "ad_choices_link_url");
  m.fullyClickable_ = boolForKey(metadata, "fully_clickable", false);
  // Collected in a local map and stored at the end. An empty list therefore gives an empty map,
  // while a missing list leaves trackers() unset.
  if (auto list = arrayForKeyOrNil(metadata, "trackers")) {
    std::map<std::string, platform::Value> trackers;
    for (const auto& tracker : *list->asList()) {
      // Elements that are not objects or name no type are skipped.
      const auto* type = tracker.isMap() ? tracker["type"].string() : nullptr;
      if (!type) continue;
      const auto* entry = tracker.asMap();
      if (const platform::Value* urls = entry->find("urls")) {
        // The last entry of a type wins: "impression" with ["a"] and later with ["b"] ends as
        // ["b"], not as both.
        trackers[*type] = *urls;
      } else {
        // A later entry without "urls" also replaces the earlier one, by removing the type
        // altogether.
        trackers.erase(*type);
      }
    }
    m.trackers_ = std::move(trackers);
  }
  m.videoURL_ = urlForKey(metadata, "video_url");
  m.videoPlayReportURL_ = urlForKey(metadata, "video_play_report_url");
  m.videoSkipReportURL_ = urlForKey(metadata, "video_skip_report_url");
  // Unlike the other flags, this one is on unless the data turns it off.
  m.videoAutoplayEnabled_ = boolForKey(metadata, "video_autoplay_enabled", true);
  return model;
}

bool VVNativeAdDataModel::isValid() const {
  // An image object exists even when its data had no "url", so a non-null pointer is not enough.
  auto hasURL = [](const std::shared_ptr<VVAdImage>& image) {
    return image && image->url() && !image->url()->absoluteString().empty();
  };
  return VVAdDataModel::isValid() && nonEmpty(title_) && nonEmpty(callToAction_) &&
         hasURL(icon_) && hasURL(image_);
}
