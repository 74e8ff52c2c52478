#include "app/services/ZVFileManagerService.h"

#include <atomic>

#include "platform/app/Application.h"
#include "platform/app/Bundle.h"
#include "platform/app/PartialFile.h"
#include "platform/app/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Limits.h"
#include "platform/foundation/Log.h"
#include "platform/home/FileIO.h"
#include "platform/home/FolderWalk.h"
#include "platform/home/Sandbox.h"

std::optional<std::string> ZVFileManagerService::pathToTempFolder(const std::string& name) const {
  std::string identifier = platform::Bundle::mainBundle()->bundleIdentifier();
  if (!platform::Sandbox::isSafeFileName(identifier) || !platform::Sandbox::isSafeFileName(name))
    return std::nullopt;
  const std::string folder = platform::Sandbox::tmp() + "/" + identifier + "/" + name;
  if (platform::FileIO::makeFolder(folder)) return std::nullopt;
  return folder;
}

std::optional<std::string> ZVFileManagerService::pathToGiffTempFolder() const {
  return pathToTempFolder(kGiffFolderName);
}

std::optional<std::string> ZVFileManagerService::pathToVideoTonesTempFolder() const {
  return pathToTempFolder(kVideoToneFolderName);
}

bool ZVFileManagerService::fileExistAtPath(const std::optional<std::string>& path) const {
  if (!path || path->empty()) return false;
  auto found = platform::FileIO::exists(*path);
  return found && *found;
}

bool ZVFileManagerService::removeFileAtPath(const std::optional<std::string>& path) const {
  if (!path || path->empty()) return false;
  // A symbolic link is removed itself, but only when it lies (and points) inside the home.
  if (!platform::Sandbox::contains(*path)) return false;
  auto removed = platform::FileIO::removeAll(*path);
  return removed && *removed > 0;
}

void ZVFileManagerService::clearTempFolder() const {
  // Nothing is made, listed or removed in a home the app did not make.
  if (platform::Sandbox::checkMarkedHome()) return;
  const std::string tmp = platform::Sandbox::tmp();
  auto names = platform::FileIO::list(tmp);
  if (!names) return;
  for (const auto& name : *names) (void)platform::FileIO::removeAll(tmp + "/" + name);
}

std::size_t ZVFileManagerService::removeStalePartialFiles(double now) {
  std::size_t removed = 0;
  if (platform::Sandbox::checkMarkedHome()) return removed;
  const platform::FolderWalk::Limits walk{
      .maxDepth = kPartialFileDepth,
      .maxEntries = platform::Limits::current().files.partialSweepEntries};
  for (const std::string& folder :
       {platform::Sandbox::documents(), platform::Sandbox::caches(), platform::Sandbox::tmp()}) {
    // Symbolic links are neither followed nor removed.
    auto files = platform::FolderWalk::filesBelow(folder, walk);
    if (!files) continue;
    for (const auto& path : *files) {
      if (!platform::PartialFile::isPartialName(path.substr(path.rfind('/') + 1))) continue;
      auto written = platform::FileIO::modificationDate(path);
      if (!written || now - written->timeIntervalSince1970() <= kStalePartialFileAge) continue;
      auto gone = platform::FileIO::remove(path);
      if (gone && *gone) ++removed;
    }
  }
  if (removed > 0)
    platform::Log::info("Removed " + std::to_string(removed) +
                        " unfinished file(s) of earlier runs");
  return removed;
}

void ZVFileManagerService::removeStalePartialFilesWhenDue() const {
  const double now = platform::Clock::current()->now().timeIntervalSince1970();
  auto defaults = platform::UserDefaults::standardUserDefaults();
  const double last = defaults->doubleForKey(kLastStalePartialFileSweepKey);
  if (last > 0 && last <= now && now - last < kStalePartialFileSweepInterval) return;
  // One sweep at a time in a process; another process sweeping too only repeats the work.
  static std::atomic<bool> sweeping{false};
  if (sweeping.exchange(true)) return;
  // The sweep holds the app's background time, so the end of a run waits for it (within what
  // the app allows) rather than leaving it to write in a home the run has let go of.
  auto application = platform::Application::sharedApplication();
  const auto task = application ? application->beginBackgroundTask("partial file sweep", nullptr)
                                : platform::kBackgroundTaskInvalid;
  std::weak_ptr<platform::Application> weak = application;
  platform::DispatchQueue::global()->async([defaults, now, task, weak] {
    removeStalePartialFiles(now);
    defaults->setDouble(now, kLastStalePartialFileSweepKey);
    sweeping = false;
    if (auto app = weak.lock(); app && task != platform::kBackgroundTaskInvalid)
      app->endBackgroundTask(task);
  });
}
