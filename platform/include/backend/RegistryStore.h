// The current user's registry: the few key and value operations the
// registry classes need. Declared here, defined by the OS backend (posix/
// keeps a per-user SQLite store; win32/ calls the real registry).
//
// Results are Windows error codes: 0 success, 2 not found, 5 access
// denied, 33 locked, 1010 bad key, 1015 corrupt store, 1016 store I/O failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace regsvc {

using Key = std::uintptr_t;      // 0 is "no key"
inline constexpr Key HKCU = 1;   // the hive root, always open

inline constexpr long kOk = 0;
inline constexpr long kNotFound = 2;
inline constexpr long kAccessDenied = 5;
// Another process held the store locked for longer than this process may
// wait (posix/: 2 s in all over the process's life, not per call; after
// that every call that meets a lock gives kLocked at once). Nothing was
// read or changed by the call. Windows never gives it.
inline constexpr long kLocked = 33;
inline constexpr long kBadKey = 1010;
inline constexpr long kCorrupt = 1015;
inline constexpr long kIoFailed = 1016;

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

// Key paths are backslash-separated, relative to `parent`; names match
// without regard to ASCII letter case and keep the case they were made with.
// One trailing backslash is allowed, an empty component is kBadKey, and ""
// names `parent` itself. A handle remembers the access it was opened with:
// reading values needs KEY_QUERY_VALUE, writing them KEY_SET_VALUE, listing
// sub-keys KEY_ENUMERATE_SUB_KEYS, making one KEY_CREATE_SUB_KEY on the
// parent. A handle whose key was deleted meanwhile gives kBadKey.
// OpenKey(HKCU, "") gives a handle on the hive root like any other.
// Making a key more than 512 levels below the hive root is kBadKey, and
// nothing of the path is made:
//   CreateKey(HKCU, "Software\\A", ...)  makes "Software" and "Software\\A"
//   CreateKey(deepest, "B", ...)         kBadKey when `deepest` is 512 down
long CreateKey(Key parent, const std::string& path, std::uint32_t access, Key* result,
               bool* created = nullptr);
long OpenKey(Key parent, const std::string& path, std::uint32_t access, Key* result);
long CloseKey(Key key);

// Type and size only (data == nullptr) or the data bytes too.
long QueryValue(Key key, const std::string& name, std::uint32_t* type, std::uint32_t* size,
                std::string* data = nullptr);

// Where the store is, to name it in a message: posix/ the database file
// ("" when there is no home folder), Windows "HKEY_CURRENT_USER".
std::string StoreName();

// Used by the `reg` tool and tests.
long SetValue(Key key, const std::string& name, std::uint32_t type, const std::string& data);
long DeleteValue(Key key, const std::string& name);
// Removes the key `path` (never "") below `parent`, its sub-keys and values.
long DeleteKeyTree(Key parent, const std::string& path);
long EnumSubKeys(Key key, std::vector<std::string>* names);
struct ValueInfo {
    std::string name;
    std::uint32_t type = 0;
    std::string data;
};
// posix/: in the order they were first set; Windows: in the registry's own
// order (by name under Wine).
long EnumValues(Key key, std::vector<ValueInfo>* values);

}  // namespace regsvc
