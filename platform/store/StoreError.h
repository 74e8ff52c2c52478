#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Error.h"

namespace platform::store {

// Error codes of the object store, in the platform's Cocoa domain as the platform numbers them.
enum StoreErrorCode : std::int64_t {
  kValidationError = 1550,
  kValidationMissingMandatoryPropertyError = 1570,
  kValidationNumberTooLargeError = 1610,
  kValidationNumberTooSmallError = 1620,
  kPersistentStoreSaveError = 134030,
  kCoreDataError = 134060,
  kPersistentStoreOpenError = 134080,
  // Another connection held the file's lock for longer than the store waits: the file is in use.
  kPersistentStoreTimeoutError = 134090,
  kPersistentStoreIncompatibleVersionHashError = 134100,
  // The disk had no room (or the user's quota was reached) to open the store: the file is whole.
  kPersistentStoreNoSpaceError = 134101,
  kSQLiteError = 134180,
  kInvalidFetchRequestError = 134190,
};

inline Error storeError(std::int64_t code, std::string description) {
  return Error::withDescription(kCocoaErrorDomain, code, std::move(description));
}

}  // namespace platform::store
