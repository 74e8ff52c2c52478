/*
 * Writes messenger contexts as binary property lists and reads them back, and adds the query pairs
 * of the two message contexts. Writing starts from the virtual class name and lets the object add
 * its own fields; reading compares that name with a fixed set and builds the matching class. Both
 * directions share the key constants, and a failure comes back as an error in the Result.
 */
#include "messenger/VVSDKMessengerContext.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UTF8.h"

using platform::Data;
using platform::Error;
using platform::Result;
using platform::Value;

namespace {

// These keys are the stored format: changing one makes archives written earlier unreadable.
constexpr const char* kClassKey = "$class";
constexpr const char* kMetadataKey = "METADATA";
constexpr const char* kUserIDsKey = "USER_IDS";
// The platform's code for an archive that cannot be decoded.
constexpr std::int64_t kCoderReadCorruptError = 4864;

// The reason is placed in a full sentence, so pass a clause without a capital or full stop, such
// as "a user id is not text".
Error corrupt(const std::string& why) {
  return Error::withDescription(platform::kCocoaErrorDomain, kCoderReadCorruptError,
                                "The messenger context archive is not valid: " + why + ".");
}

// The fields of a message context, read back with the same defaults they were written with.
template <class Context>
Result<VVSDKMessengerContextPtr> decodeMessageContext(const Value& archive) {
  const Value& metadata = archive[kMetadataKey];
  const Value& ids = archive[kUserIDsKey];
  // Being a string is not enough; the bytes must also be valid UTF-8.
  auto isText = [](const Value& v) { return v.isString() && platform::isValidUTF8(*v.string()); };
  if (!isText(metadata) || !ids.isList()) return corrupt("its fields are of the wrong kind");
  std::set<std::string> userIDs;
  for (const Value& id : *ids.asList()) {
    // One bad id rejects the whole archive, so a shortened list of people is never returned.
    if (!isText(id)) return corrupt("a user id is not text");
    userIDs.insert(*id.string());
  }
  return VVSDKMessengerContextPtr(std::make_shared<Context>(*metadata.string(), userIDs));
}

}  // namespace

Result<Data> VVSDKMessengerContext::archivedData() const {
  // The name comes from the most derived class. Classes that keep the empty base encodeWithCoder()
  // archive this entry alone.
  Value coder = Value::map({{kClassKey, className()}});
  encodeWithCoder(coder);
  return platform::PropertyList::write(coder, platform::PropertyListFormat::Binary);
}

Result<VVSDKMessengerContextPtr> VVSDKMessengerContext::unarchive(const Data& data) {
  auto archive = platform::PropertyList::read(data);
  // Data that cannot be read as a property list keeps the reader's own error; corrupt() covers
  // lists with the wrong content.
  if (!archive) return archive.error();
  // A new context class needs its own className() and a branch below, or its archive ends at the
  // final error.
  const std::string name = (*archive)[kClassKey].stringOr("");
  if (name == "VVSDKMessengerContext") {
    return VVSDKMessengerContextPtr(std::make_shared<VVSDKMessengerContext>());
  }
  if (name == "VVSDKMessengerBroadcastContext") {
    return VVSDKMessengerContextPtr(std::make_shared<VVSDKMessengerBroadcastContext>());
  }
  if (name == "VVSDKMessengerURLHandlerCancelContext") {
    return VVSDKMessengerContextPtr(std::make_shared<VVSDKMessengerURLHandlerCancelContext>());
  }
  if (name == "VVSDKMessengerURLHandlerReplyContext") {
    return decodeMessageContext<VVSDKMessengerURLHandlerReplyContext>(*archive);
  }
  if (name == "VVSDKMessengerURLHandlerOpenFromComposerContext") {
    return decodeMessageContext<VVSDKMessengerURLHandlerOpenFromComposerContext>(*archive);
  }
  return corrupt("it holds no messenger context class");
}

void VVSDKMessengerMessageContext::encodeWithCoder(Value& coder) const {
  // Absent metadata is stored as text, so after a round trip it is present text and no longer
  // nullopt.
  coder.set(kMetadataKey, metadata_.value_or(""));
  coder.set(kUserIDsKey, Value::List(userIDs_.begin(), userIDs_.end()));
}

std::string VVSDKMessengerURLHandlerReplyContext::queryString() const {
  // The leading ampersand lets the pair follow the ones already in the share URL's query.
  return VVSDKMessengerContext::queryString() + "&reply=1";
}

std::string VVSDKMessengerURLHandlerOpenFromComposerContext::queryString() const {
  return VVSDKMessengerContext::queryString() + "&composer_reply=1";
}
