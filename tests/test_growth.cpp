// Growth of the line list and the settings file with their size: the
// allocator is the witness, not the clock. This program replaces the global
// operator new, so it counts every allocation and every byte asked for; a
// store that grows one slot at a time shows up as bytes that grow with the
// square of the count.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "Classes.h"
#include "IniFiles.h"

namespace {

std::size_t gCalls = 0;
std::size_t gBytes = 0;

}  // namespace

void* operator new(std::size_t n) {
    ++gCalls;
    gBytes += n;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// These operators pair with the malloc above; GCC cannot see that when it
// inlines them under the sanitizers, and calls free mismatched.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

struct Allocations {
    std::size_t calls = 0, bytes = 0;
};

template <class F>
Allocations Count(F&& f) {
    const std::size_t calls = gCalls, bytes = gBytes;
    f();
    return {gCalls - calls, gBytes - bytes};
}

std::string SettingsWithKeys(std::size_t n) {
    std::string s = "[FileLocation]\r\nFilePath=in.txt\r\n[FileLimits]\r\n";
    for (std::size_t i = 0; i < n; ++i) s += "Key" + std::to_string(i) + "=1\r\n";
    return s;
}

// Each row runs at two sizes; per key, the larger may cost at most a little
// more than the smaller (rounding of the doubling), never ten times more.
struct GrowthCase {
    const char* name;
    void (*run)(std::size_t n);
};

const GrowthCase kGrowthCases[] = {
    {"adding lines one by one",
     [](std::size_t n) {
         TStrings lines;
         for (std::size_t i = 0; i < n; ++i) lines.Add("MaxFileSize=100000");
         ASSERT_EQ(lines.Count(), n);
     }},
    {"a settings file loaded and its limit key looked for",
     [](std::size_t n) {
         TMemIniFile ini("");
         ini.LoadFromText(SettingsWithKeys(n));
         EXPECT_FALSE(ini.ValueExists("FileLimits", "MaxFileSize"));
     }},
    {"only the lookup of a key in a large section",
     [](std::size_t n) {
         TMemIniFile ini("");
         ini.LoadFromText(SettingsWithKeys(n));
         const Allocations a = Count([&] { EXPECT_FALSE(ini.ValueExists("FileLimits", "MaxFileSize")); });
         // A doubling store asks a few dozen times, whatever the key count.
         EXPECT_LT(a.calls, 100u) << n << " keys";
     }},
};

TEST(Growth, CostPerKeyDoesNotGrowWithTheKeyCount) {
    constexpr std::size_t kSmall = 10000, kLarge = 100000;
    for (const GrowthCase& c : kGrowthCases) {
        SCOPED_TRACE(c.name);
        const Allocations small = Count([&] { c.run(kSmall); });
        const Allocations large = Count([&] { c.run(kLarge); });
        const double smallPerKey = static_cast<double>(small.bytes) / kSmall;
        const double largePerKey = static_cast<double>(large.bytes) / kLarge;
        EXPECT_LT(largePerKey, 2 * smallPerKey)
            << "bytes asked per key: " << smallPerKey << " at " << kSmall << " keys, "
            << largePerKey << " at " << kLarge;
        EXPECT_LT(static_cast<double>(large.calls) / kLarge,
                  2 * static_cast<double>(small.calls) / kSmall + 0.01);
    }
}

// A million keys: the bytes asked for stay within a small multiple of the
// file's own size.
TEST(Growth, MillionKeySettingsFileLoadsInLinearSpace) {
    const std::string text = SettingsWithKeys(1000000);
    const Allocations a = Count([&] {
        TMemIniFile ini("");
        ini.LoadFromText(text);
        EXPECT_FALSE(ini.ValueExists("FileLimits", "MaxFileSize"));
        ini.WriteInteger("FileLimits", "MaxFileSize", 100000);
        EXPECT_TRUE(ini.ValueExists("FileLimits", "MaxFileSize"));
    });
    EXPECT_LT(a.bytes, 16 * text.size()) << "file of " << text.size() << " bytes";
}

}  // namespace
