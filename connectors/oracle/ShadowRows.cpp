#include "ShadowRows.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "SqlDialect.h"

namespace {

// The exact value for writing it back: no rounding, no cut.
std::optional<std::string> exact(const DbValue& v) {
    char buf[64];
    switch (v.kind) {
    case DbValue::Kind::Null:
        return std::nullopt;
    case DbValue::Kind::Integer:
        return std::to_string(v.integer);
    case DbValue::Kind::Real:
        std::snprintf(buf, sizeof buf, "%.17g", v.real);
        return std::string(buf);
    case DbValue::Kind::Text:
        break;
    }
    return v.text;
}

}  // namespace

ShadowRows::ShadowRows(std::string table, std::vector<fieldSpec> columns, const std::string& login,
                       const std::string& password, const std::string& connect)
    : table_(std::move(table)), shadow_(SqlDialect::shadowTableName(table_)), columns_(std::move(columns)),
      conn_(connectDatabase(login, password, connect)) {
    for (const fieldSpec& f : columns_)
        SqlDialect::requirePlainIdentifier(f.name);
}

void ShadowRows::run(const std::string& sql) { conn_->prepare(sql)->execute(); }

// The lock must hold from the select to the commit: a lock statement that
// does not itself begin a transaction runs inside one begun here.
void ShadowRows::lock() {
    const std::string statement = conn_->dialect().lockTable(shadow_);
    if (statement.compare(0, 5, "BEGIN") != 0)
        run("BEGIN");
    run(statement);
}

void ShadowRows::rollback() {
    try {
        run("ROLLBACK");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: rollback failed: %s\n", e.what());
    }
}

std::vector<ShadowRows::Row> ShadowRows::selectAll() {
    std::string list;
    for (const fieldSpec& f : columns_)
        list += (list.empty() ? "" : ",") + f.name;
    auto statement = conn_->prepare("SELECT " + list + " FROM " + shadow_);
    statement->execute();
    std::vector<Row> rows;
    Row row;
    while (statement->fetch(row))
        rows.push_back(row);
    return rows;
}

void ShadowRows::insert(const std::vector<Row>& rows) {
    std::string names, values;
    for (size_t i = 0; i < columns_.size(); ++i) {
        names += (i ? "," : "") + columns_[i].name;
        values += (i ? ",:V" : ":V") + std::to_string(i);
    }
    const std::string sql = "INSERT INTO " + shadow_ + " (" + names + ") VALUES (" + values + ")";
    for (const Row& row : rows) {
        auto statement = conn_->prepare(sql);
        for (size_t i = 0; i < columns_.size() && i < row.size(); ++i)
            statement->bind("V" + std::to_string(i), exact(row[i]));
        statement->execute();
    }
}

std::vector<ShadowRows::Row> ShadowRows::take() {
    try {
        lock();
        std::vector<Row> rows = selectAll();
        run("DELETE FROM " + shadow_);
        run("COMMIT");
        return rows;
    } catch (...) {
        rollback();
        throw;
    }
}

void ShadowRows::putBack(const std::vector<Row>& rows) {
    try {
        lock();
        std::vector<Row> newer = selectAll();
        run("DELETE FROM " + shadow_);
        insert(rows);
        insert(newer);
        run("COMMIT");
    } catch (...) {
        rollback();
        throw;
    }
}

void ShadowRows::dropCapture() {
    for (const std::string& sql : conn_->dialect().dropCaptureTrigger(table_))
        run(sql);
    auto count = conn_->prepare("SELECT COUNT(*) FROM " + shadow_);
    count->execute();
    Row row;
    bool empty = count->fetch(row) && !row.empty() && row[0].kind == DbValue::Kind::Integer && row[0].integer == 0;
    if (empty)
        run(conn_->dialect().dropTable(shadow_));
    else
        std::fprintf(stderr, "Shadow table %s still holds rows: kept for the next start\n", shadow_.c_str());
    run("COMMIT");
}

std::string ShadowRows::text(const DbValue& v, const fieldSpec& column) {
    if (v.kind == DbValue::Kind::Null)
        return "";
    char buf[64];
    // A NUMBER column reads as its declaration says, whatever the engine
    // handed over (SQLite keeps 2.0 in a NUMBER(8,2) column as the integer
    // 2; PostgreSQL hands a numeric over as text).
    if (column.dataType == DbType::Number) {
        if (column.scale.empty() || column.scale == "0") {
            long long n = v.kind == DbValue::Kind::Integer ? v.integer
                          : v.kind == DbValue::Kind::Real  ? static_cast<long long>(v.real)
                                                           : std::strtoll(v.text.c_str(), nullptr, 10);
            return std::to_string(n);
        }
        double d = v.kind == DbValue::Kind::Integer ? static_cast<double>(v.integer)
                   : v.kind == DbValue::Kind::Real  ? v.real
                                                    : std::strtod(v.text.c_str(), nullptr);
        std::snprintf(buf, sizeof buf, "%f", d);
        return buf;
    }
    if (v.kind == DbValue::Kind::Integer)
        return std::to_string(v.integer);
    if (v.kind == DbValue::Kind::Real) {
        std::snprintf(buf, sizeof buf, "%f", v.real);
        return buf;
    }
    return v.text;
}

ShadowRows::Map ShadowRows::asMap(const std::vector<Row>& rows) const {
    Map m;
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t i = 0; i < columns_.size() && i < rows[r].size(); ++i)
            if (rows[r][i].kind != DbValue::Kind::Null)
                m[columns_[i].name + std::to_string(r)] = text(rows[r][i], columns_[i]);
    return m;
}
