// main() of the in-process toolkit tests: gtest first, so its flags are taken
// out of argv before the platform sees it, then the offscreen platform, or
// the one QUILLOB_TEST_PLATFORM names (the compositor rows of wayland_test.sh).
#include <gtest/gtest.h>

#include <cstdlib>

#include "Forms.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const char* named = std::getenv("QUILLOB_TEST_PLATFORM");
    setenv("QT_QPA_PLATFORM", named && *named ? named : "offscreen", 1);
    PlatformStartup(argc, argv);
    return RUN_ALL_TESTS();
}
