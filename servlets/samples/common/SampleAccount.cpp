/*
 * Keeps an account record as an ordered list of field-value pairs: Get copies it into the request,
 * Set copies the request's values back, and fieldNames lists the fields.
 */
#include "SampleAccount.h"

#include <cstdio>

SampleAccount::SampleAccount(Record preset, const LogLines& lines)
    : SampleObject("Account", lines.create), record(std::move(preset)), getLine(lines.get), setLine(lines.set) {}

std::vector<std::string> SampleAccount::fieldNames() const {
    std::vector<std::string> names;
    for (const auto& field : record) names.push_back(field.first);
    return names;
}

int SampleAccount::Get(std::map<std::string, std::string>& request) {
    std::fprintf(stderr, "%s\n", getLine.c_str());
    for (const auto& [field, value] : record) request[field] = value;
    return 0;
}

// A key the request lacks reads as empty and so enters the reply empty.
int SampleAccount::Set(std::map<std::string, std::string>& request) {
    std::fprintf(stderr, "%s\n", setLine.c_str());
    // Only the record's own fields are read; other request keys are ignored, and the field order
    // never changes.
    for (auto& [field, value] : record) value = request[field];
    return 0;
}
