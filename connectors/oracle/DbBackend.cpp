/*
 * Chooses the connection class from QV_DB_BACKEND and opens a connection with a login, password
 * and plain database name.
 */
#include "DbBackend.h"

#include <cstdlib>
#include <regex>

#include "PostgresBackend.h"
#include "SqliteBackend.h"

std::string configuredBackend()
{
    const char* value = getenv("QV_DB_BACKEND");
    // Unset or empty means sqlite; any other value throws, so a misspelt "postgres" does not fall
    // back.
    std::string backend = value && *value ? value : "sqlite";
    if (backend != "sqlite" && backend != "postgresql")
        throw DbError(DbCode::Config, "QV_DB_BACKEND must be sqlite or postgresql, not >" + backend + "<");
    return backend;
}

std::unique_ptr<DbConnection> connectDatabase(const std::string& login, const std::string& password,
                                              const std::string& sid)
{
    // At least one letter, digit or underscore: "a.b" or "" throws before the backend is read.
    static const std::regex plainName("^[A-Za-z0-9_]+$");
    if (!std::regex_match(sid, plainName))
        throw DbError(DbCode::UnknownDatabase, "the database name >" + sid + "< is not a plain name");
    if (configuredBackend() == "postgresql")
        return std::make_unique<PostgresConnection>(login, password, sid);
    return std::make_unique<SqliteConnection>(login, password, sid);
}
