/*
 * Get and Set serve requests on files of the servlet's configured directory. Poller runs in its
 * own process: each cycle it lists that directory and sends each regular file's name to the engine
 * as a transaction of the model. sendFile sorts the reply into Done, Failed, Unreached or Refused,
 * and pollOnce uses that to clear or pause the file in FailingFiles, or to end the cycle.
 * keepPolling is asked before each step, so a SIGTERM, a cleared pollerState or a vanished daemon
 * stops polling between files.
 */
#include "FileObj.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "DirectoryFile.h"
#include "EngineRefusal.h"
#include "FrameworkGlobals.h"
#include "HiddenName.h"
#include "ListeningPort.h"
#include "PeerClient.h"
#include "PollPause.h"
#include "PollerLock.h"
#include "Register.h"
#include "RequestKeys.h"
#include "Servlet.h"
#include "TargetFiles.h"
#include "DaemonStart.h"
#include "ShutdownSignals.h"
#include "InstanceFiles.h"

namespace {

// Cleared by the SIGTERM handler; belongs to the poller process alone.
volatile std::sig_atomic_t pollerRunStatus = 0;
// The poller's link to the daemon it serves; set in the poller process only.
const ChildProcess::ParentLink* daemonLink = nullptr;

// A value that is exactly the end-of-message byte would end the message
// it travels in. The framing carries a value up to its first zero byte.
bool framingCannotCarry(const std::string& value) { return value.substr(0, value.find('\0')) == "\x04"; }

}  // namespace

// The handler only calls write on descriptor 2 and stores into a sig_atomic_t flag, both usable
// inside a signal handler.
void poller_sighndlr(int) {
    static const char text[] = "Received signal setting pollerRunStatus to false\n";
    ssize_t ignored = write(2, text, sizeof text - 1);
    (void)ignored;
    pollerRunStatus = 0;
}

FileObj::FileObj(Servlet& s) : servlet(s) {}

// A request without sysMethod, or with any method but Get or Set, is left as it came and answered
// 0.
int FileObj::run(std::map<std::string, std::string>& request) {
    auto method = request.find("sysMethod");
    if (method == request.end()) return 0;
    if (method->second == "Get") return Get(request);
    if (method->second == "Set") return Set(request);
    return 0;
}

int FileObj::Get(std::map<std::string, std::string>& request) {
    std::fprintf(stderr, "Get File in File Connector\n");
    auto name = request.find("File Name");
    if (name == request.end()) throw std::runtime_error("FileObj::Get() - missing File Name parameter ");
    // The constructor throws for an empty directory or a refused name before anything is opened.
    DirectoryFile file(servlet.param("Directory name"), name->second, "FileObj::Get()");
    DirectoryFile::Open opened = file.openForReading();
    if (opened == DirectoryFile::Open::NotRegular)
        throw std::runtime_error("FileObj::Get() - not a regular file: " + file.path());
    if (opened != DirectoryFile::Open::Ok)
        throw std::runtime_error("FileObj::Get() - Can't open file:  " + file.path() + " possibly too big for me!");

    // Read into a copy: a failure leaves the request's "Data" as it came.
    auto existing = request.find("Data");
    // The file's bytes are appended to any Data the request brought, while Data Size counts only
    // the file's bytes. A request with Data "ab" and a 3-byte file yields 5 bytes of Data and Data
    // Size "3".
    std::string data = existing == request.end() ? "" : existing->second;
    size_t count = 0;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(file.fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            throw std::runtime_error("FileObj::Get() - Can't read file:  " + file.path() + ": " + std::strerror(errno));
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
        count += static_cast<size_t>(n);
    }
    // An empty file leaves Data as it came and answers Data Size "0".
    if (count > 0) {
        if (framingCannotCarry(data))
            throw std::runtime_error("FileObj::Get() - content of " + file.path() + " cannot be sent in a message");
        request["Data"] = data;
    }
    request["Data Size"] = std::to_string(count);
    return 0;
}

int FileObj::Set(std::map<std::string, std::string>& request) {
    std::fprintf(stderr, "Set File in file connector\n");
    // Data is removed before each throw, so a failure reply does not carry the bytes back.
    auto fail = [&request](const std::string& text) {
        request.erase("Data");
        throw std::runtime_error(text);
    };
    auto name = request.find("File Name");
    if (name == request.end()) fail("File::Set() - missing File Name parameter");
    const std::string directory = servlet.param("Directory name");
    std::string refused = DirectoryFile::refusal(directory, name->second, "File::Set()");
    if (!refused.empty()) fail(refused);
    auto data = request.find("Data");
    // Data is absent on this path, so a plain throw leaves the same request as fail would.
    if (data == request.end()) throw std::runtime_error("File::Set() - missing Data parameter");
    if (request.count("Data Size") == 0) fail("File::Set() - missing Data Size parameter");
    // The bytes are copied before the erase, because the erase invalidates the iterator `data`.
    const std::string bytes = data->second;
    request.erase("Data");
    // In source mode the write is tied to no transaction; otherwise it goes to sysTransaction,
    // which is empty when the request has none.
    TargetFiles files(directory, servlet.assignedName);
    if (servlet.sourceMode())
        files.writeUnowned(name->second, bytes);
    else
        files.write(RequestKeys::valueOr(request, "sysTransaction", ""), name->second, bytes);
    request.erase("Directory name");
    return 0;
}

bool FileObj::keepPolling() const {
    // Either the flag cleared by SIGTERM or a false pollerState ends polling before the daemon
    // link is asked.
    if (pollerRunStatus == 0 || !pollerState) return false;
    // Nobody would commit what this poller offers: its daemon is gone.
    if (daemonLink != nullptr && daemonLink->parentGone()) {
        std::fprintf(stderr, "FileObj::Poller() - the daemon is gone, ending\n");
        // Clearing the flag makes later checks stop at once without asking the link again.
        pollerRunStatus = 0;
        return false;
    }
    return true;
}

// Order matters: the handler, then the flag and the link, then the release of held signals. After
// that come the log redirect and the directory lock, then ready() and the wait for the port, and
// only then the loop.
int FileObj::Poller(std::string model, std::string directory, int seconds, const ChildProcess::ParentLink& daemon) {
    std::fprintf(stderr, "Starting Poller with parameters: <modelName> %s <directory> %s <Polling Interval> %d\n",
                 model.c_str(), directory.c_str(), seconds);
    // The handler goes in before the flag is set and before the signals
    // held since the fork are let through, so a SIGTERM that came early
    // still stops this poller (and never runs the framework's handler).
    if (!installShutdownHandler(SIGTERM, poller_sighndlr, true)) {
        std::perror("sigaction");
        return 0;
    }
    signal(SIGINT, SIG_DFL);
    pollerRunStatus = 1;
    daemonLink = &daemon;
    ChildProcess::releaseStopSignals();

    DaemonStart::redirectStandardError(InstanceFiles::logFile("FileObj_0.poller"));
    PollerLock lock(directory);
    // The lock is awaited only while polling should go on and waitParentGone(100) does not report
    // the daemon gone; giving up ends the poller without polling.
    if (!lock.acquire([&] { return keepPolling() && !daemon.waitParentGone(100); })) return finishPolling();
    // The daemon is told the poller is ready only once the directory lock is held.
    daemon.ready();
    waitForOwnDaemon();
    PollPause pause(seconds);
    FailingFiles failing(seconds);
    while (keepPolling()) {
        std::fprintf(stderr, "Polling...%d\n", static_cast<int>(getpid()));
        pause.after(pollOnce(model, directory, failing));
        // The pause between cycles is spent in waitParentGone, given in milliseconds.
        if (keepPolling()) daemon.waitParentGone(pause.seconds() * 1000);
    }
    return finishPolling();
}

int FileObj::finishPolling() const {
    std::fprintf(stderr, "Poller terminating\n");
    return 0;
}

// The poller started at launch runs before its daemon listens.
void FileObj::waitForOwnDaemon() const {
    // Polling starts once the port listens. If the wait ends without that while polling should
    // still go on, the poller logs it and polls anyway.
    if (ListeningPort::await(servlet.assignedPort, [&] { return keepPolling(); })) return;
    if (keepPolling())
        std::fprintf(stderr, "FileObj::Poller() - port %d is not listening yet, polling all the same\n",
                     servlet.assignedPort);
}

bool FileObj::pollOnce(const std::string& model, const std::string& directory, FailingFiles& failing) {
    dirent** entries = nullptr;
    int n = scandir(directory.c_str(), &entries, nullptr, alphasort);
    // A listing failure throws out of pollOnce with the errno text.
    if (n < 0) {
        int error = errno;
        std::perror("scandir");
        throw std::runtime_error(std::string("path ") + std::strerror(error));
    }
    std::vector<std::string> files;
    // alphasort orders the names and the loop walks them backwards, so files go out in reverse
    // order: "a", "b", "c" are sent as c, b, a.
    for (int i = n - 1; i >= 0; --i) {
        const dirent* e = entries[i];
        // The connector's own files of a directory it also writes.
        if (HiddenName::isHidden(e->d_name)) continue;
        bool regular = e->d_type == DT_REG;
        // DT_UNKNOWN means the file system gave no type, so lstat decides without following a
        // link.
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            regular = lstat((directory + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
        }
        if (regular) files.push_back(e->d_name);
    }
    for (int i = 0; i < n; ++i) std::free(entries[i]);
    std::free(entries);
    // Entries for files no longer listed are dropped before any file is sent.
    failing.keepOnly(files);

    for (const std::string& name : files) {
        // A halt or "Terminate" must not turn the files left into failed
        // transactions: each one waits for a running poller.
        if (!keepPolling()) return false;
        if (framingCannotCarry(name)) {
            std::fprintf(stderr, "FileObj::Poller() - skipping a file whose name a message cannot carry\n");
            continue;
        }
        // Files that oversized skips, or that are still in their pause, wait for a later cycle.
        if (oversized.skip(directory, name) || failing.waiting(directory, name)) continue;
        switch (sendFile(model, name)) {
        case Answer::Refused:
            // A lasting refusal ends the cycle; the files not yet sent are left for the next one,
            // and true is handed to pause.after.
            return true;
        case Answer::Failed:
            failing.failed(directory, name);
            break;
        case Answer::Done:
            failing.succeeded(name);
            break;
        case Answer::Unreached:
            break;
        }
    }
    // false is handed to pause.after when every listed file was looked at or polling stopped
    // midway.
    return false;
}

FileObj::Answer FileObj::sendFile(const std::string& model, const std::string& name) const {
    std::fprintf(stderr, "Generating event for file: %s\n", name.c_str());
    std::map<std::string, std::string> m = {
        {"sysTransName", model}, {"File Name", name},  {"sysClientId", servlet.assignedName},
        {"sysDebug", "True"},    {"sysReply", "True"}, {"sysTimeout", "20"}};
    // No read deadline: the engine answers when the whole transaction has run.
    const bool reached =
        PeerClient(servlet.engineHostName, servlet.enginePort).exchange(m) != PeerClient::Outcome::NoConnection;
    if (!reached) {
        m["sysResultStatus"] = "-1";
        m["sysResultString"] = "Socket Connection failed in FileObj::Poller()";
    }
    Register::printMap(m);
    // Any status but "-1", a missing one included, counts as Done.
    if (RequestKeys::valueOr(m, "sysResultStatus", "") != "-1") return Answer::Done;
    const std::string why = m["sysResultString"];
    std::fprintf(stderr, "FileObj::Poller() - %s\n", why.c_str());
    // Unreached leaves FailingFiles untouched, so the file is offered again next cycle without a
    // pause.
    if (!reached) return Answer::Unreached;
    // A failure that carries an id and neither lasting text pauses only this file; the others are
    // still sent this cycle.
    return EngineRefusal::lasting(m, model) ? Answer::Refused : Answer::Failed;
}
