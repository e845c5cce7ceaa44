// qvdbauth - writes the login file of an SQLite database.
//
// Usage: qvdbauth DIR SID LOGIN, the password on standard input (one line;
// never on the command line, where every user could read it in the process
// list). Writes DIR/SID.auth, replacing it whole: the login and a salted
// crypt(3) hash of the password, mode 0600, owned by the caller. The
// database connector (QV_DB_BACKEND=sqlite, QV_DB_DIR=DIR) and its
// table-description child refuse every logon to SID.db that this file does
// not accept.
//
// SID and LOGIN must be plain names ([A-Za-z0-9_]+), so the file name
// stays inside DIR. Exit status 0 when written, 1 on any failure, with the
// reason on standard error; the password is never written anywhere but as
// its hash.
#include <iostream>
#include <regex>
#include <string>

#include "DbAuthFile.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: qvdbauth DIR SID LOGIN (password on standard input)" << std::endl;
        return 1;
    }
    static const std::regex plainName("^[A-Za-z0-9_]+$");
    std::string dir = argv[1], sid = argv[2], login = argv[3];
    if (!std::regex_match(sid, plainName) || !std::regex_match(login, plainName)) {
        std::cerr << "qvdbauth: SID and LOGIN must be made of letters, digits and _" << std::endl;
        return 1;
    }
    std::string password;
    if (!std::getline(std::cin, password) || password.empty()) {
        std::cerr << "qvdbauth: no password on standard input" << std::endl;
        return 1;
    }
    try {
        DbAuthFile(dir + "/" + sid + ".auth").write(login, password);
    } catch (const std::exception& e) {
        std::cerr << "qvdbauth: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
