/*
 * Declares the models that hold an ad's data after parsing: a shared base, one for HTML markup and
 * one for native ads. Objects come only from the static initWithMetadata() functions, which return
 * null for anything but a map. After that the fields are read-only, apart from the two setters of
 * the HTML model. Optional members separate "not sent" from an empty or zero value. A model that
 * was built may still be unusable, so isValid() should be asked before its required fields are
 * relied on.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ads/core/VVQuickExperiment.h"
#include "ads/core/util/VVAdImage.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

// A rating such as 4.5 on a scale of 5. Both stay 0 when the ad has no rating, so check scale
// before dividing by it.
struct VVAdStarRating {
  float value = 0;
  std::int32_t scale = 0;
};

// The typed fields of an ad candidate's data shared by every kind of ad. Each key is read on its
// own: a missing or malformed one stops no other, and a value of the wrong kind leaves a client
// event.
class VVAdDataModel {
 public:
  // Virtual so that a derived model can be deleted through a base pointer.
  virtual ~VVAdDataModel() = default;
  // None without a data object (anything but a map).
  static std::shared_ptr<VVAdDataModel> initWithMetadata(const platform::Value& metadata);
  // "INSTALLED" 1, "NOT_INSTALLED" 2 (compared upper-cased), anything else 0.
  static std::int32_t invalidationBehaviorFromString(const std::optional<std::string>& text);

  // The base requires nothing. Overrides combine their own checks with this one, so a condition
  // added here applies to every kind of ad.
  virtual bool isValid() const { return true; }

  // The parsed JSON, not the text it came in; unset when that text was missing, empty or
  // malformed.
  const std::optional<platform::Value>& detectionStrings() const { return detectionStrings_; }
  const std::optional<std::string>& requestId() const { return requestId_; }
  std::int32_t invalidationBehavior() const { return invalidationBehavior_; }
  const std::optional<platform::URL>& invalidationReportUrl() const { return invalidationReportUrl_; }
  // Unset when the data has no experiment list, which differs from a list with no entries.
  const std::optional<std::vector<std::shared_ptr<VVQuickExperiment>>>& experiments() const {
    return experiments_;
  }

 protected:
  // Protected so that an unfilled model cannot be made from outside; the derived classes still
  // need it.
  VVAdDataModel() = default;
  // Derived factories must call this themselves. Their static initWithMetadata() hides the base
  // one and does not run it.
  void readBase(const platform::Value& metadata);

 private:
  std::optional<platform::Value> detectionStrings_;
  std::optional<std::string> requestId_;
  std::int32_t invalidationBehavior_ = 0;
  std::optional<platform::URL> invalidationReportUrl_;
  std::optional<std::vector<std::shared_ptr<VVQuickExperiment>>> experiments_;
};

// A banner's or interstitial's markup and its commands.
class VVHTMLAdDataModel : public VVAdDataModel {
 public:
  static std::shared_ptr<VVHTMLAdDataModel> initWithMetadata(const platform::Value& metadata);
  // With non-empty markup.
  bool isValid() const override;

  const std::optional<std::string>& markup() const { return markup_; }
  const std::optional<std::string>& activationCommand() const { return activationCommand_; }
  const std::optional<platform::URL>& nativeImpressionReportURL() const {
    return nativeImpressionReportURL_;
  }
  // Replaces the URL read from the data; passing nullopt removes it.
  void setNativeImpressionReportURL(std::optional<platform::URL> url) {
    nativeImpressionReportURL_ = std::move(url);
  }
  const std::optional<std::string>& secondaryMarkup() const { return secondaryMarkup_; }
  // Read from "activation_command", as the server sends it.
  const std::optional<std::string>& secondaryActivationCommand() const {
    return secondaryActivationCommand_;
  }
  // Not read from the metadata: it stays 0 until setOrientation() is called, and the setter
  // accepts any value unchecked.
  std::int32_t orientation() const { return orientation_; }
  void setOrientation(std::int32_t orientation) { orientation_ = orientation; }
  // These three hold the raw number value and are unset when the nested "metadata" object or the
  // key is missing.
  const std::optional<platform::Value>& isTablet() const { return isTablet_; }
  const std::optional<platform::Value>& adHeight() const { return adHeight_; }
  const std::optional<platform::Value>& adWidth() const { return adWidth_; }

 private:
  VVHTMLAdDataModel() = default;

  std::optional<std::string> markup_;
  std::optional<std::string> activationCommand_;
  std::optional<platform::URL> nativeImpressionReportURL_;
  std::optional<std::string> secondaryMarkup_;
  std::optional<std::string> secondaryActivationCommand_;
  std::int32_t orientation_ = 0;
  std::optional<platform::Value> isTablet_;
  std::optional<platform::Value> adHeight_;
  std::optional<platform::Value> adWidth_;
};

// A native ad's texts, images, report URLs and video settings.
class VVNativeAdDataModel : public VVAdDataModel {
 public:
  static std::shared_ptr<VVNativeAdDataModel> initWithMetadata(const platform::Value& metadata);
  // With a title, a call to action, an icon URL and an image URL, none of them empty.
  bool isValid() const override;

  // The whole map the model was built from, including keys that have no typed field.
  const platform::Value& metadata() const { return metadata_; }
  const VVAdStarRating& starRating() const { return starRating_; }
  const std::optional<platform::URL>& destinationURL() const { return destinationURL_; }
  const std::optional<std::string>& title() const { return title_; }
  const std::optional<std::string>& subtitle() const { return subtitle_; }
  const std::optional<std::string>& socialContext() const { return socialContext_; }
  const std::optional<std::string>& callToAction() const { return callToAction_; }
  const std::optional<std::string>& body() const { return body_; }
  // Null when the data has no such object. A non-null image may still lack a URL, so test that as
  // well unless isValid() has passed.
  const std::shared_ptr<VVAdImage>& icon() const { return icon_; }
  const std::shared_ptr<VVAdImage>& image() const { return image_; }
  const std::optional<platform::URL>& commandURL() const { return commandURL_; }
  const std::optional<platform::URL>& clickReportURL() const { return clickReportURL_; }
  const std::optional<platform::URL>& impressionReportURL() const { return impressionReportURL_; }
  const std::optional<platform::URL>& usedReportURL() const { return usedReportURL_; }
  const std::optional<platform::URL>& nativeViewReportURL() const { return nativeViewReportURL_; }
  bool manualImpressionEnabled() const { return manualImpressionEnabled_; }
  bool viewJSONLoggingEnabled() const { return viewJSONLoggingEnabled_; }
  bool viewSnapshotLoggingEnabled() const { return viewSnapshotLoggingEnabled_; }
  // Seconds; 4 unless the data gives another number. No range is enforced, so a negative number
  // from the data comes through.
  std::int32_t snapshotDelayPostInSecond() const { return snapshotDelayPostInSecond_; }
  // A fraction from 0 to 1, made from a percentage in the data. 0 stands for a missing or
  // out-of-range percentage as well as for a real 0.
  float snapshotCompressionQuality() const { return snapshotCompressionQuality_; }
  // Not needed for isValid(), so it can be null even for a valid ad.
  const std::shared_ptr<VVAdImage>& adChoicesIcon() const { return adChoicesIcon_; }
  const std::optional<platform::URL>& adChoicesLinkURL() const { return adChoicesLinkURL_; }
  bool fullyClickable() const { return fullyClickable_; }
  // Tracker type to its URLs.
  const std::optional<std::map<std::string, platform::Value>>& trackers() const { return trackers_; }
  const std::optional<platform::URL>& videoURL() const { return videoURL_; }
  const std::optional<platform::URL>& videoPlayReportURL() const { return videoPlayReportURL_; }
  const std::optional<platform::URL>& videoSkipReportURL() const { return videoSkipReportURL_; }
  // True when the data says nothing, also for ads without a video; check videoURL() first.
  bool videoAutoplayEnabled() const { return videoAutoplayEnabled_; }

 private:
  VVNativeAdDataModel() = default;

  platform::Value metadata_;
  VVAdStarRating starRating_;
  std::optional<platform::URL> destinationURL_;
  std::optional<std::string> title_, subtitle_, socialContext_, callToAction_, body_;
  std::shared_ptr<VVAdImage> icon_, image_;
  std::optional<platform::URL> commandURL_, clickReportURL_, impressionReportURL_, usedReportURL_,
      nativeViewReportURL_;
  bool manualImpressionEnabled_ = false;
  bool viewJSONLoggingEnabled_ = false;
  bool viewSnapshotLoggingEnabled_ = false;
  // The same default as the one used in initWithMetadata(); change both together.
  std::int32_t snapshotDelayPostInSecond_ = 4;
  float snapshotCompressionQuality_ = 0;
  std::shared_ptr<VVAdImage> adChoicesIcon_;
  std::optional<platform::URL> adChoicesLinkURL_;
  bool fullyClickable_ = false;
  std::optional<std::map<std::string, platform::Value>> trackers_;
  std::optional<platform::URL> videoURL_, videoPlayReportURL_, videoSkipReportURL_;
  // Matches the fallback passed when the key is read, so the two must stay equal.
  bool videoAutoplayEnabled_ = true;
};
