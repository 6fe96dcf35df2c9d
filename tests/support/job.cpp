/*
 * Turns byte templates into real bytes and uses them to stage one run and judge it. A Text is a
 * list of pieces (literal bytes, places, or a nested list marked for UTF-16) that stays unresolved
 * until Expand gets the paths, which RunJob can name once the scratch folder exists. RunJob lays
 * out folders and files, starts the program through the target, checks exit code and streams, then
 * compares files and folder listings with what the JobCase asks for. Bytes written before the run
 * and bytes expected after it are expanded with the same paths, so the two sides agree on
 * spelling.
 */
#include "support/job.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "support/files.h"
#include "support/scratch.h"

namespace fs = std::filesystem;

namespace support {

namespace {

constexpr std::pair<const char*, Text::Place> kPlaces[] = {
    {"@IN@", Text::Place::In}, {"@DATA@", Text::Place::Data}, {"@APP@", Text::Place::App}};

// Folders carry a trailing '/', so "a/b/in.txt" adds "a/", "a/b/" and "a/b/in.txt". For a folder
// such as "out/" the loop has already added the same text and the set drops the repeat.
void AddWithParents(std::set<std::string>& names, const std::string& rel) {
    for (std::size_t slash = rel.find('/'); slash != std::string::npos;
         slash = rel.find('/', slash + 1))
        names.insert(rel.substr(0, slash + 1));
    names.insert(rel);
}

}  // namespace

// `from` marks the start of the literal run not yet stored. In "a@IN@b" the '@' at 1 matches, "a"
// and the In place are added, `from` becomes 5, and "b" is added at the end. An '@' that starts
// none of the tokens stays part of the literal run.
Text::Text(const std::string& withPlaces) {
    std::size_t from = 0;
    for (std::size_t at = withPlaces.find('@'); at != std::string::npos;
         at = withPlaces.find('@', at + 1)) {
        for (const auto& [token, place] : kPlaces) {
            if (withPlaces.compare(at, std::char_traits<char>::length(token), token) != 0) continue;
            *this += Bytes(withPlaces.substr(from, at - from));
            *this += At(place);
            from = at + std::char_traits<char>::length(token);
            // The search goes on from at + 1, which is now the first byte behind the token. The
            // closing '@' is thereby used up: "@IN@DATA@" is the In place followed by the literal
            // "DATA@".
            at = from - 1;
            break;
        }
    }
    *this += Bytes(withPlaces.substr(from));
}

Text Text::Bytes(std::string bytes) {
    Text t;
    if (!bytes.empty()) t.pieces_.push_back({std::move(bytes), Place::None});
    return t;
}

Text Text::At(Place place) {
    Text t;
    t.pieces_.push_back({{}, place});
    return t;
}

// The inner pieces are stored unconverted, because a place among them has no bytes until Expand is
// given the paths.
Text Text::Utf16(const Text& inner, bool bigEndian) {
    Text t;
    t.pieces_.push_back({{}, Place::None, bigEndian ? Form::Utf16BE : Form::Utf16LE, inner.pieces_});
    return t;
}

Text& Text::operator+=(const Text& more) {
    pieces_.insert(pieces_.end(), more.pieces_.begin(), more.pieces_.end());
    return *this;
}

namespace {

// UTF-8 as UTF-16 bytes in the given order; the tables hold valid UTF-8.
std::string Utf16Bytes(const std::string& utf8, bool bigEndian) {
    std::string out;
    auto unit = [&](unsigned u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the length, and the mask keeps its payload bits: 0x1F, 0x0F or 0x07
        // for n of 2, 3 or 4. For E2 82 AC, n is 3 and c goes from 0x02 to 0x82 to 0x20AC.
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        unsigned c = n == 1 ? b : b & (0xFF >> (n + 1));
        for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        // Code points beyond 16 bits need a surrogate pair. For U+1F600 the rest is 0xF600, whose
        // upper bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
        i += n;
    }
    return out;
}

}  // namespace

std::string Text::ExpandPieces(const std::vector<Piece>& pieces, const Paths& paths) {
    std::string s;
    for (const Piece& p : pieces) {
        // A nested list is expanded to UTF-8 first and converted as a whole, so paths inside it
        // end up as UTF-16 too.
        if (p.form != Form::Bytes) {
            s += Utf16Bytes(ExpandPieces(p.inner, paths), p.form == Form::Utf16BE);
            continue;
        }
        switch (p.place) {
        case Place::None: s += p.bytes; break;
        case Place::In: s += paths.in; break;
        case Place::Data: s += paths.data; break;
        case Place::App: s += paths.app; break;
        }
    }
    return s;
}

std::string Text::Expand(const Paths& paths) const { return ExpandPieces(pieces_, paths); }

void RunJob(const JobCase& c, JobTarget& target, const fs::path& program) {
    // "windows" must meet a Windows program, and other non-empty values a program that is not one.
    // GTEST_SKIP returns from here, before anything is created.
    if (!c.systems.empty() && (c.systems == "windows") != target.WindowsProgram())
        GTEST_SKIP() << "a row for the " << c.systems << " program only";
    ScratchDir scratch("quillob-bb");
    const fs::path app = c.appFolder.empty() ? scratch / "app" : scratch / "app" / c.appFolder;
    const JobFolders f{scratch.path(), app, scratch / "data", scratch / "cwd", scratch / "home"};
    for (const auto& d : {f.app, f.data, f.cwd, f.home}) fs::create_directories(d);
    fs::create_directories(f.home / ".config");
    fs::create_directories(f.home / "run");
    // Another user must be able to walk in.
    fs::permissions(f.root, fs::perms(0755));
    // This folder becomes XDG_RUNTIME_DIR in CleanEnvironment, and such a folder is expected to be
    // closed to other users.
    fs::permissions(f.home / "run", fs::perms(0700));

    const std::string exeName = c.exe.empty() ? target.ProgramName() : c.exe;
    const fs::path exe = f.app / exeName;
    fs::copy_file(program, exe);
    fs::permissions(exe, fs::perms(0755));
    const fs::path iniPath = f.app / "Quillob.ini";
    const fs::path inputPath = f.data / c.inputName;
    // The output goes beside the input, so an input name of "sub/in.txt" moves it to "sub" as
    // well.
    const fs::path outputPath = inputPath.parent_path() / c.outputName;
    const fs::path startIn = c.startInData ? f.data : f.cwd;
    const Text::Paths paths{target.Spell(inputPath), target.Spell(f.data), target.Spell(f.app)};
    auto expand = [&](const Text& t) { return t.Expand(paths); };

    std::optional<std::string> iniBefore;
    if (c.ini) {
        // Kept beyond the write, as the bytes to compare with when the row says the settings stay
        // unchanged.
        iniBefore = expand(*c.ini);
        WriteBytes(iniPath, *iniBefore);
    }
    // The input name may hold folders of its own. They are made even without an input, since an
    // old output or an output folder may have to stand there.
    fs::create_directories(inputPath.parent_path());
    if (c.input) WriteBytes(inputPath, expand(*c.input));
    if (c.oldOutput) WriteBytes(outputPath, expand(*c.oldOutput));
    if (c.outputIsFolder) fs::create_directory(outputPath);
    if (c.startIni) WriteBytes(startIn / "Quillob.ini", expand(*c.startIni));
    // A fatal gtest assertion returns just from the function it stands in, so a failure recorded
    // in a helper has to be looked for here before the program is started.
    if (::testing::Test::HasFatalFailure()) return;

    const ProcessResult r = target.Run(exe, f, startIn);

    // The deadline and the start are checked first and end the function, since the later checks
    // mean nothing if the program did not run to its end.
    ASSERT_FALSE(r.timedOut) << "killed at the deadline; stderr:\n" << r.err;
    ASSERT_NE(r.exitCode, -1) << "the program could not be started";
    EXPECT_EQ(r.exitCode, c.exitCode) << "stderr:\n" << r.err;
    if (c.exitCode == 2) {
        EXPECT_NE(r.err, "") << "a failed job must say why";
    }
    for (const Text& part : c.errHas) {
        const std::string want = expand(part);
        EXPECT_NE(r.err.find(want), std::string::npos)
            << "stderr lacks " << Shown(want, 0, 200) << "\nstderr:\n" << r.err;
    }
    EXPECT_EQ(r.out, "");

    if (c.output) {
        ASSERT_TRUE(fs::is_regular_file(outputPath)) << outputPath;
        EXPECT_TRUE(SameBytes(ReadBytes(outputPath), expand(*c.output))) << "output " << outputPath;
    } else if (c.outputIsFolder) {
        EXPECT_TRUE(fs::is_directory(outputPath)) << outputPath;
    } else {
        EXPECT_FALSE(fs::exists(outputPath)) << outputPath;
    }

    // Three outcomes: the bytes from before the run, the bytes the row gives, or nullopt, which
    // means that no settings file may exist. An unchanged row without settings also gives nullopt,
    // so a file created by the program fails it.
    const std::optional<std::string> iniWant =
        c.iniUnchanged ? iniBefore : c.iniAfter ? std::optional(expand(*c.iniAfter)) : std::nullopt;
    if (iniWant) {
        ASSERT_TRUE(fs::is_regular_file(iniPath)) << iniPath;
        EXPECT_TRUE(SameBytes(ReadBytes(iniPath), *iniWant)) << "settings file";
    } else {
        EXPECT_FALSE(fs::exists(iniPath)) << iniPath;
    }
    if (c.input) {
        EXPECT_TRUE(SameBytes(ReadBytes(inputPath), expand(*c.input))) << "the input was changed";
    }
    if (c.startIni) {
        EXPECT_TRUE(SameBytes(ReadBytes(startIn / "Quillob.ini"), expand(*c.startIni)))
            << "settings file in the start folder";
    }

    // Nothing else anywhere: no temporary files, no output in the wrong folder.
    const std::string appRel = c.appFolder.empty() ? "" : c.appFolder + "/";
    std::set<std::string> appWant, dataWant, cwdWant;
    // The wanted names are relative to root/app, not to the program's own folder. With an
    // appFolder of "a/b" this adds "a/", "a/b/" and the program below them, which is why the
    // settings file needs no parents of its own.
    AddWithParents(appWant, appRel + exeName);
    if (iniWant) appWant.insert(appRel + "Quillob.ini");
    if (c.input) AddWithParents(dataWant, c.inputName);
    // generic_string puts '/' between the parts on each system, as the other wanted names have it.
    const std::string outputRel = fs::relative(outputPath, f.data).generic_string();
    if (c.output || c.oldOutput) AddWithParents(dataWant, outputRel);
    if (c.outputIsFolder) AddWithParents(dataWant, outputRel + "/");
    if (c.startIni) (c.startInData ? dataWant : cwdWant).insert("Quillob.ini");
    std::set<std::string> rootHas;
    for (const auto& e : fs::directory_iterator(f.root))
        rootHas.insert(e.path().filename().string() + (e.is_directory() ? "/" : ""));
    // For home this checks just that the folder is there; what the program leaves inside it is not
    // compared.
    EXPECT_EQ(Joined(rootHas), Joined({"app/", "data/", "cwd/", "home/"})) << "scratch folder";
    // Listed from root/app, so that a stray file above a nested program folder shows up too.
    EXPECT_EQ(Joined(ListingTree(f.root / "app")), Joined(appWant)) << "program folder";
    EXPECT_EQ(Joined(ListingTree(f.data)), Joined(dataWant)) << "data folder";
    EXPECT_EQ(Joined(ListingTree(f.cwd)), Joined(cwdWant)) << "start folder";
}

}  // namespace support
