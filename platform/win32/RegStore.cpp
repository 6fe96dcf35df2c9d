// The current user's registry on Windows: the real one, through the ANSI
// functions, so names and string data are in the system's code page.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <string_view>

#include "SysUtils.h"
#include "backend/RegistryStore.h"

namespace regsvc {
namespace {

constexpr std::size_t kMaxKeyNameLength = 255;

HKEY AsHkey(Key key) {
    return key == HKCU ? HKEY_CURRENT_USER : reinterpret_cast<HKEY>(key);
}

// The contract's codes where Windows words the same fault its own way.
long Result(LSTATUS status) {
    switch (status) {
    case ERROR_INVALID_HANDLE:  // not a key handle of ours
    case ERROR_KEY_DELETED:     // the key went away under the handle
        return kBadKey;
    default:
        return status;
    }
}

// The contract's path rules, which Windows words differently or not at
// all: at most one trailing backslash, no empty component, none longer than
// a key name may be. Counted in characters, as Windows counts: the second
// byte of a double-byte character is no backslash. Gives the path without
// its trailing backslash.
bool CheckPath(std::string_view path, std::string* checked) {
    checked->clear();
    if (path.empty()) return true;  // the parent itself
    std::size_t length = 0;         // of the current component
    bool trailing = false;
    for (std::size_t i = 0; i < path.size();) {
        std::size_t n = CharLength(path, i);
        if (n == 1 && path[i] == '\\') {
            if (length == 0) return false;
            trailing = i + 1 == path.size();
            length = 0;
        } else if (++length > kMaxKeyNameLength) {
            return false;
        }
        i += n;
    }
    checked->assign(path.substr(0, path.size() - (trailing ? 1 : 0)));
    return true;
}

}  // namespace

long CreateKey(Key parent, const std::string& path, std::uint32_t access, Key* result,
               bool* created) {
    if (result) *result = 0;
    if (created) *created = false;
    std::string sub;
    if (!CheckPath(path, &sub)) return kBadKey;
    HKEY key = nullptr;
    DWORD disposition = 0;
    LSTATUS s = ::RegCreateKeyExA(AsHkey(parent), sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  access, nullptr, &key, &disposition);
    if (s != ERROR_SUCCESS) return Result(s);
    if (result)
        *result = reinterpret_cast<Key>(key);
    else
        ::RegCloseKey(key);
    if (created) *created = disposition == REG_CREATED_NEW_KEY;
    return kOk;
}

long OpenKey(Key parent, const std::string& path, std::uint32_t access, Key* result) {
    if (result) *result = 0;
    std::string sub;
    if (!CheckPath(path, &sub)) return kBadKey;
    HKEY key = nullptr;
    LSTATUS s = ::RegOpenKeyExA(AsHkey(parent), sub.c_str(), 0, access, &key);
    if (s != ERROR_SUCCESS) return Result(s);
    if (result)
        *result = reinterpret_cast<Key>(key);
    else
        ::RegCloseKey(key);
    return kOk;
}

long CloseKey(Key key) {
    if (key == HKCU) return kOk;
    if (key == 0) return kBadKey;
    return Result(::RegCloseKey(AsHkey(key)));
}

long QueryValue(Key key, const std::string& name, std::uint32_t* type, std::uint32_t* size,
                std::string* data) {
    // Always read the data: for strings the ANSI function reports the size
    // of the stored wide text when asked for the size alone.
    std::string buf(256, '\0');
    for (;;) {
        DWORD t = 0;
        DWORD n = static_cast<DWORD>(buf.size());
        LSTATUS s = ::RegQueryValueExA(AsHkey(key), name.c_str(), nullptr, &t,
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
        return kOk;
    }
}

long SetValue(Key key, const std::string& name, std::uint32_t type, const std::string& data) {
    return Result(::RegSetValueExA(AsHkey(key), name.c_str(), 0, type,
                                   reinterpret_cast<const BYTE*>(data.data()),
                                   static_cast<DWORD>(data.size())));
}

long DeleteValue(Key key, const std::string& name) {
    return Result(::RegDeleteValueA(AsHkey(key), name.c_str()));
}

long DeleteKeyTree(Key parent, const std::string& path) {
    std::string sub;
    if (!CheckPath(path, &sub) || sub.empty()) return kBadKey;
    return Result(::RegDeleteTreeA(AsHkey(parent), sub.c_str()));
}

long EnumSubKeys(Key key, std::vector<std::string>* names) {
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
    return kOk;
}

long EnumValues(Key key, std::vector<ValueInfo>* values) {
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
    return kOk;
}

std::string StoreName() { return "HKEY_CURRENT_USER"; }

}  // namespace regsvc
