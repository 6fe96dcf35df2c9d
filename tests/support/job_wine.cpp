// Running the Windows program's job under Wine: paths spelled Z:\..., the
// caller's Wine prefix and server, and no display (Wine's null graphics
// driver), as on a Linux machine without one. The wine program is $WINE
// when set, else the first `wine` on PATH.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "support/job.h"
#include "support/job_posix.h"

namespace support {

namespace {

// $WINE, else the first executable `wine` in a folder of PATH; "" if none.
std::string FindWine() {
    if (const char* w = std::getenv("WINE"); w && *w) return w;
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = std::min(rest.find(':'), rest.size());
        const std::string dir(rest.substr(0, colon));
        rest.remove_prefix(std::min(colon + 1, rest.size()));
        const std::string candidate = (dir.empty() ? "." : dir) + "/wine";
        std::error_code ec;
        if (!std::filesystem::is_directory(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

class WineJobTarget : public JobTarget {
public:
    explicit WineJobTarget(std::string wine) : wine_(std::move(wine)) {}
    std::string ProgramName() const override { return "Quillob.exe"; }
    // Wine's drive Z: is the Linux root.
    std::string Spell(const std::filesystem::path& p) const override {
        std::string s = "Z:" + std::filesystem::absolute(p).string();
        std::replace(s.begin(), s.end(), '/', '\\');
        return s;
    }
    ProcessResult Run(const std::filesystem::path& exe, const JobFolders& f,
                      const std::filesystem::path& startIn) override {
        Environment env = CleanEnvironment(f.home);
        for (const char* name : {"WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "USER"})
            if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
        return support::Run({.args = {wine_, exe.string()}, .env = env, .cwd = startIn});
    }

private:
    std::string wine_;
};

}  // namespace

std::unique_ptr<JobTarget> MakeWineJobTarget() {
    std::string wine = FindWine();
    if (wine.empty()) throw std::runtime_error("wine is not on PATH; set WINE to its path");
    return std::make_unique<WineJobTarget>(std::move(wine));
}

}  // namespace support
