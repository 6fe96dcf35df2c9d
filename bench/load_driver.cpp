// Loads a file into a line list; with "cut", also cuts to 100000 characters
// and writes the Mod copy, as the job does.
#include <cstdio>

#include "Classes.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_load FILE [cut]\n");
        return 2;
    }
    try {
        TStrings lines;
        lines.LoadFromFile(argv[1]);
        if (argc > 2) {
            if (lines.TextLength() > 100000) lines.SetText(lines.TextPrefix(100000));
            lines.SaveToFile(PrefixFileName(argv[1], "Mod"));
        }
        std::printf("%zu lines\n", lines.Count());
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().c_str());
        return 1;
    }
}
