#pragma once

// The tag manager's hit thread, "TAGThread", and the texts its hit requests carry. Every read and
// write of the hit store, every step of the dispatcher and every reply of the hit networking runs
// on that one thread, one task after the other, so none of them takes a lock.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Thread.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/URL.h"

class TAGDispatchUtil {
 public:
  // The hit thread: made and started on first use, never released.
  static platform::Thread& thread();
  // A dispatch queue whose tasks run on the hit thread (always queued, never inline), for
  // callers that hand work to a queue, such as URL sessions.
  static platform::QueuePtr queue();
  // Runs the block on the hit thread. On the hit thread itself it runs at once, before returning,
  // whatever `wait` says; from any other thread it is queued behind the blocks handed over before
  // it, and the caller waits for it to have run when `wait` is true.
  static void background(std::function<void()> block, bool wait);

  // The file of that name in the user's Library folder; none when the name is not a plain file
  // name.
  static std::optional<std::string> databaseFullPath(std::string_view fileName);
  static std::optional<platform::URL> databaseFullURL(std::string_view fileName);

  // "TagManager/3.12 (<model>; U; CPU <system name> <system version> like Mac OS X;
  // <language>-<country>)" for this device.
  static std::string userAgentString();
  // A country of none shows as "(null)".
  static std::string userAgentStringWithProduct(std::string_view product, std::string_view version,
                                                std::string_view deviceModel,
                                                std::string_view systemName,
                                                std::string_view systemVersion,
                                                std::string_view systemLanguage,
                                                const std::optional<std::string>& systemCountry);
  // The first language in lower case; "en" when there is none.
  static std::string systemLanguageFromLanguages(const std::vector<std::string>& languages);
  // The locale's country code in lower case; none when the locale names no region.
  static std::optional<std::string> systemCountryFromLocale(const platform::Locale& locale);
};
