/*
 * Gives names to recorded code addresses by finding the same binaries in the running process. The
 * recorded image list is loaded first, since without it no address resolves. A frame's address is
 * then matched to a recorded image, moved to where the image with the same UUID is loaded now, and
 * looked up there.
 */
#include "kits/crash/CRKSymbolResolver.h"

#include <algorithm>

#include "kits/core/DZDLog.h"
#include "kits/crash/CRKFileManager.h"
#include "kits/crash/recorder/CRKBinaryImage.h"
#include "kits/crash/recorder/CRKFile.h"
#include "platform/foundation/Symbols.h"

namespace {

std::uint64_t unsignedNumber(const platform::Value& value) {
  return static_cast<std::uint64_t>(value.intOr(0));
}

}  // namespace

bool CRKSymbolResolver::loadBinaryImagesFromFile(const std::string& path) {
  if (path.empty()) return false;
  auto sections = CRKFileReadSections(path, false);
  if (!sections || sections->empty()) {
    DZDLogProblem("[Vovudivirez:Crash:SymbolResolver] failed to read binary image file " + path);
    return false;
  }
  for (const platform::Value& section : *sections) {
    const platform::Value& image = section["load"];
    // An entry lacking either number is skipped, as the range test needs both.
    if (!image.isMap() || image["base"].isNull() || image["size"].isNull()) continue;
    binaryImages_.push_back(image);
  }
  // Repeated loads append, so the whole list is sorted again; where ranges overlap, the lookup's
  // first match has the lowest base.
  std::stable_sort(binaryImages_.begin(), binaryImages_.end(),
                   [](const platform::Value& a, const platform::Value& b) {
                     return unsignedNumber(a["base"]) < unsignedNumber(b["base"]);
                   });
  return true;
}

const platform::Value* CRKSymbolResolver::loadedBinaryImageForPC(std::uint64_t pc) const {
  for (const platform::Value& image : binaryImages_) {
    const std::uint64_t base = unsignedNumber(image["base"]);
    // The end is exclusive: base 0x1000 with size 0x200 covers 0x11ff but not 0x1200.
    if (base <= pc && pc < base + unsignedNumber(image["size"])) return &image;
  }
  return nullptr;
}

bool CRKSymbolResolver::updateStackFrame(CRKStackFrame& frame) const {
  if (frame.address() == 0) return false;
  const platform::Value* image = loadedBinaryImageForPC(frame.address());
  if (image == nullptr) return false;
  const std::string* uuid = (*image)["uuid"].string();
  CRKBinaryImageDetails current;
  if (uuid == nullptr || !CRKBinaryImageFindImageForUUID(uuid->c_str(), &current)) return false;
  // Keeps the distance from the image's base: recorded 0x1050 in an image at 0x1000, now loaded at
  // 0x5000, becomes 0x5050.
  const std::uintptr_t address = current.loadAddress + (frame.address() - unsignedNumber((*image)["base"]));
  auto symbol = platform::Symbols::lookup(address);
  if (symbol && symbol->start == address) {
    // A return address at a function's start belongs to the call before it.
    symbol = platform::Symbols::lookup(address - 2);
  }
  if (!symbol) return false;
  if (symbol->name != nullptr) frame.setSymbol(std::string(symbol->name));
  // Counted from the unshifted address, even when the symbol came from the lookup two bytes
  // earlier. A nameless symbol still gets its library set and counts as success.
  if (symbol->name != nullptr && address > symbol->start) frame.setOffset(address - symbol->start);
  const std::string* path = (*image)["path"].string();
  frame.setLibrary(CRKLastPathComponent(path != nullptr ? *path : current.path));
  return true;
}

// Null when the address can't be resolved, so callers never get a bare frame.
std::shared_ptr<CRKStackFrame> CRKSymbolResolver::frameForAddress(std::uint64_t address) const {
  auto frame = CRKStackFrame::stackFrameWithAddress(address);
  return updateStackFrame(*frame) ? frame : nullptr;
}
