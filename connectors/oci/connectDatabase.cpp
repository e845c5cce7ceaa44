// The one place that knows both engines: the engines build on DbBackend.h,
// and only this file builds on them.
#include <regex>

#include "DbBackend.h"
#include "PostgresBackend.h"
#include "SqliteBackend.h"

std::unique_ptr<DbConnection> connectDatabase(const std::string& login, const std::string& password,
                                              const std::string& sid) {
    static const std::regex plainName("^[A-Za-z0-9_]+$");
    if (!std::regex_match(sid, plainName))
        throw DbError(DbCode::UnknownDatabase, "the database name >" + sid + "< is not a plain name");
    if (configuredBackend() == "postgresql") return std::make_unique<PostgresConnection>(login, password, sid);
    return std::make_unique<SqliteConnection>(login, password, sid);
}
