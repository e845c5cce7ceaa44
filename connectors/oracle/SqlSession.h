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
// session the server ended (a database restart) costs no statement: a
// statement whose prepare finds it ended between transactions has not run,
// and goes once more on a new logon made at once (logged, with the
// database's text, and the new logon). A session found ended later in a
// statement fails that statement, which may have run and is never sent
// again; the next one logs on at once. Only a logon that fails starts the
// wait for the database, on the outage schedule (OutageSchedule): until a
// logon is due again statements fail with "no connection to the
// database: " and the database's text, and a failed openDB starts the same
// wait (logonDue), during which Get and Set fail alike. The database's
// text of a run of failed logons is logged once, with the schedule.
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
    // Whether another logon is due: none failed since the last one that
    // succeeded, or the outage schedule's pause after the failure has
    // passed.
    bool logonDue() const;
    // Never fails; on a closed session only logs.
    void closeDB();
    // Closes the session as after a failed openDB for `why`: the next
    // open is due after the same wait.
    void giveUpLogon(const std::string& why);
    bool isOpen() const { return isOpen_; }
    // Between requests: a session lost to an outage logs on again once the
    // schedule lets it, so the logon is back before a statement needs it.
    // A failure is only noted on the schedule.
    void logOnAgainWhenDue();
    // In the daemon, right after its fork: an open session's logon is the
    // set-up process's, so this one logs on anew with the same values; when
    // that fails (logged) it waits for the database as a lost session does.
    void renewInDaemon();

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
    // Notes a failed logon, logging the database's text when the last one
    // succeeded.
    void logonFailed(const std::string& text);
    // Why the session has no logon, and when the next one is due; the
    // first of a run is logged with the schedule.
    void logonWait(const std::string& why);
    // A logon succeeded: the next outage starts the schedule afresh.
    void loggedOn();
    // A new logon with the last openDB's values, for a lost session;
    // throws (the failure noted) when it fails.
    void logOnAnew();
    // The same, logged when it succeeds.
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
    // The session is gone (the server ended it, or it is not this
    // process's): the next statement logs on first.
    bool lost_ = false;
    // A logon failed (openDB, or a lost session's new one), and none has
    // succeeded since; lostText_ holds why.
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
