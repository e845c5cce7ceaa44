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

    // How the log shows the value of a parameter whose display flag is off:
    // no "Value: " line (the framework's programs), or the line without the
    // value (the database connector).
    enum class HiddenValue { NoLine, EmptyLine };

    // Takes the value over: writes "Saving: <name>" and "Value: <value>" to
    // standard error (a hidden value as `hidden` says), and marks the
    // parameter set. True when the value differs from the one held before.
    bool take(HiddenValue hidden = HiddenValue::NoLine);

    // The reply to `request` as it may leave the daemon: for a "Set Param"
    // of a secret (display off) its sysParamValue is emptied, so that a
    // password goes back to no one, the sender included.
    static Map withoutSecret(const Params& params, Map reply);

private:
    ServletParamInfo& param_;
    std::string name_;
    std::string value_;
};
