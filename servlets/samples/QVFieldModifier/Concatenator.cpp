/*
 * Answers Get by joining the numbered sysConcatenate values in order and appending them to the key
 * that the request names. Errors are written into the map, and the return value is always 0.
 */
#include "Concatenator.h"

#include <cstdio>

// Any method other than Get leaves the request unchanged.
int Concatenator::run(std::map<std::string, std::string>& request) {
    auto method = request.find("sysMethod");
    if (method != request.end() && method->second == "Get") return Get(request);
    return 0;
}

int Concatenator::Set(std::map<std::string, std::string>&) {
    std::fprintf(stderr, "Set Concatenator\n");
    return 0;
}

int Concatenator::Get(std::map<std::string, std::string>& request) {
    auto target = request.find("sysConcatenatedKey");
    if (target == request.end()) {
        request["sysResultStatus"] = "-1";
        request["sysResultString"] = "ERR: Missing sysConcatenatedKey parameter";
        return 0;
    }
    // Checked separately, so that an absent first part is an error rather than an empty append.
    if (request.count("sysConcatenate0") == 0) {
        request["sysResultStatus"] = "-1";
        request["sysResultString"] = "ERR: Missing sysConcatenate parameters";
        return 0;
    }
    std::string result;
    // Stops at the first gap: with parts 0, 1 and 3 only 0 and 1 are joined.
    for (int i = 0;; ++i) {
        auto part = request.find("sysConcatenate" + std::to_string(i));
        if (part == request.end()) break;
        result += part->second;
    }
    // Appends to any existing value, for example "A" plus "B" and "C" gives "ABC"; a missing key
    // is created.
    request[target->second] += result;
    return 0;
}
