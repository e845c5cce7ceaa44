/*
 * Judges from the reply alone: an absent or empty sysTransId, or exactly one of two failure texts,
 * the second built with the model's name.
 */
#include "EngineRefusal.h"

#include "RequestKeys.h"

bool EngineRefusal::lasting(const std::map<std::string, std::string>& reply, const std::string& model) {
    if (RequestKeys::valueOr(reply, "sysTransId", "").empty()) return true;
    const std::string why = RequestKeys::valueOr(reply, "sysResultString", "");
    return why == "Engine is halted" || why == "Model: " + model + " is suspended";
}
