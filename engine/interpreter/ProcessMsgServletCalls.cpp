// Where a transaction meets its servlets: method calls inside begin /
// commit / roll-back brackets, and field fetches.
#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "model/InterpreterLog.h"
#include "model/Registry.h"
#include "model/ServletRef.h"
#include "interpreter/ProcessMsg.h"
#include "PeerClient.h"
#include "inttostr.h"

namespace {

using Outcome = PeerClient::Outcome;
using EmptyReply = PeerClient::EmptyReply;

// What the requester and the Failed record read for an exchange that broke.
const char* const kConnectionBroke = "No reply: the connection broke";

// Drops every whitespace character anywhere in the text, not just at its ends, so "h1 :
// inst.obj.Set" parses as "h1:inst.obj.Set"; the unsigned char cast keeps isspace defined for
// bytes above 127.
std::string withoutWhiteSpace(const std::string& text) {
    std::string out;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

}  // namespace

// Built from the member map, not from the map a statement was passed, so every bracket carries the
// transaction's current keys; sysTransaction and sysReply are set after the copy and override any
// value a servlet echoed into it.
ProcessMsg::Map ProcessMsg::bracketRequest(const std::string& method) const {
    Map m = data;
    // The servlet's echo must carry its own verdict, not a status that an
    // earlier statement left in the map.
    m.erase("sysResultStatus");
    m.erase("sysResultString");
    m["sysMethod"] = method;
    m["sysTransaction"] = bracketId;
    m["sysReply"] = "True";
    return m;
}

// Order matters: the reference and port are resolved before anything in data changes, the begin
// runs before the phase is persisted, and the call comes last. A statement that fails at its begin
// therefore leaves no phase of its own on disk.
void ProcessMsg::runStatement(std::string& text, Map& data, std::list<int>& actions, std::list<std::string>& lines) {
    if (debugOn(data)) logParts("Doing RUN Statement: ", text, '\n');
    const ServletRef ref = methodReference(text);
    const int port = methodPort(ref);

    data["sysMethod"] = ref.member;
    data["sysObject"] = ref.object;
    // The id is logged only while no instance is begun, which in a normal run is the first method
    // call.
    if (touchedServlets.empty()) logParts("Got a transaction id of: ", bracketId, '\n');
    data["sysTransaction"] = bracketId;
    beginOnFirstCall(ref, port);

    logParts(std::string(45, '-'), '\n');
    data["sysSavePoint"] = "runStatement function";
    data["sysCodeLine"] = int_to_str(codeLine);
    // If this write fails, the begin above has already been made; touchedServlets is then
    // non-empty, so the failure path rolls the instance back.
    persist(data);

    callMethod(text, ref, port, data);
    // Only a failed Set ends the statement run here. A "-1" from any other member, including the
    // no-reply status that callMethod sets, stays in data and the next line runs.
    if (data["sysResultStatus"] == "-1" && ref.member == "Set") {
        logParts("Call failed rolling back all\n");
        // Because the roll-back happens here, touchedServlets is empty when failRequest runs, so
        // the instances are not rolled back a second time.
        rollBackAll();
        throw std::runtime_error("runStatement() - " + data["sysResultString"]);
    }
    nextCodeLine();
}

// The parts are checked in the order host, instance, object, method; the first missing one picks
// the message, which quotes the text as written, whitespace included.
ServletRef ProcessMsg::methodReference(const std::string& text) {
    const ServletRef ref = ServletRef::parse(withoutWhiteSpace(text));
    if (!ref.hasColon || ref.host.empty())
        throw std::runtime_error("runStatement() - no hostName found in fully qualified method " + text);
    if (!ref.hasObjectDot || ref.instance.empty())
        throw std::runtime_error("runStatement() - no servletName found in fully qualified method " + text);
    if (!ref.hasMemberDot || ref.object.empty())
        throw std::runtime_error("runStatement() - no objectName found in fully qualified method " + text);
    if (ref.member.empty())
        throw std::runtime_error("runStatement() - no methodName found in fully qualified method " + text);
    return ref;
}

// Only the lookup decides; the instance's live flag is not read, so a registered instance that is
// not live is still called at its recorded port.
int ProcessMsg::methodPort(const ServletRef& ref) const {
    const Registry::ConstLookup found = Registry::findInstance(info.hosts, ref.host, ref.instance);
    if (found.miss == Registry::Miss::Host)
        throw std::runtime_error("runStatement() - couldn't find hostName " + ref.host + " in registered list\n");
    if (found.miss == Registry::Miss::Type)
        throw std::runtime_error("runStatement() - couldn't find servletType " + Registry::typeOf(ref.instance) +
                                 " in registered list\n");
    if (found.miss == Registry::Miss::Instance)
        throw std::runtime_error("runStatement() - couldn't find instance servletName " + ref.instance +
                                 " in registered list\n");
    const int port = found.instance->port;
    logParts("Using connector name: ", ref.instance, "\nUsing object name: ", ref.object,
             "\nUsing method name: ", ref.member, "\nUsing port number: ", port, "\nUsing hostName: ", ref.host, '\n');
    return port;
}

void ProcessMsg::beginOnFirstCall(const ServletRef& ref, int port) {
    // An instance is identified by host and name together: the same instance name on two hosts
    // gets two begins.
    auto begun = touchedServlets.find(ref.host);
    bool known = begun != touchedServlets.end() &&
                 std::find(begun->second.begin(), begun->second.end(), ref.instance) != begun->second.end();
    if (known) return;
    logParts(std::string(45, '-'), "\nCalling BeginTransaction on ", ref.instance, " on host ", ref.host, '\n');
    Map begin = bracketRequest("BeginTransaction");
    // An empty reply counts as success: some connectors close without
    // answering the brackets. An exchange that broke does not.
    const Outcome outcome = PeerClient(ref.host, port).exchange(begin);
    if (PeerClient::succeeded(outcome, begin, EmptyReply::Success)) {
        // Instances are appended in the order of their first calls, which is the order in which
        // commitAll and rollBackAll walk each host's list.
        touchedServlets[ref.host].push_back(ref.instance);
        return;
    }
    // A servlet that broke the exchange may have recorded the transaction
    // before it died: it is rolled back with the others.
    const bool unknown = outcome == Outcome::Broken;
    // A NoConnection or a refusal leaves the instance out of touchedServlets, so the roll-back
    // below covers only instances begun earlier; a broken exchange puts it in and marks it in
    // unsureBegin.
    if (unknown) {
        touchedServlets[ref.host].push_back(ref.instance);
        unsureBegin = {ref.host, ref.instance};
    }
    logParts("Call failed rolling back all\n");
    rollBackAll();
    std::string message =
        "runStatement() - BeginTransaction call on servlet " + ref.instance + " on host " + ref.host + " failed.";
    // The servlet's own reason follows: the requester and the Failed
    // record see why it refused.
    if (unknown) {
        message += std::string("\n") + kConnectionBroke;
    } else {
        auto why = begin.find("sysResultString");
        if (why != begin.end() && !why->second.empty()) message += "\n" + why->second;
    }
    throw std::runtime_error(message);
}

void ProcessMsg::callMethod(const std::string& text, const ServletRef& ref, int port, Map& data) {
    logParts(std::string(48, '-'), "\nINPUT TO METHOD: ", text, '\n');
    printMap(data);

    // The copy lets a call that did not connect or did not answer put back the map as it was, so
    // whatever the exchange left in data is discarded.
    Map before = data;
    data["sysReply"] = "True";
    Outcome result = PeerClient(ref.host, port).exchange(data);
    if (result == Outcome::NoConnection) {
        data.swap(before);
        throw std::runtime_error("runStatement() 4- No servlet " + ref.instance + " on host " + ref.host);
    }
    // With EmptyReply::Failure, an empty reply counts as no answer here, unlike in the brackets.
    // This path does not throw; runStatement decides from the member whether the "-1" ends the
    // transaction.
    if (!PeerClient::answered(result, data, EmptyReply::Failure)) {
        // A servlet that died or answered nothing has not done the work.
        data.swap(before);
        data["sysResultStatus"] = "-1";
        data["sysResultString"] =
            "No reply from servlet " + ref.instance + " on host " + ref.host + " to method " + ref.member;
    }

    logParts(std::string(48, '-'), "\nOUTPUT FROM METHOD: ", text, '\n');
    printMap(data);
}

void ProcessMsg::rollBackAll() {
    // Hosts are walked in the map's key order and instances in first-call order; each failure is
    // logged or recorded, and the walk continues.
    for (const auto& host : touchedServlets) {
        logParts("Rolling back on host: ", host.first, '\n');
        for (const std::string& instance : host.second) {
            logParts("Rolling back connector: ", instance, '\n', '\n');
            const ServletInstanceInfo* record = Registry::findInstance(info.hosts, host.first, instance).instance;
            std::string where = "\nHost: " + host.first + "\nServlet type: " + Registry::typeOf(instance) +
                                "\nServlet instance: " + instance;
            // Not the live flag: the call that began the instance did not
            // ask it either (after an engine restart no servlet is live
            // until it registers again, yet the models run at the planned
            // ports), and what the instance wrote must be undone.
            if (record == nullptr) {
                logParts("runStatement() ***roll-back all*** cannot roll-back:", where, '\n');
                continue;
            }
            Map m = bracketRequest("RollBackTransaction");
            Outcome outcome;
            try {
                // An exception from the exchange is caught, so one instance cannot stop the
                // roll-back of the rest.
                outcome = PeerClient(host.first, record->port).exchange(m);
                if (outcome == Outcome::NoConnection) {
                    logParts("runStatement() 3- No servlet ", instance, " on host ", host.first, '\n');
                    continue;
                }
            } catch (const std::exception& e) {
                logParts("runStatement() ***roll-back all*** ", e.what(), where, '\n');
                continue;
            }
            if (PeerClient::succeeded(outcome, m, EmptyReply::Success)) continue;
            // A reply without sysResultString gives an empty reason here, since operator[] inserts
            // the key.
            const std::string why = outcome == Outcome::Broken ? kConnectionBroke : m["sysResultString"];
            // Whether its begin took place is unknown: a refusal may only
            // say that it did not (the id is not open there).
            if (unsureBegin == std::make_pair(host.first, instance) && outcome == Outcome::Replied)
                logParts("runStatement() ***roll-back all*** roll-back of a begin that broke answered:", where, '\n',
                         why, '\n');
            else {
                // The reason of every other failed roll-back is appended to rollBackAnswers, which
                // failRequest adds to the failure message; a refusal from the instance whose begin
                // broke is only logged.
                logParts("runStatement() ***roll-back all*** roll-back reportedly failed:", where, '\n', why, '\n');
                rollBackAnswers += "\nRoll-back of " + instance + " on host " + host.first + ": " + why;
            }
        }
    }
    // The map is cleared whatever the answers were, so an instance whose roll-back failed is not
    // tried again.
    touchedServlets.clear();
    unsureBegin = {};
}

void ProcessMsg::commitAll() {
    logParts("Committing all\n");
    // A copy is walked because each committed instance is erased from touchedServlets inside the
    // loop.
    const auto begun = touchedServlets;
    for (const auto& host : begun) {
        logParts("Committing on host: ", host.first, '\n');
        for (const std::string& instance : host.second) {
            logParts("Committing connector: ", instance, '\n');
            const ServletInstanceInfo* record = Registry::findInstance(info.hosts, host.first, instance).instance;
            // Throwing here leaves this instance and every one after it in touchedServlets, so
            // failRequest rolls them back.
            if (record == nullptr)
                throw std::runtime_error("doRequest() - cannot find servletName " + instance + " in registered list\n");
            Map m = bracketRequest("CommitTransaction");
            Outcome outcome = PeerClient(host.first, record->port).exchange(m);
            if (outcome == Outcome::NoConnection)
                throw std::runtime_error("doRequest() 1- No servlet " + instance + " on host " + host.first);
            // The servlet's own words are the message; a refusal without
            // any, or an exchange that broke (the servlet may be gone before
            // committing), still names the commit that failed.
            if (!PeerClient::succeeded(outcome, m, EmptyReply::Success)) {
                const std::string failed = "doRequest() - CommitTransaction call on servlet " + instance + " on host " +
                                           host.first + " failed.";
                if (outcome == Outcome::Broken) throw std::runtime_error(failed + "\n" + kConnectionBroke);
                auto why = m.find("sysResultString");
                throw std::runtime_error(why != m.end() && !why->second.empty() ? why->second : failed);
            }
            // Committed: a later failure must not roll this one back.
            auto& still = touchedServlets[host.first];
            // The committed instance is always at the front of its host's list, because both lists
            // are walked in the same order. With h:[a, b], committing a leaves h:[b]; if b then
            // fails, only b is rolled back.
            still.erase(still.begin());
            if (still.empty()) touchedServlets.erase(host.first);
        }
    }
    touchedServlets.clear();
}

// Only trailing spaces and tabs are trimmed, and the trimmed name is also the key looked for
// afterwards: for "h:i.o.price" the reply must hold "price", which is stored as h:i.o.price.
void ProcessMsg::loadField(std::string name) {
    logParts("Trying to retrieve value for: ", name, '\n');
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    const ServletRef ref = ServletRef::parse(name);
    const int port = fieldPort(ref);

    Map fetch = {{"sysClientId", "engine"}, {"sysDebug", "True"},         {"sysReply", "True"},
                 {"sysMethod", "Get"},      {"sysObject", ref.object},    {"sysServlet", ref.instance},
                 {"sysHost", ref.host},     {"sysPort", int_to_str(port)}};
    // The Get's keys are copied into data so that the phase persisted next records which field was
    // asked for; they are erased again only after a successful fetch.
    for (const auto& pair : fetch) data[pair.first] = pair.second;
    data["sysSavePoint"] = "loadField function";
    data["sysCodeLine"] = int_to_str(codeLine);
    persist(data);

    fetchField(ref, port, fetch);
    storeFetched(ref, fetch);

    if (data.find(name) == data.end()) {
        std::string message = "ProcessMsg::loadField() - Failed to retrieve the key, value pairs requested " + name;
        data["sysResultString"] = message;
        throw std::runtime_error(message);
    }
    for (const char* key : {"sysMethod", "sysObject", "sysServlet", "sysHost", "sysPort"}) data.erase(key);
}

// Unlike in methodReference, the parsed parts are not checked here; any gap reaches the registry
// lookup as it is.
int ProcessMsg::fieldPort(const ServletRef& ref) const {
    const std::string type = Registry::typeOf(ref.instance);
    logParts("searching for instance type name: ", type, '\n');
    const Registry::ConstLookup found = Registry::findInstance(info.hosts, ref.host, ref.instance);
    if (found.miss == Registry::Miss::Host)
        throw std::runtime_error("ProcessMsg::loadField() - host name: " + ref.host + " not found in registered list");
    if (found.miss == Registry::Miss::Type)
        throw std::runtime_error("ProcessMsg::loadField() - servlet type name: " + type +
                                 " not found in registered list");
    if (found.miss == Registry::Miss::Instance)
        throw std::runtime_error("ProcessMsg::loadField() - servlet: " + ref.instance +
                                 " not found in registered list");
    const int port = found.instance->port;
    logParts("Using connector name: ", ref.instance, "\nUsing object name: ", ref.object, "\nUsing method name: Get",
             "\nUsing port number: ", port, "\nUsing hostName: ", ref.host, '\n');
    return port;
}

void ProcessMsg::fetchField(const ServletRef& ref, int port, Map& fetch) {
    logParts(std::string(48, '-'), "\nINPUT\n");
    printMap(fetch);
    Outcome fetched = PeerClient(ref.host, port).exchange(fetch);
    if (fetched == Outcome::NoConnection)
        throw std::runtime_error("loadField() 2- No servlet " + ref.instance + " on host " + ref.host);
    logParts(std::string(48, '-'), "\nOUTPUT\n");
    printMap(fetch);

    // An empty answer is no failure here, nor one that never came whole:
    // the key check below reports the field missing.
    if (fetched == Outcome::Broken) {
        // A broken exchange leaves nothing to store, so the key check in loadField reports the
        // field missing rather than the connection.
        fetch.clear();
        return;
    }
    // A refusal marks the transaction map "-1" at this code line. When the reply has no
    // sysResultString, the bare message is thrown and data keeps its earlier result string.
    if (!PeerClient::succeeded(fetched, fetch, EmptyReply::Success)) {
        data["sysResultStatus"] = "-1";
        data["sysCodeLine"] = int_to_str(codeLine);
        auto why = fetch.find("sysResultString");
        if (why == fetch.end()) throw std::runtime_error("ProcessMsg::loadField");
        data["sysResultString"] = why->second;
        throw std::runtime_error("ProcessMsg::loadField() - " + why->second);
    }
}

void ProcessMsg::storeFetched(const ServletRef& ref, Map& fetch) {
    // The reply's control keys are dropped, so they neither overwrite the transaction's own keys
    // nor land under the field prefix.
    for (const char* key : {"sysDebug", "sysClientId", "sysReply", "sysResultStatus", "sysResultString"})
        fetch.erase(key);
    auto rows = fetch.find("sysRowsProcessed");
    if (rows != fetch.end()) {
        // The row count is kept under its own unprefixed name, replacing any count from an earlier
        // statement.
        data["sysRowsProcessed"] = rows->second;
        fetch.erase(rows);
    }
    const std::string prefix = ref.host + ":" + ref.instance + "." + ref.object + ".";
    for (const auto& pair : fetch) {
        const std::string& key = pair.first;
        bool own =
            key == "sysPort" || key == "sysHost" || key == "sysServlet" || key == "sysObject" || key == "sysMethod";
        // The request keys the servlet echoed stay unprefixed and overwrite the ones loadField
        // set, which loadField then erases; every other key becomes host:instance.object.key.
        data[own ? key : prefix + key] = pair.second;
    }

    logParts("----------------START--------------------------------\n");
    printMap(data);
    logParts("-----------------STOP-------------------------------\n");
}
