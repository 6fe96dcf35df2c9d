// The place of a whole run of the program for the fault tests: its own
// folder with the program and its settings (app/), the input and output
// (data/), a home with the store, and the start folder.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "support/job_posix.h"
#include "support/process.h"
#include "support/scratch.h"

namespace faulttest {

namespace fs = std::filesystem;

inline std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

inline ino_t InodeOf(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// root/app holds the program and its settings, root/data the input and the
// output; `disk` (when given) is where app and data live instead.
struct Place {
    support::ScratchDir scratch{"quillob-faultrun"};
    fs::path root, app, data, cwd, home, io;

    explicit Place(const std::optional<fs::path>& disk = std::nullopt) {
        root = scratch.path();
        const fs::path base = disk ? *disk : root;
        app = base / "app";
        data = base / "data";
        cwd = root / "cwd";
        home = root / "home";
        io = root / "io";
        for (const auto& d : {app, data, cwd, home, io}) fs::create_directories(d);
        fs::create_directories(home / ".config");
        fs::create_directories(home / "run");
        fs::permissions(home / "run", fs::perms(0700));
        // A second name where it can be (many runs make many places), else a copy.
        std::error_code linked;
        fs::create_hard_link(QUILLOB_EXE, app / "Quillob", linked);
        if (linked) fs::copy_file(QUILLOB_EXE, app / "Quillob");
        fs::permissions(app / "Quillob", fs::perms(0755));
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    fs::path Ini() const { return app / "Quillob.ini"; }
    fs::path Input() const { return data / "in.txt"; }
    fs::path Output() const { return data / "Modin.txt"; }

    support::ProcessRequest Request() const {
        return {.args = {(app / "Quillob").string()}, .env = support::CleanEnvironment(home), .cwd = cwd};
    }
    support::ProcessResult Run() const { return support::Run(Request()); }
};

inline std::string IniWith(const fs::path& input, const std::string& limitLines) {
    return "[FileLocation]\nFilePath=" + input.string() + "\n" + limitLines;
}

inline std::string FlushedIni(const fs::path& input) {
    return "[FileLocation]\r\nFilePath=" + input.string() +
           "\r\n\r\n[FileLimits]\r\nMaxFileSize=100000\r\n\r\n";
}

}  // namespace faulttest
