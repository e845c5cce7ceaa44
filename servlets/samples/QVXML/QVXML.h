// The "XML" object of the XML demonstration connector. It parses, sends
// and receives nothing: "Get" only logs, and "Set" succeeds when the
// request carries the keys "Mail Address", "Data" and "Data Size" (their
// values are not looked at) and throws std::runtime_error naming the
// first one missing, which fails the call. Holds no data.
#pragma once

#include <map>
#include <string>

#include "ServletObj.h"

class QVXML : public ServletObj {
public:
    // Dispatches on sysMethod: "Get", "Set".
    int run(std::map<std::string, std::string>& request) override;
    int Set(std::map<std::string, std::string>& request) override;
    int Get(std::map<std::string, std::string>& request) override;

    // Deleted by the servlet's finish, which owns it.
    ~QVXML() = default;
};
