/*
 * Builds backend-specific SQL text for SQLite and PostgreSQL: column types, and capture triggers
 * that copy each inserted or updated row into a shadow table qv_<table>_shd. It also builds a
 * table lock, and the steps that add an ordering column to the shadow table. Every table and
 * column name passes requirePlainIdentifier before it is spliced into text. Each dialect is a
 * function-local singleton, and configured picks one by configuredBackend().
 */
#include "SqlDialect.h"

#include <regex>

namespace {

// Returns "" for no columns; with prefix "NEW." it names the triggering row's values.
std::string columnList(const std::vector<fieldSpec>& columns, const std::string& prefix) {
    std::string list;
    for (const fieldSpec& c : columns) {
        SqlDialect::requirePlainIdentifier(c.name);
        if (!list.empty()) list += ", ";
        list += prefix + c.name;
    }
    return list;
}

// Text that is not a number, or is out of int range, reads as 0; std::stoi also takes a leading
// number, so "12abc" gives 12.
int number(const std::string& text) {
    try {
        return std::stoi(text);
    } catch (const std::exception&) {
        return 0;
    }
}

class SqliteDialect : public SqlDialect {
public:
    // SQLite takes any type name; "NUMBER(p,s)" describes back as NUMBER
    // with the same precision and scale.
    std::string columnDefinition(const fieldSpec& column) const override {
        if (column.dataType == DbType::Number)
            return "NUMBER(" + std::to_string(number(column.precision)) + "," + std::to_string(number(column.scale)) +
                   ")";
        if (column.dataType == DbType::Date) return "DATE";
        // A length of 0, empty or non-numeric, still gives VARCHAR2(1).
        return "VARCHAR2(" + std::to_string(std::max(1, number(column.length))) + ")";
    }

    // SQLite has neither CREATE OR REPLACE TRIGGER nor one trigger for two
    // events: each event gets a trigger of its own, dropped first. AFTER,
    // because before an insert an automatic row id is not yet known.
    std::vector<std::string> createCaptureTrigger(const std::string& table,
                                                  const std::vector<fieldSpec>& columns) const override {
        // The drops come first, so the list can be run again on a table that already has the
        // triggers.
        std::vector<std::string> statements = dropCaptureTrigger(table);
        std::string insert = captureInsert(table, columns) + ";";
        for (const char* event : {"INSERT", "UPDATE"})
            statements.push_back("CREATE TRIGGER " + triggerName(table) + "_" + event + " AFTER " + event + " ON " +
                                 table + " FOR EACH ROW BEGIN " + insert + " END");
        return statements;
    }

    std::vector<std::string> dropCaptureTrigger(const std::string& table) const override {
        std::vector<std::string> statements;
        for (const char* event : {"INSERT", "UPDATE"})
            statements.push_back("DROP TRIGGER IF EXISTS " + triggerName(table) + "_" + event);
        return statements;
    }

    // The write lock of the whole database: a writer (the trigger) waits
    // for the commit through its busy timeout.
    std::string lockTable(const std::string& table) const override {
        // The table name is only checked; SQLite's lock covers the whole database.
        requirePlainIdentifier(table);
        return "BEGIN IMMEDIATE";
    }

    // SQLite adds no key column to a table: the rows move, in row id order,
    // into a new table that then takes the old one's name.
    std::vector<std::string> addOrderingColumn(const std::string& table,
                                               const std::vector<fieldSpec>& columns) const override {
        const std::string shadow = shadowTableName(table);
        const std::string moved = shadow + "_new";
        const std::string list = columnList(columns, "");
        // The ordering column is left out of the copied list, so the new table's AUTOINCREMENT key
        // numbers the rows afresh in row id order.
        return {"DROP TABLE IF EXISTS " + moved, createTable(moved, columns),
                "INSERT INTO " + moved + " (" + list + ") SELECT " + list + " FROM " + shadow + " ORDER BY rowid",
                dropTable(shadow), "ALTER TABLE " + moved + " RENAME TO " + shadow};
    }

protected:
    std::string orderingColumnDefinition() const override { return "INTEGER PRIMARY KEY AUTOINCREMENT"; }
};

class PostgresDialect : public SqlDialect {
public:
    std::string columnDefinition(const fieldSpec& column) const override {
        if (column.dataType == DbType::Number) {
            int precision = number(column.precision);
            int scale = number(column.scale);
            // For example, precision "12" with scale "3" gives numeric(12,3), while an empty or
            // zero precision, or a scale above the precision, falls back to double precision.
            if (precision <= 0 || precision > 1000 || scale < 0 || scale > precision) return "double precision";
            return "numeric(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
        }
        if (column.dataType == DbType::Date) return "timestamp";
        return "text";
    }

    std::vector<std::string> createCaptureTrigger(const std::string& table,
                                                  const std::vector<fieldSpec>& columns) const override {
        std::string function = triggerName(table) + "_fn";
        // The function body is dollar-quoted with the tag $qv$; an AFTER row trigger's return
        // value is ignored, hence RETURN NULL.
        return {"CREATE OR REPLACE FUNCTION " + function + "() RETURNS TRIGGER LANGUAGE plpgsql AS $qv$BEGIN " +
                    captureInsert(table, columns) + "; RETURN NULL; END$qv$",
                "CREATE OR REPLACE TRIGGER " + triggerName(table) + " AFTER INSERT OR UPDATE ON " + table +
                    " FOR EACH ROW EXECUTE FUNCTION " + function + "()"};
    }

    std::vector<std::string> dropCaptureTrigger(const std::string& table) const override {
        requirePlainIdentifier(table);
        // The trigger goes before the function it depends on.
        return {"DROP TRIGGER IF EXISTS " + triggerName(table) + " ON " + table,
                "DROP FUNCTION IF EXISTS " + triggerName(table) + "_fn()"};
    }

    std::string lockTable(const std::string& table) const override {
        requirePlainIdentifier(table);
        return "LOCK TABLE " + table + " IN EXCLUSIVE MODE";
    }

    std::vector<std::string> addOrderingColumn(const std::string& table, const std::vector<fieldSpec>&) const override {
        // Adding an identity column fills the existing rows with generated values.
        return {"ALTER TABLE " + shadowTableName(table) + " ADD COLUMN " + orderingColumn() + " " +
                orderingColumnDefinition()};
    }

protected:
    std::string orderingColumnDefinition() const override { return "bigint GENERATED BY DEFAULT AS IDENTITY"; }
};

}  // namespace

const SqlDialect& SqlDialect::sqlite() {
    static const SqliteDialect dialect;
    return dialect;
}

const SqlDialect& SqlDialect::postgresql() {
    static const PostgresDialect dialect;
    return dialect;
}

const SqlDialect& SqlDialect::configured() { return configuredBackend() == "postgresql" ? postgresql() : sqlite(); }

void SqlDialect::requirePlainIdentifier(const std::string& name) {
    static const std::regex plain("^[A-Za-z_][A-Za-z0-9_]*$");
    // The name is wrapped in > and < in the message so that blanks at either end stay visible.
    if (!std::regex_match(name, plain))
        throw DbError(DbCode::NotPlainIdentifier, "not a plain identifier: >" + name + "<");
}

std::string SqlDialect::shadowTableName(const std::string& table) {
    requirePlainIdentifier(table);
    // For table "orders" this gives "qv_orders_shd".
    return "qv_" + table + "_shd";
}

std::string SqlDialect::triggerName(const std::string& table) {
    requirePlainIdentifier(table);
    return "qv_" + table + "_trig";
}

std::string SqlDialect::createShadowTable(const std::string& table, const std::vector<fieldSpec>& columns) const {
    return createTable(shadowTableName(table), columns);
}

std::string SqlDialect::createTable(const std::string& name, const std::vector<fieldSpec>& columns) const {
    requirePlainIdentifier(name);
    std::string definitions;
    for (const fieldSpec& c : columns) {
        requirePlainIdentifier(c.name);
        definitions += c.name + " " + columnDefinition(c) + ", ";
    }
    // The ordering column is always the last column; an existing table of that name is left
    // unchanged.
    return "CREATE TABLE IF NOT EXISTS " + name + " (" + definitions + orderingColumn() + " " +
           orderingColumnDefinition() + ")";
}

std::string SqlDialect::captureInsert(const std::string& table, const std::vector<fieldSpec>& columns) {
    return "INSERT INTO " + shadowTableName(table) + " (" + columnList(columns, "") + ") VALUES (" +
           columnList(columns, "NEW.") + ")";
}

std::string SqlDialect::dropTable(const std::string& table) const {
    requirePlainIdentifier(table);
    // Without IF EXISTS this fails when the table is missing.
    return "DROP TABLE " + table;
}
