#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/Value.h"

// The contexts a share can carry back to the messenger: what the messenger asked for when it
// opened the app (a reply, a composer opening, a cancel) or an explicit new message (broadcast).
// Each adds its pair to the share URL's query. They are small immutable values; an archive is a
// property list that names one of the five classes below, and nothing else is ever restored.

class VVSDKMessengerContext;
using VVSDKMessengerContextPtr = std::shared_ptr<const VVSDKMessengerContext>;

class VVSDKMessengerContext {
 public:
  virtual ~VVSDKMessengerContext() = default;

  // The text appended to a share URL's query ("" for the base class).
  virtual std::string queryString() const { return ""; }

  static bool supportsSecureCoding() { return true; }
  // A binary property list naming the class, with its fields.
  platform::Result<platform::Data> archivedData() const;
  // The context an archive holds; an archive of any other class, or with fields of the wrong
  // kind, is an error.
  static platform::Result<VVSDKMessengerContextPtr> unarchive(const platform::Data& data);

 protected:
  virtual const char* className() const { return "VVSDKMessengerContext"; }
  virtual void encodeWithCoder(platform::Value& coder) const {}
};

// A new message: never a reply.
class VVSDKMessengerBroadcastContext : public VVSDKMessengerContext {
 protected:
  const char* className() const override { return "VVSDKMessengerBroadcastContext"; }
};

// The messenger's share was cancelled.
class VVSDKMessengerURLHandlerCancelContext : public VVSDKMessengerContext {
 protected:
  const char* className() const override { return "VVSDKMessengerURLHandlerCancelContext"; }
};

// The fields the messenger sent with a reply or a composer opening: the metadata of the item it
// refers to and the app-scoped ids of the other people in the conversation.
class VVSDKMessengerMessageContext : public VVSDKMessengerContext {
 public:
  VVSDKMessengerMessageContext(std::optional<std::string> metadata, std::set<std::string> userIDs)
      : metadata_(std::move(metadata)), userIDs_(std::move(userIDs)) {}

  const std::optional<std::string>& metadata() const { return metadata_; }
  const std::set<std::string>& userIDs() const { return userIDs_; }

 protected:
  void encodeWithCoder(platform::Value& coder) const override;

 private:
  std::optional<std::string> metadata_;
  std::set<std::string> userIDs_;
};

// The user replied to a shared item: the next share answers in that conversation.
class VVSDKMessengerURLHandlerReplyContext : public VVSDKMessengerMessageContext {
 public:
  using VVSDKMessengerMessageContext::VVSDKMessengerMessageContext;
  std::string queryString() const override;

 protected:
  const char* className() const override { return "VVSDKMessengerURLHandlerReplyContext"; }
};

// The user started from the messenger's composer: the next share goes back to it.
class VVSDKMessengerURLHandlerOpenFromComposerContext : public VVSDKMessengerMessageContext {
 public:
  using VVSDKMessengerMessageContext::VVSDKMessengerMessageContext;
  std::string queryString() const override;

 protected:
  const char* className() const override {
    return "VVSDKMessengerURLHandlerOpenFromComposerContext";
  }
};
