// Running the Windows program's job under Wine: paths spelled Z:\..., the
// caller's Wine prefix and server, and no display (Wine's null graphics
// driver), as on a Linux machine without one.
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
    ProcessResult Run(const std::filesystem::path& exe, const JobFolders& f,
                      const std::filesystem::path& startIn) override {
        Environment env = CleanEnvironment(f.home);
        for (const char* name : {"WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "USER"})
            if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
        return support::Run({.args = {"/usr/bin/wine", exe.string()}, .env = env, .cwd = startIn});
    }
};

}  // namespace

std::unique_ptr<JobTarget> MakeWineJobTarget() { return std::make_unique<WineJobTarget>(); }

}  // namespace support
