/*
 * Carries out the XML object's calls: run picks Get or Set by sysMethod, Get only logs, and Set
 * checks that three keys are present.
 */
#include "QVXML.h"

#include <cstdio>
#include <stdexcept>

#include "RequestKeys.h"

// A missing or unknown sysMethod reads as empty and returns 0 without calling either method.
int QVXML::run(std::map<std::string, std::string>& request) {
    const std::string method = RequestKeys::valueOr(request, "sysMethod", "");
    if (method == "Get") return Get(request);
    if (method == "Set") return Set(request);
    return 0;
}

int QVXML::Get(std::map<std::string, std::string>&) {
    std::fprintf(stderr, "Get Mail\n");
    return 0;
}

int QVXML::Set(std::map<std::string, std::string>& request) {
    std::fprintf(stderr, "Set Mail\n");
    // The keys are checked in the listed order, so the exception names only the first one missing;
    // no value is read.
    for (const char* key : {"Mail Address", "Data", "Data Size"})
        if (request.count(key) == 0)
            throw std::runtime_error(std::string("ERR: File::Get() - missing ") + key + " parameter ");
    return 0;
}
