// The few statement texts that differ between the engines: the shadow table
// and capture trigger of a polled table, its lock and the drops.
//
// The shadow table holds the poll table's columns and, last, the ordering
// column QV_SEQ, which numbers the captured rows in capture order and is
// never reused (an identity column on PostgreSQL, the row id declared
// AUTOINCREMENT on SQLite): readers take rows in that order, and a row is
// removed by its number.
//
// Every name that reaches a statement built here must be a plain
// identifier ("^[A-Za-z_][A-Za-z0-9_]*$"); anything else throws DbError
// (NotPlainIdentifier) before any text is built. Each entry returns the
// statements to run in order, each one statement, for executeSql. Trigger
// statements contain the word TRIGGER, so executeSql binds no placeholders
// in them. Stateless; safe in any process.
#pragma once

#include <string>
#include <vector>

#include "DbBackend.h"
#include "FieldSpec.h"

class SqlDialect {
public:
    virtual ~SqlDialect() = default;

    // The dialect of the configured backend (QV_DB_BACKEND).
    static const SqlDialect& configured();
    static const SqlDialect& sqlite();
    static const SqlDialect& postgresql();

    // Throws DbError(NotPlainIdentifier) unless `name` is a plain identifier.
    static void requirePlainIdentifier(const std::string& name);

    // "qv_" T "_shd" and "qv_" T "_trig".
    static std::string shadowTableName(const std::string& table);
    static std::string triggerName(const std::string& table);

    // A column definition that this engine accepts in CREATE TABLE and
    // that describes back as the same kind of value.
    virtual std::string columnDefinition(const fieldSpec& column) const = 0;
    static const char* orderingColumn() { return "QV_SEQ"; }
    // Creates the shadow table of `table` with `columns` when it is missing.
    std::string createShadowTable(const std::string& table, const std::vector<fieldSpec>& columns) const;
    // Gives a shadow table kept from a version without the ordering column
    // that column, numbering the rows it holds in their present order.
    virtual std::vector<std::string> addOrderingColumn(const std::string& table,
                                                       const std::vector<fieldSpec>& columns) const = 0;
    // Creates or replaces the trigger that copies every inserted or updated
    // row of `table` (all of `columns`, in order) into the shadow table.
    virtual std::vector<std::string> createCaptureTrigger(const std::string& table,
                                                          const std::vector<fieldSpec>& columns) const = 0;
    virtual std::vector<std::string> dropCaptureTrigger(const std::string& table) const = 0;
    // Locks `table` against writers until the next commit or roll-back.
    virtual std::string lockTable(const std::string& table) const = 0;
    std::string dropTable(const std::string& table) const;

protected:
    virtual std::string orderingColumnDefinition() const = 0;
    std::string createTable(const std::string& name, const std::vector<fieldSpec>& columns) const;
    // "INSERT INTO <shadow table> (<columns>) VALUES (NEW.<column>, ...)":
    // named, so the ordering column takes its own value.
    static std::string captureInsert(const std::string& table, const std::vector<fieldSpec>& columns);
};
