#include "BankDetails.h"

#include <cstdio>
#include <utility>

BankDetails::BankDetails(std::string k, std::string n, std::string s)
    : key1(std::move(k)), name(std::move(n)), surname(std::move(s)) {}

int BankDetails::run(std::map<std::string, std::string>& request) {
    auto found = request.find("sysMethod");
    const std::string method = found == request.end() ? "" : found->second;
    if (method == "Get")
        return Get(request);
    if (method == "Set")
        return Set(request);
    if (method == "Create_BankDetails")
        return Create(request);
    if (method == "Update_BankDetails")
        return Update(request);
    if (method == "Delete_BankDetails")
        return Delete(request);
    return 0;
}

int BankDetails::Get(std::map<std::string, std::string>& request) {
    std::fprintf(stderr, "Get BankDetails\n");
    request["Key1"] = key1;
    request["Name"] = name;
    request["Surname"] = surname;
    return 0;
}

int BankDetails::Set(std::map<std::string, std::string>&) {
    std::fprintf(stderr, "Set BankDetails\n");
    return 0;
}

// The three write methods are placeholders that only show the call in the log.
int BankDetails::Create(std::map<std::string, std::string>&) {
    std::fprintf(stderr, "Create BankDetails\n");
    return 0;
}

int BankDetails::Update(std::map<std::string, std::string>& request) { return Create(request); }

int BankDetails::Delete(std::map<std::string, std::string>& request) { return Create(request); }
