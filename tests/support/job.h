// One run of the program's job, checked end to end: a copy of the program in
// a scratch folder, a settings file beside it, an input file, then the exit
// code, standard error, the bytes left behind and that nothing else appeared
// (a leftover temporary file would show up). Portable: how the program is
// started and how it spells paths sit behind JobTarget.
//
// Scratch layout: root/app holds the program and its settings, root/data the
// input and the output, root/cwd is where the program starts (root/data with
// startInData), root/home stands in for the user's home.
//
//   JobCase c{.name = "Cut/InsideLine",
//             .ini = Text("[FileLocation]\nFilePath=@IN@\n[FileLimits]\nMaxFileSize=3\n"),
//             .input = Text("abcdef"), .output = Text("abc\r\n")};
//   RunJob(c, target, "/path/to/Quillob");
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace support {

// Bytes with places for paths known only at run time: @IN@ the input file,
// @DATA@ the data folder, @APP@ the program's folder, each as the target
// spells it.
class Text {
public:
    enum class Place { None, In, Data, App };

    Text() = default;
    // `withPlaces` as written; only the three @NAME@ places are recognised.
    Text(const std::string& withPlaces);
    Text(const char* withPlaces) : Text(std::string(withPlaces)) {}

    static Text Bytes(std::string bytes);  // no places at all
    static Text At(Place place);
    Text& operator+=(const Text& more);

    struct Paths {
        std::string in, data, app;
    };
    std::string Expand(const Paths& paths) const;

private:
    struct Piece {
        std::string bytes;
        Place place = Place::None;  // a place; `bytes` unused then
    };
    std::vector<Piece> pieces_;
};

struct JobCase {
    std::string name{};                    // "Group/Row"
    std::optional<Text> ini{};             // settings beside the program; nullopt: none
    std::optional<Text> input{};           // nullopt: no input file
    int exitCode = 0;
    bool iniUnchanged = true;              // the settings afterwards are as before the run,
    std::optional<Text> iniAfter{};        // ...else these bytes (nullopt: no settings file)
    std::optional<Text> output{};          // the output afterwards; nullopt: none
    bool outputIsFolder = false;           // a folder stands where the output goes, stays
    std::vector<Text> errHas{};            // standard error holds each of these
    std::string inputName = "in.txt";      // below the data folder, '/' between parts
    std::string outputName = "Modin.txt";  // beside the input
    std::optional<Text> oldOutput{};       // an output file left by an earlier run
    bool startInData = false;              // start in the data folder instead of root/cwd
    std::optional<Text> startIni{};        // a settings file in the start folder
    std::string exe{};                     // the program copy's name; empty: the target's
};

struct JobFolders {
    std::filesystem::path root, app, data, cwd, home;
};

// What differs between ways of running the program: a native run, under an
// emulator, as another user.
class JobTarget {
public:
    virtual ~JobTarget() = default;
    // The name the copy of the program gets unless the case names one.
    virtual std::string ProgramName() const = 0;
    // `p` as the program writes it and expects it in its settings.
    virtual std::string Spell(const std::filesystem::path& p) const = 0;
    // Runs the copy `exe` from `startIn`, with folders of `f` for anything
    // the system keeps per user.
    virtual ProcessResult Run(const std::filesystem::path& exe, const JobFolders& f,
                              const std::filesystem::path& startIn) = 0;
};

// The way to run programs on this system ("Quillob", the path as it is, a
// clean environment).
std::unique_ptr<JobTarget> MakeNativeJobTarget();
// The Windows program under Wine ("Quillob.exe", paths as Z:\..., the
// caller's WINEPREFIX), run by $WINE or the `wine` on PATH; throws
// std::runtime_error when there is neither. Linux only.
std::unique_ptr<JobTarget> MakeWineJobTarget();

// Lays out the scratch folder, runs `program` through `target` and checks
// everything; failures are gtest failures.
void RunJob(const JobCase& c, JobTarget& target, const std::filesystem::path& program);

}  // namespace support
