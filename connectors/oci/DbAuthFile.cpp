/*
 * Checks and writes the login file of a database, which holds a login line followed by a salted
 * SHA-512 crypt hash line. check opens the file without following links and requires a regular
 * file owned by the effective user with no group or other permission bits. It reads a few
 * kilobytes at most and recomputes the hash with crypt_r, using the stored hash as its setting.
 * Every refusal it makes is a DbError with code InvalidLogon. write builds a fresh salt from
 * getrandom and hands the whole new text to AtomicFile.
 */
#include "DbAuthFile.h"

#include <cerrno>
#include <crypt.h>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/random.h>
#include <unistd.h>

#include "AtomicFile.h"
#include "DbBackend.h"

namespace {

// The single text for a wrong login or a wrong password, so a refusal does not say which of the
// two was wrong.
const char* const refused = "invalid username/password; logon denied";

std::string readSmallFile(int fd) {
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096) text.append(buffer, n);
    return text;
}

// Compares without an early exit, so the time taken does not tell how much
// of a hash matched.
bool sameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

void DbAuthFile::check(const std::string& login, const std::string& password) const {
    int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw DbError(DbCode::InvalidLogon, std::string(refused) + " (no login file " + path_ + ")");
    struct stat st {};
    std::string text;
    // The owner must be the effective user and every group and other permission bit must be clear
    // (0600 and 0400 pass); the file is read only when all of this holds.
    bool sound = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
    if (sound) text = readSmallFile(fd);
    ::close(fd);
    if (!sound)
        throw DbError(DbCode::InvalidLogon,
                      std::string(refused) + " (login file " + path_ + " must be ours and of mode 0600)");
    // Example: "admin\n$6$salt$digest\n" gives login "admin" and hash "$6$salt$digest"; a file
    // with no newline gives an empty hash, which refuses every password.
    size_t end = text.find('\n');
    std::string storedLogin = text.substr(0, end);
    std::string hash = end == std::string::npos ? "" : text.substr(end + 1);
    if (!hash.empty() && hash.back() == '\n') hash.pop_back();
    struct crypt_data data {};
    // crypt_r takes the method and salt from the stored hash itself, so it reproduces the stored
    // text only for the matching password.
    const char* computed = hash.empty() ? nullptr : crypt_r(password.c_str(), hash.c_str(), &data);
    // A result that starts with '*' is crypt's failure marker and never counts as a match.
    bool match = computed && computed[0] != '*' && sameText(computed, hash);
    // A wrong login and a wrong password throw the same text.
    if (!match || storedLogin != login) throw DbError(DbCode::InvalidLogon, refused);
}

void DbAuthFile::write(const std::string& login, const std::string& password) const {
    if (login.empty() || login.find('\n') != std::string::npos)
        throw std::runtime_error("the login must be one non-empty line");
    // 32 random bytes seed the salt; a short read from getrandom is refused, not used.
    char entropy[32];
    if (getrandom(entropy, sizeof entropy, 0) != static_cast<ssize_t>(sizeof entropy))
        throw std::runtime_error(std::string("getrandom: ") + strerror(errno));
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // The "$6$" prefix selects SHA-512, and a count of 0 lets the library choose its default
    // number of rounds.
    if (!crypt_gensalt_rn("$6$", 0, entropy, sizeof entropy, setting, sizeof setting))
        throw std::runtime_error(std::string("crypt_gensalt: ") + strerror(errno));
    struct crypt_data data {};
    const char* hash = crypt_r(password.c_str(), setting, &data);
    if (!hash || hash[0] == '*') throw std::runtime_error("crypt: cannot hash the password");
    // The login and the hash each end in a newline, which is the form check parses.
    AtomicFile::Outcome outcome = AtomicFile::write(path_, login + "\n" + hash + "\n", 0600);
    if (outcome.failed != AtomicFile::Step::None)
        throw std::runtime_error("cannot write " + path_ + ": " + strerror(outcome.error));
}
