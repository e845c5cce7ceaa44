/*
 * Keeps a poll table's capture on a logon of its own. The constructor checks every column name
 * once. install() then fits the shadow table and recreates the trigger inside one locking
 * transaction. pending() and remove() read and delete captured rows by ordering id. dropCapture()
 * takes the trigger away and drops the shadow table only when it is empty. text() and asMap() turn
 * captured values into the strings a query reports.
 */
#include "ShadowRows.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "SqlDialect.h"

ShadowRows::ShadowRows(std::string table, std::vector<fieldSpec> columns, const std::string& login,
                       const std::string& password, const std::string& connect)
    : table_(std::move(table)),
      shadow_(SqlDialect::shadowTableName(table_)),
      columns_(std::move(columns)),
      conn_(connectDatabase(login, password, connect)) {
    // Every later statement joins these names into its SQL text, so they are checked here, before
    // any use.
    for (const fieldSpec& f : columns_) SqlDialect::requirePlainIdentifier(f.name);
}

void ShadowRows::run(const std::string& sql) { conn_->prepare(sql)->execute(); }

void ShadowRows::runLogged(const std::string& sql) {
    std::fprintf(stderr, "STATEMENT IS: %s\n", sql.c_str());
    run(sql);
    std::fprintf(stderr, "EXECUTED \n");
}

void ShadowRows::rollback() {
    try {
        run("ROLLBACK");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: rollback failed: %s\n", e.what());
    }
}

bool ShadowRows::holdsRows() {
    auto count = conn_->prepare("SELECT COUNT(*) FROM " + shadow_);
    count->execute();
    Row row;
    // Only an integer count of 0 means empty; a failed fetch, an empty row or a non-integer count
    // all count as holding rows, so the table is kept rather than dropped.
    return !(count->fetch(row) && !row.empty() && row[0].kind == DbValue::Kind::Integer && row[0].integer == 0);
}

// Walks the described columns in order, skipping the ordering column wherever it stands; each
// other column must match columns_ at the same position, by name ignoring case and by the
// dialect's definition built from the described size, type, precision and scale. For example,
// described A,B plus the ordering column against A,B gives true with ordered set, while described
// A against A,B ends with next 1 of 2 and gives false.
bool ShadowRows::fits(const std::vector<DbColumn>& described, bool& ordered) const {
    const SqlDialect& dialect = conn_->dialect();
    ordered = false;
    size_t next = 0;
    for (const DbColumn& c : described) {
        if (upperCase(c.name) == SqlDialect::orderingColumn()) {
            ordered = true;
            continue;
        }
        if (next == columns_.size() || upperCase(c.name) != upperCase(columns_[next].name)) return false;
        fieldSpec kept{c.name, std::to_string(c.size), c.type, std::to_string(c.precision), std::to_string(c.scale)};
        if (dialect.columnDefinition(kept) != dialect.columnDefinition(columns_[next])) return false;
        ++next;
    }
    return next == columns_.size();
}

// One transaction that holds the poll table's writers off, so no row is
// written while the trigger is away.
bool ShadowRows::install() {
    const SqlDialect& dialect = conn_->dialect();
    try {
        const std::string lock = dialect.lockTable(table_);
        // The dialect's lock may open the transaction itself; otherwise BEGIN comes first, so the
        // lock lasts until the COMMIT below.
        if (lock.compare(0, 5, "BEGIN") != 0) run("BEGIN");
        run(lock);
        for (const std::string& sql : dialect.dropCaptureTrigger(table_)) runLogged(sql);
        std::optional<std::vector<DbColumn>> described = conn_->describeTable(shadow_);
        bool ordered = false;
        if (described && !fits(*described, ordered)) {
            // Committing keeps the dropped trigger, so the rows stay where they are and no write
            // can reach a table that no longer fits.
            if (holdsRows()) {
                // The trigger stays dropped; the rows wait for their table.
                run("COMMIT");
                throw std::runtime_error("startPoller() - shadow table " + shadow_ + " holds rows captured from " +
                                         table_ + " whose columns differ from " + table_ +
                                         "'s now: no trigger created, the poller does not start");
            }
            runLogged(dialect.dropTable(shadow_));
            described.reset();
        }
        // True only when no shadow table existed or an empty one that did not fit was just
        // dropped.
        const bool made = !described;
        if (made)
            runLogged(dialect.createShadowTable(table_, columns_));
        else if (!ordered)
            for (const std::string& sql : dialect.addOrderingColumn(table_, columns_)) runLogged(sql);
        for (const std::string& sql : dialect.createCaptureTrigger(table_, columns_)) runLogged(sql);
        runLogged("COMMIT");
        return made;
    } catch (...) {
        // Any failure undoes the whole transaction, trigger drop included, before the error goes
        // on.
        rollback();
        throw;
    }
}

std::vector<ShadowRows::Captured> ShadowRows::pending() {
    std::string list;
    for (const fieldSpec& f : columns_) list += f.name + ",";
    const std::string order = SqlDialect::orderingColumn();
    // The ordering column comes last, so row.back() is the id and popping it leaves the values in
    // columns_ order.
    auto statement = conn_->prepare("SELECT " + list + order + " FROM " + shadow_ + " ORDER BY " + order);
    statement->execute();
    std::vector<Captured> rows;
    Row row;
    while (statement->fetch(row)) {
        Captured c;
        const DbValue& id = row.back();
        c.id = id.kind == DbValue::Kind::Integer ? id.integer
               : id.kind == DbValue::Kind::Real  ? static_cast<long long>(id.real)
                                                 : std::strtoll(id.text.c_str(), nullptr, 10);
        row.pop_back();
        c.values = row;
        rows.push_back(std::move(c));
    }
    return rows;
}

void ShadowRows::remove(const std::vector<long long>& ids) {
    // An empty list prepares no statement at all.
    if (ids.empty()) return;
    std::string list;
    // For ids {7, 9} this builds ":I0,:I1", and each placeholder is bound below to the id's
    // decimal text.
    for (size_t i = 0; i < ids.size(); ++i) list += (i ? ",:I" : ":I") + std::to_string(i);
    auto statement =
        conn_->prepare("DELETE FROM " + shadow_ + " WHERE " + SqlDialect::orderingColumn() + " IN (" + list + ")");
    for (size_t i = 0; i < ids.size(); ++i) statement->bind("I" + std::to_string(i), std::to_string(ids[i]));
    statement->execute();
}

void ShadowRows::dropCapture() {
    for (const std::string& sql : conn_->dialect().dropCaptureTrigger(table_)) run(sql);
    // A shadow table that still holds rows stays for the next install(), which keeps it or refuses
    // to start.
    if (!holdsRows())
        run(conn_->dialect().dropTable(shadow_));
    else
        std::fprintf(stderr, "Shadow table %s still holds rows: kept for the next start\n", shadow_.c_str());
    run("COMMIT");
}

std::string ShadowRows::text(const DbValue& v, const fieldSpec& column) {
    if (v.kind == DbValue::Kind::Null) return "";
    char buf[64];
    // A NUMBER column reads as its declaration says, whatever the engine
    // handed over (SQLite keeps 2.0 in a NUMBER(8,2) column as the integer
    // 2; PostgreSQL hands a numeric over as text).
    if (column.dataType == DbType::Number) {
        // Scale empty or "0" reads as an integer: Real 2.7 gives "2", and text "12.50" gives "12"
        // through strtoll.
        if (column.scale.empty() || column.scale == "0") {
            long long n = v.kind == DbValue::Kind::Integer ? v.integer
                          : v.kind == DbValue::Kind::Real  ? static_cast<long long>(v.real)
                                                           : std::strtoll(v.text.c_str(), nullptr, 10);
            return std::to_string(n);
        }
        double d = v.kind == DbValue::Kind::Integer ? static_cast<double>(v.integer)
                   : v.kind == DbValue::Kind::Real  ? v.real
                                                    : std::strtod(v.text.c_str(), nullptr);
        // "%f" always prints six decimals, so the integer 2 from a NUMBER(8,2) column gives
        // "2.000000".
        std::snprintf(buf, sizeof buf, "%f", d);
        return buf;
    }
    if (v.kind == DbValue::Kind::Integer) return std::to_string(v.integer);
    if (v.kind == DbValue::Kind::Real) {
        std::snprintf(buf, sizeof buf, "%f", v.real);
        return buf;
    }
    return v.text;
}

ShadowRows::Map ShadowRows::asMap(const std::vector<Captured>& rows) const {
    Map m;
    // Keys are the column name followed by the row index, for example "NAME0" for row 0; a row
    // with fewer values than columns stops at its last value, and NULLs set no key.
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t i = 0; i < columns_.size() && i < rows[r].values.size(); ++i)
            if (rows[r].values[i].kind != DbValue::Kind::Null)
                m[columns_[i].name + std::to_string(r)] = text(rows[r].values[i], columns_[i]);
    return m;
}
