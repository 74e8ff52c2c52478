#pragma once

namespace platform::store {

// The name of the file-system layer our SQLite files are opened with (the last argument of
// sqlite3_open_v2). It is the system's own layer, with one difference: the write-ahead log frames
// of a commit are written to the log in one call, where the system's layer makes two a frame (its
// 24-byte header, then its page): a commit of three pages is one write call instead of six. The
// bytes in the files are the same. A database, journal or log that is not a regular file (a link,
// a FIFO) is not opened (SQLITE_CANTOPEN). Registered on first use, thread-safe; it never becomes
// the process's default.
const char* sqliteFileLayerName();

}  // namespace platform::store
