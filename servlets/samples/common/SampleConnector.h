// The part that the demonstration connectors' Servlet classes share. They
// keep no transactions and no connection, so begin, commit, roll-back and
// finish only log ("beginTransaction called", ...) and service does
// nothing; declareObject declares an object with its fields and methods.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "BaseServlet.h"

class SampleConnector : public BaseServlet {
public:
    void service(std::map<std::string, std::string>& request) override;
    void finish(std::map<std::string, std::string>& request) override;
    void beginTransaction(std::map<std::string, std::string>& request) override;
    void commitTransaction(std::map<std::string, std::string>& request) override;
    void rollBackTransaction(std::map<std::string, std::string>& request) override;

protected:
    SampleConnector() = default;
    ~SampleConnector() = default;

    // Declares `object` with `fields` and binds each of `methods` to `obj`,
    // in the order given. `obj` stays the caller's.
    void declareObject(const std::string& object, const std::vector<std::string>& fields,
                       const std::vector<std::string>& methods, ServletObj* obj);
};
