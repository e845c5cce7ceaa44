// "Set Param" (sysParamName, sysParamValue) applied to a servlet's
// parameters the same way by every daemon that serves it, the framework's
// runner and the database connector: the checks and their texts, log lines
// that never show a secret, and a reply that never carries one back.
//
// The caller then rewrites the parameter file (ParameterFile) and decides
// what a changed value means (init runs again); it keeps its own prefix for
// the failure texts.
#pragma once

#include <map>
#include <string>

#include "ServletParamInfo.h"

class SetParam {
public:
    typedef std::map<std::string, std::string> Map;
    typedef std::map<std::string, ServletParamInfo> Params;

    // The declared parameter that `request` names. Throws std::runtime_error
    // "No sysParamName found in request", "No sysParamValue found in
    // request" or "<name> is not a configurable parameter"; nothing is
    // changed then. Neither the value's size nor its pattern is checked.
    // REQUIRES: `params` outlives the object.
    SetParam(Params& params, const Map& request);

    // Takes the value over: writes "Saving: <name>" and, only when the
    // parameter is displayed, "Value: <value>" to standard error, and marks
    // the parameter set. True when the value differs from the one held
    // before.
    bool take();

    // The reply to `request` as it may leave the daemon: for a "Set Param"
    // of a secret (display off) its sysParamValue is emptied, so that a
    // password goes back to no one, the sender included.
    static Map withoutSecret(const Params& params, Map reply);

private:
    ServletParamInfo& param_;
    std::string name_;
    std::string value_;
};
