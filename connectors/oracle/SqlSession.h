// The connector's one logon and one cursor, and every statement that runs
// on them (executeSql); also the Get/Set dispatch on table objects.
//
// A query's rows come back as pairs in the caller's map: "sysColumnName%d"
// per select-list position (at most 12), and per row and column the
// column's name (followed by the row number when the map's sysIndex is
// "True") with the value: "%d" of a 64-bit integer for an integral NUMBER,
// "%f" of a double for any other NUMBER, else the text cut to 32 bytes. A
// NULL sets no key. Placeholders (":name") bind NULL: nothing is ever read
// from standard input. Each statement commits on its own, except from a
// table lock to the next commit or roll-back.
//
// A failed statement's message ends with the database's own text. A
// session the server ended (a database restart) is logged on again by the
// next statement, at the earliest 1 s after the failure, the wait doubling
// with each failed logon up to 30 s; until then statements fail with the
// database's message. A failed openDB starts the same wait (logonDue), and
// until an open succeeds Get and Set fail with the database's message.
//
// Across fork: the logon belongs to the process that opened it (see
// DbBackend.h); a child opens a SqlSession of its own.
#pragma once

#include <map>
#include <string>

#include "OciCalls.h"
#include "OutageSchedule.h"
#include "ServletObjectInfo.h"

class SqlSession {
public:
    using Map = std::map<std::string, std::string>;

    SqlSession() = default;
    SqlSession(const SqlSession&) = delete;
    SqlSession& operator=(const SqlSession&) = delete;
    ~SqlSession();

    // Logon and cursor; throws std::runtime_error ("olog() - Cannot connect
    // as <login>" / "oopen() - Cannot open oracle"). The database's text
    // of a failure is logged once for failures in a row.
    void openDB(const std::string& login, const std::string& password, const std::string& connect);
    // Whether another openDB is due: none failed since the last one that
    // succeeded, or the wait after the failure has passed (1 s after the
    // first, doubling to 30 s).
    bool logonDue() const;
    // Never fails; on a closed session only logs.
    void closeDB();
    // Closes the session as after a failed openDB for `why`: the next
    // open is due after the same wait.
    void giveUpLogon(const std::string& why);
    bool isOpen() const { return isOpen_; }

    // Runs one statement; a query's results go to `m`. Throws
    // std::runtime_error with the message and the statement text.
    void executeSql(Map& m, const std::string& statement);

    // Get or Set on a table object of `objs`: runs `getSql` or `setSql`
    // (nothing when empty). `assignedName` only names the call in the log.
    void executeMethod(Map& request, const std::map<std::string, ServletObjectInfo>& objs,
                       const std::string& assignedName, const std::string& getSql, const std::string& setSql);

    // The dialect of this session's engine. REQUIRES: isOpen().
    const SqlDialect& dialect() const;

private:
    int do_binds(char* text);
    int describe_define();
    void print_header(Map& m, int count);
    void print_rows(Map& m, int count);
    // Writes the database's text of the last failure to the log; returns it.
    std::string oci_error();
    // The same text, not logged.
    std::string errorText();
    void logError(const std::string& text) const;
    // Notes a failed openDB, logging the database's text when the last
    // open succeeded.
    void logonFailed(const std::string& text);
    // Why the session has no logon, and when the next openDB is due.
    void logonWait(const std::string& why);
    void logOnAgain();

    static constexpr int maxColumns = 12;
    struct Desc {
        int size = 0;
        short type = 0;
        char name[33] = {};
        int nameLength = 0;
        int displaySize = 0;
        short precision = 0;
        short scale = 0;
        short nullOk = 0;
    };
    struct Def {
        char text[33] = {};
        double real = 0;
        int64_t integer = 0;
        short indicator = 0;
        unsigned short length = 0;
        unsigned short code = 0;
    };

    std::string login_, password_, connect_;
    bool lost_ = false;
    // openDB failed, and has not succeeded since; lostText_ holds why.
    bool logonFailed_ = false;
    OutageSchedule logonSchedule_;
    std::string lostText_;

    LdaDef lda_;
    CdaDef cda_;
    bool isOpen_ = false;
    char sql_statement_[2048] = {};
    int sql_function_ = 0;
    Desc desc_[maxColumns];
    Def def_[maxColumns];
    short nullIndicator_ = -1;
};
