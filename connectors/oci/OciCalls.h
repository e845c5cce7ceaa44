// The release-7 style call interface over DbBackend: one logon area and one
// cursor area per process, calls that return 0 on success and an error code
// otherwise (also left in the area's `rc`).
//
// Order of use: olog, oopen; per statement oparse, obndrv per placeholder,
// for a query odescr and odefin per select-list position, oexec, for a
// query ofetch until 1403; oerhms gives the text of a code; oclose and
// ologof undo the logon. Besides those, otabdesc describes one table on a
// logon (the table-description child uses it).
//
// Across fork: the areas hold the logon of the process that made it; in
// any other process every call fails with DbCode::NotConnected and ologof
// releases nothing (see DbBackend.h). Bound values are read at oexec,
// defined buffers written at ofetch: both must live until then.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DbBackend.h"

// Function codes that the cursor area's `fc` holds after a call.
namespace OciFc {
constexpr int Exec = 4;
constexpr int Defin = 8;
constexpr int Fetch = 12;
constexpr int Open = 14;
constexpr int Close = 16;
constexpr int Bndrv = 28;
constexpr int Parse = 54;
constexpr int Descr = 60;
}  // namespace OciFc

// Function type of a parsed statement that returns rows.
constexpr int OCI_FT_QUERY = 4;

// Define (external) types.
namespace OciExt {
constexpr int Char = 1;     // bind: character value
constexpr int Integer = 3;  // define: 4- or 8-byte integer
constexpr int Float = 4;    // define: 4- or 8-byte floating point
constexpr int String = 5;   // define: zero-terminated string
}  // namespace OciExt

struct LdaDef {
    int rc = 0;
    int fc = 0;
    std::unique_ptr<DbConnection> conn;
    // The text of the last failure, kept for oerhms under its code.
    int lastCode = 0;
    std::string lastText;
};

struct CdaDef {
    int rc = 0;  // return code of the last call
    int ft = 0;  // function type of the parsed statement; 4 for a query
    int fc = 0;  // function code of the last call (OciFc)
    LdaDef* lda = nullptr;

    // Inner state of the cursor.
    struct Bind {
        std::string name;
        const char* value = nullptr;
        int length = -1;
        const short* indicator = nullptr;
    };
    struct Define {
        void* buffer = nullptr;
        int length = 0;
        int type = 0;
        short* indicator = nullptr;
        unsigned short* returnedLength = nullptr;
        unsigned short* returnedCode = nullptr;
    };
    std::unique_ptr<DbStatement> statement;
    std::vector<Bind> binds;
    std::vector<Define> defines;
    bool executed = false;
};

// Logon. Lengths of -1 mean zero-terminated; `mode` 0 is blocking.
int olog(LdaDef* lda, const char* login, int loginLength, const char* password, int passwordLength, const char* connect,
         int connectLength, unsigned mode);
int ologof(LdaDef* lda);
int oopen(CdaDef* cda, LdaDef* lda);
int oclose(CdaDef* cda);
// `defflg` and `lngflg` are accepted for their callers' sake: parsing is
// never deferred and behaves alike for every value.
int oparse(CdaDef* cda, const char* sql, long sqlLength, int defflg, unsigned lngflg);
// Binds ":name" (given without the colon) to a character value of type 1;
// an indicator below 0, or a null value, binds NULL.
int obndrv(CdaDef* cda, const char* name, int nameLength, const char* value, int valueLength, int type, int scale,
           const short* indicator);
// Describes select-list position `pos` (from 1). `name` receives up to
// *nameLength bytes (not terminated), and *nameLength the bytes written.
int odescr(CdaDef* cda, int pos, int* dbsize, short* dbtype, char* name, int* nameLength, int* dsize, short* precision,
           short* scale, short* nullok);
// Defines position `pos` (from 1) into `buffer`: type 3 takes a 4- or
// 8-byte integer, 4 a 4- or 8-byte float, 5 a zero-terminated string of
// at most length - 1 bytes (column code 1406 when cut).
int odefin(CdaDef* cda, int pos, void* buffer, int length, int type, int scale, short* indicator, const char* fmt,
           int fmtLength, int fmtType, unsigned short* returnedLength, unsigned short* returnedCode);
int oexec(CdaDef* cda);
int ofetch(CdaDef* cda);
// The text of `code` (at most bufferSize - 1 bytes, zero-terminated).
int oerhms(LdaDef* lda, int code, char* buffer, int bufferSize);

// One described column of a table.
struct OciColumnDesc {
    char name[31];  // zero-terminated
    unsigned short size;
    short dataType;
    unsigned char precision;
    signed char scale;
};
// Describes `table` on a logon into at most maxColumns entries; *count
// receives the number of columns. Returns 0, 1403 when there is no such
// table, or an error code.
int otabdesc(LdaDef* lda, const char* table, OciColumnDesc* columns, int maxColumns, int* count);
