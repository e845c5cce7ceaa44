#include "TableDescriptions.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <unistd.h>

#include "ChildProcess.h"
#include "NamedPipe.h"

namespace {

const char* const pipePath = "pipe0001";
constexpr int maxColumns = 30;
constexpr int childStatus = 55;

// The child's end: describe on a logon of its own and write the pipe.
[[noreturn]] void describeInChild(std::map<std::string, std::string> m, const std::string& login,
                                  const std::string& password, const std::string& connect) {
    std::cerr << "GETTING TAB DESCRIPTIONS WITH: " << login << std::endl;
    TabDescribe describer;
    describer.logon(login, password, connect);
    describer.describe_tables(m);
    try {
        NamedPipe writer(pipePath, 0620, NamedPipe::Write);
        writer << m;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
    }
    describer.logout();
    std::cerr << std::flush;
    // _exit: the parent's exit handlers (semaphores, database handles)
    // are not the child's to run.
    _exit(childStatus);
}

}  // namespace

void getTableDescriptions(std::map<std::string, std::string>& m, const std::string& login, const std::string& password,
                          const std::string& connect) {
    NamedPipe reader(pipePath, 0666, NamedPipe::Read);
    // Open before the fork, so the child's writing end finds a reader.
    if (reader.open() != 0) {
        reader.rmPipe();
        throw std::runtime_error("ERR: NamedPipe - cannot open " + std::string(pipePath));
    }
    std::cerr << std::flush;
    ChildProcess child;
    // The child keeps its parent's stop policy: it has none of its own. It
    // holds no descriptor of the parent's, the reading end included.
    pid_t pid = child.start([&](const ChildProcess::ParentLink&) {
        ChildProcess::releaseStopSignals();
        describeInChild(m, login, password, connect);
    });
    if (pid < 0) {
        std::cerr << "->fork() failed creating a child" << std::endl;
        reader.rmPipe();
        throw std::runtime_error("->fork() failed creating a child");
    }
    reader.watchWriter(pid);
    try {
        reader >> m;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        reader.rmPipe();
        std::cerr << "ERR: NamedPipe - exception" << std::endl << "------------------------------" << std::endl;
        // Reaped all the same: the child has ended or is about to.
        child.reap();
        return;
    }
    reader.rmPipe();
    std::cerr << "WAITING" << std::endl;
    const int status = child.reap();
    std::cerr << "Got it status: " << status << std::endl;
}

TabDescribe::~TabDescribe() {
    if (loggedOn_) logout();
}

void TabDescribe::logon(const std::string& user, const std::string& password, const std::string& connect) {
    std::cerr << "Initializing the environment..." << std::endl;
    std::cerr << "Logging on as " << user << std::endl;
    checkerr(olog(&lda_, user.c_str(), -1, password.c_str(), -1, connect.c_str(), -1, 0));
    loggedOn_ = true;
}

void TabDescribe::logout() {
    // No statement handle is ever allocated: there is nothing to free.
    std::cerr << "Freeing statement handle..." << std::endl;
    std::cerr << "Logging off..." << std::endl;
    ologof(&lda_);
    std::cerr << "Freeing global structures..." << std::endl;
    loggedOn_ = false;
}

void TabDescribe::describe_tables(std::map<std::string, std::string>& m) {
    for (int i = 0;; ++i) {
        auto table = m.find("TABLE_NAME" + std::to_string(i));
        if (table == m.end()) break;
        describe_table(m, table->second);
    }
}

void TabDescribe::describe_table(std::map<std::string, std::string>& m, const std::string& table) {
    OciColumnDesc columns[maxColumns];
    int count = 0;
    int status = otabdesc(&lda_, table.c_str(), columns, maxColumns, &count);
    if (status == DbCode::NoDataFound) {
        std::cerr << "NO DATA: OCIDescribeAny on " << table;
        return;
    }
    if (status != 0) {
        std::cerr << "ERROR: OCIDescribeAny on " << table;
        checkerr(status);
    }
    describe_column(m, table, columns, static_cast<unsigned>(count));
}

void TabDescribe::describe_column(std::map<std::string, std::string>& m, const std::string& table,
                                  const OciColumnDesc* columns, unsigned count) {
    for (unsigned p = 0; p < count; ++p) {
        std::string key = table + std::to_string(p);
        m[key] = columns[p].name;
        m[key + "Length"] = std::to_string(columns[p].size);
        m[key + "DataType"] = std::to_string(columns[p].dataType);
        m[key + "Precision"] = std::to_string(columns[p].precision);
        m[key + "Scale"] = std::to_string(columns[p].scale);
    }
}

// Ends the child at once, without writing the pipe: the parent then keeps
// the table list alone.
void TabDescribe::checkerr(int status) {
    if (status == 0) return;
    char text[512];
    oerhms(&lda_, status, text, sizeof text);
    std::cerr << "Error - " << text << std::endl << std::flush;
    _exit(1);
}
