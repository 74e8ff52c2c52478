#include "platform/store/SqliteFileLayer.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/foundation/Log.h"
#include "platform/home/HomeFolder.h"
#include "platform/home/HomeRefusal.h"

// SQLite writes each write-ahead log frame as two calls: the frame's 24-byte header, then its
// page at the offset right after it. Here a log holds the frames of a commit back and writes them
// in one call when the commit's last frame (its header names the database's size) gets its page,
// so a commit of three pages is one write where the system's layer makes six. The write that
// completes a commit reports how the whole run went, before SQLite makes the commit visible.
//
// Held bytes are written first whenever anything else touches the log (a read, another write
// that does not continue the run, a sync, a size asked or set, a file control, closing) and
// whenever the database's shared-memory index is mapped, locked, fenced or unmapped: so a
// transaction rolled back after its pages went to the log still leaves them on disk before it
// lets go of the log, as the system's layer would. A header written over one just read (SQLite
// rewriting the checksums of a log) goes through at once. The file reads as if every call had
// gone straight through; every call on a file that is not a log goes to the system's layer as it
// is.

namespace platform::store {

namespace {

constexpr int kFrameHeaderSize = 24;
// Beyond this, the held run is written and a new one begins.
constexpr int kMostHeld = 64 * 1024;

// The layer's file; the system layer's file follows it in the same allocation.
struct File {
  sqlite3_file base;
  sqlite3_file* system;
  bool log;
  File* database;  // on a log: the database's file
  File* wal;       // on a database: its log while that is open
  // On a log: bytes written at [heldOffset, heldOffset + heldSize) not passed on yet.
  unsigned char* held;  // sqlite3_malloc
  int heldCapacity;
  int heldSize;
  sqlite3_int64 heldOffset;
  bool awaitingPage;  // the held run ends with a frame header
  bool commitHeld;    // that header is a commit's last
  sqlite3_int64 lastRead;
  int deferredError;  // a write of held bytes failed where no error could be reported
};

constexpr std::size_t kSystemFileOffset = (sizeof(File) + alignof(std::max_align_t) - 1) /
                                          alignof(std::max_align_t) * alignof(std::max_align_t);

File* as(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
sqlite3_file* system(sqlite3_file* file) { return as(file)->system; }
const sqlite3_io_methods& methods(sqlite3_file* file) { return *system(file)->pMethods; }

int writeHeld(File* file) {
  if (int rc = file->deferredError) {
    file->deferredError = SQLITE_OK;
    return rc;
  }
  if (file->heldSize == 0) return SQLITE_OK;
  const int size = file->heldSize;
  file->heldSize = 0;
  file->awaitingPage = false;
  return file->system->pMethods->xWrite(file->system, file->held, size, file->heldOffset);
}

// Before the database's index is touched, its log's held bytes go to disk.
int writeLogHeld(sqlite3_file* database) {
  File* log = as(database)->wal;
  return log ? writeHeld(log) : SQLITE_OK;
}

bool hold(File* f, const void* data, int amount, sqlite3_int64 offset) {
  const int size = f->heldSize + amount;
  if (size > kMostHeld + kFrameHeaderSize) return false;
  if (size > f->heldCapacity) {
    auto* grown = static_cast<unsigned char*>(sqlite3_realloc(f->held, size));
    if (!grown) return false;
    f->held = grown;
    f->heldCapacity = size;
  }
  if (f->heldSize == 0) f->heldOffset = offset;
  std::memcpy(f->held + f->heldSize, data, static_cast<std::size_t>(amount));
  f->heldSize = size;
  return true;
}

int fileClose(sqlite3_file* file) {
  File* f = as(file);
  const int held = writeHeld(f);
  if (f->database && f->database->wal == f) f->database->wal = nullptr;
  if (f->wal) f->wal->database = nullptr;
  const int closed = methods(file).xClose(f->system);
  sqlite3_free(f->held);
  f->held = nullptr;
  return held != SQLITE_OK ? held : closed;
}

int fileRead(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  if (int rc = writeHeld(as(file))) return rc;
  as(file)->lastRead = offset;
  return methods(file).xRead(system(file), data, amount, offset);
}

int fileWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  File* f = as(file);
  if (!f->log) return methods(file).xWrite(f->system, data, amount, offset);
  const sqlite3_int64 lastRead = f->lastRead;
  f->lastRead = -1;
  const bool continues = f->heldSize > 0 && offset == f->heldOffset + f->heldSize;
  if (continues && f->awaitingPage && amount > 0) {
    // The page of the held header.
    if (hold(f, data, amount, offset)) {
      f->awaitingPage = false;
      return f->commitHeld ? writeHeld(f) : SQLITE_OK;
    }
  } else if (amount == kFrameHeaderSize && offset != lastRead) {
    // A frame's header: it joins the run it continues, or starts one.
    if (!continues || f->heldSize + amount > kMostHeld) {
      if (int rc = writeHeld(f)) return rc;
    }
    if (hold(f, data, amount, offset)) {
      const auto* header = static_cast<const unsigned char*>(data);
      f->awaitingPage = true;
      f->commitHeld = (header[4] | header[5] | header[6] | header[7]) != 0;
      return SQLITE_OK;
    }
  }
  if (int rc = writeHeld(f)) return rc;
  return methods(file).xWrite(f->system, data, amount, offset);
}

int fileTruncate(sqlite3_file* file, sqlite3_int64 size) {
  if (int rc = writeHeld(as(file))) return rc;
  return methods(file).xTruncate(system(file), size);
}

int fileSync(sqlite3_file* file, int flags) {
  if (int rc = writeHeld(as(file))) return rc;
  return methods(file).xSync(system(file), flags);
}

int fileSize(sqlite3_file* file, sqlite3_int64* size) {
  if (int rc = writeHeld(as(file))) return rc;
  return methods(file).xFileSize(system(file), size);
}

int fileLock(sqlite3_file* file, int level) { return methods(file).xLock(system(file), level); }

int fileUnlock(sqlite3_file* file, int level) { return methods(file).xUnlock(system(file), level); }

int fileCheckReservedLock(sqlite3_file* file, int* reserved) {
  return methods(file).xCheckReservedLock(system(file), reserved);
}

int fileControl(sqlite3_file* file, int op, void* argument) {
  if (int rc = writeHeld(as(file))) return rc;
  return methods(file).xFileControl(system(file), op, argument);
}

int fileSectorSize(sqlite3_file* file) { return methods(file).xSectorSize(system(file)); }

int fileDeviceCharacteristics(sqlite3_file* file) {
  return methods(file).xDeviceCharacteristics(system(file));
}

int fileShmMap(sqlite3_file* file, int region, int regionSize, int extend,
               void volatile** address) {
  if (int rc = writeLogHeld(file)) return rc;
  return methods(file).xShmMap(system(file), region, regionSize, extend, address);
}

int fileShmLock(sqlite3_file* file, int offset, int count, int flags) {
  if (int rc = writeLogHeld(file)) return rc;
  return methods(file).xShmLock(system(file), offset, count, flags);
}

void fileShmBarrier(sqlite3_file* file) {
  // No error can be reported here: a failed write is reported by the log's next call.
  if (File* log = as(file)->wal) log->deferredError = writeHeld(log);
  methods(file).xShmBarrier(system(file));
}

int fileShmUnmap(sqlite3_file* file, int deleteFlag) {
  if (int rc = writeLogHeld(file)) return rc;
  return methods(file).xShmUnmap(system(file), deleteFlag);
}

int fileFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** page) {
  if (int rc = writeHeld(as(file))) return rc;
  return methods(file).xFetch(system(file), offset, amount, page);
}

int fileUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return methods(file).xUnfetch(system(file), offset, page);
}

// One table for each version of the system's file methods, so that SQLite asks a file for no
// call the system's file lacks.
const sqlite3_io_methods kMethods[] = {
    {1, fileClose, fileRead, fileWrite, fileTruncate, fileSync, fileSize, fileLock, fileUnlock,
     fileCheckReservedLock, fileControl, fileSectorSize, fileDeviceCharacteristics, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr},
    {2, fileClose, fileRead, fileWrite, fileTruncate, fileSync, fileSize, fileLock, fileUnlock,
     fileCheckReservedLock, fileControl, fileSectorSize, fileDeviceCharacteristics, fileShmMap,
     fileShmLock, fileShmBarrier, fileShmUnmap, nullptr, nullptr},
    {3, fileClose, fileRead, fileWrite, fileTruncate, fileSync, fileSize, fileLock, fileUnlock,
     fileCheckReservedLock, fileControl, fileSectorSize, fileDeviceCharacteristics, fileShmMap,
     fileShmLock, fileShmBarrier, fileShmUnmap, fileFetch, fileUnfetch},
};

sqlite3_vfs* systemLayer(sqlite3_vfs* layer) { return static_cast<sqlite3_vfs*>(layer->pAppData); }

// A database, journal or log of ours is a regular file in the home: in its place a link (to a
// file outside the home, perhaps), a FIFO or anything else is not opened (the open
// beneath the home refuses it), so nothing is read or written through it; the caller sees a file
// that cannot be opened. They are private to the user whatever the umask: a new database is made
// 0600 before SQLite opens it (its journals and logs take its mode), and a file made wider before
// is narrowed.
int refuseIrregular(sqlite3_filename name, int flags) {
  struct stat info {};
  if (!name) return SQLITE_OK;
  if ((flags & SQLITE_OPEN_MAIN_DB) && HomeFolder::relative(name)) {
    if (auto refused = checkStoreFiles(name)) {
      Log::error(refused->localizedDescription());
      errno = EINVAL;
      return SQLITE_CANTOPEN;
    }
  }
  if (HomeFolder::lstat(name, &info) != 0) {
    if (errno == ENOENT && (flags & SQLITE_OPEN_MAIN_DB) && (flags & SQLITE_OPEN_CREATE)) {
      const int fd = HomeFolder::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
      if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
      }
    }
    if (errno == ELOOP) return SQLITE_CANTOPEN_SYMLINK;
    return SQLITE_OK;
  }
  if (S_ISREG(info.st_mode)) {
    if ((info.st_mode & 07777) != 0600) HomeFolder::chmod(name, 0600);
    return SQLITE_OK;
  }
  // What the caller reads back as the system's reason.
  errno = S_ISLNK(info.st_mode) ? ELOOP : EINVAL;
  return S_ISLNK(info.st_mode) ? SQLITE_CANTOPEN_SYMLINK : SQLITE_CANTOPEN;
}

int layerOpen(sqlite3_vfs* layer, sqlite3_filename name, sqlite3_file* file, int flags,
              int* outFlags) {
  if (const int refused = refuseIrregular(name, flags)) return refused;
  File* f = as(file);
  std::memset(f, 0, sizeof(File));
  f->system = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kSystemFileOffset);
  f->log = (flags & SQLITE_OPEN_WAL) != 0;
  f->lastRead = -1;
  sqlite3_vfs* system = systemLayer(layer);
  const int rc = system->xOpen(system, name, f->system, flags, outFlags);
  // Without the system's methods the file was not opened and must not be closed.
  if (const sqlite3_io_methods* opened = f->system->pMethods) {
    const int version = opened->iVersion < 1 ? 1 : (opened->iVersion > 3 ? 3 : opened->iVersion);
    f->base.pMethods = &kMethods[version - 1];
    // A log's database is a file of this layer too (SQLite opens both with one layer).
    if (f->log && name) {
      if (sqlite3_file* database = sqlite3_database_file_object(name)) {
        f->database = as(database);
        f->database->wal = f;
      }
    }
  }
  return rc;
}

// The other calls of the layer are the system's, called with the system's layer.
int layerDelete(sqlite3_vfs* layer, const char* name, int syncFolder) {
  return systemLayer(layer)->xDelete(systemLayer(layer), name, syncFolder);
}
int layerAccess(sqlite3_vfs* layer, const char* name, int flags, int* result) {
  return systemLayer(layer)->xAccess(systemLayer(layer), name, flags, result);
}
// A name in the home stays as it is (its folder's path is never resolved again): the system's
// calls below resolve it beneath the held home. Elsewhere the system's layer resolves links on
// the way, and the database is then opened by the resolved name; a link as the database itself
// is refused.
int layerFullPathname(sqlite3_vfs* layer, const char* name, int size, char* out) {
  if (auto relative = HomeFolder::relative(name)) {
    const std::string home = HomeFolder::heldHome();
    const std::string full = relative->empty() ? home : (home == "/" ? "" : home) + "/" + *relative;
    if (full.size() + 1 > static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
    std::memcpy(out, full.c_str(), full.size() + 1);
    return SQLITE_OK;
  }
  const int rc = systemLayer(layer)->xFullPathname(systemLayer(layer), name, size, out);
  struct stat info {};
  if (rc == SQLITE_OK_SYMLINK && ::lstat(name, &info) == 0 && S_ISLNK(info.st_mode)) {
    errno = ELOOP;
    return SQLITE_CANTOPEN_SYMLINK;
  }
  return rc;
}
void* layerDlOpen(sqlite3_vfs* layer, const char* name) {
  return systemLayer(layer)->xDlOpen(systemLayer(layer), name);
}
void layerDlError(sqlite3_vfs* layer, int size, char* message) {
  systemLayer(layer)->xDlError(systemLayer(layer), size, message);
}
void (*layerDlSym(sqlite3_vfs* layer, void* library, const char* symbol))(void) {
  return systemLayer(layer)->xDlSym(systemLayer(layer), library, symbol);
}
void layerDlClose(sqlite3_vfs* layer, void* library) {
  systemLayer(layer)->xDlClose(systemLayer(layer), library);
}
int layerRandomness(sqlite3_vfs* layer, int size, char* out) {
  return systemLayer(layer)->xRandomness(systemLayer(layer), size, out);
}
int layerSleep(sqlite3_vfs* layer, int microseconds) {
  return systemLayer(layer)->xSleep(systemLayer(layer), microseconds);
}
int layerCurrentTime(sqlite3_vfs* layer, double* now) {
  return systemLayer(layer)->xCurrentTime(systemLayer(layer), now);
}
int layerGetLastError(sqlite3_vfs* layer, int size, char* message) {
  return systemLayer(layer)->xGetLastError(systemLayer(layer), size, message);
}
int layerCurrentTimeInt64(sqlite3_vfs* layer, sqlite3_int64* now) {
  return systemLayer(layer)->xCurrentTimeInt64(systemLayer(layer), now);
}

// The system layer's calls that take a path, made to resolve a path in the home beneath the
// held home without following links (HomeFolder): the database, its journal, log and index, and
// the folder synced after a journal goes, whichever connection of the process opens them.
int homeOpen(const char* path, int flags, int mode) {
  return HomeFolder::open(path, flags, static_cast<mode_t>(mode));
}
int homeAccess(const char* path, int mode) { return HomeFolder::access(path, mode); }
int homeStat(const char* path, struct stat* info) { return HomeFolder::lstat(path, info); }
int homeUnlink(const char* path) { return HomeFolder::unlink(path); }
int homeMkdir(const char* path, mode_t mode) { return HomeFolder::mkdir(path, mode); }
int homeRmdir(const char* path) { return HomeFolder::rmdir(path); }

void resolveInHome(sqlite3_vfs* system) {
  if (!system->xSetSystemCall) return;
  const struct {
    const char* name;
    sqlite3_syscall_ptr call;
  } calls[] = {
      {"open", reinterpret_cast<sqlite3_syscall_ptr>(homeOpen)},
      {"access", reinterpret_cast<sqlite3_syscall_ptr>(homeAccess)},
      {"stat", reinterpret_cast<sqlite3_syscall_ptr>(homeStat)},
      {"lstat", reinterpret_cast<sqlite3_syscall_ptr>(homeStat)},
      {"unlink", reinterpret_cast<sqlite3_syscall_ptr>(homeUnlink)},
      {"mkdir", reinterpret_cast<sqlite3_syscall_ptr>(homeMkdir)},
      {"rmdir", reinterpret_cast<sqlite3_syscall_ptr>(homeRmdir)},
  };
  for (const auto& call : calls) system->xSetSystemCall(system, call.name, call.call);
}

const char* registerLayer() {
  static constexpr const char* kName = "zv-unix";
  sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
  // Without a system layer of the version the calls above need, the system's own is used.
  if (!system || system->iVersion < 3) return nullptr;
  resolveInHome(system);
  static sqlite3_vfs layer{};
  layer.iVersion = 2;
  layer.szOsFile = static_cast<int>(kSystemFileOffset) + system->szOsFile;
  layer.mxPathname = system->mxPathname;
  layer.zName = kName;
  layer.pAppData = system;
  layer.xOpen = layerOpen;
  layer.xDelete = layerDelete;
  layer.xAccess = layerAccess;
  layer.xFullPathname = layerFullPathname;
  layer.xDlOpen = layerDlOpen;
  layer.xDlError = layerDlError;
  layer.xDlSym = layerDlSym;
  layer.xDlClose = layerDlClose;
  layer.xRandomness = layerRandomness;
  layer.xSleep = layerSleep;
  layer.xCurrentTime = layerCurrentTime;
  layer.xGetLastError = layerGetLastError;
  layer.xCurrentTimeInt64 = layerCurrentTimeInt64;
  if (sqlite3_vfs_register(&layer, /*makeDflt=*/0) != SQLITE_OK) return nullptr;
  return kName;
}

}  // namespace

OptionalError checkStoreFiles(const std::string& database) {
  if (!HomeFolder::relative(database)) return std::nullopt;
  for (const char* suffix : {"", "-wal", "-journal", "-shm"}) {
    const std::string path = database + suffix;
    struct stat info {};
    if (HomeFolder::lstat(path.c_str(), &info) != 0) continue;
    // Another user's file (restored with sudo) is named with the command that mends the home.
    if (info.st_uid != ::geteuid()) return HomeRefusal::refused("the store's file", path, EPERM);
    // Anything but a regular file (a folder too: SQLite never makes one there). A file with other
    // names is the store's own: its open gives it a file of its own (HomeFolder::open).
    if (S_ISREG(info.st_mode)) continue;
    if (*suffix) {
      // Nothing of the store's is in it: set aside, and SQLite makes its file anew.
      auto parent = HomeFolder::openParent(path);
      auto aside = parent.fd >= 0 ? HomeFolder::keepAsideAt(parent.fd, parent.name)
                                  : Result<std::string>(Error::withDescription(
                                        kPOSIXErrorDomain, -parent.fd, std::strerror(-parent.fd)));
      if (parent.fd >= 0) ::close(parent.fd);
      const std::string why = S_ISLNK(info.st_mode) ? "it is a symbolic link"
                              : S_ISDIR(info.st_mode)
                                  ? "it is a folder"
                                  : "it is not a regular file (a FIFO, a socket or a device)";
      if (aside) {
        Log::error("The store's file " + path + " is not used: " + why + "; kept as " + *aside);
        continue;
      }
      return Error::withDescription(
          kPOSIXErrorDomain, EINVAL,
          "The store's file " + path + " is not used: " + why + "; it could not be moved aside (" +
              aside.error().localizedDescription() + "): remove it, and the store opens as it was");
    }
    const std::string why =
        S_ISLNK(info.st_mode) ? "it is a link, not a file" : "it is not a regular file";
    return Error::withDescription(kPOSIXErrorDomain, EINVAL,
                                  "The store's file " + path + " is not opened: " + why +
                                      ". Move it away to let the store open");
  }
  return std::nullopt;
}

const char* sqliteFileLayerName() {
  static const char* const name = registerLayer();
  return name;
}

}  // namespace platform::store
