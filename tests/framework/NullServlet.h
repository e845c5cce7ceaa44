// A servlet whose framework calls all do nothing, for testing the
// framework's own parts in process (declarations, events, registration).
// Derive from it to declare objects, parameters or a name.
#pragma once

#include <map>
#include <string>

#include "BaseServlet.h"

class NullServlet : public BaseServlet {
public:
    using Map = std::map<std::string, std::string>;

    void init(Map&) override {}
    void service(Map&) override {}
    void finish(Map&) override {}
    void beginTransaction(Map&) override {}
    void commitTransaction(Map&) override {}
    void rollBackTransaction(Map&) override {}
};
