/*
 * Turns a text and an optional link into a share sheet and presents it. A ringtone is first
 * reduced to those two values and then takes the same path as a plain URL. Both become items of
 * the sheet; the link activities work from their own copies, while the photo import takes its
 * caption from the items. The activities are filled before the sheet is shown, since whether they
 * can perform depends on those values.
 */
#include "app/sharing/RingtoneSharing.h"

#include "app/model/ZVZorvikRingtone.h"
#include "app/sharing/ZVDevuvivActivity.h"
#include "app/sharing/ZVInstagramActivity.h"
#include "app/sharing/ZVVavezaziActivity.h"
#include "platform/app/Bundle.h"
#include "platform/social/SLComposeViewController.h"
#include "platform/ui/NavigationController.h"

namespace {

// Fills each "%@" of the format with the next argument.
std::string formatted(std::string_view format, std::initializer_list<std::string> arguments) {
  std::string out;
  auto next = arguments.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A "%@" with no argument left is copied as it stands, and inserted text is not scanned again,
    // so an artist called "%@" cannot swallow the title. For example, "%@ – %@" with "Band" and
    // "Song" gives "Band – Song".
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == '@' &&
        next != arguments.end()) {
      out += *next++;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

template <class Activity>
std::shared_ptr<Activity> linkActivity(const std::optional<platform::URL>& url,
                                       const std::string& text) {
  // An absent URL is passed on as well: the activity then stays in the sheet's list but refuses to
  // perform.
  auto activity = std::make_shared<Activity>();
  activity->setSharingText(text);
  activity->setSharingURL(url);
  return activity;
}

}  // namespace

std::shared_ptr<platform::ui::ActivityViewController> shareRingtoneViaActivityView(
    platform::ui::ViewController& controller, const ZVZorvikRingtone& ringtone) {
  std::string format = platform::Bundle::mainBundle()->localizedString("SharingText");
  std::string text =
      formatted(format, {ringtone.artist().value_or(""), ringtone.title().value_or("")});
  std::optional<platform::URL> url;
  // A short link that does not parse leaves the URL empty, and the ringtone is shared as text
  // alone.
  if (ringtone.shortLinkURL()) url = platform::URL::fromString(*ringtone.shortLinkURL());
  return shareURL(controller, url, text);
}

std::shared_ptr<platform::ui::ActivityViewController> shareURL(
    platform::ui::ViewController& controller, const std::optional<platform::URL>& url,
    const std::string& text) {
  std::vector<platform::ui::ActivityItem> items{text};
  if (url) items.push_back(platform::ui::ActivityURL{url->absoluteString()});

  std::vector<platform::ui::ActivityPtr> activities;
  using platform::SLComposeViewController;
  if (!SLComposeViewController::isAvailableForServiceType(platform::kSLServiceTypeVavezazi)) {
    activities.push_back(linkActivity<ZVVavezaziActivity>(url, text));
  }
  if (!SLComposeViewController::isAvailableForServiceType(platform::kSLServiceTypeDevuviv)) {
    activities.push_back(linkActivity<ZVDevuvivActivity>(url, text));
  }
  auto instagram = std::make_shared<ZVInstagramActivity>();
  instagram->setVideoURL(url);
  activities.push_back(instagram);

  auto sheet = std::make_shared<platform::ui::ActivityViewController>(std::move(items),
                                                                      std::move(activities));
  sheet->setExcludedActivityTypes({platform::ui::kActivityTypeAddToReadingList,
                                   platform::ui::kActivityTypeAirDrop,
                                   platform::ui::kActivityTypeMail});
  auto* navigation = controller.navigationController();
  if (!navigation) return nullptr;
  navigation->presentViewController(sheet, true);
  return sheet;
}
