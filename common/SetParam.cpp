/*
 * Applies a "Set Param" request to a servlet's parameter table. named() checks the request and
 * finds the parameter; the constructor keeps a reference to it, take() stores the new value and
 * logs it, and withoutSecret() empties a hidden value in a reply.
 */
#include "SetParam.h"

#include <cstdio>
#include <stdexcept>

#include "RequestKeys.h"

namespace {

ServletParamInfo& named(SetParam::Params& params, const SetParam::Map& request) {
    RequestKeys::require(request, "sysParamName", "No sysParamName found in request");
    RequestKeys::require(request, "sysParamValue", "No sysParamValue found in request");
    const std::string& name = request.at("sysParamName");
    auto param = params.find(name);
    // The lookup uses the exact name, so a parameter not declared in `params` is refused here and
    // nothing is stored.
    if (param == params.end()) throw std::runtime_error(name + " is not a configurable parameter");
    return param->second;
}

}  // namespace

// param_ is declared first, so named() runs before the two at() calls and has already checked both
// keys; a missing key therefore throws named()'s message, not std::out_of_range.
SetParam::SetParam(Params& params, const Map& request)
    : param_(named(params, request)), name_(request.at("sysParamName")), value_(request.at("sysParamValue")) {}

bool SetParam::take(HiddenValue hidden) {
    // This is computed before the overwrite. With "x" held and "x" sent, take() returns false but
    // still logs the value and marks the parameter set.
    const bool changed = param_.value != value_;
    std::fprintf(stderr, "Saving: %s\n", name_.c_str());
    if (param_.display)
        std::fprintf(stderr, "Value: %s\n", value_.c_str());
    else if (hidden == HiddenValue::EmptyLine)
        std::fprintf(stderr, "Value: \n");
    param_.set = true;
    param_.value = value_;
    return changed;
}

SetParam::Map SetParam::withoutSecret(const Params& params, Map reply) {
    if (!RequestKeys::equals(reply, "sysRequest", "Set Param")) return reply;
    auto name = reply.find("sysParamName");
    auto value = reply.find("sysParamValue");
    if (name == reply.end() || value == reply.end()) return reply;
    auto param = params.find(name->second);
    // An undeclared name, or a parameter whose display flag is on, keeps its value in the reply.
    if (param != params.end() && !param->second.display) value->second.clear();
    return reply;
}
