// What a call raised, as the library's exception class name and message, so
// tables of cases can compare failures like any other outcome.
//
//   Caught err = CatchError([&] { WriteWholeFile("", "x"); });
//   EXPECT_EQ(err.klass, "EFCreateError");   // "" when nothing was raised
#pragma once

#include <string>

#include "SysUtils.h"

namespace support {

struct Caught {
    std::string klass;  // empty when nothing was raised
    std::string message;
};

template <class F>
Caught CatchError(F&& f) {
    try {
        f();
    } catch (const Exception& e) {
        return {e.ClassName(), e.Message()};
    }
    return {};
}

}  // namespace support
