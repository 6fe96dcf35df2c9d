// Backend contract: the current user's registry, the few key and value
// operations the core's registry classes and the `reg` tool need. Defined
// by the OS backend: posix/ keeps a per-user SQLite store, win32/ calls the
// real registry.
//
// The core owns the grammar: it splits a key path into names, refuses bad
// ones and folds each name for matching before a backend sees it (see
// Registry.h in the core). A backend gets names, never a path to parse.
//
// Every call returns a Status, the contract's own codes whatever the OS:
// a backend maps each of its OS's codes onto one of them.
//
// The store is the current user's, and it persists: what one process sets
// is there for the next process of the same user, after this one has
// ended, until it is deleted (posix/: one file below the user's
// configuration folder; Windows: the registry). Processes may use it at
// once. A backend whose store has no lock of its own (Windows' registry)
// never returns Locked; one that has (posix/: SQLite's) lets readers go on
// while one process writes, makes writers take turns, and gives Locked
// when another process kept it past the backend's wait.
//
// Durable before Ok: a change that returns Ok (CreateKey that made a key,
// SetValue, DeleteValue, DeleteKeyTree) is in the store after a power cut
// at any later moment; a cut before leaves the store as it was before the
// call, whole: each change is one transaction, never half made. The flush
// that keeps a change comes last and is shown to the test seam sys::OnFlush
// (backend/Files.h) as a folder's; a read flushes nothing; a flush that
// fails fails the change (IoFailed). posix/: SQLite's rollback journal at
// synchronous=EXTRA: the journal and the store are flushed, and after a
// commit the journal's removal is flushed into the folder (at FULL a cut
// could bring the removed journal back, whose rollback undoes a change
// already reported). The folders and the store file are flushed into their
// parents when made, and an empty store (a file just made) gets its tables
// in the transaction of its first rows, so a cut never leaves tables
// without rows; an empty file reads as a store with no key and no value,
// and so would tables without rows. Cost: one folder flush more per commit,
// 5 flushes for a `reg add` of a value instead of 4, measured as 1.02 to
// 1.15 times the time of a whole `reg add` run (ext4, 2 shared cores).
// Windows: RegFlushKey on the hive after each change.
//   SetValue(key, {"v", "v"}, kRegSz, data) == Ok, then the power goes:
//   the next process's QueryValue(key, {"v", "v"}, ...) gives `data`
//
// Out-parameters: `result` and the list of EnumSubKeys and EnumValues are
// never null; the others (`created`, QueryValue's `type`, `size` and
// `data`) may be, and then are not written. On a failure OpenKey and
// CreateKey set `*result` to 0, so a caller that closes what it got closes
// nothing; the other outputs are then left as they were.
//
// Worked example, what the program's start does with it:
//   regsvc::Name path[] = {{"Software", "software"}, {"{4056...}", "{4056...}"}};
//   regsvc::Key key = 0;
//   regsvc::CreateKey(regsvc::HKCU, path, regsvc::kKeyAllAccess, &key);  // Ok, made when missing
//   regsvc::Name sub[] = {{"StringsOps", "stringsops"}};
//   regsvc::Key data = 0;
//   if (regsvc::OpenKey(key, sub, regsvc::kKeyAllAccess, &data) == regsvc::Status::NotFound) ...
//   regsvc::CloseKey(key);
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace regsvc {

enum class Status {
    Ok,
    NotFound,      // no such key or value
    AccessDenied,  // the handle lacks the right, or the OS refused
    BadKey,        // a handle that is not open, or whose key was deleted; too deep a key
    Locked,        // another process held the store past the wait (posix/: 2 s in all over
                   // the process's life, not per call; after that every call that meets
                   // a lock is Locked at once). Nothing was read or changed by the call.
    Corrupt,       // the store is damaged or not a registry store; it is left as it is
    IoFailed,      // anything else: the store could not be read or written
};

using Key = std::uintptr_t;      // 0 is "no key"
inline constexpr Key HKCU = 1;   // the hive root, always open

inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeySetValue = 0x0002;
inline constexpr std::uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyAllAccess = 0xF003F;

// Value type codes, as Windows stores them.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

// A key or value name as the core hands it over. Key names are 1 to 255
// characters without a backslash; value names are any bytes ("" is the
// unnamed value). Two names are the same name when their `folded` forms
// are equal; the first `text` a key or value was made with is kept.
struct Name {
    std::string text;
    std::string folded;
};
// The names from `parent` down to a key; empty names `parent` itself.
using KeyPath = std::span<const Name>;

// A handle remembers the access it was opened with: reading values needs
// kKeyQueryValue, writing them kKeySetValue, listing sub-keys
// kKeyEnumerateSubKeys, making one kKeyCreateSubKey on the parent (the hive
// root grants all). A handle whose key was deleted meanwhile gives BadKey.
// Making a key more than 512 levels below the hive root is BadKey, and
// nothing of the path is made:
//   CreateKey(HKCU, {Software, A}, ...)  makes "Software" and "Software\A"
//   CreateKey(deepest, {B}, ...)         BadKey when `deepest` is 512 down
// `created` (optional) says whether the last key of the path was made. A
// path that exists already is opened without taking the store's write lock.
Status CreateKey(Key parent, KeyPath path, std::uint32_t access, Key* result,
                 bool* created = nullptr);
// NotFound when any key of the path is missing. Never takes the store's
// write lock: a run that only reads does not wait for a writer to finish.
Status OpenKey(Key parent, KeyPath path, std::uint32_t access, Key* result);
// The hive root closes as Ok and stays open; an unknown handle is BadKey.
Status CloseKey(Key key);

// Where the store is, to name it in a message: posix/ the database file
// ("" when there is no home folder), Windows "HKEY_CURRENT_USER".
std::string StoreName();

// The system's words for what made the last call that gave IoFailed fail
// ("Input/output error"), to say why in a message; "" when it gave none.
std::string FailureText();

// The value's type, its size in bytes and its data, each only when asked
// for (any of the three may be null: a call with none asks whether the
// value exists).
//   QueryValue(key, {"v", "v"}, nullptr, nullptr) == Status::NotFound: no value "v"
Status QueryValue(Key key, const Name& name, std::uint32_t* type, std::uint32_t* size,
                  std::string* data = nullptr);
Status SetValue(Key key, const Name& name, std::uint32_t type, const std::string& data);
Status DeleteValue(Key key, const Name& name);
// Removes the key at `path` (never empty) below `parent`, its sub-keys and
// values.
Status DeleteKeyTree(Key parent, KeyPath path);
// The sub-keys' names as made, in the store's own order (posix/: by folded
// name; Windows: the registry's order).
Status EnumSubKeys(Key key, std::vector<std::string>* names);
struct ValueInfo {
    std::string name;
    std::uint32_t type = 0;
    std::string data;
};
// posix/: in the order they were first set; Windows: in the registry's own
// order (by name under Wine).
Status EnumValues(Key key, std::vector<ValueInfo>* values);

}  // namespace regsvc
