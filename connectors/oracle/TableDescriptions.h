// The columns of every table named in a table list, learnt in a child
// process with a logon of its own and sent back through the FIFO
// "pipe0001" in the working directory.
//
// For each "TABLE_NAME%d" of the map the child adds, per column position i
// from 0: T+i the column name (upper case), T+i+"Length", T+i+"DataType",
// T+i+"Precision" and T+i+"Scale". A table that does not exist is skipped.
// The child never touches the parent's logon; it ends with _exit, so none
// of the parent's exit handlers run in it. The password is never logged.
#pragma once

#include <map>
#include <string>

#include "FieldSpec.h"
#include "OciCalls.h"

// Adds the description keys to `m`. A child that fails leaves `m` with the
// table list alone; only a failed fork (or a FIFO that cannot be made)
// throws std::runtime_error.
void getTableDescriptions(std::map<std::string, std::string>& m, const std::string& login, const std::string& password,
                          const std::string& connect);

// The describing side, run in the child. Any failure it reports through
// checkerr ends the process at once (status 1), without writing the pipe.
class TabDescribe {
public:
    TabDescribe() = default;
    ~TabDescribe();
    void logon(const std::string& user, const std::string& password, const std::string& connect);
    void logout();
    void describe_tables(std::map<std::string, std::string>& m);
    void describe_table(std::map<std::string, std::string>& m, const std::string& table);
    void describe_column(std::map<std::string, std::string>& m, const std::string& table, const OciColumnDesc* columns,
                         unsigned count);
    void checkerr(int status);

private:
    LdaDef lda_;
    bool loggedOn_ = false;
};
