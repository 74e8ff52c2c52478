#pragma once

#include <cstdint>

#include "kits/crash/recorder/CRKContext.h"

// Host facts of the crash recorder and the metadata record written at each launch.

// 4096 whatever the system answers.
std::uint32_t CRKHostGetPageSize();
// The OS major version x 10000 for majors 4 to 9, else 0.
std::uint32_t CRKHostOSVersionCode();
// Set-up job: page size and the Documents path.
void CRKHostInitialize(CRKHostContext* context);
// The "host" section.
bool CRKHostRecord(CRKFile* file);
// The "storage" section (crash time): free and total bytes of the Documents volume.
bool CRKHostRecordStorage(CRKFile* file);
bool CRKHostRecordStorageOfPath(CRKFile* file, const char* path);
// Set-up job: writes "metadata.crkrecord" in the report directory.
void CRKContextRecordMetadata(const char* directory, const CRKContextParameters* parameters);
