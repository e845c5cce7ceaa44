/*
 * Constructs TransferDesk: it names and activates itself, publishes three parameters, and declares
 * Account and BankDetails with their fields and methods, binding each method to the member object.
 */
#include "Servlet.h"

// BankDetails gets the same preset customer as Account, so both objects answer with matching Key1,
// Name and Surname.
Servlet::Servlet(char**) : bankDetails(Account::presetKey1, Account::presetName, Account::presetSurname) {
    SetName("TransferDesk");
    servletType = ServletKind::Connector;
    activate();
    AddConfigParam("Connection String", 20, "^[A-Za-z0-9_]*$", true);
    AddConfigParam("Login", 20, "^[A-Za-z0-9_]*$", true);
    AddConfigParam("Password", 20, "^[A-Za-z0-9_]*$", false);
    // The declared fields come from the account's record, in its order.
    declareObject("Account", account.fieldNames(), {"Get", "Set", "Create_Account", "Update_Account", "Delete_Account"},
                  &account);
    declareObject("BankDetails", {"Key1", "Name", "Surname"},
                  {"Get", "Set", "Create_BankDetails", "Update_BankDetails", "Delete_BankDetails"}, &bankDetails);
}

// Nothing to prepare, since no parameter is read.
void Servlet::init(std::map<std::string, std::string>&) {}
