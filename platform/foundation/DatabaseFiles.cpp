/*
 * Wraps SQLite's default VFS in a layer that can make writes fail on request. The first call for
 * the layer's name copies the default VFS, puts layerOpen in its place and registers the copy.
 * Each file opened through it is a LayerFile with the system's own file behind it, carrying a
 * method table of the matching version. Calls pass straight through to the system's file, except
 * that a write first asks FileManager whether it should fail, and closing also frees the stored
 * path.
 */
#include "platform/foundation/DatabaseFiles.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/foundation/FileManager.h"

namespace plat {

namespace {

constexpr const char* kLayerName = "kx-files";

// Set before the layer is registered and not changed afterwards, so layerOpen can read it without
// a lock.
sqlite3_vfs* systemLayer = nullptr;

// A file of the layer: the system layer's own file follows it in the same block.
struct LayerFile {
    // Must stay first: SQLite holds only a sqlite3_file pointer, and the casts back to LayerFile
    // rely on both sharing one address.
    sqlite3_file base;
    sqlite3_file* real;
    char* path;  // the name it was opened by (none for a nameless temporary file)
};

sqlite3_file* realOf(sqlite3_file* file) { return reinterpret_cast<LayerFile*>(file)->real; }

int layerClose(sqlite3_file* file) {
    auto* f = reinterpret_cast<LayerFile*>(file);
    // A system file without methods was never opened, so there is nothing to close. SQLite owns
    // the block itself; only the path is freed here.
    const int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    std::free(f->path);
    f->path = nullptr;
    return rc;
}
int layerRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    return realOf(file)->pMethods->xRead(realOf(file), buffer, amount, offset);
}
int layerWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    auto* f = reinterpret_cast<LayerFile*>(file);
    if (f->path) {
        // Checked before the system's write, so a requested failure leaves the file untouched. A
        // full disk or a spent quota becomes SQLITE_FULL; other errors become a write error. A
        // nameless temporary file has no path to match and goes straight through.
        if (const int err = FileManager::writeFailureFor(f->path)) {
            return err == ENOSPC || err == EDQUOT ? SQLITE_FULL : SQLITE_IOERR_WRITE;
        }
    }
    return f->real->pMethods->xWrite(f->real, buffer, amount, offset);
}
int layerTruncate(sqlite3_file* file, sqlite3_int64 size) { return realOf(file)->pMethods->xTruncate(realOf(file), size); }
int layerSync(sqlite3_file* file, int flags) { return realOf(file)->pMethods->xSync(realOf(file), flags); }
int layerFileSize(sqlite3_file* file, sqlite3_int64* size) { return realOf(file)->pMethods->xFileSize(realOf(file), size); }
int layerLock(sqlite3_file* file, int level) { return realOf(file)->pMethods->xLock(realOf(file), level); }
int layerUnlock(sqlite3_file* file, int level) { return realOf(file)->pMethods->xUnlock(realOf(file), level); }
int layerCheckReservedLock(sqlite3_file* file, int* out) {
    return realOf(file)->pMethods->xCheckReservedLock(realOf(file), out);
}
int layerFileControl(sqlite3_file* file, int op, void* arg) {
    return realOf(file)->pMethods->xFileControl(realOf(file), op, arg);
}
int layerSectorSize(sqlite3_file* file) { return realOf(file)->pMethods->xSectorSize(realOf(file)); }
int layerDeviceCharacteristics(sqlite3_file* file) {
    return realOf(file)->pMethods->xDeviceCharacteristics(realOf(file));
}
int layerShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
    return realOf(file)->pMethods->xShmMap(realOf(file), region, size, extend, out);
}
int layerShmLock(sqlite3_file* file, int offset, int n, int flags) {
    return realOf(file)->pMethods->xShmLock(realOf(file), offset, n, flags);
}
void layerShmBarrier(sqlite3_file* file) { realOf(file)->pMethods->xShmBarrier(realOf(file)); }
int layerShmUnmap(sqlite3_file* file, int deleteFlag) {
    return realOf(file)->pMethods->xShmUnmap(realOf(file), deleteFlag);
}
int layerFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    return realOf(file)->pMethods->xFetch(realOf(file), offset, amount, out);
}
int layerUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
    return realOf(file)->pMethods->xUnfetch(realOf(file), offset, page);
}

// One table of methods per version the system's files answer to: a file answers only what
// its own methods do.
sqlite3_io_methods methodsOfVersion(int version) {
    sqlite3_io_methods m{};
    m.iVersion = version;
    m.xClose = layerClose;
    m.xRead = layerRead;
    m.xWrite = layerWrite;
    m.xTruncate = layerTruncate;
    m.xSync = layerSync;
    m.xFileSize = layerFileSize;
    m.xLock = layerLock;
    m.xUnlock = layerUnlock;
    m.xCheckReservedLock = layerCheckReservedLock;
    m.xFileControl = layerFileControl;
    m.xSectorSize = layerSectorSize;
    m.xDeviceCharacteristics = layerDeviceCharacteristics;
    // SQLite looks at iVersion before using the later methods, so those beyond the version can
    // stay null.
    if (version >= 2) {
        m.xShmMap = layerShmMap;
        m.xShmLock = layerShmLock;
        m.xShmBarrier = layerShmBarrier;
        m.xShmUnmap = layerShmUnmap;
    }
    if (version >= 3) {
        m.xFetch = layerFetch;
        m.xUnfetch = layerUnfetch;
    }
    return m;
}

const sqlite3_io_methods kMethods[] = {methodsOfVersion(1), methodsOfVersion(2), methodsOfVersion(3)};

int layerOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* f = reinterpret_cast<LayerFile*>(file);
    // SQLite calls xClose after a failed open if the methods are set, so they stay null until the
    // system's file is known to have its own.
    f->base.pMethods = nullptr;
    // The system's file starts right after this struct, in the extra room that szOsFile asks for.
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->path = nullptr;
    const int rc = systemLayer->xOpen(systemLayer, name, f->real, flags, outFlags);
    // The system's file is closed through this one whenever it has methods, failed open or not.
    if (const sqlite3_io_methods* own = f->real->pMethods) {
        // Held to 1 through 3, the tables that exist: a system file of version 4 is served by the
        // version 3 table, at index 2.
        const int version = own->iVersion < 1 ? 1 : own->iVersion > 3 ? 3 : own->iVersion;
        f->base.pMethods = &kMethods[version - 1];
        if (name) f->path = strdup(name);
    }
    return rc;
}

}  // namespace

const char* databaseFileLayerName() {
    static std::once_flag once;
    std::call_once(once, [] {
        systemLayer = sqlite3_vfs_find(nullptr);
        // Static because SQLite keeps the pointer it is given. The copy also carries over the
        // system's other entries, such as deleting files and reading the time, which work
        // unchanged.
        static sqlite3_vfs layer = *systemLayer;
        // SQLite allocates this many bytes for each file: with a 24-byte LayerFile and a 120-byte
        // system file, 144.
        layer.szOsFile = static_cast<int>(sizeof(LayerFile)) + systemLayer->szOsFile;
        layer.zName = kLayerName;
        layer.pNext = nullptr;
        layer.xOpen = layerOpen;
        // Zero leaves the default VFS as it was, so only databases opened with this layer's name
        // pass through it.
        sqlite3_vfs_register(&layer, 0);
    });
    return kLayerName;
}

}  // namespace plat
