// What the conformance suite's rows share. Written against the contract
// and the standard library alone, like the rows.
//
//   if (!sys::Capabilities().SymbolicLinks) GTEST_SKIP() << contract::kLacks << "symbolic links";
//   ASSERT_TRUE(contract::RunThisProgramWith(kDieWritingVar, target));
#pragma once

#include <string>

namespace contract {

// How a row that needs what the backend declares it lacks begins its skip
// message. A row skips for nothing else: the stub backend's proof
// (stub_proof.py) fails on any other skip.
inline constexpr const char* kLacks = "capability: the backend declares no ";

// Sets or (with "") removes a variable of this process's environment.
void SetVariable(const char* name, const std::string& value);

// Runs this program again, as a process of its own, with `variable` set to
// `value`: one of the suite's global environments acts on it (a writer that
// dies mid-write, a value set in the store) and ends the process before any
// row runs. True when it ended with 0.
bool RunThisProgramWith(const char* variable, const std::string& value);

}  // namespace contract
