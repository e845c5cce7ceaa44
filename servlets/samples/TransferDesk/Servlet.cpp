#include "Servlet.h"

#include <cstdio>

Servlet::Servlet(char**) : bankDetails(Account::presetKey1, Account::presetName, Account::presetSurname) {
    SetName("TransferDesk");
    servletType = 1;
    activate();
    AddConfigParam("Connection String", 20, "^[A-Za-z0-9_]*$", true);
    AddConfigParam("Login", 20, "^[A-Za-z0-9_]*$", true);
    AddConfigParam("Password", 20, "^[A-Za-z0-9_]*$", false);

    AddObject("Account");
    for (const auto& field : account.fields())
        AddField("Account", field.first);
    for (const char* method : {"Get", "Set", "Create_Account", "Update_Account", "Delete_Account"})
        AddMethod("Account", method, &account);

    AddObject("BankDetails");
    for (const char* field : {"Key1", "Name", "Surname"})
        AddField("BankDetails", field);
    for (const char* method : {"Get", "Set", "Create_BankDetails", "Update_BankDetails", "Delete_BankDetails"})
        AddMethod("BankDetails", method, &bankDetails);
}

void Servlet::init(std::map<std::string, std::string>&) {}

void Servlet::service(std::map<std::string, std::string>&) {}

void Servlet::finish(std::map<std::string, std::string>&) { std::fprintf(stderr, "finish called\n"); }

void Servlet::beginTransaction(std::map<std::string, std::string>&) {
    std::fprintf(stderr, "beginTransaction called\n");
}

void Servlet::commitTransaction(std::map<std::string, std::string>&) {
    std::fprintf(stderr, "commitTransaction called\n");
}

void Servlet::rollBackTransaction(std::map<std::string, std::string>&) {
    std::fprintf(stderr, "rollBackTransaction called\n");
}
