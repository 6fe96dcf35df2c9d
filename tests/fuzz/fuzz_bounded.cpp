// The job's bounded load against a whole load of the same file: the same
// line count and joined length, the same text after the job's cut, and the
// rows the list box shows. The first bytes of the input choose the limit,
// the rows kept and the read size, so reads split lines and line ends at
// every place.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Classes.h"
#include "fuzz_util.h"

namespace {

// One file for every input, removed when the fuzzer ends.
char gScratch[] = "/dev/shm/quillob-fuzz-bounded.XXXXXX";

const char* ScratchFile() {
    static const bool made = [] {
        int fd = ::mkstemp(gScratch);
        if (fd < 0) {
            std::snprintf(gScratch, sizeof gScratch, "/tmp/quillob-fuzz-bounded.XXXXXX");
            fd = ::mkstemp(gScratch);
        }
        if (fd < 0) std::abort();
        ::close(fd);
        std::atexit([] { ::unlink(gScratch); });
        return true;
    }();
    (void)made;
    return gScratch;
}

void Write(const std::string& name, std::string_view bytes) {
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The job's cut: a list longer than the limit keeps its first `limit` bytes.
void Cut(TStrings& list, long long limit) {
    if (static_cast<long long>(list.TextLength()) > limit)
        list.SetText(list.TextPrefix(limit > 0 ? static_cast<std::size_t>(limit) : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    // Limits around the text's own size, negative ones included.
    const long long limit = static_cast<long long>(static_cast<std::int8_t>(data[0])) * 4 + data[1] % 4;
    const std::size_t rows = data[2] % 8;
    const std::size_t readSize = 1 + data[3] % 16;
    const std::string_view text = fuzz::Bytes(data + 4, size - 4);
    const std::string file = ScratchFile();
    Write(file, text);

    TStrings whole, bounded;
    whole.LoadFromFile(file);
    bounded.LoadFromFileBounded(file, limit > 0 ? static_cast<std::size_t>(limit) : 0, rows, readSize);
    fuzz::Check(bounded.Count() == whole.Count(), "line count", {{"text", text}});
    fuzz::Check(bounded.TextLength() == whole.TextLength(), "joined length", {{"text", text}});
    for (std::size_t i = 0; i < std::min(rows, whole.Count()); ++i) {
        const std::string_view shown = bounded[i], full = whole[i];
        fuzz::Check(full.substr(0, shown.size()) == shown &&
                        shown.size() >= std::min(full.size(), TStrings::kShownRowChars),
                    "a shown row", {{"text", text}, {"row", full}, {"shown", shown}});
    }
    Cut(whole, limit);
    Cut(bounded, limit);
    fuzz::Check(bounded.Whole(), "whole after the cut", {{"text", text}});
    const std::string want = whole.Text(), got = bounded.Text();
    fuzz::Check(got == want, "text after the cut", {{"text", text}, {"whole", want}, {"bounded", got}});
    return 0;
}
