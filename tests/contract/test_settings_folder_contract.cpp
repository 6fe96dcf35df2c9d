// Where a user's settings live, as backend/Process.h states it: the folder
// a backend offers (or "" for none), that it is made private to the user
// and never makes a missing home, and whether a folder takes new files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "backend/Files.h"
#include "backend/Process.h"
#include "contract_util.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace {

void SetEnv(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
    _putenv_s(name, value ? value->c_str() : "");
#else
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
#endif
}

// HOME and XDG_CONFIG_HOME as a row wants them, put back afterwards.
class SettingsEnv {
public:
    SettingsEnv() : home_(Get("HOME")), xdg_(Get("XDG_CONFIG_HOME")) {}
    ~SettingsEnv() {
        SetEnv("HOME", home_);
        SetEnv("XDG_CONFIG_HOME", xdg_);
    }
    SettingsEnv(const SettingsEnv&) = delete;
    SettingsEnv& operator=(const SettingsEnv&) = delete;

private:
    static std::optional<std::string> Get(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    std::optional<std::string> home_, xdg_;
};

std::string Listed(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

unsigned ModeOf(const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 07777; }

// A backend offers a folder of its own or none; what it offers it can make.
TEST(SettingsFolderContract, OfferedFolderIsMadeOrNoneIsOffered) {
    support::ScratchDir scratch("quillob-contract-settings");
    SettingsEnv env;
    fs::create_directory(scratch / "home");
    SetEnv("HOME", (scratch / "home").string());
    SetEnv("XDG_CONFIG_HOME", std::nullopt);
    const std::string folder = sys::UserSettingsFolder();
    if (folder.empty()) {
        EXPECT_NE(sys::MakeUserSettingsFolder(), 0) << "no folder to make";
        return;
    }
#ifdef _WIN32
    // Windows makes only Quillob, in %APPDATA% (FolderIsTheRoamingApplicationData
    // below); NTFS logs a folder's names itself, so no folder flush is asked for.
    EXPECT_EQ(sys::MakeUserSettingsFolder(), 0);
    EXPECT_EQ(sys::MakeUserSettingsFolder(), 0) << "an existing folder is no failure";
    bool isFolder = false;
    EXPECT_EQ(sys::ProbeFile(folder, &isFolder), 0);
    EXPECT_TRUE(isFolder);
    return;
#endif
    // Each folder made is durable before the next: its parent is flushed
    // (Files.h: Durable), the home for the first, that folder for the second.
    std::vector<std::string> flushed;
    sys::OnFlush = [&](sys::Flushed what, const std::string& name, sys::OsError e) {
        if (what == sys::Flushed::Folder) flushed.push_back(name);
        return e;
    };
    EXPECT_EQ(sys::MakeUserSettingsFolder(), 0);
    const std::vector<std::string> made = flushed;
    flushed.clear();
    EXPECT_EQ(sys::MakeUserSettingsFolder(), 0) << "an existing folder is no failure";
    sys::OnFlush = nullptr;
    bool isDirectory = false;
    EXPECT_EQ(sys::ProbeFile(folder, &isDirectory), 0);
    EXPECT_TRUE(isDirectory);
    const fs::path parent = fs::path(folder).parent_path();
    ASSERT_EQ(made.size(), 2u) << "two folders made: " << Listed(made);
    EXPECT_TRUE(fs::equivalent(made[0], scratch / "home")) << made[0];
    EXPECT_TRUE(fs::equivalent(made[1], parent)) << made[1];
    EXPECT_TRUE(flushed.empty()) << "nothing made, yet flushed: " << Listed(flushed);
}

#ifdef _WIN32
// Windows names the roaming application-data folder, whatever HOME says;
// %APPDATA% is that folder in the environment Windows (and Wine) gives
// every process.
TEST(SettingsFolderContract, FolderIsTheRoamingApplicationData) {
    SettingsEnv env;
    SetEnv("HOME", "C:\\nowhere");
    const char* appData = std::getenv("APPDATA");
    ASSERT_NE(appData, nullptr);
    EXPECT_EQ(sys::UserSettingsFolder(), std::string(appData) + "\\Quillob");
}
#endif

// How the offered folder is named (the XDG rules), on a backend that
// offers one by them.
TEST(SettingsFolderContract, FolderFollowsTheXdgRules) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows names its folder by the known folder, not by HOME";
#endif
    support::ScratchDir scratch("quillob-contract-settings");
    SettingsEnv env;
    const std::string top = scratch.path().string();
    fs::create_directory(scratch / "home");
    SetEnv("HOME", top + "/home");
    SetEnv("XDG_CONFIG_HOME", std::nullopt);
    ASSERT_FALSE(sys::UserSettingsFolder().empty()) << "every backend offers a settings folder";
    const struct {
        const char* name;
        std::string home;                // below the scratch folder
        std::optional<std::string> xdg;  // "@" stands for the scratch folder
        std::string folder;              // "" for "not below the missing home"
    } rows[] = {
        {"HOME alone", "home", std::nullopt, top + "/home/.config/Quillob"},
        {"absolute XDG_CONFIG_HOME", "home", "@/xdg", top + "/xdg/Quillob"},
        {"empty XDG_CONFIG_HOME counts as unset", "home", "", top + "/home/.config/Quillob"},
        {"relative XDG_CONFIG_HOME counts as unset", "home", "rel/cfg", top + "/home/.config/Quillob"},
        {"HOME that names no folder counts as unset", "gone", std::nullopt, ""},
        // Joined without a doubled separator, however the names are spelled.
        {"HOME with a trailing slash", "home/", std::nullopt, top + "/home/.config/Quillob"},
        {"HOME with doubled slashes", "/home//", std::nullopt, top + "/home/.config/Quillob"},
        {"XDG_CONFIG_HOME with doubled and trailing slashes", "home", "@//xdg//", top + "/xdg/Quillob"},
        {"XDG_CONFIG_HOME of the root folder", "home", "/", "/Quillob"},
        {"XDG_CONFIG_HOME of the root folder, doubled", "home", "//", "/Quillob"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        SetEnv("HOME", top + "/" + r.home);
        std::optional<std::string> xdg = r.xdg;
        if (xdg && xdg->rfind('@', 0) == 0) xdg = top + xdg->substr(1);
        SetEnv("XDG_CONFIG_HOME", xdg);
        const std::string folder = sys::UserSettingsFolder();
        if (!r.folder.empty()) {
            EXPECT_EQ(folder, r.folder);
        } else {
            EXPECT_EQ(folder.rfind(top + "/" + r.home, 0), std::string::npos) << folder;
        }
    }
    EXPECT_FALSE(fs::exists(scratch / "gone"));
    // HOME=/ (a container's root user, a daemon): "/.config", never "//.config".
    // Only named here: nothing is made.
    for (const char* root : {"/", "//"}) {
        SCOPED_TRACE(std::string("HOME=") + root);
        SetEnv("HOME", root);
        SetEnv("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(sys::UserSettingsFolder(), "/.config/Quillob");
    }
}

// Made private to the user, the folders that existed keep their modes, and
// a file in the way fails it. (A missing home: settings_location_tests,
// which can run as a user whose own home is missing.)
TEST(SettingsFolderContract, FolderIsMadePrivate) {
    if (!sys::Capabilities().PermissionBits) GTEST_SKIP() << contract::kLacks << "permission bits";
    support::ScratchDir scratch("quillob-contract-settings");
    SettingsEnv env;
    SetEnv("XDG_CONFIG_HOME", std::nullopt);
    const fs::path home = scratch / "home";
    fs::create_directory(home);
    SetEnv("HOME", home.string());
    ASSERT_FALSE(sys::UserSettingsFolder().empty()) << "every backend offers a settings folder";

    EXPECT_EQ(sys::MakeUserSettingsFolder(), 0);
    EXPECT_EQ(ModeOf(home / ".config"), 0700u);
    EXPECT_EQ(ModeOf(home / ".config" / "Quillob"), 0700u);

    fs::remove_all(home / ".config");
    fs::create_directory(home / ".config");
    fs::permissions(home / ".config", fs::perms(0755));
    EXPECT_EQ(sys::MakeUserSettingsFolder(), 0);
    EXPECT_EQ(ModeOf(home / ".config"), 0755u) << "an existing folder keeps its mode";

    fs::remove_all(home / ".config");
    { std::ofstream(home / ".config") << "a file"; }
    EXPECT_NE(sys::MakeUserSettingsFolder(), 0) << "a file stands in the way";
    EXPECT_TRUE(fs::is_regular_file(home / ".config"));
}

TEST(SettingsFolderContract, MayCreateFilesIn) {
    support::ScratchDir scratch("quillob-contract-settings");
    EXPECT_TRUE(sys::MayCreateFilesIn(scratch.path().string()));
    fs::create_directory(scratch / "sub");
    EXPECT_TRUE(sys::MayCreateFilesIn((scratch / "sub").string() + "/"));
    // What cannot be looked at as a folder takes no files.
    { std::ofstream(scratch / "file") << "a file"; }
    const bool everywhere = sys::MayCreateFilesIn((scratch / "missing").string());
    EXPECT_FALSE(everywhere) << "a missing folder";
    EXPECT_FALSE(sys::MayCreateFilesIn((scratch / "file").string())) << "a file";
    // Asking leaves nothing behind (Windows asks by making a file).
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(scratch / "sub")) ++entries;
    EXPECT_EQ(entries, 0u) << "the probe stayed";
    if (!sys::Capabilities().PermissionBits) return;
    // A folder whose mode refuses new files, unless the user may pass over
    // modes (root): the answer is what making a file there does.
    fs::permissions(scratch / "sub", fs::perms(0555));
    const bool made = static_cast<bool>(std::ofstream(scratch / "sub" / "probe"));
    EXPECT_EQ(sys::MayCreateFilesIn((scratch / "sub").string()), made);
    fs::permissions(scratch / "sub", fs::perms(0755));
}

}  // namespace
