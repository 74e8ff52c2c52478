/*
 * Turns the raw stack addresses in a report's crash records into named frames and writes them
 * beside each record. The binary images are loaded into the resolver first; then each record's
 * addresses become frames, which pass through symbol lookup, demangling and serialization in turn.
 * Those three steps work on the same frames, so each sees what the one before it stored. The work
 * runs synchronously, and a record without a thread list is skipped.
 */
#include "kits/crash/CRKProcessReportOperation.h"

#include "kits/core/DZDLog.h"
#include "kits/crash/recorder/CRKFile.h"
#include "platform/home/FileIO.h"

void CRKSymbolicationOperation::main() {
  // Without a resolver the frames keep what they had, and the later steps still run on them.
  if (!symbolResolver_) return;
  enumerateFramesWithBlock(
      [this](CRKStackFrame& frame) { symbolResolver_->updateStackFrame(frame); });
}

void CRKSerializeSymbolicatedFramesOperation::main() {
  CRKFile file;
  if (!CRKFileInitWithPathMode(&file, outputPath_.c_str(), false, false)) {
    DZDLogProblem("[Vovudivirez:Crash:Symbolication] Failed to create output file");
    return;
  }
  CRKFileWriteSectionStart(&file, "threads");
  CRKFileWriteArrayStart(&file);
  for (const Thread& thread : threadArray()) {
    CRKFileWriteArrayStart(&file);
    for (const auto& frame : thread) {
      CRKFileWriteHashStart(&file);
      CRKFileWriteHashEntryString(&file, "symbol",
                                  frame->symbol() ? frame->symbol()->c_str() : nullptr);
      CRKFileWriteHashEntryUint64(&file, "offset", frame->offset());
      CRKFileWriteHashEntryString(&file, "library",
                                  frame->library() ? frame->library()->c_str() : nullptr);
      CRKFileWriteHashEnd(&file);
    }
    CRKFileWriteArrayEnd(&file);
  }
  CRKFileWriteArrayEnd(&file);
  CRKFileWriteSectionEnd(&file);
  // A write that fell short (a full disk) leaves an empty or cut file, which is not sent as if
  // it were whole: only a file that reads back as its one section stays.
  const bool closed = CRKFileClose(&file);
  auto written = CRKFileReadSections(outputPath_, false);
  if (!closed || !written || written->size() != 1) {
    DZDLogProblem("[Vovudivirez:Crash:Symbolication] Failed to write output file");
    (void)platform::FileIO::remove(outputPath_);
  }
}

std::optional<std::vector<CRKThreadArrayOperation::Thread>>
CRKProcessReportOperation::threadArrayFromFile(const std::string& path) {
  std::optional<platform::Value> threads;
  CRKFileReadSections(path, false, [&](platform::Value section) -> std::optional<platform::Value> {
    // Only the first list found is kept, and an empty one counts: the result is then an empty
    // array, not none.
    if (!threads && section["threads"].isList()) threads = section["threads"];
    return std::nullopt;
  });
  if (!threads) return std::nullopt;
  std::vector<CRKThreadArrayOperation::Thread> result;
  for (const platform::Value& thread : *threads->asList()) {
    CRKThreadArrayOperation::Thread frames;
    // A thread without a stack still gets an entry, so positions match the record: stacks of 2,
    // none and 5 addresses give 2, 0 and 5 frames.
    if (const auto* addresses = thread["stacktrace"].asList()) {
      for (const platform::Value& address : *addresses) {
        // An entry that is not an integer becomes a frame at address 0, which keeps the depth of
        // the frames after it.
        frames.push_back(
            CRKStackFrame::stackFrameWithAddress(static_cast<std::uint64_t>(address.intOr(0))));
      }
    }
    result.push_back(std::move(frames));
  }
  return result;
}

bool CRKProcessReportOperation::symbolicateFile(
    const std::string& path, const std::shared_ptr<CRKSymbolResolver>& resolver) {
  auto threads = threadArrayFromFile(path);
  if (!threads) return false;
  CRKSymbolicationOperation symbolication;
  CRKDemangleOperation demangling;
  CRKSerializeSymbolicatedFramesOperation serialization;
  symbolication.setThreadArray(*threads);
  demangling.setThreadArray(*threads);
  serialization.setThreadArray(*threads);
  symbolication.setSymbolResolver(resolver);
  serialization.setOutputPath(path + ".symbolicated");
  symbolication.start();
  demangling.start();
  serialization.start();
  // True means that the record had threads; a failure to write the output is only logged.
  return true;
}

void CRKProcessReportOperation::main() {
  if (!symbolResolver_->loadBinaryImagesFromFile(binaryImagePath())) return;
  report_->enumerateSymbolicatableFilesInContent(
      [this](const std::string& path) { symbolicateFile(path, symbolResolver_); });
}
