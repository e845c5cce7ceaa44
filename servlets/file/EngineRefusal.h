// The engine's answers to a file's transaction request that no other try in
// the same polling cycle can change: the engine is halted, the model is
// suspended ("Model: <name> is suspended"), or the engine kept no record of
// the request (a failure answered without sysTransId: halted, or its first
// record could not be saved). A failure that carries an id is a
// transaction the engine keeps; only the file itself is then tried again.
#pragma once

#include <map>
#include <string>

namespace EngineRefusal {

// True when `reply` (an answer whose sysResultStatus is "-1") refuses
// every request for `model` until an operator acts or the engine recovers.
bool lasting(const std::map<std::string, std::string>& reply, const std::string& model);

}  // namespace EngineRefusal
