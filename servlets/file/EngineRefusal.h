// The engine's answers to a file's transaction request that no other try in
// the same polling cycle can change: the engine is halted, or the model is
// suspended. The texts are the engine's own ("Engine is halted", "Model:
// <name> is suspended").
#pragma once

#include <string>

namespace EngineRefusal {

// True when `resultString` (a failure answer's sysResultString) refuses
// every request for `model` until an operator acts.
bool lasting(const std::string& resultString, const std::string& model);

}  // namespace EngineRefusal
