#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kits/crash/recorder/CRKContext.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

// One report directory: its identity read from the metadata record ("identity", "host",
// "application", by position, read once) and which records it holds.
class CRKInternalReport {
 public:
  // None when the metadata names no "session_id" (logged).
  static std::shared_ptr<CRKInternalReport> reportWithPath(const std::string& path);
  // None for an empty path or identifier.
  static std::shared_ptr<CRKInternalReport> make(const std::string& path,
                                                 const std::string& executionIdentifier);
  CRKInternalReport(std::string path, std::string identifier)
      : identifier_(std::move(identifier)), path_(std::move(path)) {}

  const std::string& identifier() const { return identifier_; }
  const std::string& path() const { return path_; }
  void setPath(std::string path) { path_ = std::move(path); }
  std::string directoryName() const;
  std::string pathForContentFile(const std::string& name) const { return path_ + "/" + name; }
  std::string metadataPath() const { return pathForContentFile("metadata.crkrecord"); }
  std::string binaryImagePath() const { return pathForContentFile("binary_images.crkrecord"); }

  // A crash, exception or error record is there. A record counts when a line of its file reads
  // as a section: an empty file or one cut short (the disk filled as the crash was written), a
  // link, a FIFO, a folder or a file over the records' size holds none. A file that could not be
  // read this time counts, so that its report waits for a later try.
  bool needsToBeSubmitted() const;
  // A crash or exception record is there, as above.
  bool isCrash() const;
  // Removes the crash, exception and error record files that hold no record, with a log line
  // each (and one for the report when none is left), and answers whether a record is left to
  // send: a report without one is never sent, as a crash or at all.
  bool removeUnreadableRecords();
  // The full path of each record symbolication reads, existing or not.
  void enumerateSymbolicatableFilesInContent(
      const std::function<void(const std::string&)>& block) const;

  static std::optional<std::vector<platform::Value>> readMetadataAtPath(const std::string& path);
  const std::vector<platform::Value>& metadataSections();

  std::optional<std::string> APIKey();
  std::optional<std::string> bundleVersion();
  std::optional<std::string> bundleShortVersionString();
  std::optional<platform::Date> dateCreated();
  std::optional<std::string> OSVersion();
  std::optional<std::string> OSBuildVersion();

 private:
  bool holdsRecordIn(const std::vector<std::string>& names) const;
  const platform::Value& section(std::size_t index, const char* name, const char* key);
  std::optional<std::string> text(std::size_t index, const char* name, const char* key);

  std::string identifier_;
  std::string path_;
  std::optional<std::vector<platform::Value>> metadataSections_;
};

// The read-only view of a report handed to the app's delegate. Its setters record into the
// report's own internal key-value files, only while the recorder is initialized.
class CRKReport {
 public:
  explicit CRKReport(std::shared_ptr<CRKInternalReport> report);

  const std::shared_ptr<CRKInternalReport>& internalReport() const { return internalReport_; }
  std::string identifier() const { return internalReport_->identifier(); }
  std::optional<std::string> bundleVersion() const { return internalReport_->bundleVersion(); }
  std::optional<std::string> bundleShortVersionString() const {
    return internalReport_->bundleShortVersionString();
  }
  std::optional<platform::Date> dateCreated() const { return internalReport_->dateCreated(); }
  std::optional<platform::Date> crashedOnDate() const { return dateCreated(); }
  std::optional<std::string> OSVersion() const { return internalReport_->OSVersion(); }
  std::optional<std::string> OSBuildVersion() const { return internalReport_->OSBuildVersion(); }
  bool isCrash() const { return internalReport_->isCrash(); }

  void setUserIdentifier(const std::optional<std::string>& value);
  void setUserName(const std::optional<std::string>& value);
  void setUserEmail(const std::optional<std::string>& value);
  void recordValue(const platform::Value& value, const std::string& internalKey);

 private:
  std::shared_ptr<CRKInternalReport> internalReport_;
  std::uint32_t internalKVCounter_ = 0;
};
