// In-process benchmarks of the job's building blocks.
#include <benchmark/benchmark.h>

#include <string>

#include "Classes.h"
#include "IniFiles.h"
#include "ScrubOps.h"

namespace {

// Repeats one 59-byte line and cuts the result to the exact size, so the text usually ends
// mid-line: 100000 bytes are 1694 full lines and 54 bytes of another.
std::string SampleText(std::size_t bytes) {
    // Holds a match for each of the eleven scrub passes, so none of them runs without work.
    const std::string line = "Path: C:\\dir/file? \"quoted\" (x) {y};\ttab  two  spaces end\r\n";
    std::string s;
    while (s.size() < bytes) s += line;
    s.resize(bytes);
    return s;
}

void BM_SplitLines(benchmark::State& state) {
    const std::string text = SampleText(static_cast<std::size_t>(state.range(0)));
    TStrings lines;
    for (auto _ : state) {
        lines.SetText(text);
        benchmark::DoNotOptimize(lines.Count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SplitLines)->Arg(100000)->Arg(16 << 20);

void BM_JoinLines(benchmark::State& state) {
    TStrings lines;
    // Filled before the timed loop, so that only the joining is measured.
    lines.SetText(SampleText(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(lines.Text());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_JoinLines)->Arg(100000)->Arg(16 << 20);

// The eleven passes over the largest text the cut lets through.
void BM_ScrubPasses(benchmark::State& state) {
    // A text cut to 100000 characters can end mid-line, and joining its lines again then adds a CR
    // LF: 100002 bytes.
    const std::string text = SampleText(100002);
    for (auto _ : state) benchmark::DoNotOptimize(ScrubText(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 100002);
}
BENCHMARK(BM_ScrubPasses);

void BM_SettingsParse(benchmark::State& state) {
    std::string text;
    // Section names repeat after 100 rounds while the key numbers go on rising, so the parser
    // keeps meeting known sections with new keys.
    for (int i = 0; text.size() < static_cast<std::size_t>(state.range(0)); ++i)
        text += "[Section" + std::to_string(i % 100) + "]\r\n  key" + std::to_string(i) +
                " = value ; with = signs\r\n";
    TMemIniFile ini("");
    for (auto _ : state) {
        // FlushText is timed along with the load, though the byte count covers the input alone.
        ini.LoadFromText(text);
        benchmark::DoNotOptimize(ini.FlushText().size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SettingsParse)->Arg(4 << 20);

}  // namespace

BENCHMARK_MAIN();
