#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kits/core/DZDMachO.h"
#include "kits/crash/recorder/CRKContext.h"
#include "platform/app/LoadedImages.h"

// The images loaded in the process: a fixed table in the writable context that the crash path
// reads without allocating, and "binary_images.crkrecord", one "load" or "unload" line per event,
// which symbolication reads at the next launch.

struct CRKBinaryImageDetails {
  char uuidString[33] = {};
  bool encrypted = false;
  DZDMachOVersion minimumOSVersion;
  DZDMachOVersion sdkVersion;
  std::uintptr_t loadAddress = 0;
  std::uint64_t textSize = 0;
  std::uintptr_t crashInfoAddress = 0;
  DZDMachOSlice slice;
  std::string path;
};

// Set-up job: the table, the file, and the loader's add and remove callbacks (or, on a system
// of major version 9, one snapshot of the images loaded now).
// `here`: the record of the images loaded now is written before this returns, on the calling
// thread when the images' queue is idle.
void CRKBinaryImageInit(CRKBinaryImageContext* context, CRKBinaryImageWritableContext* writable,
                        bool here = false);
// The loader callbacks: reads the image's details, then stores them.
void CRKBinaryImageStoreNode(bool loaded, const platform::LoadedImage& image);
// Tracks the details in the table, then queues their line.
void CRKBinaryImageStoreDetails(bool loaded, const CRKBinaryImageDetails& details);
CRKBinaryImageDetails CRKBinaryImageReadDetails(const platform::LoadedImage& image);
// On the binary-images queue: the "load" or "unload" line.
void CRKBinaryImageRecordSlice(const CRKBinaryImageDetails& details, bool loaded);
// Records each change (details, loaded) in order, written out together at the end.
void CRKBinaryImageRecordSlices(const std::vector<std::pair<CRKBinaryImageDetails, bool>>& changes);
bool CRKBinaryImageRecordDetails(CRKFile* file, const CRKBinaryImageDetails* details);
// The "executable" section of the metadata file.
bool CRKBinaryImageRecordExecutable(CRKFile* file);
bool CRKBinaryImageOpenIfNeeded(bool* openedHere);
// The first loaded image whose UUID text is the given one.
bool CRKBinaryImageFindImageForUUID(const char* uuid, CRKBinaryImageDetails* details);
