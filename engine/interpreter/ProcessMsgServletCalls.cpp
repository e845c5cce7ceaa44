// Where a transaction meets its servlets: method calls inside begin /
// commit / roll-back brackets, and field fetches.
#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "model/InterpreterLog.h"
#include "interpreter/MapExchange.h"
#include "interpreter/ProcessMsg.h"
#include "inttostr.h"

namespace {

std::string withoutWhiteSpace(const std::string& text) {
    std::string out;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) out += c;
    return out;
}

std::string typeOf(const std::string& instance) { return instance.substr(0, instance.find('_')); }

}  // namespace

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

void ProcessMsg::runStatement(std::string& text, Map& data, std::list<int>& actions,
                              std::list<std::string>& lines) {
    if (debugOn(data)) logParts("Doing RUN Statement: ", text, '\n');

    const std::string ref = withoutWhiteSpace(text);
    size_t colon = ref.find(':');
    size_t dot1 = colon == std::string::npos ? colon : ref.find('.', colon + 1);
    size_t dot2 = dot1 == std::string::npos ? dot1 : ref.find('.', dot1 + 1);
    if (colon == std::string::npos || colon == 0)
        throw std::runtime_error("runStatement() - no hostName found in fully qualified method " + text);
    if (dot1 == std::string::npos || dot1 == colon + 1)
        throw std::runtime_error("runStatement() - no servletName found in fully qualified method " + text);
    if (dot2 == std::string::npos || dot2 == dot1 + 1)
        throw std::runtime_error("runStatement() - no objectName found in fully qualified method " + text);
    if (dot2 + 1 == ref.size())
        throw std::runtime_error("runStatement() - no methodName found in fully qualified method " + text);
    const std::string host = ref.substr(0, colon);
    const std::string instance = ref.substr(colon + 1, dot1 - colon - 1);
    const std::string object = ref.substr(dot1 + 1, dot2 - dot1 - 1);
    const std::string method = ref.substr(dot2 + 1);

    Miss miss;
    const ServletInstanceInfo* record = findInstance(host, instance, miss);
    if (miss == Miss::Host)
        throw std::runtime_error("runStatement() - couldn't find hostName " + host + " in registered list\n");
    if (miss == Miss::Type)
        throw std::runtime_error("runStatement() - couldn't find servletType " + typeOf(instance) +
                                 " in registered list\n");
    if (miss == Miss::Instance)
        throw std::runtime_error("runStatement() - couldn't find instance servletName " + instance +
                                 " in registered list\n");
    const int port = record->port;

    logParts("Using connector name: ", instance, "\nUsing object name: ", object, "\nUsing method name: ", method,
             "\nUsing port number: ", port, "\nUsing hostName: ", host, '\n');

    data["sysMethod"] = method;
    data["sysObject"] = object;
    if (touchedServlets.empty()) logParts("Got a transaction id of: ", bracketId, '\n');
    data["sysTransaction"] = bracketId;

    auto begun = touchedServlets.find(host);
    bool known = begun != touchedServlets.end() &&
                 std::find(begun->second.begin(), begun->second.end(), instance) != begun->second.end();
    if (!known) {
        logParts(std::string(45, '-'), "\nCalling BeginTransaction on ", instance, " on host ", host, '\n');
        Map begin = bracketRequest("BeginTransaction");
        // An empty reply counts as success: some connectors close without
        // answering the brackets.
        if (exchangeMap(host, port, begin) == ExchangeResult::NoConnection) begin["sysResultStatus"] = "-1";
        if (begin["sysResultStatus"] == "-1") {
            logParts("Call failed rolling back all\n");
            rollBackAll();
            std::string message = "runStatement() - BeginTransaction call on servlet " + instance +
                                  " on host " + host + " failed.";
            auto why = begin.find("sysResultString");
            if (why != begin.end()) message += "\n" + why->second;
            throw std::runtime_error(message);
        }
        touchedServlets[host].push_back(instance);
    }

    logParts(std::string(45, '-'), '\n');
    data["sysSavePoint"] = "runStatement function";
    data["sysCodeLine"] = int_to_str(codeLine);
    persist(data);

    logParts(std::string(48, '-'), "\nINPUT TO METHOD: ", text, '\n');
    printMap(data);

    Map before = data;
    data["sysReply"] = "True";
    ExchangeResult result = exchangeMap(host, port, data);
    if (result == ExchangeResult::NoConnection) {
        data.swap(before);
        throw std::runtime_error("runStatement() 4- No servlet " + instance + " on host " + host);
    }
    if (result == ExchangeResult::Broken || data.empty()) {
        // A servlet that died or answered nothing has not done the work.
        data.swap(before);
        data["sysResultStatus"] = "-1";
        data["sysResultString"] = "No reply from servlet " + instance + " on host " + host +
                                  " to method " + method;
    }

    logParts(std::string(48, '-'), "\nOUTPUT FROM METHOD: ", text, '\n');
    printMap(data);

    if (data["sysResultStatus"] == "-1" && method == "Set") {
        logParts("Call failed rolling back all\n");
        rollBackAll();
        throw std::runtime_error("runStatement() - " + data["sysResultString"]);
    }
    nextCodeLine();
}

void ProcessMsg::rollBackAll() {
    for (const auto& host : touchedServlets) {
        logParts("Rolling back on host: ", host.first, '\n');
        for (const std::string& instance : host.second) {
            logParts("Rolling back connector: ", instance, '\n', '\n');
            Miss miss;
            const ServletInstanceInfo* record = findInstance(host.first, instance, miss);
            std::string where = "\nHost: " + host.first + "\nServlet type: " + typeOf(instance) +
                                "\nServlet instance: " + instance;
            if (record == nullptr || !record->live) {
                logParts("runStatement() ***roll-back all*** cannot roll-back:", where, '\n');
                continue;
            }
            Map m = bracketRequest("RollBackTransaction");
            try {
                if (exchangeMap(host.first, record->port, m) == ExchangeResult::NoConnection) {
                    logParts("runStatement() 3- No servlet ", instance, " on host ", host.first, '\n');
                    continue;
                }
            } catch (const std::exception& e) {
                logParts("runStatement() ***roll-back all*** ", e.what(), where, '\n');
                continue;
            }
            if (m["sysResultStatus"] == "-1")
                logParts("runStatement() ***roll-back all*** roll-back reportedly failed:", where, '\n',
                         m["sysResultString"], '\n');
        }
    }
    touchedServlets.clear();
}

void ProcessMsg::commitAll() {
    logParts("Committing all\n");
    const auto begun = touchedServlets;
    for (const auto& host : begun) {
        logParts("Committing on host: ", host.first, '\n');
        for (const std::string& instance : host.second) {
            logParts("Committing connector: ", instance, '\n');
            Miss miss;
            const ServletInstanceInfo* record = findInstance(host.first, instance, miss);
            if (record == nullptr)
                throw std::runtime_error("doRequest() - cannot find servletName " + instance +
                                         " in registered list\n");
            Map m = bracketRequest("CommitTransaction");
            if (exchangeMap(host.first, record->port, m) == ExchangeResult::NoConnection)
                throw std::runtime_error("doRequest() 1- No servlet " + instance + " on host " + host.first);
            if (m["sysResultStatus"] == "-1") throw std::runtime_error(m["sysResultString"]);
            // Committed: a later failure must not roll this one back.
            auto& still = touchedServlets[host.first];
            still.erase(still.begin());
            if (still.empty()) touchedServlets.erase(host.first);
        }
    }
    touchedServlets.clear();
}

void ProcessMsg::loadField(std::string name) {
    logParts("Trying to retrieve value for: ", name, '\n');
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();

    size_t colon = name.find(':');
    const std::string host = name.substr(0, colon);
    std::string instance, object;
    if (colon != std::string::npos) {
        size_t dot1 = name.find('.', colon + 1);
        instance = name.substr(colon + 1, dot1 == std::string::npos ? std::string::npos : dot1 - colon - 1);
        if (dot1 != std::string::npos) {
            size_t dot2 = name.find('.', dot1 + 1);
            object = name.substr(dot1 + 1, dot2 == std::string::npos ? std::string::npos : dot2 - dot1 - 1);
        }
    }
    const std::string type = typeOf(instance);
    logParts("searching for instance type name: ", type, '\n');

    Miss miss;
    const ServletInstanceInfo* record = findInstance(host, instance, miss);
    if (miss == Miss::Host)
        throw std::runtime_error("ProcessMsg::loadField() - host name: " + host + " not found in registered list");
    if (miss == Miss::Type)
        throw std::runtime_error("ProcessMsg::loadField() - servlet type name: " + type +
                                 " not found in registered list");
    if (miss == Miss::Instance)
        throw std::runtime_error("ProcessMsg::loadField() - servlet: " + instance + " not found in registered list");
    const int port = record->port;

    logParts("Using connector name: ", instance, "\nUsing object name: ", object, "\nUsing method name: Get",
             "\nUsing port number: ", port, "\nUsing hostName: ", host, '\n');

    Map fetch = {{"sysClientId", "engine"}, {"sysDebug", "True"},   {"sysReply", "True"},
                 {"sysMethod", "Get"},      {"sysObject", object}, {"sysServlet", instance},
                 {"sysHost", host},         {"sysPort", int_to_str(port)}};
    for (const auto& pair : fetch) data[pair.first] = pair.second;
    data["sysSavePoint"] = "loadField function";
    data["sysCodeLine"] = int_to_str(codeLine);
    persist(data);

    logParts(std::string(48, '-'), "\nINPUT\n");
    printMap(fetch);
    if (exchangeMap(host, port, fetch) == ExchangeResult::NoConnection)
        throw std::runtime_error("loadField() 2- No servlet " + instance + " on host " + host);
    logParts(std::string(48, '-'), "\nOUTPUT\n");
    printMap(fetch);

    if (fetch["sysResultStatus"] == "-1") {
        data["sysResultStatus"] = "-1";
        data["sysCodeLine"] = int_to_str(codeLine);
        auto why = fetch.find("sysResultString");
        if (why == fetch.end()) throw std::runtime_error("ProcessMsg::loadField");
        data["sysResultString"] = why->second;
        throw std::runtime_error("ProcessMsg::loadField() - " + why->second);
    }

    for (const char* key : {"sysDebug", "sysClientId", "sysReply", "sysResultStatus", "sysResultString"})
        fetch.erase(key);
    auto rows = fetch.find("sysRowsProcessed");
    if (rows != fetch.end()) {
        data["sysRowsProcessed"] = rows->second;
        fetch.erase(rows);
    }
    const std::string prefix = host + ":" + instance + "." + object + ".";
    for (const auto& pair : fetch) {
        const std::string& key = pair.first;
        bool own = key == "sysPort" || key == "sysHost" || key == "sysServlet" || key == "sysObject" ||
                   key == "sysMethod";
        data[own ? key : prefix + key] = pair.second;
    }

    logParts("----------------START--------------------------------\n");
    printMap(data);
    logParts("-----------------STOP-------------------------------\n");

    if (data.find(name) == data.end()) {
        std::string message = "ProcessMsg::loadField() - Failed to retrieve the key, value pairs requested " + name;
        data["sysResultString"] = message;
        throw std::runtime_error(message);
    }
    for (const char* key : {"sysMethod", "sysObject", "sysServlet", "sysHost", "sysPort"}) data.erase(key);
}
