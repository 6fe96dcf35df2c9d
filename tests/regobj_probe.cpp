// Test helper: constructs one TRegObj and reads one setting, like the
// program's start-up does, then prints what it saw:
//   "key <char>" or "nokey <char>", or "raise <message>".
// Usage: regobj_probe MAIN DATA BASE VALUE DEFAULT
#include <cstdio>

#include "RegOps.h"
#include "support/registry_probe.h"

int main(int argc, char** argv) {
    if (argc != 6 || argv[5][0] == '\0') {
        std::fputs("usage: regobj_probe MAIN DATA BASE VALUE DEFAULT\n", stderr);
        return 2;
    }
    try {
        TRegObj obj(argv[1], argv[2], argv[3]);
        char c = obj.GRD(argv[4], argv[5][0]);
        std::printf("%s %c\n", TRegistryProbe::CurrentKey(obj.RegIniFile()) != 0 ? "key" : "nokey", c);
    } catch (const Exception& e) {
        std::printf("raise %s\n", e.Message().c_str());
    }
    return 0;
}
