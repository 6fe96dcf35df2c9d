// main() of the in-process toolkit tests: gtest first, so its flags are taken
// out of argv before the platform sees it, then the offscreen platform.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Forms.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    PlatformStartup(argc, argv);
    return RUN_ALL_TESTS();
}
