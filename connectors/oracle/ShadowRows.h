// The poller child's access to the shadow table of the poll table, on a
// logon of its own (never the daemon's).
//
// take() empties the shadow table as one step under an exclusive lock, so
// a row captured meanwhile waits for the commit and comes in the next
// cycle; on any failure it rolls back and throws, and the rows stay.
// putBack() returns rows that were not delivered, through bound values,
// ahead of any row captured since they were taken, so the order of the
// changes survives. Values keep their full text and precision here; only
// the request shows them in the connector's usual forms.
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

    // Logs on; throws DbError when it cannot.
    ShadowRows(std::string table, std::vector<fieldSpec> columns, const std::string& login,
               const std::string& password, const std::string& connect);

    std::vector<Row> take();
    // Throws when the rows could not be written back.
    void putBack(const std::vector<Row>& rows);
    // Drops the trigger, then the shadow table unless it still holds rows.
    void dropCapture();

    // Column name followed by the row number for every non-NULL value, as
    // a query with sysIndex "True" reports rows.
    Map asMap(const std::vector<Row>& rows) const;
    // As a query reports it: "%d" for a NUMBER of scale 0, "%f" for any
    // other number, text as it is (whole: a request carries it uncut).
    static std::string text(const DbValue& v, const fieldSpec& column);

private:
    void run(const std::string& sql);
    void lock();
    std::vector<Row> selectAll();
    void insert(const std::vector<Row>& rows);
    void rollback();

    std::string table_;
    std::string shadow_;
    std::vector<fieldSpec> columns_;
    std::unique_ptr<DbConnection> conn_;
};
