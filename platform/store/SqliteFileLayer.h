#pragma once

namespace platform::store {

// The name of the file-system layer our SQLite files are opened with (the last argument of
// sqlite3_open_v2). It is the system's own layer, with one difference: a write-ahead log frame is
// written to the log in one call, its 24-byte header together with its page, where the system's
// layer makes two (a commit of one page: one write call instead of two). The bytes in the files
// are the same. Registered on first use, thread-safe; it never becomes the process's default.
const char* sqliteFileLayerName();

}  // namespace platform::store
