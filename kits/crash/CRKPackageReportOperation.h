#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kits/crash/CRKFileManager.h"
#include "kits/crash/CRKInternalReport.h"
#include "platform/foundation/Data.h"

// Packs a report into one multipart file in "prepared", named by its boundary with the
// extension "multipartmime": the "api_key" and "report_id" fields, then each content file
// (hidden names and ".gz" files left out) gzipped beside itself and added as an
// "application/x-gzip" part whose field is the compressed name without its last two extensions.
// A copy or a package that cannot be written whole fails the packaging: the package is removed
// and no final path is set, so the report stays where it is for a later launch.
class CRKPackageReportOperation {
 public:
  CRKPackageReportOperation(std::shared_ptr<CRKInternalReport> report,
                            std::shared_ptr<CRKFileManager> fileManager)
      : report_(std::move(report)), fileManager_(std::move(fileManager)) {}

  void start() { main(); }
  void main();
  void cancel() { cancelled_ = true; }
  bool isCancelled() const { return cancelled_; }
  // Packaging reads the limits in force as it starts: a report's content file larger than
  // files.crashFileBytes is not one the recorder wrote, and a report whose package would be
  // larger than files.crashPackageBytes is not packaged (it stays where it is). A larger file
  // among the packages is none of the kit's, and is not sent.
  // The gzip copy of a content file's data, also written beside it as "<path>.gz" (made anew,
  // private to the user); none when it could not be written whole (errno says why).
  static std::optional<platform::Data> compressFile(const std::string& path,
                                                    const platform::Data& data);

  // What a package says of itself: the report it carries and whether it is whole (it ends with
  // its closing boundary; a launch ended while writing it leaves it cut short). None for a file
  // that is no package of the kit's or cannot be read.
  struct Facts {
    std::string reportID;
    bool whole = false;
  };
  static std::optional<Facts> factsOfPackage(const std::string& path);

  std::string reportPath() const { return report_->path(); }
  std::string destinationDirectory() const { return fileManager_->preparedPath(); }
  std::string packagedPathWithName(const std::string& name) const {
    return destinationDirectory() + "/" + name + ".multipartmime";
  }
  const std::optional<std::string>& finalPath() const { return finalPath_; }

 private:
  std::shared_ptr<CRKInternalReport> report_;
  std::shared_ptr<CRKFileManager> fileManager_;
  std::optional<std::string> finalPath_;
  std::atomic<bool> cancelled_{false};
};
