/*
 * Small helpers shared by the engines: upper-casing text, finding a statement's leading keyword
 * and reading the backend choice from the environment.
 */
#include "DbBackend.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

std::string upperCase(std::string s) {
    // Each char passes through unsigned char, since std::toupper is undefined for negative values
    // other than EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

std::string firstSqlWord(const std::string& sql) {
    size_t start = sql.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return "";
    size_t end = start;
    while (end < sql.size() && std::isalpha(static_cast<unsigned char>(sql[end]))) ++end;
    return upperCase(sql.substr(start, end - start));
}

std::string configuredBackend() {
    const char* value = getenv("QV_DB_BACKEND");
    // An empty QV_DB_BACKEND counts the same as an unset one.
    std::string backend = value && *value ? value : "sqlite";
    if (backend != "sqlite" && backend != "postgresql")
        throw DbError(DbCode::Config, "QV_DB_BACKEND must be sqlite or postgresql, not >" + backend + "<");
    return backend;
}
