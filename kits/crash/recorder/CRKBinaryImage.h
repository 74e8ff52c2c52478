#pragma once

#include "kits/crash/recorder/CRKContext.h"

// Set-up job: the loaded-image table and "binary_images.crkrecord".
void CRKBinaryImageInit(CRKBinaryImageContext* context, CRKBinaryImageWritableContext* writable);
