/*
 * Implements the cursor-style calls olog, oopen, oparse, obndrv, odefin, oexec, ofetch, oclose and
 * ologof, plus odescr, oerhms and otabdesc, on top of DbConnection and DbStatement. An LdaDef owns
 * the connection and remembers the last error code and text; a CdaDef points at its LdaDef and
 * holds one prepared statement with its binds and defines. The calls go in this order: olog,
 * oopen, oparse, then obndrv and odefin, oexec, ofetch until NoDataFound, then oclose and ologof.
 * Binds and defines keep the caller's pointers, so bound values are read at oexec and fetched
 * columns are written into the defined buffers. Each call except oerhms returns 0 or an error
 * code, also stores that code in rc, and records any failure for oerhms.
 */
#include "OciCalls.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A negative length means s is NUL-terminated; a null pointer gives an empty string.
std::string text(const char* s, long length) {
    if (!s) return "";
    return length < 0 ? std::string(s) : std::string(s, static_cast<size_t>(length));
}

// Records the code and message on the login area so that oerhms can later return the engine's own
// text; when a cursor has no login area, only the code is returned.
int remember(LdaDef* lda, int code, const std::string& message) {
    if (lda) {
        lda->rc = code;
        lda->lastCode = code;
        lda->lastText = message;
    }
    return code;
}

int fail(CdaDef* cda, int code, const std::string& message) {
    cda->rc = code;
    remember(cda->lda, code, message);
    return code;
}

// Clears only the cursor's rc; the login area's last error stays available for oerhms.
int ok(CdaDef* cda) {
    cda->rc = 0;
    return 0;
}

// Fixed texts for the codes this layer raises itself; engine codes get nullptr, and oerhms then
// needs the remembered text.
const char* standardText(int code) {
    switch (code) {
    case DbCode::NotInSelectList:
        return "variable not in select list";
    case DbCode::NoDataFound:
        return "no data found";
    case DbCode::FetchedNull:
        return "fetched column value is NULL";
    case DbCode::Truncated:
        return "fetched column value was truncated";
    case DbCode::NotConnected:
        return "not logged on";
    case DbCode::InvalidLogon:
        return "invalid username/password; logon denied";
    case DbCode::Overflow:
        return "converting column overflows integer datatype";
    case DbCode::InvalidNumber:
        return "invalid number";
    case DbCode::FetchOutOfSequence:
        return "fetch out of sequence";
    case DbCode::BindName:
        return "illegal variable name/number";
    case DbCode::UnknownDatabase:
        return "could not resolve the connect identifier specified";
    case DbCode::TwoStatements:
        return "SQL command not properly ended";
    case DbCode::NotPlainIdentifier:
        return "invalid identifier";
    default:
        return nullptr;
    }
}

// Null for a column the caller never defined: odefin's resize leaves gaps with a null buffer, and
// columns past the last define are outside the vector.
CdaDef::Define* defineAt(CdaDef* cda, size_t i) {
    return i < cda->defines.size() && cda->defines[i].buffer ? &cda->defines[i] : nullptr;
}

int roundReal(double real, int64_t& n) {
    // 9.2e18 lies just under the int64 limit of about 9.22e18, so llround cannot overflow; NaN and
    // infinities fail the comparison and also give Overflow.
    if (!(std::fabs(real) < 9.2e18)) return DbCode::Overflow;
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    n = std::llround(real);
    return 0;
}

int parseInteger(const std::string& text, int64_t& n) {
    char* end = nullptr;
    errno = 0;
    // Whole-text integers are tried first: "42" gives 42, and "99999999999999999999" sets ERANGE
    // and gives Overflow.
    n = std::strtoll(text.c_str(), &end, 10);
    if (end != text.c_str() && *end == '\0') return errno == ERANGE ? DbCode::Overflow : 0;
    // Anything else is read as a real and rounded: "12.7" gives 13, while "" or "12abc" give
    // InvalidNumber.
    double real = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0') return DbCode::InvalidNumber;
    return roundReal(real, n);
}

// Integer define: exact for integers, rounded for reals, parsed for text.
int storeInteger(const DbValue& v, CdaDef::Define& d) {
    int64_t n = v.integer;
    if (v.kind != DbValue::Kind::Integer) {
        int code = v.kind == DbValue::Kind::Real ? roundReal(v.real, n) : parseInteger(v.text, n);
        if (code) return code;
    }
    // odefin allows only 4 or 8 bytes here: 8 takes any int64, while 4 must fit int32, so
    // 3000000000 into 4 bytes is Overflow and leaves the buffer untouched.
    if (d.length == 8) {
        std::memcpy(d.buffer, &n, 8);
    } else {
        if (n < INT_MIN || n > INT_MAX) return DbCode::Overflow;
        int32_t small = static_cast<int32_t>(n);
        std::memcpy(d.buffer, &small, 4);
    }
    // The returned length of a numeric define is always its full width.
    if (d.returnedLength) *d.returnedLength = static_cast<unsigned short>(d.length);
    return 0;
}

int storeFloat(const DbValue& v, CdaDef::Define& d) {
    double r = v.real;
    if (v.kind == DbValue::Kind::Integer) {
        r = static_cast<double>(v.integer);
    } else if (v.kind == DbValue::Kind::Text) {
        // Text must be a number from start to end, otherwise the result is InvalidNumber.
        char* end = nullptr;
        r = std::strtod(v.text.c_str(), &end);
        if (end == v.text.c_str() || *end != '\0') return DbCode::InvalidNumber;
    }
    if (d.length == 8) {
        std::memcpy(d.buffer, &r, 8);
    } else {
        // A 4-byte define narrows the value to float and may lose digits.
        float f = static_cast<float>(r);
        std::memcpy(d.buffer, &f, 4);
    }
    if (d.returnedLength) *d.returnedLength = static_cast<unsigned short>(d.length);
    return 0;
}

// String define: cut to the buffer, with column code 1406 when cut.
int storeString(const DbValue& v, CdaDef::Define& d) {
    std::string s = v.text;
    if (v.kind == DbValue::Kind::Integer) {
        s = std::to_string(v.integer);
    } else if (v.kind == DbValue::Kind::Real) {
        char buffer[64];
        // Reals keep 15 significant digits: 0.1 prints as "0.1" and 1e20 as "1e+20".
        std::snprintf(buffer, sizeof buffer, "%.15g", v.real);
        s = buffer;
    }
    // One byte is kept back for the NUL; odefin requires a length of at least 1, so room cannot
    // underflow.
    size_t room = static_cast<size_t>(d.length - 1);
    size_t n = std::min(room, s.size());
    std::memcpy(d.buffer, s.data(), n);
    static_cast<char*>(d.buffer)[n] = '\0';
    if (d.returnedLength) *d.returnedLength = static_cast<unsigned short>(n);
    // Example: "HELLO" into a 4-byte define stores "HEL" with returned length 3 and column code
    // 1406; the return value stays 0, so a cut shows only in the column code.
    if (n < s.size() && d.returnedCode) *d.returnedCode = DbCode::Truncated;
    return 0;
}

// Stores one value into its define; the column code, or 0.
int store(const DbValue& v, CdaDef::Define& d) {
    // Reset first, so that a code or NULL mark from an earlier row does not linger.
    if (d.indicator) *d.indicator = 0;
    if (d.returnedCode) *d.returnedCode = 0;
    if (v.kind == DbValue::Kind::Null) {
        // A NULL leaves the buffer as it was and shows as -1 in the indicator, with FetchedNull as
        // the result.
        if (d.indicator) *d.indicator = -1;
        if (d.returnedLength) *d.returnedLength = 0;
        return DbCode::FetchedNull;
    }
    if (d.type == OciExt::Integer) return storeInteger(v, d);
    if (d.type == OciExt::Float) return storeFloat(v, d);
    return storeString(v, d);
}

}  // namespace

int olog(LdaDef* lda, const char* login, int loginLength, const char* password, int passwordLength, const char* connect,
         int connectLength, unsigned) {
    // The old connection is dropped before the new logon, so a failed olog leaves the area logged
    // off.
    lda->fc = 0;
    lda->conn.reset();
    try {
        lda->conn =
            connectDatabase(text(login, loginLength), text(password, passwordLength), text(connect, connectLength));
    } catch (const DbError& e) {
        // A DbError keeps the engine's code; any other exception becomes Engine with its own text.
        return remember(lda, e.code(), e.what());
    } catch (const std::exception& e) {
        return remember(lda, DbCode::Engine, e.what());
    }
    lda->rc = 0;
    return 0;
}

int ologof(LdaDef* lda) {
    // A second ologof, or one without a logon, returns NotConnected.
    if (!lda->conn) return remember(lda, DbCode::NotConnected, standardText(DbCode::NotConnected));
    lda->conn.reset();
    lda->rc = 0;
    return 0;
}

int oopen(CdaDef* cda, LdaDef* lda) {
    cda->fc = OciFc::Open;
    // The login area is attached even when the call fails, so fail can record the error there.
    cda->lda = lda;
    cda->statement.reset();
    if (!lda || !lda->conn) return fail(cda, DbCode::NotConnected, standardText(DbCode::NotConnected));
    return ok(cda);
}

int oclose(CdaDef* cda) {
    cda->fc = OciFc::Close;
    // A cursor that was never opened or is already closed has no login area, so the error is kept
    // only in its rc.
    if (!cda->lda) return fail(cda, DbCode::NotConnected, standardText(DbCode::NotConnected));
    cda->statement.reset();
    cda->binds.clear();
    cda->defines.clear();
    // After detaching, later calls on this cursor fail until oopen attaches it again.
    cda->lda = nullptr;
    return ok(cda);
}

int oparse(CdaDef* cda, const char* sql, long sqlLength, int, unsigned) {
    cda->fc = OciFc::Parse;
    cda->ft = 0;
    // The previous statement's state is cleared before preparing, so a failed parse leaves no old
    // statement, binds or defines behind.
    cda->statement.reset();
    cda->binds.clear();
    cda->defines.clear();
    cda->executed = false;
    if (!cda->lda || !cda->lda->conn) return fail(cda, DbCode::NotConnected, standardText(DbCode::NotConnected));
    try {
        cda->statement = cda->lda->conn->prepare(text(sql, sqlLength));
    } catch (const DbError& e) {
        return fail(cda, e.code(), e.what());
    }
    // Only a statement with a select list is marked as a query; ofetch refuses any other.
    if (!cda->statement->columns().empty()) cda->ft = OCI_FT_QUERY;
    return ok(cda);
}

int obndrv(CdaDef* cda, const char* name, int nameLength, const char* value, int valueLength, int type, int,
           const short* indicator) {
    cda->fc = OciFc::Bndrv;
    if (!cda->statement) return fail(cda, DbCode::FetchOutOfSequence, standardText(DbCode::FetchOutOfSequence));
    if (type != OciExt::Char && type != OciExt::String)
        return fail(cda, DbCode::BindName, "only character values can be bound");
    std::string bindName = text(name, nameLength);
    // ":id" and "id" name the same placeholder.
    if (!bindName.empty() && bindName[0] == ':') bindName.erase(0, 1);
    try {
        // Checks the name now; the value is taken at oexec.
        cda->statement->bind(bindName, std::nullopt);
    } catch (const DbError& e) {
        return fail(cda, e.code(), e.what());
    }
    // Only pointers are kept: the caller's value and indicator must still hold the wanted data
    // when oexec runs, and a name bound twice keeps both entries, which are applied in order.
    cda->binds.push_back({bindName, value, valueLength, indicator});
    return ok(cda);
}

int odescr(CdaDef* cda, int pos, int* dbsize, short* dbtype, char* name, int* nameLength, int* dsize, short* precision,
           short* scale, short* nullok) {
    cda->fc = OciFc::Descr;
    if (!cda->statement) return fail(cda, DbCode::FetchOutOfSequence, standardText(DbCode::FetchOutOfSequence));
    const auto& columns = cda->statement->columns();
    // Positions count from 1: position 1 is columns[0].
    if (pos < 1 || pos > static_cast<int>(columns.size()))
        return fail(cda, DbCode::NotInSelectList, standardText(DbCode::NotInSelectList));
    const DbColumn& c = columns[pos - 1];
    if (dbsize) *dbsize = c.size;
    if (dbtype) *dbtype = static_cast<short>(c.type);
    // nameLength is the capacity on entry and the copied length on return, and no NUL is added;
    // "EMPLOYEE_ID" with capacity 8 copies "EMPLOYEE" and sets 8.
    if (name && nameLength) {
        int n = std::min<int>(*nameLength, static_cast<int>(c.name.size()));
        std::memcpy(name, c.name.data(), n);
        *nameLength = n;
    }
    // A NUMBER reports a display size of 40 in place of its data size.
    if (dsize) *dsize = c.type == DbType::Number ? 40 : c.size;
    if (precision) *precision = static_cast<short>(c.precision);
    if (scale) *scale = static_cast<short>(c.scale);
    if (nullok) *nullok = c.nullable ? 1 : 0;
    return ok(cda);
}

int odefin(CdaDef* cda, int pos, void* buffer, int length, int type, int, short* indicator, const char*, int, int,
           unsigned short* returnedLength, unsigned short* returnedCode) {
    cda->fc = OciFc::Defin;
    if (!cda->statement) return fail(cda, DbCode::FetchOutOfSequence, standardText(DbCode::FetchOutOfSequence));
    if (pos < 1 || pos > static_cast<int>(cda->statement->columns().size()))
        return fail(cda, DbCode::NotInSelectList, standardText(DbCode::NotInSelectList));
    // Strings need at least the byte for the NUL; integer and float defines must be 4 or 8 bytes
    // wide.
    bool sizeFits = type == OciExt::String ? length >= 1 : (length == 4 || length == 8);
    if (!buffer || !sizeFits || (type != OciExt::Integer && type != OciExt::Float && type != OciExt::String))
        return fail(cda, DbCode::BindName, "unsupported define type or length");
    // Defining position 3 first grows the vector to 3 and leaves positions 1 and 2 empty until
    // defined; ofetch skips the empty ones.
    if (cda->defines.size() < static_cast<size_t>(pos)) cda->defines.resize(pos);
    // The buffer and the three result pointers are kept until the next oparse or oclose, and each
    // ofetch writes through them.
    cda->defines[pos - 1] = {buffer, length, type, indicator, returnedLength, returnedCode};
    return ok(cda);
}

int oexec(CdaDef* cda) {
    cda->fc = OciFc::Exec;
    if (!cda->statement) return fail(cda, DbCode::FetchOutOfSequence, standardText(DbCode::FetchOutOfSequence));
    try {
        for (const CdaDef::Bind& b : cda->binds) {
            // A null value pointer or a negative indicator binds NULL; a negative length reads the
            // value up to its NUL.
            bool null = !b.value || (b.indicator && *b.indicator < 0);
            cda->statement->bind(b.name, null ? std::nullopt : std::optional<std::string>(text(b.value, b.length)));
        }
        cda->statement->execute();
    } catch (const DbError& e) {
        return fail(cda, e.code(), e.what());
    }
    // Set only after a successful execute, so ofetch after a failed oexec returns
    // FetchOutOfSequence.
    cda->executed = true;
    return ok(cda);
}

int ofetch(CdaDef* cda) {
    cda->fc = OciFc::Fetch;
    if (!cda->statement || !cda->executed || cda->ft != OCI_FT_QUERY)
        return fail(cda, DbCode::FetchOutOfSequence, standardText(DbCode::FetchOutOfSequence));
    std::vector<DbValue> row;
    try {
        // Running out of rows returns NoDataFound, which is the normal end of a fetch loop.
        if (!cda->statement->fetch(row)) return fail(cda, DbCode::NoDataFound, standardText(DbCode::NoDataFound));
    } catch (const DbError& e) {
        return fail(cda, e.code(), e.what());
    }
    int result = 0;
    for (size_t i = 0; i < row.size(); ++i) {
        CdaDef::Define* d = defineAt(cda, i);
        if (!d) continue;
        int code = store(row[i], *d);
        // The column code is written even when the call succeeds; for a cut string storeString has
        // already set 1406 and returned 0.
        if (d->returnedCode && code) *d->returnedCode = static_cast<unsigned short>(code);
        // A NULL with an indicator to show it is no failure.
        if (code == DbCode::FetchedNull && d->indicator) continue;
        // The first column failure becomes the call's result, and the later columns are still
        // stored; a NULL into a define with an indicator plus a cut string return 0, while a NULL
        // with no indicator returns 1405.
        if (code && !result) result = code;
    }
    if (result) return fail(cda, result, standardText(result));
    return ok(cda);
}

int oerhms(LdaDef* lda, int code, char* buffer, int bufferSize) {
    if (!buffer || bufferSize <= 0) return 0;
    std::string message;
    // The remembered text is used only when it belongs to the requested code; otherwise the fixed
    // text is used, and failing that a generic one.
    if (lda && code == lda->lastCode && !lda->lastText.empty())
        message = lda->lastText;
    else if (const char* known = standardText(code))
        message = known;
    else
        message = "database error";
    char prefix[32];
    // For example, 1403 gives "QV-01403: no data found".
    std::snprintf(prefix, sizeof prefix, "QV-%05d: ", code);
    message = prefix + message;
    // The text is cut to bufferSize - 1 characters and NUL-terminated; the return value is the
    // number of characters written.
    int n = std::min<int>(bufferSize - 1, static_cast<int>(message.size()));
    std::memcpy(buffer, message.data(), n);
    buffer[n] = '\0';
    return n;
}

int otabdesc(LdaDef* lda, const char* table, OciColumnDesc* columns, int maxColumns, int* count) {
    *count = 0;
    if (!lda->conn) return remember(lda, DbCode::NotConnected, standardText(DbCode::NotConnected));
    std::optional<std::vector<DbColumn>> described;
    try {
        // A null table name is described as the empty name.
        described = lda->conn->describeTable(table ? table : "");
    } catch (const DbError& e) {
        return remember(lda, e.code(), e.what());
    }
    // An unknown table returns NoDataFound with a count of 0.
    if (!described) return remember(lda, DbCode::NoDataFound, standardText(DbCode::NoDataFound));
    for (const DbColumn& c : *described) {
        // Columns past maxColumns are dropped without an error; count says how many were stored.
        if (*count >= maxColumns) break;
        OciColumnDesc& d = columns[(*count)++];
        // snprintf cuts a long name to fit and always terminates it.
        std::snprintf(d.name, sizeof d.name, "%s", c.name.c_str());
        d.size = static_cast<unsigned short>(c.size);
        d.dataType = static_cast<short>(c.type);
        // Values are narrowed to the descriptor's small fields; a floating-point scale of -127
        // still fits the signed char.
        d.precision = static_cast<unsigned char>(c.precision);
        d.scale = static_cast<signed char>(c.scale);
    }
    lda->rc = 0;
    return 0;
}
