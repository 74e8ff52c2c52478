/*
 * Builds errors and alert values whose default texts come from the main bundle's string table. The
 * default errors all pass through errorWithDomain and the short alertWithError through the long
 * one, while errorFromReply makes its error directly so that the server's own code and message
 * survive. Nothing here keeps state between calls.
 */
#include "app/api/ZVError.h"

#include "platform/app/Bundle.h"

namespace {

std::string localized(const std::string& key) {
  return platform::Bundle::mainBundle()->localizedString(key);
}

}  // namespace

platform::Error ZVError::errorWithDomain(const std::optional<std::string>& domain,
                                         const std::string& description) {
  // A key missing from the table comes out unchanged, as the test's "Query is empty." shows.
  return platform::Error::withDescription(domain.value_or(kDefaultDomain), kCode,
                                          localized(description));
}

platform::Error ZVError::defaultError() { return defaultErrorWithDomain(std::nullopt); }

platform::Error ZVError::defaultErrorWithDomain(const std::optional<std::string>& domain) {
  return errorWithDomain(domain, kDefaultDescription);
}

platform::OptionalError ZVError::errorFromReply(const platform::Value& reply,
                                                const std::string& domain) {
  const platform::Value& success = reply["success"];
  // A reply whose "success" is missing or not a number counts as no failure.
  if (!success.isNumber() || success.boolOr(true)) return std::nullopt;
  const std::string* message = reply["message"].string();
  // The server's message is used word for word; only the fallback goes through the string table.
  return platform::Error::withDescription(
      domain, reply["code"].intOr(0),
      message && !message->empty() ? *message : localized(kDefaultDescription));
}

ZVAlert ZVError::alertWithError(const platform::OptionalError& error) {
  return alertWithError(error, ZVAlertButtonItem{localized("Ok"), {}}, {});
}

ZVAlert ZVError::alertWithError(const platform::OptionalError& error,
                                ZVAlertButtonItem cancelButtonItem,
                                ZVAlertButtonItem otherButtonItem) {
  ZVAlert alert;
  alert.title = localized("Oops");
  alert.message = error ? error->localizedDescription() : localized(kDefaultDescription);
  alert.cancelButtonItem = std::move(cancelButtonItem);
  // An item with neither label nor action means "no second button", which is how the one-argument
  // overload leaves the list empty.
  if (!otherButtonItem.label.empty() || otherButtonItem.action)
    alert.otherButtonItems.push_back(std::move(otherButtonItem));
  return alert;
}
