// The billing demonstration connector (kind 1): answers like a billing
// system without contacting one. "BillingAccount" serves a sample account,
// "BillingBankDetails" sample bank details. Its parameters "Login" and
// "Password" (a secret: display off) reach no outside system; once both
// are set, init declares ten demonstration objects ("AN_OBJECT0" to
// "AN_OBJECT9", fields "A_FIELD0" to "A_FIELD4", no method) that show how
// a connector publishes a larger object model. Begin, commit, roll-back
// and finish only log.
//
// Owns its two objects for the life of the program; a request child works
// on its own copy.
#pragma once

#include <map>
#include <string>

#include "BankDetails.h"
#include "BillingAccount.h"
#include "SampleConnector.h"

class Servlet : public SampleConnector {
public:
    explicit Servlet(char** argv);

    void init(std::map<std::string, std::string>& request) override;

private:
    BankDetails bankDetails;
    BillingAccount billingAccount;
};
