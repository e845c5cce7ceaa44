// The account migration demonstration connector (kind 1): answers like an
// account database without contacting one. "Account" serves a sample
// account, "BankDetails" sample bank details. Its parameters "Connection
// String", "Login" and "Password" (a secret: display off) are published
// and stored; nothing reads them. Begin, commit, roll-back and finish only
// log.
//
// Owns its two objects for the life of the program; a request child works
// on its own copy.
#pragma once

#include <map>
#include <string>

#include "Account.h"
#include "BankDetails.h"
#include "SampleConnector.h"

class Servlet : public SampleConnector {
public:
    explicit Servlet(char** argv);

    void init(std::map<std::string, std::string>& request) override;

private:
    BankDetails bankDetails;
    Account account;
};
