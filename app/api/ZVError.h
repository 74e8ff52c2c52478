#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/api/ZVAlert.h"
#include "platform/foundation/Error.h"

// The app's error factory. Every error it makes carries kCode and a user info whose only entry
// is the localized description, looked up in the main bundle's table.
class ZVError {
 public:
  static constexpr const char* kDefaultDomain = "viz.vesk.Zorvik.ZVErrorDomain";
  static constexpr const char* kDefaultDescription = "Something went wrong";
  static constexpr std::int64_t kCode = -1;

  // A nullopt domain means kDefaultDomain; the description is a localization key.
  static platform::Error errorWithDomain(const std::optional<std::string>& domain,
                                         const std::string& description);
  static platform::Error defaultError();
  static platform::Error defaultErrorWithDomain(const std::optional<std::string>& domain);

  // A version-3 reply whose "success" is false becomes an error in the domain carrying the
  // reply's "code" and "message" (the default description when there is none); nullopt for
  // any other reply.
  static platform::OptionalError errorFromReply(const platform::Value& reply,
                                                const std::string& domain);

  // An alert (not shown) titled "Oops" with the error's description, or "Something went wrong"
  // when there is no error, and one cancel button "Ok".
  static ZVAlert alertWithError(const platform::OptionalError& error);
  // The same title and message with the given buttons.
  static ZVAlert alertWithError(const platform::OptionalError& error,
                                ZVAlertButtonItem cancelButtonItem,
                                ZVAlertButtonItem otherButtonItem);
};

// The class a client names its errors' domain with.
class ZVErrorProtocol {
 public:
  virtual ~ZVErrorProtocol() = default;
  virtual std::string errorDomain() const = 0;
};
