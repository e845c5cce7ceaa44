// A servlet used only by the tests, to prove the contract between the
// engine and the framework with a real servlet program.
//
// Objects: "Account" (fields balance, owner; methods Exit, Get, Set, Slow,
// Throw) and "Ledger" (field entries; method Get), both run by one Account.
// Parameters: "Mode" (shown, options fast and slow) and "Password" (display
// off: a secret). Every framework call is traced (see Trace.h); a request
// whose testFail names the operation ("init", "service", "finish",
// "BeginTransaction", "CommitTransaction", "RollBackTransaction") makes it
// throw, and init also throws while Mode holds "broken".
#pragma once

#include <map>
#include <string>

#include "Account.h"
#include "BaseServlet.h"

class Servlet : public BaseServlet {
public:
    explicit Servlet(char** argv);

    void init(std::map<std::string, std::string>& request) override;
    void service(std::map<std::string, std::string>& request) override;
    void finish(std::map<std::string, std::string>& request) override;
    void beginTransaction(std::map<std::string, std::string>& request) override;
    void commitTransaction(std::map<std::string, std::string>& request) override;
    void rollBackTransaction(std::map<std::string, std::string>& request) override;

private:
    // Traces the call and throws when the request asks this one to fail.
    void step(const std::string& operation, const std::string& detail, std::map<std::string, std::string>& request);

    Account account;
};
