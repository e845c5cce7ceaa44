/*
 * Builds and copies the daemon's engine state. The constructor derives the ports and host, loads
 * the console parameter store and then checks that the configuration path exists. bindServlets
 * indexes every servlet instance in hosts by transaction, host, type and instance name. The index
 * holds pointers into hosts, so a copy must not keep the other object's pointers: copyFields
 * copies hosts and then has rebindIndex look each entry up again in its own hosts. getServletName
 * resolves a written servlet name against hosts and throws naming the first part that is missing.
 */
#include "model/EngineInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "NumberText.h"
#include "PeerClient.h"
#include "PersistStream.h"
#include "model/EngineFiles.h"
#include "model/EngineLog.h"
#include "model/Registry.h"
#include "model/ServletRef.h"

namespace {}  // namespace

EngineInfo::EngineInfo() {}

EngineInfo::EngineInfo(std::string path, int port) {
    enginePort = port;
    // The base port is the one after the engine port, so port 9000 gives base port 9001.
    basePort = port + 1;
    engineHostName = PeerClient::engineAddress().host;
    consoleLocked = false;
    phase = 1;
    engineState = 0;
    alarm = false;
    mailSent = false;
    engineLog("PARSING CONFIG FILE: " + path + "\n");
    // Must be assigned before loadConsoleParams, which opens the store by this name.
    consoleParamFile = EngineFiles::kConsoleParams;
    loadConsoleParams();
    lastTransCount = 0;
    lastTransCompleted = 0;
    lastTransFailed = 0;
    // Only the path's existence is checked; its content means nothing here.
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        engineLog("EngineInfo::EngineInfo() Missing configuration file! \n");
        engineLog("EngineInfo::EngineInfo() possible cause: D_EROR_TRANSSPECDIR not set: " + path + "\n");
        // Throws a std::string, not a std::exception, and does so after the console parameters are
        // already loaded.
        throw std::string("EngineInfo::EngineInfo() Missing command file or D_EROR_TRANSSPECDIR not set! ") + path;
    }
    ::close(fd);
}

void EngineInfo::loadConsoleParams() {
    try {
        PersistStream store(consoleParamFile, std::ios::in);
        store >> consoleParams;
        store.close();
        // Looked up with insertion: every key read is in the map afterwards.
        useEncryption = consoleParams["useEncryption"] == "true";
        // Only the exact text "true" turns a flag on; "TRUE" or "yes" leave it off.
        transactionMode = consoleParams["transactionMode"] == "true";
        auditTrail = consoleParams["auditTrail"] == "true";
        restartConnectors = consoleParams["restartConnectors"] == "true";
        emailAddress = consoleParams["emailAddress"];
        emailOnFailure = consoleParams["emailOnFailure"] == "true";
        haltOnfailure = consoleParams["haltOnfailure"] == "true";
        numbOfFailures = leadingNumber(consoleParams["numbOfFailures"]);
    } catch (...) {
        // A missing or damaged store is not an error: the engine starts
        // with the defaults, the audit trail on.
        useEncryption = false;
        // Any exception from the try lands here, even one thrown after some fields were set, and
        // every field is overwritten; mailSent is reset only on this path.
        transactionMode = false;
        restartConnectors = false;
        emailOnFailure = false;
        haltOnfailure = false;
        emailAddress.clear();
        numbOfFailures = 0;
        mailSent = false;
        auditTrail = true;
    }
}

// Members are default-constructed first and then overwritten by copyFields.
EngineInfo::EngineInfo(const EngineInfo& other) { copyFields(other); }

EngineInfo& EngineInfo::operator=(const EngineInfo& other) {
    if (this != &other) copyFields(other);
    return *this;
}

void EngineInfo::copyFields(const EngineInfo& other) {
    hosts = other.hosts;
    enginePort = other.enginePort;
    basePort = other.basePort;
    engineHostName = other.engineHostName;
    lastTransCount = other.lastTransCount;
    transIdBase = other.transIdBase;
    lastTransCompleted = other.lastTransCompleted;
    lastTransFailed = other.lastTransFailed;
    startDate = other.startDate;
    stopDate = other.stopDate;
    consoleLocked = other.consoleLocked;
    consoleLockedBy = other.consoleLockedBy;
    transId = other.transId;
    phase = other.phase;
    engineState = other.engineState;
    alarm = other.alarm;
    auditTrail = other.auditTrail;
    useEncryption = other.useEncryption;
    transactionMode = other.transactionMode;
    restartConnectors = other.restartConnectors;
    emailOnFailure = other.emailOnFailure;
    mailSent = other.mailSent;
    emailAddress = other.emailAddress;
    haltOnfailure = other.haltOnfailure;
    numbOfFailures = other.numbOfFailures;
    consoleParams = other.consoleParams;
    consoleParamFile = other.consoleParamFile;
    // Runs last because rebindIndex looks entries up in the hosts copied above.
    rebindIndex(other.transServlets);
}

// Entries whose host, type or instance is not in this object's hosts are dropped. The index is
// built apart and swapped in, so transServlets is replaced as a whole.
void EngineInfo::rebindIndex(const TransServletIndex& from) {
    TransServletIndex index;
    for (const auto& t : from)
        for (const auto& h : t.second) {
            auto host = hosts.find(h.first);
            if (host == hosts.end()) continue;
            for (const auto& ty : h.second) {
                auto type = host->second.types.find(ty.first);
                if (type == host->second.types.end()) continue;
                for (const auto& i : ty.second) {
                    auto inst = type->second.instances.find(i.first);
                    if (inst != type->second.instances.end())
                        index[t.first][h.first][ty.first][i.first] = &inst->second;
                }
            }
        }
    transServlets.swap(index);
}

FullServletName EngineInfo::getServletName(std::string name) {
    FullServletName full;
    const ServletRef ref = ServletRef::parse(name);
    full.hostName = ref.host;
    // Without a host part the name stands for the host and the instance.
    full.instanceName = ref.hasColon ? ref.instance : name.substr(0, name.find('.'));
    full.typeName = Registry::typeOf(full.instanceName);

    // The kind of miss chooses which part the thrown message names.
    switch (Registry::findInstance(hosts, full.hostName, full.instanceName).miss) {
    case Registry::Miss::Host:
        throw std::runtime_error(" sysRequest() -  Cannot find host name: " + full.hostName);
    case Registry::Miss::Type:
        throw std::runtime_error(" sysRequest() - Cannot find servlet type: " + full.typeName);
    case Registry::Miss::Instance:
        throw std::runtime_error(" sysRequest() - Cannot find servlet name: " + full.instanceName);
    case Registry::Miss::None:
        break;
    }
    return full;
}

void EngineInfo::bindServlets() {
    // Entries already in transServlets stay, and an instance with the same transaction, host, type
    // and name replaces the earlier pointer.
    Registry::forEachInstance(hosts, [this](const std::string& host, const std::string& typeName, ServletTypeInfo&,
                                            const std::string& name, ServletInstanceInfo& instance) {
        transServlets[instance.modelName][host][typeName][name] = &instance;
    });
    for (const auto& t : transServlets) {
        engineLog("For transaction: " + t.first + "\n");
        for (const auto& h : t.second)
            for (const auto& ty : h.second)
                for (const auto& i : ty.second)
                    engineLog("EngineInfo:: Need servlet instances: " + i.first + " on host " + h.first + "\n");
    }
}

void EngineInfo::initServletType(ServletTypeInfo& type) {
    type.maxInstances = 5;
    type.minInstances = 1;
    type.available = 0;
    type.total = 0;
}
