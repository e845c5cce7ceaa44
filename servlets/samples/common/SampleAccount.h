// An account record kept in memory by a demonstration connector in place
// of the system it stands in for. "Get" answers with the record, "Set"
// copies the request's values of the same fields into it, and the create,
// update and delete methods only log. No method fails. Each program
// derives its account object from it, giving the record and the log texts.
//
// A request child works on its own copy, so a "Set" lasts only for the
// request that carries it and every "Get" answers with the preset record.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ServletObj.h"

class SampleAccount : public ServletObj {
public:
    using Record = std::vector<std::pair<std::string, std::string>>;

    // The lines written to the log by Get, Set and the three write methods.
    struct LogTexts {
        std::string get;
        std::string set;
        std::string create;
    };

    // Dispatches on sysMethod: "Get", "Set", "Create_Account",
    // "Update_Account", "Delete_Account".
    int run(std::map<std::string, std::string>& request) override;
    int Set(std::map<std::string, std::string>& request) override;
    int Get(std::map<std::string, std::string>& request) override;
    int Create(std::map<std::string, std::string>& request);
    int Update(std::map<std::string, std::string>& request);
    int Delete(std::map<std::string, std::string>& request);

    // The record as field name and value, in declaration order.
    const Record& fields() const { return record; }

protected:
    SampleAccount(Record preset, LogTexts texts);
    ~SampleAccount() = default;

private:
    Record record;
    const LogTexts texts;
};
