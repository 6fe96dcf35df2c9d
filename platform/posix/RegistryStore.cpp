// The current user's registry on POSIX systems: one SQLite database per user
// at ${XDG_CONFIG_HOME:-$HOME/.config}/Quillob/registry.db. That folder is
// also the user's settings folder of backend/Process.h, answered here.
//
// Several processes may use the store at once. Writes run in BEGIN IMMEDIATE
// transactions so that two writers queue on the busy handler instead of
// deadlocking on a lock upgrade; reads, opening an existing key among them,
// take no write lock. A process waits for others' locks at most kLockWait
// in all, then gets Status::Locked at once. The default rollback journal keeps the
// store one self-contained file. A store that cannot be opened, fails its
// check or belongs to something else is reported and never written to.
//
// Durable before Ok (backend/RegistryStore.h): synchronous=EXTRA, so that a
// commit ends with the journal's removal flushed into the folder; at FULL a
// power cut could bring the deleted journal back, and its rollback would
// undo a change already reported. The folders and the file are flushed into
// their parents when made, and an empty store gets its schema in the same
// transaction as its first rows, so no cut leaves tables without rows.
//
// The store's folders are walked and made by Walk.h's rule, and SQLite is
// handed the store by its folder's descriptor ("/proc/self/fd/N/registry.db"),
// so neither the walk's links nor a swap after it can move the store.
#include "backend/Files.h"
#include "backend/RegistryStore.h"

#include "backend/Process.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "Calls.h"
#include "Walk.h"

namespace regsvc {
namespace {

// Marks the database as ours; a database without these is left alone.
constexpr int kApplicationId = 0x51524547;  // "QREG"
constexpr int kSchemaVersion = 1;
// How long one process waits, in all, for other processes' locks.
constexpr std::chrono::milliseconds kLockWait{2000};
// As on Windows; it also bounds what a walk of the tree has to hold.
constexpr std::size_t kMaxKeyDepth = 512;

// A failed step inside an operation; the public functions turn it into
// their result. `osError`: the system's code behind it, where ours.
struct Failure {
    Status code;
    int osError = 0;
};

Status MapSqlite(int rc) {
    switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return Status::Ok;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_ERROR:  // our fixed statements only fail this way on a foreign schema
        return Status::Corrupt;
    case SQLITE_BUSY:  // another process kept its lock past our wait
    case SQLITE_LOCKED:
        return Status::Locked;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
        return Status::AccessDenied;
    default:  // disk full, I/O errors
        return Status::IoFailed;
    }
}

void Check(int rc) {
    if (Status code = MapSqlite(rc); code != Status::Ok) throw Failure{code};
}

class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) { Check(sqlite3_prepare_v2(db, sql, -1, &FStmt, nullptr)); }
    ~Stmt() { sqlite3_finalize(FStmt); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    Stmt& Bind(int i, std::int64_t v) {
        Check(sqlite3_bind_int64(FStmt, i, v));
        return *this;
    }
    // Always as a blob: names and data are bytes, and a zero-length blob
    // must not turn into NULL (which a null pointer would bind).
    Stmt& Bind(int i, std::string_view bytes) {
        const char* p = bytes.data() ? bytes.data() : "";
        Check(sqlite3_bind_blob64(FStmt, i, p, bytes.size(), SQLITE_TRANSIENT));
        return *this;
    }
    // True while a row is available.
    bool Step() {
        int rc = sqlite3_step(FStmt);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        Check(rc);
        return false;
    }
    std::int64_t Int(int col) { return sqlite3_column_int64(FStmt, col); }
    std::string Bytes(int col) {
        const void* p = sqlite3_column_blob(FStmt, col);
        int n = sqlite3_column_bytes(FStmt, col);
        return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n))
                 : std::string();
    }

private:
    sqlite3_stmt* FStmt = nullptr;
};

void Exec(sqlite3* db, const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr)); }

// Rolls back unless committed, so every early exit leaves the store as it was.
class Transaction {
public:
    Transaction(sqlite3* db, bool write) : FDb(db) { Exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN"); }
    ~Transaction() {
        if (!FDone) sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit() {
        Exec(FDb, "COMMIT");
        FDone = true;
    }

private:
    sqlite3* FDb;
    bool FDone = false;
};

// ---------------------------------------------------------------------------
// Where the store lives: the user's settings folder (backend/Process.h),
// which the program's settings file may share.

// A folder that exists, named by an absolute path.
bool ExistingFolder(const char* path) {
    struct stat st {};
    return path && path[0] == '/' && posix::Retried(::stat, path, &st) == 0 && S_ISDIR(st.st_mode);
}

// A path with each run of "/" made one and none at its end but the
// root's own, so that HOME=/ or XDG_CONFIG_HOME=/x/ joins cleanly.
std::string Tidy(const char* path) {
    std::string t;
    for (const char* p = path; *p; ++p)
        if (*p != '/' || t.empty() || t.back() != '/') t += *p;
    if (t.size() > 1 && t.back() == '/') t.pop_back();
    return t;
}

std::string Joined(const std::string& folder, const char* name) {
    return folder == "/" ? "/" + std::string(name) : folder + "/" + name;
}

// HOME, else the user database's home; either only when it exists and is
// in the user's own hands (Walk.h): root run with another user's HOME
// (sudo -E) keeps to its own. A missing home is never made: a system
// account under cron may have HOME=/nonexistent. `passedOver`: a HOME
// that was there but another user's.
std::string HomeDir(std::string* passedOver) {
    if (const char* h = std::getenv("HOME"); ExistingFolder(h)) {
        if (posix::OwnedByUser(h)) return Tidy(h);
        if (passedOver && passedOver->empty()) *passedOver = Tidy(h);
    }
    if (const passwd* pw = getpwuid(geteuid()); pw && ExistingFolder(pw->pw_dir) && posix::OwnedByUser(pw->pw_dir))
        return Tidy(pw->pw_dir);
    return {};
}

// The XDG rules: a value that is empty or not absolute counts as unset,
// and so does one in another user's hands.
std::string SettingsFolder(std::string* passedOver = nullptr) {
    const char* x = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (x && x[0] == '/') {
        if (posix::OwnedByUser(x)) base = Tidy(x);
        else if (passedOver) *passedOver = Tidy(x);
    }
    if (base.empty()) {
        std::string home = HomeDir(passedOver);
        if (home.empty()) return {};
        base = Joined(home, ".config");
    }
    return Joined(base, "Quillob");
}

std::string StoreFile(const std::string& dir) { return Joined(dir, "registry.db"); }

// ---------------------------------------------------------------------------
// SQLite on the walked folder, through a VFS of ours over its own unix one:
//  - names are taken as given: SQLite would resolve every link of a name
//    again, by text, and "/proc/self/fd/N/registry.db" must stay the folder
//    that descriptor holds (the journal then goes beside it);
//  - an interrupted call is retried: SQLite retries open, read, write and
//    truncate itself, the others go through the wrappers below, and a sync
//    that a signal cut short is made again;
//  - the system's code of a failed call is kept, for the message that says
//    why the store could not be read (SQLite's own may be overwritten by the
//    rollback that follows a failure).

constexpr const char* kStoreVfs = "quillob";
sqlite3_vfs* gUnixVfs = nullptr;
int gLastFailure = 0;  // errno of the last failed file call; the store's lock guards it

int FcntlRetried(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);  // as the C library reads it: one word
    va_end(ap);
    return posix::Retried(::fcntl, fd, cmd, arg);
}
int AccessRetried(const char* p, int m) { return posix::Retried(::access, p, m); }
int StatRetried(const char* p, struct stat* s) { return posix::Retried(::stat, p, s); }
int LstatRetried(const char* p, struct stat* s) { return posix::Retried(::lstat, p, s); }
int FstatRetried(int fd, struct stat* s) { return posix::Retried(::fstat, fd, s); }
int FchmodRetried(int fd, mode_t m) { return posix::Retried(::fchmod, fd, m); }
int FchownRetried(int fd, uid_t u, gid_t g) { return posix::Retried(::fchown, fd, u, g); }
int UnlinkRetried(const char* p) { return posix::Retried(::unlink, p); }
int MkdirRetried(const char* p, mode_t m) { return posix::Retried(::mkdir, p, m); }
int RmdirRetried(const char* p) { return posix::Retried(::rmdir, p); }
ssize_t ReadlinkRetried(const char* p, char* b, size_t n) { return posix::Retried(::readlink, p, b, n); }

// A file of the store: SQLite's own unix file, right behind this header.
struct StoreFileShim {
    sqlite3_file base;
    sqlite3_file* real;
    const char* name;  // SQLite keeps it until the file is closed
};

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<StoreFileShim*>(f)->real; }

int LastErrno(sqlite3_file* real) {
    int e = 0;
    return real->pMethods->xFileControl(real, SQLITE_FCNTL_LAST_ERRNO, &e) == SQLITE_OK ? e : 0;
}

// Keeps the code of a call that failed (a read past the end is no
// failure). A full disk is SQLITE_FULL, not one of SQLite's I/O errors,
// and SQLite keeps no code for it (ENOSPC, or a write cut short): it is
// ENOSPC, in the system's words.
int Noted(sqlite3_file* real, int rc) {
    if ((rc & 0xff) == SQLITE_IOERR && rc != SQLITE_IOERR_SHORT_READ) {
        if (const int e = LastErrno(real)) gLastFailure = e;
    } else if ((rc & 0xff) == SQLITE_FULL) {
        const int e = LastErrno(real);
        gLastFailure = e ? e : ENOSPC;
    }
    return rc;
}

int ShimClose(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int ShimRead(sqlite3_file* f, void* b, int n, sqlite3_int64 at) {
    return Noted(Real(f), Real(f)->pMethods->xRead(Real(f), b, n, at));
}
int ShimWrite(sqlite3_file* f, const void* b, int n, sqlite3_int64 at) {
    return Noted(Real(f), Real(f)->pMethods->xWrite(Real(f), b, n, at));
}
int ShimTruncate(sqlite3_file* f, sqlite3_int64 size) {
    return Noted(Real(f), Real(f)->pMethods->xTruncate(Real(f), size));
}
// Each flush is shown to the test seam (backend/Files.h): the store's bytes
// as a file's, the journal's removal as its folder's. A code the seam gives
// for a flush that worked fails it as `failed`.
int Reported(sys::Flushed what, const std::string& name, int rc, int code, int failed) {
    if (!sys::OnFlush) return rc;
    const sys::OsError e = sys::OnFlush(what, name, rc == SQLITE_OK ? 0 : code);
    if (rc != SQLITE_OK || e == 0) return rc;
    gLastFailure = e;
    return failed;
}

// SQLite's sync is its one call that an interrupting signal may end and
// that it does not make again itself.
int ShimSync(sqlite3_file* f, int flags) {
    for (;;) {
        const int rc = Real(f)->pMethods->xSync(Real(f), flags);
        if (rc == SQLITE_OK || LastErrno(Real(f)) != EINTR)
            return Reported(sys::Flushed::File, reinterpret_cast<StoreFileShim*>(f)->name,
                            Noted(Real(f), rc), LastErrno(Real(f)), SQLITE_IOERR_FSYNC);
    }
}
int ShimFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return Noted(Real(f), Real(f)->pMethods->xFileSize(Real(f), size));
}
int ShimLock(sqlite3_file* f, int level) { return Noted(Real(f), Real(f)->pMethods->xLock(Real(f), level)); }
int ShimUnlock(sqlite3_file* f, int level) { return Noted(Real(f), Real(f)->pMethods->xUnlock(Real(f), level)); }
int ShimCheckReservedLock(sqlite3_file* f, int* out) {
    return Noted(Real(f), Real(f)->pMethods->xCheckReservedLock(Real(f), out));
}
int ShimFileControl(sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); }
int ShimSectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int ShimDeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
int ShimShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** p) {
    return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, p);
}
int ShimShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShimShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShimShmUnmap(sqlite3_file* f, int drop) { return Real(f)->pMethods->xShmUnmap(Real(f), drop); }
int ShimFetch(sqlite3_file* f, sqlite3_int64 at, int n, void** p) {
    return Real(f)->pMethods->xFetch(Real(f), at, n, p);
}
int ShimUnfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return Real(f)->pMethods->xUnfetch(Real(f), at, p); }

const sqlite3_io_methods kShimMethods = {
    3, ShimClose, ShimRead, ShimWrite, ShimTruncate, ShimSync, ShimFileSize, ShimLock, ShimUnlock,
    ShimCheckReservedLock, ShimFileControl, ShimSectorSize, ShimDeviceCharacteristics, ShimShmMap, ShimShmLock,
    ShimShmBarrier, ShimShmUnmap, ShimFetch, ShimUnfetch,
};

int ShimOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    auto* shim = reinterpret_cast<StoreFileShim*>(f);
    shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
    shim->name = name ? name : "";
    const int rc = gUnixVfs->xOpen(gUnixVfs, name, shim->real, flags, outFlags);
    // The unix files are all of version 3; SQLite closes what has methods.
    shim->base.pMethods = shim->real->pMethods && shim->real->pMethods->iVersion >= 3 ? &kShimMethods : nullptr;
    if (!shim->base.pMethods && shim->real->pMethods) shim->real->pMethods->xClose(shim->real);
    if (rc != SQLITE_OK && errno) gLastFailure = errno;
    return rc;
}

// With `syncDir` (synchronous=EXTRA: the journal at a commit's end) the
// removal is flushed into the folder, and the commit is durable only then.
// SQLite does not make that flush again when a signal cut it short: here
// it is, the removal being done by then.
int ShimDelete(sqlite3_vfs*, const char* name, int syncDir) {
    int rc = gUnixVfs->xDelete(gUnixVfs, name, syncDir);
    int code = errno;
    const std::string folder(name, std::max<std::size_t>(std::strrchr(name, '/') - name, 1));
    if (rc == SQLITE_IOERR_DIR_FSYNC && code == EINTR) {
        posix::Fd d{posix::Retried(::open, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        const int e = d.fd < 0 ? errno : posix::Flush(d.fd);
        if (e == 0)
            rc = SQLITE_OK;
        else
            code = e;
    }
    if ((rc & 0xff) == SQLITE_IOERR && rc != SQLITE_IOERR_DELETE_NOENT && code) gLastFailure = code;
    if (!syncDir || (rc != SQLITE_OK && rc != SQLITE_IOERR_DIR_FSYNC)) return rc;
    return Reported(sys::Flushed::Folder, folder, rc, code, SQLITE_IOERR_DIR_FSYNC);
}

int FullNameAsGiven(sqlite3_vfs*, const char* name, int size, char* out) {
    const std::size_t n = std::strlen(name);
    if (name[0] != '/' || n >= static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
    std::memcpy(out, name, n + 1);
    return SQLITE_OK;
}

// Registers the store's VFS once; false when SQLite has no unix VFS.
bool PrepareSqlite() {
    static const bool ready = [] {
        gUnixVfs = sqlite3_vfs_find("unix");
        if (!gUnixVfs || gUnixVfs->iVersion < 3 || !gUnixVfs->xSetSystemCall) return false;
        const struct {
            const char* name;
            sqlite3_syscall_ptr call;
        } retried[] = {
            {"access", reinterpret_cast<sqlite3_syscall_ptr>(AccessRetried)},
            {"stat", reinterpret_cast<sqlite3_syscall_ptr>(StatRetried)},
            {"lstat", reinterpret_cast<sqlite3_syscall_ptr>(LstatRetried)},
            {"fstat", reinterpret_cast<sqlite3_syscall_ptr>(FstatRetried)},
            {"fchmod", reinterpret_cast<sqlite3_syscall_ptr>(FchmodRetried)},
            {"fchown", reinterpret_cast<sqlite3_syscall_ptr>(FchownRetried)},
            {"unlink", reinterpret_cast<sqlite3_syscall_ptr>(UnlinkRetried)},
            {"mkdir", reinterpret_cast<sqlite3_syscall_ptr>(MkdirRetried)},
            {"rmdir", reinterpret_cast<sqlite3_syscall_ptr>(RmdirRetried)},
            {"readlink", reinterpret_cast<sqlite3_syscall_ptr>(ReadlinkRetried)},
            {"fcntl", reinterpret_cast<sqlite3_syscall_ptr>(FcntlRetried)},
        };
        for (const auto& r : retried) gUnixVfs->xSetSystemCall(gUnixVfs, r.name, r.call);
        static sqlite3_vfs store = *gUnixVfs;
        store.zName = kStoreVfs;
        store.szOsFile = static_cast<int>(sizeof(StoreFileShim)) + gUnixVfs->szOsFile;
        store.xOpen = ShimOpen;
        store.xDelete = ShimDelete;
        store.xFullPathname = FullNameAsGiven;
        return sqlite3_vfs_register(&store, 0) == SQLITE_OK;
    }();
    return ready;
}

// ---------------------------------------------------------------------------
// The open store and its handle table

struct Handle {
    std::int64_t id;    // row in `keys`; 0 is the hive root
    std::size_t depth;  // levels below the hive root
    std::uint32_t access;
};

constexpr std::int64_t kRootId = 0;

class Store {
public:
    std::mutex Lock;

    // Opens the database on first use; a failure is retried on the next call.
    sqlite3* Db() {
        if (!FDb) Open();
        return FDb;
    }

    Key AddHandle(Handle h) {
        Key k = FNext++;
        FHandles.emplace(k, std::move(h));
        return k;
    }
    bool RemoveHandle(Key k) { return FHandles.erase(k) != 0; }

    // Keeps the system's words for a failure that made a call IoFailed: our
    // own call's code, else that of the file call that failed in SQLite.
    void Note(const Failure& f) {
        if (f.code != Status::IoFailed) return;
        const int code = f.osError ? f.osError : gLastFailure ? gLastFailure : FDb ? sqlite3_system_errno(FDb) : 0;
        FFailureText = code ? sys::ErrorText(code) : std::string();
    }
    std::string FFailureText;

    // The handle's key, checked to still exist (the hive root always does,
    // and is all that a store without its schema holds).
    Handle Resolve(Key k, bool schema) {
        if (k == HKCU) return {kRootId, 0, kKeyAllAccess};
        auto it = FHandles.find(k);
        if (it == FHandles.end()) throw Failure{Status::BadKey};
        if (it->second.id == kRootId) return it->second;
        if (!schema) throw Failure{Status::BadKey};
        Stmt s(FDb, "SELECT 1 FROM keys WHERE id = ?");
        if (!s.Bind(1, it->second.id).Step()) throw Failure{Status::BadKey};
        return it->second;
    }

    // True when the database holds our schema; false for an empty one, in
    // which a write makes it (MakeSchema) and a read finds nothing. Corrupt
    // for anything else. Inside a transaction.
    static bool HasSchema(sqlite3* db);
    static void MakeSchema(sqlite3* db);
    void DropIfMadeEmpty();

private:
    void Open();
    static void Prepare(sqlite3* db);
    static int WaitForLock(void* store, int attempt);

    sqlite3* FDb = nullptr;
    posix::Fd FFolder;  // the walked folder the open store lives in
    std::string FMadeName;
    struct stat FMade {};  // the file as this process made it; st_ino 0 when it found one
    // What is left of this process's wait for locks, and the current wait.
    std::chrono::steady_clock::duration FWaitLeft = kLockWait;
    std::chrono::steady_clock::time_point FWaitStart;
    std::chrono::steady_clock::duration FWaitStartLeft{};
    std::map<Key, Handle> FHandles;
    Key FNext = HKCU + 1;
};

void Store::Open() {
    const std::string dir = SettingsFolder();
    if (dir.empty()) throw Failure{Status::AccessDenied};
    posix::Fd folder;
    if (int e = posix::MakePrivateFolders(dir, &folder)) throw Failure{Status::AccessDenied, e};
    // The file by the same rule (a link of the user's own is followed), then
    // made here rather than by SQLite so that it is private to the user; an
    // empty file is a valid empty database.
    posix::Place at;
    if (int e = posix::WalkTo(StoreFile(dir), &at)) throw Failure{Status::AccessDenied, e};
    struct stat madeSt {};
    if (!at.exists) {
        posix::Fd fd{posix::Retried(::openat, at.folder.fd, at.name.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t{0600})};
        if (fd.fd >= 0) {
            if (posix::Retried(::fstat, fd.fd, &madeSt) != 0) madeSt.st_ino = 0;
            // Its name is durable before anything is written into it.
            if (const int e = posix::SyncFolder(at.folder.fd, at.folderText)) {
                posix::Retried(::unlinkat, at.folder.fd, at.name.c_str(), 0);
                throw Failure{Status::IoFailed, e};
            }
        } else if (errno != EEXIST) {
            throw Failure{Status::AccessDenied, errno};
        }
    }
    // By its folder's descriptor where the system names one, else by text.
    const std::string held = posix::DescriptorPath(at.folder.fd);
    const std::string file = held.empty() ? at.folderText + at.name : held + "/" + at.name;
    if (!PrepareSqlite()) throw Failure{Status::AccessDenied};

    sqlite3* db = nullptr;
    // A file this run made but could not fill (a full disk, say) is not
    // left behind; while still empty it holds nothing of anyone's.
    auto giveUp = [&] {
        sqlite3_close(db);
        struct stat now {};
        if (madeSt.st_ino != 0 &&
            posix::Retried(::fstatat, at.folder.fd, at.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_ino == madeSt.st_ino && now.st_dev == madeSt.st_dev && now.st_size == 0)
            posix::Retried(::unlinkat, at.folder.fd, at.name.c_str(), 0);
    };
    try {
        int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, kStoreVfs);
        if (rc != SQLITE_OK) throw Failure{MapSqlite(rc) == Status::Corrupt ? Status::Corrupt : Status::AccessDenied};
        sqlite3_busy_handler(db, WaitForLock, this);
        Exec(db, "PRAGMA synchronous = EXTRA");
        Prepare(db);
    } catch (Failure& f) {
        // The system's code behind SQLite's, while the handle still holds it.
        if (f.code == Status::IoFailed && !f.osError && !gLastFailure && db) f.osError = sqlite3_system_errno(db);
        giveUp();
        throw;
    } catch (...) {
        giveUp();
        throw;
    }
    FDb = db;
    FFolder = std::move(at.folder);
    FMadeName = at.name;
    FMade = madeSt;
}

// A store this process made, still empty after a write that failed (a full
// disk), is removed rather than left behind; the next call opens afresh.
// Under the write lock, so that no other writer is halfway through filling
// it (one that opened it meanwhile finds it moved, and writes nothing).
void Store::DropIfMadeEmpty() {
    if (!FDb || FMade.st_ino == 0) return;
    if (sqlite3_exec(FDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
    struct stat now {};
    if (posix::Retried(::fstatat, FFolder.fd, FMadeName.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_ino != FMade.st_ino || now.st_dev != FMade.st_dev || now.st_size != 0) {
        sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
        return;
    }
    posix::Retried(::unlinkat, FFolder.fd, FMadeName.c_str(), 0);
    sqlite3_close(FDb);
    FDb = nullptr;
    FFolder = posix::Fd{};
    FMade = {};
}

// SQLite's busy handler: true to try the lock again. Short sleeps that
// grow, with a little spread so many waiters do not wake in step, for as
// long as the process's budget of kLockWait lasts: every wait counts
// against it, so a run waits that long in all, not once per call.
int Store::WaitForLock(void* store, int attempt) {
    Store& s = *static_cast<Store*>(store);
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0) {
        s.FWaitStart = now;
        s.FWaitStartLeft = s.FWaitLeft;
    }
    s.FWaitLeft = std::max<std::chrono::steady_clock::duration>(
        s.FWaitStartLeft - (now - s.FWaitStart), std::chrono::steady_clock::duration::zero());
    if (s.FWaitLeft == std::chrono::steady_clock::duration::zero()) return 0;
    const int base = 1 << std::min(attempt, 4);  // 1 to 16 ms
    const std::chrono::milliseconds step(base + (attempt * 7 + ::getpid()) % (base + 1));
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, s.FWaitLeft));
    return 1;
}

int PragmaInt(sqlite3* db, const char* sql) {
    Stmt s(db, sql);
    return s.Step() ? static_cast<int>(s.Int(0)) : 0;
}

// Accepts only our own database, checked, or an empty one (a file just
// made): its schema comes with the first write.
void Store::Prepare(sqlite3* db) {
    Transaction t(db, false);
    if (!HasSchema(db)) return;
    // A damaged store would otherwise be written to until a damaged page
    // happens to be touched. The store is small, so the check is cheap.
    Stmt s(db, "PRAGMA quick_check");
    if (!s.Step() || s.Bytes(0) != "ok") throw Failure{Status::Corrupt};
}

bool Store::HasSchema(sqlite3* db) {
    const int id = PragmaInt(db, "PRAGMA application_id");
    const int version = PragmaInt(db, "PRAGMA user_version");
    if (id == kApplicationId && version == kSchemaVersion) return true;
    if (id != 0 || version != 0 || PragmaInt(db, "SELECT count(*) FROM sqlite_master") != 0)
        throw Failure{Status::Corrupt};
    return false;
}

// Inside the write transaction that brings the first rows, so that a store
// is either empty or holds them: never tables alone.
void Store::MakeSchema(sqlite3* db) {
    // Top-level keys have parent 0, the hive root. AUTOINCREMENT keeps a
    // deleted key's id from being reused under a stale handle.
    Exec(db,
         "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
         " name BLOB NOT NULL, fold BLOB NOT NULL, UNIQUE(parent, fold));"
         "CREATE TABLE vals(key INTEGER NOT NULL, name BLOB NOT NULL, fold BLOB NOT NULL,"
         " type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, fold));");
    Exec(db, ("PRAGMA application_id = " + std::to_string(kApplicationId) +
              "; PRAGMA user_version = " + std::to_string(kSchemaVersion))
                 .c_str());
}

Store& TheStore() {
    static Store* s = new Store;  // never destroyed: may be used during exit
    return *s;
}

// Runs `op` with the store locked and open; turns failures into results.
template <class Op>
Status Guarded(Op op) {
    Store& st = TheStore();
    std::lock_guard<std::mutex> lock(st.Lock);
    gLastFailure = 0;
    try {
        sqlite3* db = st.Db();
        return op(st, db);
    } catch (const Failure& f) {
        st.Note(f);
        if (f.code == Status::IoFailed) st.DropIfMadeEmpty();
        return f.code;
    } catch (const std::bad_alloc&) {
        return Status::IoFailed;
    }
}

// The child's row id, or -1.
std::int64_t FindChild(sqlite3* db, std::int64_t parent, const Name& name) {
    Stmt s(db, "SELECT id FROM keys WHERE parent = ? AND fold = ?");
    s.Bind(1, parent).Bind(2, name.folded);
    return s.Step() ? s.Int(0) : -1;
}

void Require(const Handle& h, std::uint32_t right) {
    if ((h.access & right) == 0) throw Failure{Status::AccessDenied};
}

// Runs `op(st, db, t, h)` with the key of `key` resolved inside a write
// transaction, after checking that the handle grants `right` (0: no right
// needed). `op` commits what it wants kept; an empty store gets its schema
// in the same transaction, and keeps it only with what `op` commits.
template <class Op>
Status OnKey(Key key, std::uint32_t right, Op op) {
    return Guarded([&](Store& st, sqlite3* db) {
        Transaction t(db, true);
        if (!Store::HasSchema(db)) Store::MakeSchema(db);
        Handle h = st.Resolve(key, true);
        if (right != 0) Require(h, right);
        return op(st, db, t, h);
    });
}

// The same for a read, in a read transaction; `empty(h)` answers instead
// while the store is still empty (no schema yet): it holds no key but the
// hive root, and no value.
template <class Op, class Empty>
Status ReadKey(Key key, std::uint32_t right, Op op, Empty empty) {
    return Guarded([&](Store& st, sqlite3* db) {
        Transaction t(db, false);
        const bool schema = Store::HasSchema(db);
        Handle h = st.Resolve(key, schema);
        if (right != 0) Require(h, right);
        return schema ? op(st, db, t, h) : empty(st, h);
    });
}

}  // namespace

// ---------------------------------------------------------------------------

Status CreateKey(Key parent, KeyPath path, std::uint32_t access, Key* result, bool* created) {
    if (result) *result = 0;
    if (created) *created = false;
    // An existing key is only read, without the write lock, so a writer at
    // work elsewhere does not hold up every start.
    if (Status rc = OpenKey(parent, path, access, result); rc != Status::NotFound) return rc;
    return OnKey(parent, 0, [&](Store& st, sqlite3* db, Transaction& t, Handle h) {
        bool made = false;
        for (const Name& part : path) {
            std::int64_t id = FindChild(db, h.id, part);
            made = id < 0;
            if (made) {
                Require(h, kKeyCreateSubKey);
                if (h.depth >= kMaxKeyDepth) throw Failure{Status::BadKey};
                Stmt s(db, "INSERT INTO keys(parent, name, fold) VALUES(?, ?, ?)");
                s.Bind(1, h.id).Bind(2, part.text).Bind(3, part.folded).Step();
                id = sqlite3_last_insert_rowid(db);
            }
            h.id = id;
            ++h.depth;
        }
        t.Commit();
        h.access = access;
        Key k = st.AddHandle(h);
        if (result) *result = k;
        if (created) *created = made;
        return Status::Ok;
    });
}

Status OpenKey(Key parent, KeyPath path, std::uint32_t access, Key* result) {
    if (result) *result = 0;
    auto opened = [&](Store& st, Handle h) {
        h.access = access;
        Key k = st.AddHandle(h);
        if (result) *result = k;
        return Status::Ok;
    };
    return ReadKey(
        parent, 0,
        [&](Store& st, sqlite3* db, Transaction& t, Handle h) {
            for (const Name& part : path) {
                h.id = FindChild(db, h.id, part);
                if (h.id < 0) return Status::NotFound;
                ++h.depth;
            }
            t.Commit();
            return opened(st, h);
        },
        [&](Store& st, Handle h) { return path.empty() ? opened(st, h) : Status::NotFound; });
}

Status CloseKey(Key key) {
    if (key == HKCU) return Status::Ok;
    Store& st = TheStore();
    std::lock_guard<std::mutex> lock(st.Lock);
    return st.RemoveHandle(key) ? Status::Ok : Status::BadKey;
}

Status QueryValue(Key key, const Name& name, std::uint32_t* type, std::uint32_t* size,
                  std::string* data) {
    return ReadKey(
        key, kKeyQueryValue,
        [&](Store&, sqlite3* db, Transaction&, Handle h) {
            Stmt s(db, "SELECT type, data FROM vals WHERE key = ? AND fold = ?");
            s.Bind(1, h.id).Bind(2, name.folded);
            if (!s.Step()) return Status::NotFound;
            std::string bytes = s.Bytes(1);
            if (type) *type = static_cast<std::uint32_t>(s.Int(0));
            if (size) *size = static_cast<std::uint32_t>(bytes.size());
            if (data) *data = std::move(bytes);
            return Status::Ok;
        },
        [](Store&, Handle) { return Status::NotFound; });
}

Status SetValue(Key key, const Name& name, std::uint32_t type, const std::string& data) {
    return OnKey(key, kKeySetValue, [&](Store&, sqlite3* db, Transaction& t, Handle h) {
        // An existing value keeps its name's case and its place in the order.
        Stmt s(db,
               "INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?)"
               " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
        s.Bind(1, h.id).Bind(2, name.text).Bind(3, name.folded).Bind(4, std::int64_t{type}).Bind(5, data);
        s.Step();
        t.Commit();
        return Status::Ok;
    });
}

Status DeleteValue(Key key, const Name& name) {
    return OnKey(key, kKeySetValue, [&](Store&, sqlite3* db, Transaction& t, Handle h) {
        Stmt s(db, "DELETE FROM vals WHERE key = ? AND fold = ?");
        s.Bind(1, h.id).Bind(2, name.folded).Step();
        if (sqlite3_changes(db) == 0) return Status::NotFound;
        t.Commit();
        return Status::Ok;
    });
}

Status DeleteKeyTree(Key parent, KeyPath path) {
    return OnKey(parent, 0, [&](Store&, sqlite3* db, Transaction& t, Handle h) {
        if (path.empty()) return Status::BadKey;
        for (const Name& part : path) {
            h.id = FindChild(db, h.id, part);
            if (h.id < 0) return Status::NotFound;
        }
        static constexpr const char* kTree =
            "WITH RECURSIVE tree(id) AS (SELECT ? UNION ALL"
            " SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id)";
        Stmt(db, (std::string(kTree) + " DELETE FROM vals WHERE key IN tree").c_str())
            .Bind(1, h.id)
            .Step();
        Stmt(db, (std::string(kTree) + " DELETE FROM keys WHERE id IN tree").c_str())
            .Bind(1, h.id)
            .Step();
        t.Commit();
        return Status::Ok;
    });
}

Status EnumSubKeys(Key key, std::vector<std::string>* names) {
    return ReadKey(
        key, kKeyEnumerateSubKeys,
        [&](Store&, sqlite3* db, Transaction& t, Handle h) {
            Stmt s(db, "SELECT name FROM keys WHERE parent = ? ORDER BY fold");
            s.Bind(1, h.id);
            std::vector<std::string> found;
            while (s.Step()) found.push_back(s.Bytes(0));
            t.Commit();
            if (names) *names = std::move(found);
            return Status::Ok;
        },
        [&](Store&, Handle) {
            if (names) names->clear();
            return Status::Ok;
        });
}

Status EnumValues(Key key, std::vector<ValueInfo>* values) {
    return ReadKey(
        key, kKeyQueryValue,
        [&](Store&, sqlite3* db, Transaction& t, Handle h) {
            Stmt s(db, "SELECT name, type, data FROM vals WHERE key = ? ORDER BY rowid");
            s.Bind(1, h.id);
            std::vector<ValueInfo> found;
            while (s.Step())
                found.push_back({s.Bytes(0), static_cast<std::uint32_t>(s.Int(1)), s.Bytes(2)});
            t.Commit();
            if (values) *values = std::move(found);
            return Status::Ok;
        },
        [&](Store&, Handle) {
            if (values) values->clear();
            return Status::Ok;
        });
}

std::string StoreName() {
    const std::string dir = SettingsFolder();
    return dir.empty() ? std::string() : StoreFile(dir);
}

std::string FailureText() {
    Store& st = TheStore();
    std::lock_guard<std::mutex> lock(st.Lock);
    return st.FFailureText;
}

}  // namespace regsvc

namespace sys {

std::string UserSettingsFolder() { return regsvc::SettingsFolder(); }

std::string PassedOverHome() {
    std::string passedOver;
    regsvc::SettingsFolder(&passedOver);
    return passedOver;
}

OsError MakeUserSettingsFolder() {
    const std::string dir = regsvc::SettingsFolder();
    if (dir.empty()) return ENOENT;
    posix::Fd folder;
    return posix::MakePrivateFolders(dir, &folder);
}

}  // namespace sys
