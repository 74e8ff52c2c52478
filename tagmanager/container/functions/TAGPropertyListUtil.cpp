/*
 * Reads, writes and removes named property lists in the app's Documents folder. Writes run either
 * at once in the caller or on one serial queue shared by the process, which keeps them in the
 * order they were asked for. Reads, direct writes and removals do not pass through that queue, so
 * a caller that needs them to come after queued writes must call waitForPendingWrites first.
 */
#include "tagmanager/container/functions/TAGPropertyListUtil.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/PropertyList.h"
#include "platform/home/FileIO.h"
#include "platform/home/HomeFolder.h"
#include "platform/home/HomeRefusal.h"
#include "platform/home/Sandbox.h"
#include "tagmanager/core/TAGLog.h"

namespace {

// The static is made on first use and shared by all callers; a queue for each call would lose the
// order of the writes.
platform::QueuePtr& writeQueue() {
  static platform::QueuePtr queue = platform::DispatchQueue::serial("TAGPropertyListUtil");
  return queue;
}

}  // namespace

platform::Result<std::string> TAGPropertyListUtil::plistFilePath(std::string_view name) {
  return platform::Sandbox::file(platform::SandboxFolder::Documents, name);
}

std::optional<platform::Value> TAGPropertyListUtil::readPropertyList(std::string_view name) {
  auto path = plistFilePath(name);
  if (!path.ok()) return std::nullopt;
  // A link, a FIFO or another user's file in its place is not one of these lists: it stays,
  // never followed or read, and is said; one of the app's too large is kept aside, said.
  auto read = platform::FileIO::readReplacedFile(
      path.value(), platform::Limits::current().files.tagListBytes, "the tag manager's list",
      [](const platform::Data&) { return true; });
  if (!read.ok()) {
    if (platform::HomeRefusal::isRefusal(read.error()))
      platform::HomeRefusal::say(read.error().localizedDescription());
    else
      TAGLog::warning("Refused plist file: " + read.error().localizedDescription());
    return std::nullopt;
  }
  // The result has two layers: a successful read holding nothing means there is no file, which is
  // no error and gets just a debug line.
  if (!*read) {
    TAGLog::debug("No plist file: " + path.value() + " found.");
    return std::nullopt;
  }
  const platform::Data& data = **read;
  // Preset so that the log line below has a format to name even if the read fails before it finds
  // one.
  platform::PropertyListFormat format = platform::PropertyListFormat::Binary;
  auto value = platform::PropertyList::read(data, &format);
  if (!value.ok()) {
    // The platform's format numbers: 100 XML, 200 binary.
    const int formatNumber = format == platform::PropertyListFormat::XML ? 100 : 200;
    TAGLog::info("Error reading plist: " + value.error().toString() +
                 ", format: " + std::to_string(formatNumber) + "r");
    return std::nullopt;
  }
  return std::move(value).value();
}

bool TAGPropertyListUtil::writePropertyList(std::string_view name, const platform::Value& value) {
  auto path = plistFilePath(name);
  if (!path.ok()) return false;
  // The limit is the one readPropertyList applies; if the two differed, a list could be written
  // that the next read finds too large.
  if (auto error = platform::FileIO::writeStoreFile(
          path.value(), value, platform::Limits::current().files.tagListBytes)) {
    TAGLog::warning("Failed to Write property list " + std::string(name) + " with error " +
                    error->toString());
    return false;
  }
  return true;
}

// The task owns its name and value, as it may run after the caller has returned. The write's
// result is dropped, so the caller does not learn of a failure.
void TAGPropertyListUtil::writePropertyListAsync(std::string name, platform::Value value) {
  writeQueue()->async(
      [name = std::move(name), value = std::move(value)] { writePropertyList(name, value); });
}

// latest is called on the queue when the write's turn comes, so the file gets the value of that
// moment, not of the request. What it captures must still be alive then and fit to be read from
// another thread.
void TAGPropertyListUtil::writePropertyListAsync(std::string name,
                                                 std::function<platform::Value()> latest) {
  writeQueue()->async(
      [name = std::move(name), latest = std::move(latest)] { writePropertyList(name, latest()); });
}

// The empty task waits its turn behind the writes already queued, so its return means they are
// done. It must not be called from inside latest, which itself runs on this queue.
void TAGPropertyListUtil::waitForPendingWrites() {
  writeQueue()->sync([] {});
}

bool TAGPropertyListUtil::removePropertyList(std::string_view name) {
  auto path = plistFilePath(name);
  if (!path.ok()) return false;
  if (platform::HomeFolder::unlink(path.value().c_str()) == 0) return true;
  // A file that was not there gives false without a log line, so true means this call removed one.
  if (errno != ENOENT) {
    TAGLog::error("Error clearing out plist: " + path.value() +
                  " with error: " + std::strerror(errno));
  }
  return false;
}
