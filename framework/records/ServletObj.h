// An object that a servlet offers to transactions: one or more methods are
// bound to it by BaseServlet::AddMethod, and the framework calls run() for
// each of them with the request map, which becomes the reply. run() chooses
// by sysMethod what to do (by convention Set for "Set" and Get for "Get").
// The results are not read; a failure is reported by throwing
// std::runtime_error, or by the object writing sysResultStatus "-1" itself.
//
// Ownership: the servlet program owns its objects and keeps them for the
// life of the program; the framework keeps plain pointers and never deletes
// them. A request child works on its own copy made at the fork, so nothing
// an object changes in a request outlives that request.
#pragma once

#include <map>
#include <string>

class ServletObj {
public:
    ServletObj() = default;

    virtual int run(std::map<std::string, std::string>& request) = 0;
    virtual int Set(std::map<std::string, std::string>& request) = 0;
    virtual int Get(std::map<std::string, std::string>& request) = 0;

protected:
    // Not virtual: objects are never deleted through this base.
    ~ServletObj() = default;
};
