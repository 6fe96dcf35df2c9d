/*
 * Gives programs access to registry keys and values, and lets a key serve as an INI file. The
 * functions in the registry namespace check and split text paths, then call the regsvc backend
 * with names that carry both their spelling and a lower-case form. TRegistry holds one current key
 * and resolves paths against it or the root; TRegIniFile opens a subkey for each section call and
 * closes it again, and TRegistryIniFile passes the INI interface on to it. INI reads fall back to
 * defaults when the store fails, while writes throw.
 */
#include "Registry.h"

#include <cstdio>
#include <utility>

// ---------------------------------------------------------------------------
// Key paths and names

regsvc::Name RegName(std::string_view text) { return {AnsiString(text), LowerCase(text)}; }

// Splits at backslashes: "A\B" and "A\B\" both give A and B, and an empty path gives no names and
// succeeds. A leading or doubled backslash, or a name longer than kMaxKeyNameLength characters,
// fails; names may then hold the parts found so far, so use it only on success.
bool SplitKeyPath(std::string_view path, std::vector<regsvc::Name>* names) {
    names->clear();
    std::size_t start = 0, length = 0;  // of the current name, in bytes and characters
    for (std::size_t i = 0; i < path.size();) {
        const std::size_t n = CharLength(path, i);
        // Steps by whole characters, so a backslash byte inside a multibyte character does not
        // split the name. The limit counts characters, while start and i count bytes.
        if (n == 1 && path[i] == '\\') {
            if (length == 0) return false;
            names->push_back(RegName(path.substr(start, i - start)));
            start = i + 1;
            length = 0;
        } else if (++length > kMaxKeyNameLength) {
            return false;
        }
        i += n;
    }
    // After a trailing backslash the length is zero, and no empty name is added.
    if (length > 0) names->push_back(RegName(path.substr(start)));
    return true;
}

namespace {
struct TypeName {
    const char* name;
    std::uint32_t code;
};
constexpr TypeName kTypeNames[] = {
    {"REG_NONE", regsvc::kRegNone},          {"REG_SZ", regsvc::kRegSz},
    {"REG_EXPAND_SZ", regsvc::kRegExpandSz}, {"REG_BINARY", regsvc::kRegBinary},
    {"REG_DWORD", regsvc::kRegDword},        {"REG_DWORD_BIG_ENDIAN", 5},
    {"REG_LINK", 6},                         {"REG_MULTI_SZ", regsvc::kRegMultiSz},
    {"REG_RESOURCE_LIST", 8},                {"REG_FULL_RESOURCE_DESCRIPTOR", 9},
    {"REG_RESOURCE_REQUIREMENTS_LIST", 10},  {"REG_QWORD", regsvc::kRegQword},
};
}  // namespace

// Expects a path without a leading backslash, the form GetKey reports. An empty path means the
// root itself and adds no separator.
AnsiString FullKeyName(std::string_view path) {
    AnsiString name = "HKEY_CURRENT_USER";
    if (!path.empty()) name.append("\\").append(path);
    return name;
}

// A type not in the table is shown by its number in hexadecimal: 12 gives "REG_0xC". The longest
// such text is 14 characters, well within the buffer.
AnsiString RegTypeName(std::uint32_t type) {
    for (const TypeName& t : kTypeNames)
        if (t.code == type) return t.name;
    char buf[32];
    std::snprintf(buf, sizeof buf, "REG_0x%X", static_cast<unsigned>(type));
    return buf;
}

namespace registry {

namespace {
// Runs op only on a path that splits cleanly; otherwise the answer is BadKey and the backend is
// not called.
template <class Op>
regsvc::Status OnPath(std::string_view path, Op op) {
    std::vector<regsvc::Name> names;
    if (!SplitKeyPath(path, &names)) return regsvc::Status::BadKey;
    return op(regsvc::KeyPath(names));
}
}  // namespace

regsvc::Status CreateKey(regsvc::Key parent, std::string_view path, std::uint32_t access,
                         regsvc::Key* result, bool* created) {
    // Cleared first, because a malformed path returns before the backend could set them, and
    // callers would otherwise read stale values.
    if (result) *result = 0;
    if (created) *created = false;
    return OnPath(path, [&](regsvc::KeyPath p) {
        return regsvc::CreateKey(parent, p, access, result, created);
    });
}

regsvc::Status OpenKey(regsvc::Key parent, std::string_view path, std::uint32_t access,
                       regsvc::Key* result) {
    if (result) *result = 0;
    return OnPath(path, [&](regsvc::KeyPath p) { return regsvc::OpenKey(parent, p, access, result); });
}

regsvc::Status DeleteKeyTree(regsvc::Key parent, std::string_view path) {
    return OnPath(path, [&](regsvc::KeyPath p) {
        // An empty path would name the parent itself, so it is refused rather than passed on as a
        // request to delete the parent's tree.
        return p.empty() ? regsvc::Status::BadKey : regsvc::DeleteKeyTree(parent, p);
    });
}

regsvc::Status QueryValue(regsvc::Key key, std::string_view name, std::uint32_t* type,
                          std::uint32_t* size, std::string* data) {
    return regsvc::QueryValue(key, RegName(name), type, size, data);
}

regsvc::Status SetValue(regsvc::Key key, std::string_view name, std::uint32_t type,
                        const std::string& data) {
    return regsvc::SetValue(key, RegName(name), type, data);
}

regsvc::Status DeleteValue(regsvc::Key key, std::string_view name) {
    return regsvc::DeleteValue(key, RegName(name));
}

}  // namespace registry

namespace {

// A store that another program kept locked past the backend's wait, or
// that could not be read, reads as if the key or value were missing: the
// caller goes on with its defaults. An unattended run must say so, once.
regsvc::Status NoteLocked(regsvc::Status rc) {
    // One flag serves both kinds of failure for the whole run: after a lock has been reported, a
    // later read failure stays silent. The status is passed through unchanged either way, so
    // callers can wrap a call in this function and test the result as usual.
    static bool told = false;
    if (told || (rc != regsvc::Status::Locked && rc != regsvc::Status::IoFailed)) return rc;
    told = true;
    if (rc == regsvc::Status::Locked) {
        std::fprintf(stderr, "The registry store \"%s\" is locked by another program; the defaults are used\n",
                     regsvc::StoreName().c_str());
    } else {
        const std::string reason = regsvc::FailureText();
        // Without the system's code the line says what failed and no more.
        const std::string why = reason.empty() ? std::string() : " (" + reason + ")";
        std::fprintf(stderr, "The registry store \"%s\" cannot be read%s; the defaults are used\n",
                     regsvc::StoreName().c_str(), why.c_str());
    }
    std::fflush(stderr);
    return rc;
}

// Closes a key opened for a single operation on every way out.
class KeyCloser {
public:
    explicit KeyCloser(regsvc::Key key) : FKey(key) {}
    ~KeyCloser() { regsvc::CloseKey(FKey); }
    // A copy would close the same key a second time.
    KeyCloser(const KeyCloser&) = delete;
    KeyCloser& operator=(const KeyCloser&) = delete;

private:
    regsvc::Key FKey;
};

}  // namespace

// ---------------------------------------------------------------------------
// TRegistry

TRegistry::TRegistry(std::uint32_t access) : FAccess(access) {}

TRegistry::~TRegistry() { CloseKey(); }

// Opens or creates a key and returns a handle the caller must close, or 0 on failure, with
// fullPath then left alone. A leading backslash means from the root; other paths start at the
// current key, or at the root when none is open. With "Software\App" current, "Fonts" reports
// "Software\App\Fonts" and "\Fonts" reports "Fonts".
regsvc::Key TRegistry::GetKey(const AnsiString& key, bool canCreate, AnsiString* fullPath) {
    AnsiString path = key;
    bool relative = path.empty() || path.front() != '\\';
    if (!relative) path.erase(0, 1);
    regsvc::Key base = relative && FCurrentKey != 0 ? FCurrentKey : FRootKey;
    regsvc::Key result = 0;
    const regsvc::Status rc =
        NoteLocked(canCreate ? registry::CreateKey(base, path, FAccess, &result)
                             : registry::OpenKey(base, path, FAccess, &result));
    if (rc != regsvc::Status::Ok) return 0;
    if (fullPath) {
        // The current path is put in front only when the key was opened from the current key and
        // that path is not empty, which avoids a leading backslash.
        if (base != FCurrentKey || FCurrentPath.empty())
            *fullPath = path;
        else
            *fullPath = path.empty() ? FCurrentPath : FCurrentPath + "\\" + path;
    }
    return result;
}

bool TRegistry::OpenKey(const AnsiString& key, bool canCreate) {
    AnsiString path;
    regsvc::Key opened = GetKey(key, canCreate, &path);
    if (opened == 0) return false;
    // The old key is closed only now: GetKey needed it and its path to resolve a relative name,
    // and a failed open must leave it current.
    CloseKey();
    FCurrentKey = opened;
    FCurrentPath = std::move(path);
    return true;
}

// Resetting the handle makes a repeated call harmless, which the destructors rely on.
void TRegistry::CloseKey() {
    if (FCurrentKey != 0) regsvc::CloseKey(FCurrentKey);
    FCurrentKey = 0;
    FCurrentPath.clear();
}

// Asks for type and size without fetching the data. On failure info is left untouched.
bool TRegistry::QueryInfo(regsvc::Key key, const AnsiString& name, TRegDataInfo& info) {
    std::uint32_t type = 0, size = 0;
    if (NoteLocked(registry::QueryValue(key, name, &type, &size)) != regsvc::Status::Ok) return false;
    info.RegData = type;
    info.DataSize = size;
    return true;
}

// Unlike QueryInfo, reports failure by throwing, whatever the status was, so an empty result means
// an empty value. The type pointer may be null.
AnsiString TRegistry::ReadData(regsvc::Key key, const AnsiString& name, std::uint32_t* type) {
    std::uint32_t t = 0, size = 0;
    AnsiString data;
    if (registry::QueryValue(key, name, &t, &size, &data) != regsvc::Status::Ok)
        throw ERegistryException(Format("Failed to get data for '%s'", {name}));
    if (type) *type = t;
    return data;
}

bool TRegistry::ValueExists(const AnsiString& name) {
    TRegDataInfo info;
    return QueryInfo(FCurrentKey, name, info);
}

bool TRegistry::GetDataInfo(const AnsiString& name, TRegDataInfo& info) {
    return QueryInfo(FCurrentKey, name, info);
}

// Returns -1 for a value that cannot be queried, which keeps it apart from an existing value of
// size 0.
int TRegistry::GetDataSize(const AnsiString& name) {
    TRegDataInfo info;
    return QueryInfo(FCurrentKey, name, info) ? static_cast<int>(info.DataSize) : -1;
}

AnsiString TRegistry::ReadBinaryData(const AnsiString& name, std::uint32_t* type) {
    return ReadData(FCurrentKey, name, type);
}

// ---------------------------------------------------------------------------
// TRegIniFile

TRegIniFile::TRegIniFile(const AnsiString& fileName, std::uint32_t access)
    : TRegistry(access), FFileName(fileName) {
    // A key that cannot be had is not an error here: reads then fall back
    // to their defaults.
    OpenKey(fileName, true);
}

// Returns the default when the section or value cannot be read, and throws only when a value is
// there but is not a string. REG_EXPAND_SZ text is returned as stored, without expanding it.
AnsiString TRegIniFile::ReadString(const AnsiString& section, const AnsiString& ident,
                                   const AnsiString& defaultValue) {
    AnsiString path;
    regsvc::Key sub = GetKey(section, false, &path);
    if (sub == 0) return defaultValue;
    KeyCloser closer(sub);

    TRegDataInfo info;
    if (!QueryInfo(sub, ident, info)) return defaultValue;
    // An existing value without data is an empty string, not the default, and this holds for any
    // type because the type check comes later.
    if (info.DataSize == 0) return {};
    std::uint32_t type = 0;
    AnsiString data;
    // Locked, unreadable or gone since the look just now: missing, as for
    // the look itself. Only a value of the wrong type stops the caller.
    const regsvc::Status rc = NoteLocked(registry::QueryValue(sub, ident, &type, nullptr, &data));
    if (rc != regsvc::Status::Ok) return defaultValue;
    // Whoever reports it can say which value of which key, and what it is.
    if (type != regsvc::kRegSz && type != regsvc::kRegExpandSz)
        throw ERegistryException(Format("Invalid data type for '%s'", {ident}), FullKeyName(path), ident,
                                 RegTypeName(type));
    // Stored strings carry their terminating NUL; anything past the first
    // NUL is not part of the text.
    return data.substr(0, data.find('\0'));
}

void TRegIniFile::WriteString(const AnsiString& section, const AnsiString& ident,
                              const AnsiString& value) {
    // Creates the section key if it is missing. A failure here or in SetValue throws, so a lost
    // setting does not go unnoticed.
    regsvc::Key sub = GetKey(section, true);
    if (sub == 0) throw ERegistryException(Format("Failed to set data for '%s'", {ident}));
    KeyCloser closer(sub);
    AnsiString data = value;
    // The terminating NUL is part of the stored data, so "ab" takes three bytes; ReadString cuts
    // it off again.
    data.push_back('\0');
    if (registry::SetValue(sub, ident, regsvc::kRegSz, data) != regsvc::Status::Ok)
        throw ERegistryException(Format("Failed to set data for '%s'", {ident}));
}

void TRegIniFile::ReadSection(const AnsiString& section, TStrings& names) {
    // Cleared before anything can fail, so a missing or unreadable section gives an empty list
    // rather than old names.
    names.Clear();
    regsvc::Key sub = GetKey(section, false);
    if (sub == 0) return;
    KeyCloser closer(sub);
    std::vector<regsvc::ValueInfo> values;
    if (NoteLocked(regsvc::EnumValues(sub, &values)) != regsvc::Status::Ok) return;
    for (const regsvc::ValueInfo& v : values) {
        // A line list cannot hold these bytes; such names are not INI keys.
        if (v.name.find_first_of(std::string_view("\r\n\0", 3)) == AnsiString::npos)
            names.Add(v.name);
    }
}

// ---------------------------------------------------------------------------
// TRegistryIniFile

TRegistryIniFile::TRegistryIniFile(const AnsiString& fileName, std::uint32_t access)
    : TCustomIniFile(fileName), FRegIniFile(fileName, access) {}

// Closes the key before the member is destroyed; the member's own destructor then finds no open
// key and does nothing.
TRegistryIniFile::~TRegistryIniFile() { FRegIniFile.CloseKey(); }

AnsiString TRegistryIniFile::ReadString(const AnsiString& section, const AnsiString& ident,
                                        const AnsiString& defaultValue) {
    return FRegIniFile.ReadString(section, ident, defaultValue);
}

void TRegistryIniFile::WriteString(const AnsiString& section, const AnsiString& ident,
                                   const AnsiString& value) {
    FRegIniFile.WriteString(section, ident, value);
}

void TRegistryIniFile::ReadSection(const AnsiString& section, TStrings& keys) {
    FRegIniFile.ReadSection(section, keys);
}
