/*
 * Answers BankDetails calls with values fixed at construction: Get writes them into the request,
 * and Set only logs.
 */
#include "BankDetails.h"

#include <cstdio>
#include <utility>

BankDetails::BankDetails(std::string k, std::string n, std::string s)
    : SampleObject("BankDetails", "Create BankDetails"),
      key1(std::move(k)),
      name(std::move(n)),
      surname(std::move(s)) {}

int BankDetails::Get(std::map<std::string, std::string>& request) {
    std::fprintf(stderr, "Get BankDetails\n");
    // Any values the request already holds for these three keys are overwritten; other keys stay
    // as they were.
    request["Key1"] = key1;
    request["Name"] = name;
    request["Surname"] = surname;
    return 0;
}

int BankDetails::Set(std::map<std::string, std::string>&) {
    std::fprintf(stderr, "Set BankDetails\n");
    return 0;
}
