// Running the Windows program's job under Wine: paths spelled Z:\..., the
// caller's Wine prefix and server, code page 1252, and no display (Wine's
// null graphics driver), as on a Linux machine without one.
#include <algorithm>
#include <cstdlib>

#include "support/job.h"
#include "support/job_posix.h"

namespace support {

namespace {

class WineJobTarget : public JobTarget {
public:
    std::string ProgramName() const override { return "Quillob.exe"; }
    // Wine's drive Z: is the Linux root.
    std::string Spell(const std::filesystem::path& p) const override {
        std::string s = "Z:" + std::filesystem::absolute(p).string();
        std::replace(s.begin(), s.end(), '/', '\\');
        return s;
    }
    bool WindowsProgram() const override { return true; }
    ProcessResult Run(const std::filesystem::path& exe, const JobFolders& f,
                      const std::filesystem::path& startIn) override {
        Environment env = CleanEnvironment(f.home);
        // Code page 1252, and names on the Linux side in UTF-8: without a
        // UTF-8 locale Wine cannot name a file outside ASCII.
        env.push_back("LC_ALL=C.UTF-8");
        for (const char* name : {"WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "USER"})
            if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
        return support::Run({.args = {"/usr/bin/wine", exe.string()}, .env = env, .cwd = startIn});
    }
};

}  // namespace

std::unique_ptr<JobTarget> MakeWineJobTarget() { return std::make_unique<WineJobTarget>(); }

}  // namespace support
