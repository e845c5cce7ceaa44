// The login file of an SQLite database, "<SID>.auth" beside "<SID>.db":
// one line with the login and one with a salted crypt(3) hash of the
// password (SHA-512). SQLite has no users of its own, so every logon
// (the connector's and the describing child's) checks it.
//
// The file must be a regular file, owned by this user, of mode 0600 at
// most; anything else refuses the logon. No message names the password.
#pragma once

#include <string>

class DbAuthFile {
public:
    explicit DbAuthFile(std::string path) : path_(std::move(path)) {}

    // Throws DbError(InvalidLogon) unless the file is sound and names
    // `login` with `password`.
    void check(const std::string& login, const std::string& password) const;
    // Replaces the file whole with `login` and a fresh salted hash of
    // `password`, mode 0600. Throws std::runtime_error.
    void write(const std::string& login, const std::string& password) const;

private:
    std::string path_;
};
