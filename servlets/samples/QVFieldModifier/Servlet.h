// The field modifier servlet (a transformer, kind 2): offers the objects
// "Splitter" and "Concatenator", each with the one method "Get", and the
// configuration parameter "sysSplitField" (published and stored; nothing
// reads it). It keeps no data between calls and does nothing on begin,
// commit and roll-back.
//
// Owns its two objects for the life of the program; a request child works
// on its own copy.
#pragma once

#include <map>
#include <string>

#include "BaseServlet.h"
#include "Concatenator.h"
#include "Splitter.h"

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
    Splitter splitter;
    Concatenator concatenator;
};
