#include "contract_util.h"

#include <cstdlib>

#include "backend/Process.h"

namespace contract {

void SetVariable(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

bool RunThisProgramWith(const char* variable, const std::string& value) {
    std::string self;
    if (sys::ExecutablePath(&self) != 0 || self.empty()) return false;
    // Any one row, so that the environments run (with none to run they do
    // not); the environment ends the process first.
    std::string command = "\"" + self + "\" --gtest_filter=FilesContract.ErrorTextHasTheSystemsWords";
#ifdef _WIN32
    command = "\"" + command + " >NUL 2>&1\"";  // cmd drops the outer quotes
#else
    command += " >/dev/null 2>&1";
#endif
    SetVariable(variable, value);
    const int status = std::system(command.c_str());
    SetVariable(variable, "");
    return status == 0;
}

}  // namespace contract
