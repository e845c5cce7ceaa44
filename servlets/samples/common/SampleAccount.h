// An account record kept in memory by a demonstration connector in place
// of the system it stands in for. "Get" answers with the record, "Set"
// copies the request's values of the same fields into it, and
// "Create_Account", "Update_Account" and "Delete_Account" only log. No
// method fails. Each program derives its account object from it, giving
// the record and the log lines.
//
// A request child works on its own copy, so a "Set" lasts only for the
// request that carries it and every "Get" answers with the preset record.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "SampleObject.h"

class SampleAccount : public SampleObject {
public:
    using Record = std::vector<std::pair<std::string, std::string>>;

    // The lines written to the log by Get, Set and the three write methods.
    struct LogLines {
        std::string get;
        std::string set;
        std::string create;
    };

    int Set(std::map<std::string, std::string>& request) override;
    int Get(std::map<std::string, std::string>& request) override;

    // The record's field names, in declaration order.
    std::vector<std::string> fieldNames() const;

protected:
    SampleAccount(Record preset, const LogLines& lines);
    ~SampleAccount() = default;

private:
    Record record;
    const std::string getLine;
    const std::string setLine;
};
