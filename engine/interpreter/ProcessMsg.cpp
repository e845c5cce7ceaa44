// The frame of one request: construction, the checks, the transaction id,
// phase files, counters, and the success and failure paths.
#include "interpreter/ProcessMsg.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>
#include <utility>

#include "model/EngineFiles.h"
#include "model/EngineGlobals.h"
#include "model/InterpreterLog.h"
#include "PersistStream.h"
#include "RequestKeys.h"
#include "PeerClient.h"
#include "inttostr.h"
#include "TimeText.h"

namespace {

// The 24-character ctime text without its newline.
std::string timeStamp() {
    std::string t = ctimeNow();
    if (!t.empty() && t.back() == '\n') t.pop_back();
    return t;
}

using RequestKeys::has;

}  // namespace

ProcessMsg::ProcessMsg(EngineInfo engineState, std::map<std::string, FuncSpec> transactionTable,
                       std::map<std::string, BizProcInfo> bizProcTable, Map& request)
    : AsyncServiceCmds(engineState, std::move(transactionTable), std::move(bizProcTable)),
      info(std::move(engineState)),
      data(request),
      bracketId(int_to_str(getpid())) {
    logParts("Starting ProcessMsg \n");
    signal(SIGHUP, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    signal(SIGALRM, alarmHndlr);
    logParts("ProcessMsg->  started ", ctimeNow());
    info.phase = 0;
}

ProcessMsg::~ProcessMsg() { logParts("ProcessMsg->  finished ", ctimeNow()); }

void ProcessMsg::alarmHndlr(int) {
    // Only async-signal-safe calls here.
    static const char msg[] = "alarmHndlr >> ****** Timed out ******\n";
    ssize_t ignored = write(STDERR_FILENO, msg, sizeof msg - 1);
    (void)ignored;
    signal(SIGALRM, alarmHndlr);
}

int ProcessMsg::run() {
    serviceRequest = has(data, "sysRequest");
    auto reply = data.find("sysReply");
    hadReply = reply != data.end();
    if (hadReply) requesterReply = reply->second;
    auto async = data.find("sysAsync");
    hadAsync = async != data.end();
    if (hadAsync) requesterAsync = async->second;

    try {
        doRequest();
    } catch (const std::exception& e) {
        failRequest(e.what());
    }
    completeTransaction();
    restoreRequesterFlags();
    logParts("Trans numb: ", double(*transCount), '\n', ctimeNow());
    return 0;
}

void ProcessMsg::doRequest() {
    logParts("In processMsg\n");
    if (data.size() < 2) throw std::runtime_error("insufficient parameters");
    if (!has(data, "sysClientId")) throw std::runtime_error("Missing sysClientId in input data");
    if (has(data, "sysRequest")) {
        sysRequest(data);
        return;
    }
    if (!has(data, "sysTransName")) throw std::runtime_error("Missing sysTransName in input data");
    // The daemon's own run state decides; a sysEngineState key in the map
    // may come from a client or from a saved phase and proves nothing.
    if (info.engineState != 0) throw std::runtime_error("Engine is halted");

    data["sysTimeStamp"] = timeStamp();
    takeId();

    data["sysSavePoint"] = "doRequest Body Start";
    data["sysCodeLine"] = "1";
    persist(data);

    const std::string name = data["sysTransName"];
    auto model = transactions.find(name);
    if (model == transactions.end()) throw std::runtime_error("No spec for transaction: " + name);
    if (model->second.suspended != 0) throw std::runtime_error("Model: " + name + " is suspended");

    logParts(std::string(60, '-'), "\nFound spec for transaction: ", name, "\nRequested by: ", data["sysClientId"],
             '\n');
    data["sysResultStatus"] = "0";
    transName = name;
    lines = model->second.lines;
    actions = model->second.actions;
    std::string attributeLines = "Transaction Attribute list: \n";
    auto attributes = model->second.attributes.find(name);
    if (attributes != model->second.attributes.end())
        for (const std::string& word : attributes->second) attributeLines += word + "\n";
    engineLog(attributeLines);

    runStatements();
    commitAll();
}

std::string ProcessMsg::phasePath(EngineFiles::PhaseArea area, int phase) const {
    return EngineFiles::phasePath(EngineFiles::persistDir(), area, info.transId, phase);
}

void ProcessMsg::takeId() {
    info.lastTransCount = ++*transCount;
    char id[64];
    std::snprintf(id, sizeof id, "%.0f-%d", info.transIdBase + info.lastTransCount, int(getpid()));
    info.transId = id;
    data["sysTransId"] = info.transId;
}

void ProcessMsg::persist(Map& m) {
    // A file under this name that the engine did not write here (made by
    // hand, or restored) stays as it is, and this transaction fails
    // instead. A phase not written is not counted, so no later step moves
    // or removes that other file.
    const std::string path = phasePath(EngineFiles::PhaseArea::InProgress, info.phase);
    try {
        PersistStream out(path, std::ios::out, PersistStream::Existing::Keep);
        out << m;
        out.close();
    } catch (const std::exception& e) {
        // The reply goes to a client: the server's paths stay in the log.
        logParts("ProcessMsg::persist() - ", e.what(), '\n');
        idTaken = access(path.c_str(), F_OK) == 0;
        const std::string phase = "phase " + std::to_string(info.phase) + " of transaction " + info.transId;
        throw std::runtime_error(idTaken ? "Transaction id " + info.transId + " is taken: " + phase + " exists already"
                                         : "The " + phase + " cannot be saved");
    }
    ++info.phase;
}

void ProcessMsg::completeTransaction() {
    if (serviceRequest) return;
    auto status = data.find("sysResultStatus");
    if (status == data.end() || status->second != "0") return;
    info.lastTransCompleted = ++*transCompleted;
    if (info.auditTrail)
        movePhases(EngineFiles::PhaseArea::AuditTrail);
    else
        removePhases();
}

void ProcessMsg::failRequest(const std::string& cause) {
    logParts("Transaction failed\n");
    if (!touchedServlets.empty()) rollBackAll();
    const std::string message = cause + rollBackAnswers;
    data["sysResultStatus"] = "-1";
    data["sysResultString"] = message;

    // Each step below is logged when it fails and never replaces the
    // original message: the counter and the move must still happen.
    if (!serviceRequest) recordFailurePhase();

    info.lastTransFailed = ++*transFailed;
    if (info.lastTransFailed != 0 && info.emailOnFailure && !info.mailSent) {
        try {
            info.sendMail();
        } catch (const std::exception& e) {
            logParts("ProcessMsg::run() - failure mail not sent: ", e.what(), '\n');
        }
    }
    if (info.lastTransFailed >= info.numbOfFailures && info.haltOnfailure) {
        try {
            haltEngine();
        } catch (const std::exception& e) {
            logParts("ProcessMsg::run() - halt request failed: ", e.what(), '\n');
        }
    }
    if (!serviceRequest) movePhases(EngineFiles::PhaseArea::Failed);
    restoreRequesterFlags();
    throw std::runtime_error(message);
}

void ProcessMsg::recordFailurePhase() {
    // The id that earlier phases of this request are kept under, when the
    // failure itself has to go under a fresh one.
    std::string heldId;
    if (idTaken)
        heldId = recordUnderFreshId();
    else if (info.phase == 0)
        refuseWithoutRecord();
    data["sysSavePoint"] = "doRequest exception Catch";
    try {
        persist(data);
    } catch (const std::exception& e) {
        logParts("ProcessMsg::run() - failure phase not written: ", e.what(), '\n');
    }
    // A client that gets an id takes it as the engine's promise to keep the
    // request (a poller then lets its row or file go): an id is answered
    // only when a record under it is on disk.
    if (info.phase > 0) return;
    if (heldId.empty())
        data.erase("sysTransId");
    else
        data["sysTransId"] = heldId;
}

void ProcessMsg::refuseWithoutRecord() {
    // A request refused before its phase 0 was on disk (engine halted,
    // phase 0 not written) is answered without an id, like any refusal,
    // and the id it may have taken stays unused. Its failure phase goes
    // under the empty id ("-0.prs"), where the console lists it; nothing
    // the requester sent under sysTransId names a record of this request.
    if (!info.transId.empty())
        logParts("ProcessMsg::run() - nothing is kept under ", info.transId,
                 ": the request is refused without an id\n");
    info.transId.clear();
    idTaken = false;
    data.erase("sysTransId");
}

std::string ProcessMsg::recordUnderFreshId() {
    // The phases this transaction wrote keep its first id; its failure is
    // recorded, and answered, under an id of its own.
    movePhases(EngineFiles::PhaseArea::Failed);
    const std::string taken = info.transId;
    const bool kept = info.phase > 0;
    takeId();
    info.phase = 0;
    idTaken = false;
    logParts("ProcessMsg::run() - the failure of ", taken, " is recorded under ", info.transId, '\n');
    return kept ? taken : std::string();
}

void ProcessMsg::haltEngine() {
    Map m = {{"sysRequest", "Set Engine State"},
             {"sysEngineState", "Halt"},
             {"sysClientId", "Engine: Max transFailed reached"},
             {"sysDebug", "True"},
             {"sysReply", "True"}};
    PeerClient::Outcome outcome = PeerClient(info.engineHostName, info.enginePort).exchange(m);
    // A halt whose exchange broke may not have been made.
    if (outcome == PeerClient::Outcome::NoConnection || outcome == PeerClient::Outcome::Broken)
        throw std::runtime_error("run() - halt engine ");
    // Only the engine's own "-1" refuses the halt.
    if (!PeerClient::succeeded(outcome, m, PeerClient::EmptyReply::Success))
        throw std::runtime_error(m["sysResultString"]);
}

void ProcessMsg::removePhases() {
    for (int p = 0; p < info.phase; ++p) unlink(phasePath(EngineFiles::PhaseArea::InProgress, p).c_str());
}

void ProcessMsg::movePhases(EngineFiles::PhaseArea area) {
    // A file under the same name that the engine did not write for this
    // transaction (made by hand, or restored) must never be mixed with
    // this one's phases.
    for (int p = 0; p < info.phase; ++p) {
        std::string target = phasePath(area, p);
        if (access(target.c_str(), F_OK) == 0) {
            logParts("ProcessMsg::run() - ", target, " exists: the phase files of ", info.transId, " stay in ",
                     EngineFiles::areaName(EngineFiles::PhaseArea::InProgress), '\n');
            return;
        }
    }
    for (int p = 0; p < info.phase; ++p) {
        std::string source = phasePath(EngineFiles::PhaseArea::InProgress, p);
        std::string target = phasePath(area, p);
        if (link(source.c_str(), target.c_str()) == 0) {
            unlink(source.c_str());
        } else if (errno != ENOENT) {
            logParts("ProcessMsg::run() - cannot move ", source, " to ", EngineFiles::areaName(area), ": ",
                     std::strerror(errno), '\n');
        }
    }
}

void ProcessMsg::restoreRequesterFlags() {
    if (serviceRequest) return;
    if (hadReply)
        data["sysReply"] = requesterReply;
    else
        data.erase("sysReply");
    if (hadAsync)
        data["sysAsync"] = requesterAsync;
    else
        data.erase("sysAsync");
}
