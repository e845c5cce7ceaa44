#include "Servlet.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "CommitMade.h"
#include "DirectoryFile.h"
#include "FileObj.h"
#include "NumberText.h"
#include "FrameworkGlobals.h"
#include "OutageSchedule.h"
#include "OwnedFiles.h"
#include "PeerClient.h"
#include "RequestKeys.h"
#include "TargetFiles.h"

namespace {

const char* const directoryParam = "Directory name";
const char* const modeParam = "Source or Target S or T";
const char* const modelParam = "Execute model";
const char* const intervalParam = "Polling interval";

// How long init waits for the engine's listing of models.
const int listingWaitSeconds = 10;

std::unique_ptr<FileObj> qvFile;
bool validDir = false;
bool validMode = false;
bool validModel = false;

const std::string& required(const std::map<std::string, std::string>& m, const char* key, const std::string& text) {
    auto it = m.find(key);
    if (it == m.end()) throw std::runtime_error(text);
    return it->second;
}

void logStopped() { std::fprintf(stderr, "Waited for poller to stop got it!\n"); }

void logNotStopped(pid_t pid) {
    std::fprintf(stderr, "Poller %d did not stop within %d seconds\n", static_cast<int>(pid),
                 PollerWatch::stopBoundSecs);
}

}  // namespace

Servlet::Servlet(char**) {
    qvFile = std::make_unique<FileObj>(*this);
    SetName("QVFile");
    servletType = ServletKind::Connector;
    connectorState = 0;
    AddConfigParam(directoryParam, 128, "", true);
    AddConfigParam(modeParam, 1, "", true);
    AddConfigParam(modelParam, 50, "", true);
    AddConfigParam(intervalParam, 2, "", true);
    validModel = validMode = validDir = false;
    pollerState = false;
    std::fprintf(stderr, "Poller state set to 0\n");
    std::fprintf(stderr, pollerState ? "Poller state is  TRUE\n" : "Poller state is  FALSE\n");
    AddObject("File");
    AddMethod("File", "Get", qvFile.get());
    AddMethod("File", "Set", qvFile.get());
    AddMethod("File", "Stop poller", qvFile.get());
}

Servlet::~Servlet() = default;

std::string Servlet::param(const std::string& name) const {
    auto it = configParams.find(name);
    return it == configParams.end() ? "" : it->second.value;
}

bool Servlet::sourceMode() const {
    const std::string mode = param(modeParam);
    return !mode.empty() && std::toupper(static_cast<unsigned char>(mode[0])) == 'S';
}

void Servlet::init(std::map<std::string, std::string>& request) {
    std::fprintf(stderr, "ServletRunner has called init: \n");
    validDir = validMode = validModel = false;
    const bool atStart = !started_;
    started_ = true;
    // Whether a poller runs is decided afresh here.
    resumeKept_ = false;
    const bool stoppedForThis = stoppedForCommand_;
    stoppedForCommand_ = false;
    bool waits = false;
    try {
        waits = !checkDirectory(atStart);
        if (!waits) {
            checkMode();
            checkModel();
            int seconds = pollingInterval();
            if (validDir && validMode && validModel && param(modeParam) == "S") {
                startPoller(seconds);
            } else {
                pollerState = false;
                std::fprintf(stderr, "Poller not starting\n");
            }
        }
    } catch (const std::exception& e) {
        // A poller still running winds down after its current file.
        pollerState = false;
        // The framework puts the refused value back: the poller stopped for
        // this change starts again on the configuration kept.
        if (stoppedForThis && RequestKeys::equals(request, "sysRequest", "Set Param")) resumeKept_ = true;
        if (!resumeKept_) note(std::string("Poller not starting: ") + e.what());
        throw;
    }
    if (!waits) return;
    pollerState = false;
    std::fprintf(stderr, "Poller not starting: waiting for the directory %s\n", directoryWait_.directory().c_str());
    // The launcher's failure line, as for any failing init at start.
    if (atStart) throw std::runtime_error("Servlet::init() - " + directoryWait_.directory() + " is not a directory");
}

bool Servlet::checkDirectory(bool atStart) {
    if (!ParamWasSet(directoryParam)) {
        directoryWait_.end();
        return true;
    }
    const std::string dir = param(directoryParam);
    if (!DirectoryWait::isDirectory(dir)) {
        // A source started before its directory is there takes it up once
        // it is; a change to a missing directory later is refused.
        if (sourceMode() && (atStart || directoryWait_.waitingFor(dir))) {
            waitForDirectory("ERR: Servlet::init() - ");
            return false;
        }
        throw std::runtime_error("Servlet::init() - " + dir + " is not a directory");
    }
    directoryWait_.end();
    const std::string mode = param(modeParam);
    const int letter = mode.empty() ? 0 : std::toupper(static_cast<unsigned char>(mode[0]));
    if (letter == 'S') {
        if (access(dir.c_str(), R_OK) != 0) throw std::runtime_error("Servlet::init() - no read permission on " + dir);
        // A file that cannot be removed would be offered again for ever.
        if (access(dir.c_str(), W_OK) != 0) throw std::runtime_error("Servlet::init() - no write permission on " + dir);
        if (access(dir.c_str(), X_OK) != 0)
            throw std::runtime_error("Servlet::init() - no search permission on " + dir);
    } else if (letter == 'T') {
        if (access(dir.c_str(), W_OK) != 0) throw std::runtime_error("Servlet::init() - no write permission on " + dir);
    }
    validDir = true;
    return true;
}

void Servlet::waitForDirectory(const std::string& cause) {
    const std::string dir = param(directoryParam);
    if (!directoryWait_.begin(dir)) return;
    note(cause + dir + " is not a directory: waiting for it, looking again after " +
         std::to_string(OutageSchedule::firstPauseSecs) + " s, the pause doubling to " +
         std::to_string(OutageSchedule::longestPauseSecs) + " s");
}

void Servlet::note(const std::string& line) {
    if (turned_)
        std::fprintf(stderr, "%s\n", line.c_str());
    else
        startLines_ += line + "\n";
}

void Servlet::checkMode() {
    if (!ParamWasSet(modeParam)) return;
    const std::string mode = param(modeParam);
    const int letter = mode.empty() ? 0 : std::toupper(static_cast<unsigned char>(mode[0]));
    if (letter != 'S' && letter != 'T') throw std::runtime_error("Mode must be set to either S = Source or T = Target");
    validMode = true;
}

void Servlet::checkModel() {
    if (!ParamWasSet(modelParam)) return;
    std::map<std::string, std::string> m = {
        {"sysRequest", "List Models"}, {"sysClientId", assignedName}, {"sysDebug", "True"}, {"sysReply", "True"}};
    // Bounded: "Set Param" runs this in the daemon, which serves nobody
    // while it waits.
    PeerClient engine(engineHostName, enginePort);
    if (engine.readDeadline(listingWaitSeconds).exchange(m) != PeerClient::Outcome::Replied) {
        m["sysResultStatus"] = "-1";
        m["sysResultString"] = "Socket Connection failed";
    }
    if (RequestKeys::valueOr(m, "sysResultStatus", "") == "-1") {
        std::fprintf(stderr, "Servlet::init() - Cannot verify configured transaction model %s\n",
                     RequestKeys::valueOr(m, "sysResultString", "").c_str());
        validModel = true;
    }
    const std::string model = param(modelParam);
    for (int i = 0;; ++i) {
        auto listed = m.find("sysModelName" + std::to_string(i));
        if (listed == m.end()) break;
        if (listed->second == model) {
            validModel = true;
            std::fprintf(stderr, "Configured model verified OK\n");
        }
    }
    if (!validModel) throw std::runtime_error("Execute model does not exist");
}

int Servlet::pollingInterval() const {
    if (configParams.count(intervalParam) == 0 || !configParams.at(intervalParam).set) return 1;
    const int seconds = leadingNumber(param(intervalParam));
    return seconds < 1 ? 1 : seconds;
}

void Servlet::startPoller(int seconds) {
    std::fprintf(stderr, "Attempting to start poller\n");
    // Also a poller whose flag a halt already cleared may still be in its
    // last transaction: two pollers must never run. One whose stop for a
    // held command has run out was given its bound already.
    const bool ranOut = watch_.running() && watch_.pid() == ranOutPid_;
    if ((pollerState || watch_.running()) && !ranOut) stopPoller();
    if (watch_.running()) {
        // It ends after its transaction; the next one starts then.
        resumeKept_ = true;
        std::fprintf(stderr, "Poller already running\n");
        throw std::runtime_error("Poller already running");
    }
    std::fprintf(stderr, "Starting poller\n");
    const std::string model = param(modelParam);
    const std::string dir = param(directoryParam);
    // Set before the fork, so a halt that comes right after it is never
    // undone by the new child.
    pollerState = true;
    std::fflush(nullptr);
    const pid_t pid = watch_.start(
        [&](const ChildProcess::ParentLink& daemon) {
            try {
                qvFile->Poller(model, dir, seconds, daemon);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
            }
            pollerState = false;
        },
        seconds);
    ranOutPid_ = 0;
    if (pid < 0) {
        std::fprintf(stderr, "Servlet::init() ->fork() failed for poller proc\n");
        sleep(static_cast<unsigned>(seconds));
        pollerState = false;
        return;
    }
    pollerSeconds_ = seconds;
}

// Never waits without bound: the poller may be waiting for a transaction
// that this daemon's accept loop has yet to serve.
void Servlet::stopPoller() {
    const PollerWatch::Stop how = watch_.stop();
    if (how == PollerWatch::Stop::Running) {
        logNotStopped(watch_.pid());
        return;
    }
    if (how == PollerWatch::Stop::Ended) logStopped();
    pollerState = false;
}

std::string Servlet::PollerPolicy::unaskedEnd(pid_t pid, int, int seconds) const {
    return "process " + std::to_string(pid) + " is gone; starting it again in " + std::to_string(seconds) + " seconds";
}

bool Servlet::PollerPolicy::restart() {
    std::fprintf(stderr, "Starting the poller again\n");
    try {
        servlet_.startPoller(servlet_.pollerSeconds_);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return true;
}

// One that ends with its flag still set was ended from outside, and its
// files would wait for a restart of the daemon.
bool Servlet::PollerPolicy::endedByChoice() const {
    if (pollerState) return false;
    servlet_.pollerGaveUp_ = true;
    return true;
}

int Servlet::idleMs() const { return PollerWatch::watchMs; }

void Servlet::idle() {
    if (!turned_) {
        turned_ = true;
        std::fputs(startLines_.c_str(), stderr);
        startLines_.clear();
        resolveLeftovers();
    }
    watch_.watch();
    if (pollerGaveUp_) pollerEnded();
    awaitDirectory();
    resumePoller();
}

void Servlet::pollerEnded() {
    pollerGaveUp_ = false;
    if (connectorState == 1 || !runStatus) return;
    // Its own log has the failure; a directory that went away is waited
    // for as at a start.
    const std::string dir = param(directoryParam);
    if (!DirectoryWait::isDirectory(dir)) {
        waitForDirectory("ERR: the poller ended: ");
        return;
    }
    // Back already (it went away for a moment), or a failure of another
    // kind: the configuration is taken up again on the same schedule, and
    // init's checks refuse what would only fail again.
    if (directoryWait_.begin(dir))
        note("ERR: the poller ended by itself (its log says why): taking the configuration up again after " +
             std::to_string(OutageSchedule::firstPauseSecs) + " s");
}

void Servlet::awaitDirectory() {
    // A halted source takes its directory up at "Run".
    if (!directoryWait_.waiting() || connectorState == 1 || !runStatus || !directoryWait_.arrived()) return;
    std::fprintf(stderr, "The directory %s is there: taking up the configuration\n",
                 directoryWait_.directory().c_str());
    directoryWait_.end();
    resolveLeftovers();
    std::map<std::string, std::string> none;
    try {
        init(none);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: Servlet::init() - %s\n", e.what());
    }
}

void Servlet::resumePoller() {
    if (!resumeKept_ || watch_.running()) return;
    resumeKept_ = false;
    // A halt leaves the next poller to "Run", a wait to the directory.
    if (connectorState == 1 || !runStatus || directoryWait_.waiting()) return;
    std::fprintf(stderr, "Starting the poller again with the configuration in force\n");
    try {
        startPoller(pollingInterval());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
}

bool Servlet::runsInit(const std::map<std::string, std::string>& request) const {
    const std::string command = RequestKeys::valueOr(request, "sysRequest", "");
    if (command == "Set Run State") return RequestKeys::equals(request, "sysState", "Run");
    if (command != "Set Param") return false;
    auto name = request.find("sysParamName");
    auto value = request.find("sysParamValue");
    if (name == request.end() || value == request.end()) return false;
    auto param = configParams.find(name->second);
    return param != configParams.end() && param->second.value != value->second;
}

// The poller may be waiting for a transaction that needs this daemon: the
// command waits while the daemon serves that transaction, instead of
// waiting inside init for a poller that waits for the daemon.
bool Servlet::holdsCommand(const std::map<std::string, std::string>& request) {
    if (!holding_) {
        if (!watch_.running() || !runsInit(request)) return false;
        std::fprintf(stderr, "%s waits for the poller to stop\n",
                     RequestKeys::valueOr(request, "sysRequest", "").c_str());
        watch_.beginStop();
        holding_ = true;
        stoppedForCommand_ = true;
    }
    PollerWatch::Stop how;
    if (watch_.settling(how)) return true;
    holding_ = false;
    if (how == PollerWatch::Stop::Ended) {
        logStopped();
        pollerState = false;
    } else if (how == PollerWatch::Stop::Running) {
        logNotStopped(watch_.pid());
        ranOutPid_ = watch_.pid();
    }
    return false;
}

// In the daemon before its first request, so the lines go to its log and
// no transaction of this run has begun yet; for a source that started
// before its directory, once the directory is there, which no transaction
// of this run could use before.
void Servlet::resolveLeftovers() {
    const std::string dir = param(directoryParam);
    if (leftoversResolved_ || !DirectoryWait::isDirectory(dir)) return;
    leftoversResolved_ = true;
    try {
        TargetFiles files(dir, assignedName);
        // The mode says what the records are: a source's name the file its
        // transaction consumes, never a write to settle; one whose
        // transaction is no longer open is dropped, the file offered again.
        if (sourceMode()) {
            OwnedFiles(assignedName).dropEnded();
            files.removeStrays();
        } else {
            files.resolveLeftovers();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Servlet - what the last run left in %s stays: %s\n", dir.c_str(), e.what());
    }
}

bool Servlet::settling() {
    PollerWatch::Stop how;
    if (watch_.settling(how)) return true;
    if (how == PollerWatch::Stop::Ended) logStopped();
    if (how == PollerWatch::Stop::Running) logNotStopped(watch_.pid());
    return false;
}

void Servlet::forkedForRequest() { watch_.releaseInChild(); }

void Servlet::service(std::map<std::string, std::string>&) {}

// The poller may be waiting for a transaction whose commit this daemon
// has yet to serve: the stop is only begun here, and the accept loop goes
// on serving while settling() says so.
void Servlet::finish(std::map<std::string, std::string>&) {
    std::fprintf(stderr, "finish called\n");
    watch_.beginStop();
}

void Servlet::beginTransaction(std::map<std::string, std::string>& request) {
    std::fprintf(stderr, "beginTransaction called\n");
    const std::string dir = param(directoryParam);
    if (sourceMode()) {
        const std::string& name =
            required(request, "File Name", "Servlet::beginTransaction() - missing File Name parameter ");
        const std::string& id =
            required(request, "sysTransaction", "Servlet::beginTransaction() - missing sysTransaction parameter ");
        DirectoryFile file(dir, name, "Servlet::beginTransaction()");
        if (file.openForReading() != DirectoryFile::Open::Ok)
            throw std::runtime_error("Servlet::beginTransaction() - Can't read source file " + file.path());
        OwnedFiles(assignedName).begin(id, name);
        return;
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error("Servlet::beginTransaction() - target directory " + dir + " doesn't exist");
    if (access(dir.c_str(), W_OK) != 0)
        throw std::runtime_error("Servlet::beginTransaction() - target directory " + dir +
                                 " does't have write permission");
    // Ids recur: nothing an earlier transaction of this id left recorded
    // belongs to this one.
    auto id = request.find("sysTransaction");
    if (id != request.end()) TargetFiles(dir, assignedName).begin(id->second);
}

// A source's records stay until forgetCommit: once the framework has
// dropped the id they go, and until then a recorded file that is gone
// tells a roll-back that this commit was made.
void Servlet::commitTransaction(std::map<std::string, std::string>& request) {
    const std::string id = RequestKeys::valueOr(request, "sysTransaction", "");
    if (!sourceMode()) {
        TargetFiles(param(directoryParam), assignedName).commit(id);
        return;
    }
    std::vector<std::string> names = OwnedFiles(assignedName).of(id);
    if (names.empty())
        names.push_back(required(request, "File Name", "Servlet::commitTransaction() - missing File Name parameter "));
    for (const std::string& name : names) {
        DirectoryFile file(param(directoryParam), name, "Servlet::commitTransaction()");
        if (!file.remove())
            throw std::runtime_error("Servlet::commitTransaction() - Can't unlink file:  " + file.path());
    }
}

void Servlet::rollBackTransaction(std::map<std::string, std::string>& request) {
    std::fprintf(stderr, "rollBackTransaction called\n");
    if (sourceMode()) {
        const std::string id = RequestKeys::valueOr(request, "sysTransaction", "");
        // Its records go with forgetCommit, as after the commit.
        if (sourceConsumed(id)) throw CommitMade(id);
        // The source file stays and is offered again.
        OwnedFiles(assignedName).drop(id);
        return;
    }
    required(request, "File Name", "Servlet::rollBackTransaction() - missing File Name parameter ");
    const std::string& id =
        required(request, "sysTransaction", "Servlet::rollBackTransaction() - missing sysTransaction parameter ");
    if (TargetFiles(param(directoryParam), assignedName).rollBack(id) == TargetFiles::Ended::Committed)
        throw CommitMade(id);
}

bool Servlet::commitMade(const std::string& id) {
    return sourceMode() ? sourceConsumed(id) : OwnedFiles(assignedName).marked(id);
}

void Servlet::forgetCommit(const std::string& id) {
    if (sourceMode())
        OwnedFiles(assignedName).drop(id);
    else
        OwnedFiles(assignedName).dropMark(id);
}

// A source's commit point is the unlink of its file.
bool Servlet::sourceConsumed(const std::string& id) {
    const std::vector<std::string> names = OwnedFiles(assignedName).of(id);
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        struct stat st;
        return lstat((param(directoryParam) + "/" + name).c_str(), &st) != 0 && errno == ENOENT;
    });
}
