// Running the job on a POSIX system: the program by its own path, paths
// spelled as they are, and an environment with nothing of the caller's (no
// display, no toolkit platform, no store; only PATH is passed on). Tests that
// need more (another user, an X server) derive from it.
#pragma once

#include "support/job.h"

namespace support {

class PosixJobTarget : public JobTarget {
public:
    std::string ProgramName() const override { return "Quillob"; }
    std::string Spell(const std::filesystem::path& p) const override { return p.string(); }
    bool WindowsProgram() const override { return false; }
    ProcessResult Run(const std::filesystem::path& exe, const JobFolders& f,
                      const std::filesystem::path& startIn) override;
};

// HOME and the XDG folders (config, runtime) inside `home`, and PATH.
Environment CleanEnvironment(const std::filesystem::path& home);

}  // namespace support
