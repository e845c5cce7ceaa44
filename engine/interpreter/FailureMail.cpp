// The failed-transaction mail, sent by the request child whose
// transaction failed: a small script in the working directory that hands
// the configured address to `mail`.
#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

#include "AtomicFile.h"
#include "model/EngineFiles.h"
#include "model/EngineInfo.h"
#include "model/EngineLog.h"
#include "NameChecks.h"

extern char** environ;

namespace {

// Put in place whole, so that a script being run by another process is
// never half written and a link planted under the script's name is
// replaced, never followed.
void writeMailScript() {
    const std::string script =
        "echo \"There are failed transactions\" \\\n"
        "| mail -s \"Quorvel transaction alert\" -- \"$1\"\n"
        "\n";
    AtomicFile::Outcome written = AtomicFile::write(EngineFiles::kMailScript, script, 0700);
    if (written.failed == AtomicFile::Step::Mode)
        throw std::runtime_error("EngineInfo::sendMail() - can't change mail file mode");
    if (!written)
        throw std::runtime_error(std::string("EngineInfo::sendMail() - failed to open ") + EngineFiles::kMailScript);
}

// Runs the script with the address as its only argument and waits for it.
// The engine ignores SIGCHLD, which would make the wait fail: the default
// is put back for the run.
void runMailScript(const std::string& address) {
    struct sigaction dflt {
    }, saved{};
    dflt.sa_handler = SIG_DFL;
    sigemptyset(&dflt.sa_mask);
    sigaction(SIGCHLD, &dflt, &saved);

    const char* argv[] = {"sh", EngineFiles::kMailScript, address.c_str(), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ);
    bool ran = rc == 0;
    if (ran) {
        int status;
        pid_t done;
        do {
            done = waitpid(pid, &status, 0);
        } while (done < 0 && errno == EINTR);
        ran = done == pid;
    }
    sigaction(SIGCHLD, &saved, nullptr);
    if (!ran) throw std::runtime_error("EngineInfo::sendMail() - can't run mail file");
}

}  // namespace

void EngineInfo::sendMail() {
    // The recipient reaches `mail` as one argument after "--"; still, an
    // address that looks like an option is no address.
    if (!acceptableMailAddress(emailAddress)) {
        engineLog(
            "EngineInfo::sendMail() - refusing mail address that begins with \"-\" or holds control "
            "characters\n");
        return;
    }
    writeMailScript();
    runMailScript(emailAddress);
    mailSent = true;
}
