// The `reg` tool's arguments, run against a private store. Each line of the
// input is one command line, its arguments separated by tabs:
//   add<TAB>HKCU\a<TAB>/v<TAB>x<TAB>/t<TAB>REG_MULTI_SZ<TAB>/d<TAB>a\0b<TAB>/f
// The tool's library is linked into this program, so any option mix
// reaches the parser, the data encoders and the store. Every run
// must end with status 0 or 1 and leave a store that still reads.
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "RegTool.h"
#include "Registry.h"
#include "fuzz_util.h"

namespace {

constexpr std::size_t kMaxCommands = 8;

std::string gStoreHome;

void RemoveStoreHome() {
    if (gStoreHome.empty()) return;
    ::nftw(
        gStoreHome.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// Empties the store, so that each input starts from the same state.
void ResetStore() {
    using namespace regsvc;
    std::vector<std::string> keys;
    std::vector<ValueInfo> values;
    bool ok = EnumSubKeys(HKCU, &keys) == Status::Ok && EnumValues(HKCU, &values) == Status::Ok;
    for (const std::string& k : keys) ok = ok && registry::DeleteKeyTree(HKCU, k) == Status::Ok;
    for (const ValueInfo& v : values) ok = ok && registry::DeleteValue(HKCU, v.name) == Status::Ok;
    fuzz::Check(ok, "the store could not be emptied", {{"store", gStoreHome}});
}

std::vector<std::string> Split(std::string_view s, char sep) {
    std::vector<std::string> parts;
    for (;;) {
        std::size_t cut = s.find(sep);
        parts.emplace_back(s.substr(0, cut));
        if (cut == std::string_view::npos) return parts;
        s.remove_prefix(cut + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // tmpfs when there is one: the store syncs on every change.
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quillob-fuzz-reg.XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    gStoreHome = pattern;
    ::setenv("XDG_CONFIG_HOME", gStoreHome.c_str(), 1);
    std::atexit(RemoveStoreHome);
    // No one answers the tool's questions, and its output is not looked at.
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0) {
        std::perror("/dev/null");
        std::abort();
    }
    ::close(null);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::Bytes(data, size);
    ResetStore();
    std::vector<std::string> commands = Split(input, '\n');
    if (commands.size() > kMaxCommands) commands.resize(kMaxCommands);
    for (const std::string& command : commands) {
        std::vector<std::string> args = Split(command, '\t');
        args.insert(args.begin(), "reg");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::cin.clear();
        int status = RegToolMain(static_cast<int>(args.size()), argv.data());
        fuzz::Check(status == 0 || status == 1, "reg ended with a status other than 0 or 1",
                    {{"command", command}, {"status", std::to_string(status)}});
    }
    std::vector<std::string> keys;
    fuzz::Check(regsvc::EnumSubKeys(regsvc::HKCU, &keys) == regsvc::Status::Ok,
                "the store no longer reads", {{"input", input}});
    return 0;
}
