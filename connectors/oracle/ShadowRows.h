// A poll table's capture in the database: its shadow table and trigger,
// on a logon of its own (never the daemon's).
//
// install() (in the daemon, before a poller starts) makes the shadow table
// fit the poll table and creates the trigger, as one transaction that
// holds the poll table's writers off: a missing shadow table is created, an
// empty one whose columns differ is built anew, a kept one from a version
// without the ordering column gains it, and one that holds rows and
// differs is left alone and the trigger dropped (the trigger would no
// longer fit; an application's writes must never fail because of it).
//
// The poller reads with pending() (every captured row, oldest first) and
// removes rows by their ordering ids once their requests were answered
// (the outbox: a row leaves only after its delivery). Values keep their full
// text and precision here; only the request shows them in the connector's
// usual forms.
//
// Every table and column name reaches SQL only as a plain identifier that
// the database described (the dialect refuses anything else). Not to be
// used across fork: it belongs to the process that built it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DbBackend.h"
#include "FieldSpec.h"

class ShadowRows {
public:
    typedef std::map<std::string, std::string> Map;
    // One captured row: one value per column, in description order.
    typedef std::vector<DbValue> Row;
    struct Captured {
        long long id = 0;  // the ordering column
        Row values;
    };

    // Logs on; throws DbError when it cannot.
    ShadowRows(std::string table, std::vector<fieldSpec> columns, const std::string& login, const std::string& password,
               const std::string& connect);

    // Throws std::runtime_error naming both tables when a shadow table
    // that holds rows does not fit the poll table; DbError on any other
    // failure (nothing is changed then). True when the shadow table was
    // made anew (its ordering ids begin again).
    bool install();
    std::vector<Captured> pending();
    // Removes the rows of these ordering ids (at most PollerJournal's note
    // holds), in one statement.
    void remove(const std::vector<long long>& ids);
    // Drops the trigger, then the shadow table unless it still holds rows.
    void dropCapture();
    // For the poller, which never forks: see DbConnection::stayOpen.
    void stayOpen() { conn_->stayOpen(); }
    // The session to the database is gone: only a new logon goes on.
    bool lost() const { return conn_->lost(); }

    // Column name followed by the row number for every non-NULL value, as
    // a query with sysIndex "True" reports rows.
    Map asMap(const std::vector<Captured>& rows) const;
    // As a query reports it: "%d" for a NUMBER of scale 0, "%f" for any
    // other number, text as it is (whole: a request carries it uncut).
    static std::string text(const DbValue& v, const fieldSpec& column);

private:
    void run(const std::string& sql);
    // Runs `sql`, writing it to the log first and "EXECUTED " after.
    void runLogged(const std::string& sql);
    void rollback();
    bool holdsRows();
    // Whether the described shadow table has the poll table's columns
    // (names and definitions, the ordering column aside); `ordered` tells
    // whether it has the ordering column.
    bool fits(const std::vector<DbColumn>& described, bool& ordered) const;

    std::string table_;
    std::string shadow_;
    std::vector<fieldSpec> columns_;
    std::unique_ptr<DbConnection> conn_;
};
