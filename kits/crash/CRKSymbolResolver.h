#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kits/crash/recorder/CRKStackFrame.h"
#include "platform/foundation/Value.h"

// Maps the stack addresses of an earlier launch to symbols: each address's image is found in the
// report's binary images record, matched by UUID with the image loaded in this process, and the
// translated address is named by platform::Symbols.
class CRKSymbolResolver {
 public:
  // Keeps the "load" images with "base" and "size" in base order; false for an empty path or a
  // file without sections.
  bool loadBinaryImagesFromFile(const std::string& path);
  // The first image with base <= pc < base + size.
  const platform::Value* loadedBinaryImageForPC(std::uint64_t pc) const;
  std::shared_ptr<CRKStackFrame> frameForAddress(std::uint64_t address) const;
  bool updateStackFrame(CRKStackFrame& frame) const;
  const std::vector<platform::Value>& binaryImages() const { return binaryImages_; }

 private:
  std::vector<platform::Value> binaryImages_;
};
