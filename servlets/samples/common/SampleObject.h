// What the objects of the demonstration account connectors have in common:
// the methods "Get", "Set" and, for a noun such as "Account",
// "Create_Account", "Update_Account" and "Delete_Account". The three write
// methods are placeholders: each only logs the one line given at
// construction and changes nothing. A derived object supplies Get and Set.
#pragma once

#include <map>
#include <string>

#include "ServletObj.h"

class SampleObject : public ServletObj {
public:
    // Dispatches on sysMethod to Get, Set, Create, Update or Delete.
    int run(std::map<std::string, std::string>& request) override;
    int Create(std::map<std::string, std::string>& request);
    int Update(std::map<std::string, std::string>& request);
    int Delete(std::map<std::string, std::string>& request);

protected:
    SampleObject(std::string noun, std::string createLine);
    ~SampleObject() = default;

private:
    const std::string noun;
    const std::string createLine;
};
