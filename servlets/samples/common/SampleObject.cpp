/*
 * Dispatches an object's calls by sysMethod and supplies the three placeholder write methods, each
 * of which logs the one create line and returns 0.
 */
#include "SampleObject.h"

#include <cstdio>
#include <utility>

#include "RequestKeys.h"

SampleObject::SampleObject(std::string n, std::string line) : noun(std::move(n)), createLine(std::move(line)) {}

int SampleObject::run(std::map<std::string, std::string>& request) {
    // A missing sysMethod reads as empty and falls through to return 0.
    const std::string method = RequestKeys::valueOr(request, "sysMethod", "");
    if (method == "Get") return Get(request);
    if (method == "Set") return Set(request);
    // The write methods match only with this object's noun: for "Account", "Create_Account"
    // reaches Create, while "Create_BankDetails" returns 0 unhandled.
    if (method == "Create_" + noun) return Create(request);
    if (method == "Update_" + noun) return Update(request);
    if (method == "Delete_" + noun) return Delete(request);
    return 0;
}

int SampleObject::Create(std::map<std::string, std::string>&) {
    std::fprintf(stderr, "%s\n", createLine.c_str());
    return 0;
}

// Update and Delete reuse Create, so all three log the same line.
int SampleObject::Update(std::map<std::string, std::string>& request) { return Create(request); }

int SampleObject::Delete(std::map<std::string, std::string>& request) { return Create(request); }
