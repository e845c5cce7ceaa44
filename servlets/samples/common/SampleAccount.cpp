#include "SampleAccount.h"

#include <cstdio>

SampleAccount::SampleAccount(Record preset, LogTexts t) : record(std::move(preset)), texts(std::move(t)) {}

int SampleAccount::run(std::map<std::string, std::string>& request) {
    auto found = request.find("sysMethod");
    const std::string method = found == request.end() ? "" : found->second;
    if (method == "Get")
        return Get(request);
    if (method == "Set")
        return Set(request);
    if (method == "Create_Account")
        return Create(request);
    if (method == "Update_Account")
        return Update(request);
    if (method == "Delete_Account")
        return Delete(request);
    return 0;
}

int SampleAccount::Get(std::map<std::string, std::string>& request) {
    std::fprintf(stderr, "%s\n", texts.get.c_str());
    for (const auto& [field, value] : record)
        request[field] = value;
    return 0;
}

// A key the request lacks reads as empty and so enters the reply empty.
int SampleAccount::Set(std::map<std::string, std::string>& request) {
    std::fprintf(stderr, "%s\n", texts.set.c_str());
    for (auto& [field, value] : record)
        value = request[field];
    return 0;
}

// The three write methods are placeholders that only show the call in the log.
int SampleAccount::Create(std::map<std::string, std::string>&) {
    std::fprintf(stderr, "%s\n", texts.create.c_str());
    return 0;
}

int SampleAccount::Update(std::map<std::string, std::string>& request) { return Create(request); }

int SampleAccount::Delete(std::map<std::string, std::string>& request) { return Create(request); }
