#pragma once

#include <string>

#include "platform/foundation/Error.h"

namespace platform::store {

// The name of the file-system layer our SQLite files are opened with (the last argument of
// sqlite3_open_v2). It is the system's own layer, with one difference: the write-ahead log frames
// of a commit are written to the log in one call, where the system's layer makes two a frame (its
// 24-byte header, then its page): a commit of three pages is one write call instead of six. The
// bytes in the files are the same. A database, journal, log or index in the home that is not a
// regular file of one link on the home's mount (a link, a hard link, a FIFO, a device) is not
// opened (SQLITE_CANTOPEN), and a database is opened only once checkStoreFiles accepts its files.
// Registered on first use, thread-safe; it never becomes the process's default.
const char* sqliteFileLayerName();

// Looks at a database in the home and its companions ("-wal", "-shm", "-journal") before they are
// opened. A link, a FIFO, a socket or a device at a companion holds nothing of the store's, nor
// does a hard link at the index ("-shm", which SQLite makes anew): each is set aside as
// "<name>.corrupt" and logged, and the store opens as it was. Anything but a regular file at the
// database (the user's list was there: it is for the user to look at), or a hard link (a file
// elsewhere shares it) at the database, its log or its journal (which may hold the store's data)
// is refused: an error naming the file, why and what to do, and nothing of it is read or
// changed. Files outside the home are not looked at.
OptionalError checkStoreFiles(const std::string& database);

}  // namespace platform::store
