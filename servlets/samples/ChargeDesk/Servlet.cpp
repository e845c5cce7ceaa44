/*
 * Builds the billing connector. The constructor declares two parameters and both sample objects,
 * seeding the bank details with the billing account's preset customer. init adds the demonstration
 * objects only after both parameters have been set.
 */
#include "Servlet.h"

#include <cstdio>

#include "inttostr.h"

Servlet::Servlet(char**)
    : bankDetails(BillingAccount::presetKey1, BillingAccount::presetName, BillingAccount::presetSurname) {
    SetName("ChargeDesk");
    servletType = ServletKind::Connector;
    activate();
    AddConfigParam("Login", 20, "^[A-Za-z0-9_]*$", true);
    AddConfigParam("Password", 20, "^[A-Za-z0-9_]*$", false);
    // The field list comes from the account itself, so it always matches its seven fields.
    declareObject("BillingAccount", billingAccount.fieldNames(),
                  {"Get", "Set", "Create_Account", "Update_Account", "Delete_Account"}, &billingAccount);
    declareObject("BillingBankDetails", {"Key1", "Name", "Surname"},
                  {"Get", "Set", "Create_BankDetails", "Update_BankDetails", "Delete_BankDetails"}, &bankDetails);
}

// Only whether both parameters are set counts: no outside system checks
// them. Declaring again changes nothing, so a repeated init leaves one set.
void Servlet::init(std::map<std::string, std::string>&) {
    if (!ParamWasSet("Login") || !ParamWasSet("Password")) {
        std::fprintf(stderr, "Parameters not set skipping initialization \n");
        return;
    }
    // For example, i = 3 gives "AN_OBJECT3" with fields "A_FIELD0" to "A_FIELD4": fifty fields in
    // all.
    for (int i = 0; i < 10; ++i) {
        const std::string object = "AN_OBJECT" + int_to_str(i);
        AddObject(object);
        for (int j = 0; j < 5; ++j) AddField(object, "A_FIELD" + int_to_str(j));
    }
}
