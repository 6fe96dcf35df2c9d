// Registry classes: a key-and-value view (TRegistry), its INI-style form
// (TRegIniFile) and the settings-file adapter over it (TRegistryIniFile).
// Portable core: everything goes through the registry store of
// backend/RegistryStore.h. Its constants stay in namespace regsvc and are
// spelled kRegSz, kKeyRead, ... so that <windows.h> can sit beside them.
//
// Only what the utility library needs is here. Sub-keys are the sections
// and their values the entries; nothing is cached, every call asks the
// registry. A store that another program keeps locked (Status::Locked)
// counts as a missing key or value, and the first time it happens one line
// on stderr names the store:
//   The registry store "/home/ann/.config/Quillob/registry.db" is locked by
//   another program; the defaults are used
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "IniFiles.h"
#include "SysUtils.h"
#include "backend/RegistryStore.h"

// ---------------------------------------------------------------------------
// Key paths and names: the one grammar of the registry, used by the classes
// below and by the `reg` tool. Backends get its result, never a path.
//
// A key path is names separated by backslashes, relative to a parent key;
// "" names the parent itself. One trailing backslash is allowed. An empty
// name (a leading or doubled backslash, a lone backslash) or one longer
// than 255 characters makes the path bad. Names match without regard to
// ASCII letter case and keep the case they were made with. In a
// double-byte code page the second byte of a character is never a
// separator, and a name's length counts characters.
//   SplitKeyPath("Software\\A\\", &n)  true, n = {Software, A}
//   SplitKeyPath("", &n)                true, n = {}
//   SplitKeyPath("a\\\\b", &n), SplitKeyPath("\\", &n), SplitKeyPath("\\a", &n)  false
inline constexpr std::size_t kMaxKeyNameLength = 255;
bool SplitKeyPath(std::string_view path, std::vector<regsvc::Name>* names);
// A key or value name with its folded form.  RegName("StringsOps") -> {"StringsOps", "stringsops"}
regsvc::Name RegName(std::string_view text);

// The store's operations with paths and names given as text: split and
// folded by the rules above, then handed to the backend. A bad path is
// Status::BadKey and reaches no backend.
namespace registry {
regsvc::Status CreateKey(regsvc::Key parent, std::string_view path, std::uint32_t access,
                         regsvc::Key* result, bool* created = nullptr);
regsvc::Status OpenKey(regsvc::Key parent, std::string_view path, std::uint32_t access,
                       regsvc::Key* result);
// Never the parent itself: "" is BadKey.
regsvc::Status DeleteKeyTree(regsvc::Key parent, std::string_view path);
regsvc::Status QueryValue(regsvc::Key key, std::string_view name, std::uint32_t* type,
                          std::uint32_t* size, std::string* data = nullptr);
regsvc::Status SetValue(regsvc::Key key, std::string_view name, std::uint32_t type,
                        const std::string& data);
regsvc::Status DeleteValue(regsvc::Key key, std::string_view name);
}  // namespace registry

// A key's full name as Windows shows it, from its path below HKCU:
//   FullKeyName("Software\\A") == "HKEY_CURRENT_USER\\Software\\A"
//   FullKeyName("") == "HKEY_CURRENT_USER"
AnsiString FullKeyName(std::string_view path);

// A type code's Windows name: RegTypeName(4) == "REG_DWORD"; a code
// without one as "REG_0x" and its hex digits (RegTypeName(0x20) == "REG_0x20").
AnsiString RegTypeName(std::uint32_t type);

// A value's Windows type code and the size of its data in bytes.
struct TRegDataInfo {
    std::uint32_t RegData = regsvc::kRegNone;
    std::uint32_t DataSize = 0;
};

// One open key at a time (the current key) below a root key.
class TRegistry {
public:
    explicit TRegistry(std::uint32_t access = regsvc::kKeyAllAccess);
    virtual ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    // Makes `key` the current key. A path starting with a backslash, or any
    // path while no key is open, starts at the root key; otherwise it is
    // relative to the current key. False (and the current key unchanged)
    // when the key is missing and may not be made, or cannot be opened.
    bool OpenKey(const AnsiString& key, bool canCreate);
    void CloseKey();

    // These work on the current key.
    bool ValueExists(const AnsiString& name);
    // False when the value is missing or cannot be queried.
    bool GetDataInfo(const AnsiString& name, TRegDataInfo& info);
    // -1 when the value is missing.
    int GetDataSize(const AnsiString& name);
    // The value's bytes as stored, and its type code when asked. Raises
    // ERegistryException "Failed to get data for '%s'".
    AnsiString ReadBinaryData(const AnsiString& name, std::uint32_t* type = nullptr);

protected:
    // Opens `key` by the rules of OpenKey without making it current; the
    // caller closes it. 0 on failure. `fullPath` receives its path below the
    // root.
    regsvc::Key GetKey(const AnsiString& key, bool canCreate, AnsiString* fullPath = nullptr);

    static bool QueryInfo(regsvc::Key key, const AnsiString& name, TRegDataInfo& info);
    static AnsiString ReadData(regsvc::Key key, const AnsiString& name, std::uint32_t* type);

private:
    friend struct TRegistryProbe;  // the tests' view of the open key (tests/support)
    regsvc::Key FRootKey = regsvc::HKCU;
    regsvc::Key FCurrentKey = 0;  // 0 when no key is open
    AnsiString FCurrentPath;
    std::uint32_t FAccess;
};

// A registry key seen as a settings file: its sub-keys are the sections.
class TRegIniFile : public TRegistry {
public:
    // Opens the key `fileName` below HKEY_CURRENT_USER with `access`,
    // making it when missing. Raises nothing when that fails: the object
    // then has no current key and sections are looked up from the root.
    TRegIniFile(const AnsiString& fileName, std::uint32_t access = regsvc::kKeyAllAccess);

    const AnsiString& FileName() const noexcept { return FFileName; }

    // The section's string value, up to its first NUL and unexpanded.
    // Default when the section or value is missing or the store cannot be
    // read (locked past its wait, an I/O error: said once on standard
    // error), "" when the data is empty. Raises ERegistryException
    // "Invalid data type for '%s'" for a type other than REG_SZ and
    // REG_EXPAND_SZ, with the section's full key name and the value's name
    // and type beside the message, and nothing else. The current key stays
    // as it was.
    AnsiString ReadString(const AnsiString& section, const AnsiString& ident,
                          const AnsiString& defaultValue);
    // Stores a REG_SZ value, making the section when missing. Raises
    // ERegistryException "Failed to set data for '%s'".
    void WriteString(const AnsiString& section, const AnsiString& ident, const AnsiString& value);
    // The section's value names in the order they were set.
    void ReadSection(const AnsiString& section, TStrings& names);

private:
    AnsiString FFileName;
};

// TCustomIniFile over a TRegIniFile.
class TRegistryIniFile : public TCustomIniFile {
public:
    TRegistryIniFile(const AnsiString& fileName, std::uint32_t access = regsvc::kKeyAllAccess);
    ~TRegistryIniFile() override;

    AnsiString ReadString(const AnsiString& section, const AnsiString& ident,
                          const AnsiString& defaultValue) override;
    void WriteString(const AnsiString& section, const AnsiString& ident,
                     const AnsiString& value) override;
    void ReadSection(const AnsiString& section, TStrings& keys) override;
    // Every write is already in the registry.
    void UpdateFile() override {}

    TRegIniFile& RegIniFile() noexcept { return FRegIniFile; }

private:
    TRegIniFile FRegIniFile;
};
