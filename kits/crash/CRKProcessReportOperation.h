#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kits/crash/CRKInternalReport.h"
#include "kits/crash/CRKSymbolResolver.h"
#include "kits/crash/recorder/CRKDemangleOperation.h"

// Resolves each frame through the resolver.
class CRKSymbolicationOperation : public CRKThreadArrayOperation {
 public:
  void setSymbolResolver(std::shared_ptr<CRKSymbolResolver> resolver) {
    symbolResolver_ = std::move(resolver);
  }
  void main() override;

 private:
  std::shared_ptr<CRKSymbolResolver> symbolResolver_;
};

// Writes the frames as one "threads" section: per thread, per frame {"symbol", "offset",
// "library"}.
class CRKSerializeSymbolicatedFramesOperation : public CRKThreadArrayOperation {
 public:
  void setOutputPath(std::string path) { outputPath_ = std::move(path); }
  const std::string& outputPath() const { return outputPath_; }
  void main() override;

 private:
  std::string outputPath_;
};

// Symbolicates a report's crash records, each into "<record>.symbolicated" beside it. Without
// a binary images record nothing is written. Runs synchronously on the caller's thread.
class CRKProcessReportOperation {
 public:
  CRKProcessReportOperation(std::shared_ptr<CRKInternalReport> report,
                            std::shared_ptr<CRKSymbolResolver> resolver)
      : symbolResolver_(std::move(resolver)), report_(std::move(report)) {}

  std::string binaryImagePath() const { return report_->binaryImagePath(); }
  // The first "threads" section's stacks as frames; none without one.
  static std::optional<std::vector<CRKThreadArrayOperation::Thread>> threadArrayFromFile(
      const std::string& path);
  static bool symbolicateFile(const std::string& path,
                              const std::shared_ptr<CRKSymbolResolver>& resolver);
  void start() { main(); }
  void main();

 private:
  std::shared_ptr<CRKSymbolResolver> symbolResolver_;
  std::shared_ptr<CRKInternalReport> report_;
};
