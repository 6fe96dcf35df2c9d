/*
 * Builds the environment from the scratch home alone, plus PATH, and starts the copied program
 * with it. The XDG folders named here are ones RunJob has already created.
 */
#include "support/job_posix.h"

#include <cstdlib>

namespace support {

Environment CleanEnvironment(const std::filesystem::path& home) {
    Environment env{"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
                    "XDG_RUNTIME_DIR=" + (home / "run").string()};
    // With PATH unset getenv gives null, and the entry is left out.
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    return env;
}

ProcessResult PosixJobTarget::Run(const std::filesystem::path& exe, const JobFolders& f,
                                  const std::filesystem::path& startIn) {
    return support::Run({.args = {exe.string()}, .env = CleanEnvironment(f.home), .cwd = startIn});
}

std::unique_ptr<JobTarget> MakeNativeJobTarget() { return std::make_unique<PosixJobTarget>(); }

}  // namespace support
