// Runs the rows of a job table (tests/cases/job.tsv) against a program:
//   job_tests [gtest flags] [--program=PATH] [--table=PATH] [--target=native|wine]
// The program, the table and the target may also come from
// QUILLOB_JOB_PROGRAM, QUILLOB_JOB_TABLE and QUILLOB_JOB_TARGET; the defaults
// are this build's program run natively. `wine` runs a Windows build:
//   job_tests --target=wine --program=build-win/Quillob.exe Each row becomes the test
// Group/Blackbox.Run/Row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "support/job.h"
#include "support/job_table.h"

namespace {

support::JobTarget* gTarget = nullptr;
std::filesystem::path gProgram;

class JobRowTest : public testing::Test {
public:
    explicit JobRowTest(support::JobCase c) : c_(std::move(c)) {}
    void TestBody() override { support::RunJob(c_, *gTarget, gProgram); }

private:
    support::JobCase c_;
};

// --name=VALUE from argv, else the environment variable, else `dflt`.
std::string Option(int argc, char** argv, const char* name, const char* env, const char* dflt) {
    const std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) return argv[i] + prefix.size();
    if (const char* v = std::getenv(env); v && *v) return v;
    return dflt;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    gProgram = Option(argc, argv, "program", "QUILLOB_JOB_PROGRAM", QUILLOB_EXE);
    const std::string table = Option(argc, argv, "table", "QUILLOB_JOB_TABLE", JOB_TABLE);
    std::vector<support::JobRow> rows;
    try {
        rows = support::ReadJobTable(table);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    const std::string how = Option(argc, argv, "target", "QUILLOB_JOB_TARGET", "native");
    if (how != "native" && how != "wine") {
        std::cerr << "--target is native or wine, not " << how << "\n";
        return 1;
    }
    std::unique_ptr<support::JobTarget> target;
    try {
        target = how == "wine" ? support::MakeWineJobTarget() : support::MakeNativeJobTarget();
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    gTarget = target.get();
    for (const support::JobRow& row : rows) {
        const std::size_t slash = row.c.name.find('/');
        const std::string suite = row.c.name.substr(0, slash) + "/Blackbox";
        const std::string test = "Run/" + row.c.name.substr(slash + 1);
        testing::RegisterTest(suite.c_str(), test.c_str(), nullptr, nullptr, table.c_str(), row.line,
                              [c = row.c]() -> JobRowTest* { return new JobRowTest(c); });
    }
    return RUN_ALL_TESTS();
}
