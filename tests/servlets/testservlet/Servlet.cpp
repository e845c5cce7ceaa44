/*
 * Builds the test servlet's description for the base class at construction time, then sends every
 * lifecycle hook through step, so each hook leaves a trace line and can be made to throw.
 */
#include "Servlet.h"

#include <stdexcept>

#include "Trace.h"

Servlet::Servlet(char**) {
    SetName("TestServlet");
    servletType = 1;
    AddConfigParam("Mode", 10, "^[a-z]*$", true);
    AddOption("Mode", "fast");
    AddOption("Mode", "slow");
    AddConfigParam("Password", 32, ".*", false);
    // All six methods and the Ledger's Get are bound to the one account member, so Account::run
    // receives them and chooses the behaviour.
    for (const char* method : {"Get", "Set", "Throw", "Exit", "Slow", "Rename"}) AddMethod("Account", method, &account);
    AddField("Account", "balance");
    AddField("Account", "owner");
    AddField("Ledger", "entries");
    AddMethod("Ledger", "Get", &account);
}

void Servlet::step(const std::string& operation, const std::string& detail,
                   std::map<std::string, std::string>& request) {
    // The detail follows a space when present: "BeginTransaction" with sysTransaction "T1" traces
    // "BeginTransaction T1".
    trace(operation + (detail.empty() ? "" : " " + detail));
    // Uses find, not operator[], so checking adds no testFail key to the request.
    auto fail = request.find("testFail");
    if (fail != request.end() && fail->second == operation)
        throw std::runtime_error("Servlet::" + operation + "() - asked to fail");
}

void Servlet::init(std::map<std::string, std::string>& request) {
    step("init", request.count("sysRefresh") ? "refresh" : "", request);
    // Checked after step, so init is traced even when it throws for a broken Mode.
    if (configParams["Mode"].value == "broken") throw std::runtime_error("Servlet::init() - Mode is broken");
}

void Servlet::service(std::map<std::string, std::string>& request) {
    auto kind = request.find("sysService");
    step("service", kind == request.end() ? "" : kind->second, request);
}

void Servlet::finish(std::map<std::string, std::string>& request) { step("finish", "", request); }

void Servlet::beginTransaction(std::map<std::string, std::string>& request) {
    // A missing sysTransaction is inserted as empty, and the trace is then just the operation
    // name.
    step("BeginTransaction", request["sysTransaction"], request);
}

void Servlet::commitTransaction(std::map<std::string, std::string>& request) {
    step("CommitTransaction", request["sysTransaction"], request);
}

void Servlet::rollBackTransaction(std::map<std::string, std::string>& request) {
    step("RollBackTransaction", request["sysTransaction"], request);
}
