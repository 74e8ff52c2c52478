#pragma once

#include "platform/foundation/Error.h"

namespace devserver {

class SqliteDatabase;

// Creates the server's tables when they are missing. Safe to run on every start.
class DevServerSchema {
 public:
  static platform::OptionalError apply(SqliteDatabase& db);
};

}  // namespace devserver
