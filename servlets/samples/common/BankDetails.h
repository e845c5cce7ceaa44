// The bank-details object of the demonstration account connectors
// (ChargeDesk's "BillingBankDetails", TransferDesk's "BankDetails"). It
// stands in for a bank system without contacting one: "Get" answers with
// the program's sample details, "Set" and the create, update and delete
// methods ("Create_BankDetails", ...) only log. No method fails.
//
// The sample values are the owning program's constants, fixed at
// construction; nothing a request carries changes them. A request child
// works on its own copy.
#pragma once

#include <map>
#include <string>

#include "SampleObject.h"

class BankDetails : public SampleObject {
public:
    // The values "Get" answers with for "Key1", "Name" and "Surname".
    BankDetails(std::string key1, std::string name, std::string surname);

    int Set(std::map<std::string, std::string>& request) override;
    int Get(std::map<std::string, std::string>& request) override;

private:
    const std::string key1;
    const std::string name;
    const std::string surname;
};
