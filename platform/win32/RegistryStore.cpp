// The current user's registry on Windows: the real one, through the ANSI
// functions, so names and string data are in the system's code page.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <map>
#include <mutex>
#include <optional>

#include "Calls.h"
#include "backend/Files.h"
#include "backend/RegistryStore.h"

namespace regsvc {
namespace {

constexpr std::size_t kMaxKeyNameLength = 255;

HKEY AsHkey(Key key) {
    return key == HKCU ? HKEY_CURRENT_USER : reinterpret_cast<HKEY>(key);
}

// The last code that gave IoFailed, for FailureText.
LSTATUS gLastFailure = ERROR_SUCCESS;

// Windows' codes in the contract's currency.
Status Result(LSTATUS status) {
    switch (status) {
    case ERROR_SUCCESS: return Status::Ok;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return Status::NotFound;
    case ERROR_ACCESS_DENIED: return Status::AccessDenied;
    case ERROR_INVALID_HANDLE:  // not a key handle of ours
    case ERROR_KEY_DELETED:     // the key went away under the handle
    case ERROR_BADKEY: return Status::BadKey;
    case ERROR_LOCK_VIOLATION:
    case ERROR_SHARING_VIOLATION: return Status::Locked;
    case ERROR_BADDB:
    case ERROR_REGISTRY_CORRUPT: return Status::Corrupt;
    default:
        gLastFailure = status;
        return Status::IoFailed;
    }
}

// As Windows itself, keys go no deeper than this below the hive root, and a
// handle allows only the access it was opened with. The backend keeps each
// handle's depth and access, as not every registry (Wine's) says no: Wine
// makes a sub-key through a handle without the right to, and lets a value
// be set through a read-only handle to the hive root.
constexpr std::size_t kMaxKeyDepth = 512;
struct HandleInfo {
    std::size_t depth = 0;
    std::uint32_t access = 0;
};
std::mutex gHandlesLock;
std::map<HKEY, HandleInfo> gHandles;

// The hive root, and a handle this backend did not give out, say nothing.
std::optional<HandleInfo> InfoOf(Key key) {
    std::lock_guard<std::mutex> lock(gHandlesLock);
    auto it = key == HKCU ? gHandles.end() : gHandles.find(AsHkey(key));
    if (it == gHandles.end()) return std::nullopt;
    return it->second;
}

std::size_t DepthOf(Key key) {
    const std::optional<HandleInfo> info = InfoOf(key);
    return info ? info->depth : 0;
}

// False when the handle was opened without `right`; the OS judges the rest.
bool Allows(Key key, std::uint32_t right) {
    const std::optional<HandleInfo> info = InfoOf(key);
    return !info || (info->access & right) == right;
}

Key Remember(HKEY key, std::size_t depth, std::uint32_t access) {
    std::lock_guard<std::mutex> lock(gHandlesLock);
    gHandles[key] = {depth, access};
    return reinterpret_cast<Key>(key);
}

// The names, already checked by the core, as the path Windows parses.
std::string Joined(KeyPath path) {
    std::string joined;
    for (const Name& n : path) {
        if (!joined.empty()) joined += '\\';
        joined += n.text;
    }
    return joined;
}

// A change is durable before it is reported done: Windows writes the
// registry back lazily, so the hive is flushed (RegFlushKey), and that
// flush is shown to the test seam of backend/Files.h as a folder's.
Status Flushed(LSTATUS changed) {
    if (changed != ERROR_SUCCESS) return Result(changed);
    LSTATUS flushed = static_cast<LSTATUS>(win32::RegFlushKeyCall(HKEY_CURRENT_USER));
    if (sys::OnFlush) flushed = static_cast<LSTATUS>(sys::OnFlush(sys::Flushed::Folder, "HKEY_CURRENT_USER", flushed));
    if (flushed == ERROR_SUCCESS) return Status::Ok;
    gLastFailure = flushed;  // whatever the code, the change was not kept
    return Status::IoFailed;
}

}  // namespace

Status CreateKey(Key parent, KeyPath path, std::uint32_t access, Key* result, bool* created) {
    if (result) *result = 0;
    if (created) *created = false;
    const std::size_t depth = DepthOf(parent) + path.size();
    if (depth > kMaxKeyDepth) return Status::BadKey;
    // Without the right to make a sub-key, only one that exists opens.
    if (!Allows(parent, kKeyCreateSubKey)) {
        const Status s = OpenKey(parent, path, access, result);
        return s == Status::NotFound ? Status::AccessDenied : s;
    }
    // One level at a time: a registry may refuse a long path in one call
    // that it takes name by name.
    HKEY at = AsHkey(parent);
    DWORD disposition = REG_OPENED_EXISTING_KEY;
    for (std::size_t i = 0; i == 0 || i < path.size(); ++i) {
        const bool last = i + 1 >= path.size();
        HKEY next = nullptr;
        LSTATUS s = ::RegCreateKeyExA(at, path.empty() ? "" : path[i].text.c_str(), 0, nullptr,
                                      REG_OPTION_NON_VOLATILE,
                                      last ? access : KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS,
                                      nullptr, &next, &disposition);
        if (at != AsHkey(parent)) ::RegCloseKey(at);
        if (s != ERROR_SUCCESS) return Result(s);
        at = next;
    }
    if (created) *created = disposition == REG_CREATED_NEW_KEY;
    if (disposition == REG_CREATED_NEW_KEY) {
        if (const Status s = Flushed(ERROR_SUCCESS); s != Status::Ok) {
            ::RegCloseKey(at);
            return s;
        }
    }
    if (result)
        *result = Remember(at, depth, access);
    else
        ::RegCloseKey(at);
    return Status::Ok;
}

Status OpenKey(Key parent, KeyPath path, std::uint32_t access, Key* result) {
    if (result) *result = 0;
    const std::size_t depth = DepthOf(parent) + path.size();
    if (depth > kMaxKeyDepth) return Status::NotFound;
    HKEY key = nullptr;
    LSTATUS s = ::RegOpenKeyExA(AsHkey(parent), Joined(path).c_str(), 0, access, &key);
    if (s != ERROR_SUCCESS) return Result(s);
    if (result)
        *result = Remember(key, depth, access);
    else
        ::RegCloseKey(key);
    return Status::Ok;
}

Status CloseKey(Key key) {
    if (key == HKCU) return Status::Ok;
    if (key == 0) return Status::BadKey;
    {
        std::lock_guard<std::mutex> lock(gHandlesLock);
        gHandles.erase(AsHkey(key));
    }
    return Result(::RegCloseKey(AsHkey(key)));
}

Status QueryValue(Key key, const Name& name, std::uint32_t* type, std::uint32_t* size,
                  std::string* data) {
    if (!Allows(key, kKeyQueryValue)) return Status::AccessDenied;
    // Always read the data: for strings the ANSI function reports the size
    // of the stored wide text when asked for the size alone.
    std::string buf(256, '\0');
    for (;;) {
        DWORD t = 0;
        DWORD n = static_cast<DWORD>(buf.size());
        LSTATUS s = ::RegQueryValueExA(AsHkey(key), name.text.c_str(), nullptr, &t,
                                       reinterpret_cast<BYTE*>(buf.data()), &n);
        if (s == ERROR_MORE_DATA) {
            buf.resize(n > buf.size() ? n : buf.size() * 2);
            continue;
        }
        if (s != ERROR_SUCCESS) return Result(s);
        buf.resize(n);
        if (type) *type = t;
        if (size) *size = n;
        if (data) *data = std::move(buf);
        return Status::Ok;
    }
}

Status SetValue(Key key, const Name& name, std::uint32_t type, const std::string& data) {
    if (!Allows(key, kKeySetValue)) return Status::AccessDenied;
    return Flushed(::RegSetValueExA(AsHkey(key), name.text.c_str(), 0, type,
                                    reinterpret_cast<const BYTE*>(data.data()),
                                    static_cast<DWORD>(data.size())));
}

Status DeleteValue(Key key, const Name& name) {
    if (!Allows(key, kKeySetValue)) return Status::AccessDenied;
    return Flushed(::RegDeleteValueA(AsHkey(key), name.text.c_str()));
}

Status DeleteKeyTree(Key parent, KeyPath path) {
    if (path.empty()) return Status::BadKey;
    return Flushed(::RegDeleteTreeA(AsHkey(parent), Joined(path).c_str()));
}

Status EnumSubKeys(Key key, std::vector<std::string>* names) {
    if (!Allows(key, kKeyEnumerateSubKeys)) return Status::AccessDenied;
    std::vector<std::string> found;
    for (DWORD i = 0;; ++i) {
        char name[2 * kMaxKeyNameLength + 1];  // double-byte characters take two
        DWORD n = sizeof name;
        LSTATUS s = ::RegEnumKeyExA(AsHkey(key), i, name, &n, nullptr, nullptr, nullptr, nullptr);
        if (s == ERROR_NO_MORE_ITEMS) break;
        if (s != ERROR_SUCCESS) return Result(s);
        found.emplace_back(name, n);
    }
    if (names) *names = std::move(found);
    return Status::Ok;
}

Status EnumValues(Key key, std::vector<ValueInfo>* values) {
    if (!Allows(key, kKeyQueryValue)) return Status::AccessDenied;
    std::vector<ValueInfo> found;
    DWORD nameMax = 0, dataMax = 0;
    auto measure = [&] {
        return ::RegQueryInfoKeyA(AsHkey(key), nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, &nameMax, &dataMax, nullptr, nullptr);
    };
    if (LSTATUS s = measure(); s != ERROR_SUCCESS) return Result(s);
    for (DWORD i = 0;;) {
        std::string name(2 * nameMax + 1, '\0');  // the maxima count wide characters
        std::string data(dataMax + 1, '\0');
        DWORD nameLen = static_cast<DWORD>(name.size());
        DWORD dataLen = static_cast<DWORD>(data.size());
        DWORD type = 0;
        LSTATUS s = ::RegEnumValueA(AsHkey(key), i, name.data(), &nameLen, nullptr, &type,
                                    reinterpret_cast<BYTE*>(data.data()), &dataLen);
        if (s == ERROR_NO_MORE_ITEMS) break;
        if (s == ERROR_MORE_DATA) {  // a value grew meanwhile: measure again
            if (LSTATUS m = measure(); m != ERROR_SUCCESS) return Result(m);
            if (dataMax < dataLen) dataMax = dataLen;
            continue;
        }
        if (s != ERROR_SUCCESS) return Result(s);
        name.resize(nameLen);
        data.resize(dataLen);
        found.push_back({std::move(name), type, std::move(data)});
        ++i;
    }
    if (values) *values = std::move(found);
    return Status::Ok;
}

std::string StoreName() { return "HKEY_CURRENT_USER"; }

std::string FailureText() {
    return gLastFailure == ERROR_SUCCESS ? std::string() : sys::ErrorText(static_cast<sys::OsError>(gLastFailure));
}

}  // namespace regsvc
