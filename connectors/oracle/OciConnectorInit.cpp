// OciConnector::init: takes changed parameters over, opens or reopens the
// database, rebuilds the object table from the database's own tables and
// starts the poller when its parameters are complete.
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "NumberText.h"
#include "OciConnector.h"
#include "PeerClient.h"
#include "ShadowRows.h"
#include "TableDescriptions.h"

namespace {

const char* const kConnected = "Connected to database OK ";

}  // namespace

void OciConnector::init(Map& request) {
    request["sysOpResult"] = "";
    // Looked up, not declared: it exists from the first init on.
    config.param("Connection String");
    auto& params = config.configParams;
    if (db_.isOpen()) {
        // A poller never outlives its table or its logon. Capture ends only
        // when the poller is pointed at another table: stops and restarts
        // keep it, so no row written meanwhile is missed.
        if (config.changeStopsPoller()) poller_.stop();
        if (config.changeReopens()) {
            std::fprintf(stderr, "Reopening DB\n");
            db_.closeDB();
            takeOverStatements();
            rebuild(request);
            std::fprintf(stderr, "Got descriptions\n");
            request["sysOpResult"] = kConnected;
        } else {
            if (config.changed("Poll table") && params["Poll table"].value != config.pollTable)
                dropCaptureOf(config.pollTable);
            takeOverStatements();
        }
        forgetTakenChanges();
    } else {
        if (params["Login"].value.empty() || params["Password"].value.empty()) {
            std::fprintf(stderr, "Parameters not set skipping initialization \n");
            return;
        }
        takeOverStatements();
        // A start waiting for its database tries quietly.
        if (!awaitingDatabase_) std::fprintf(stderr, "OPENING ON A CLOSE DB USING %s\n", params["Login"].value.c_str());
        rebuild(request);
        forgetTakenChanges();
        request["sysOpResult"] = kConnected;
    }
    startPollerIfComplete(request);
}

void OciConnector::takeOverStatements() {
    auto& params = config.configParams;
    if (config.changed("Get sql statement")) config.getSqlStatement = params["Get sql statement"].value;
    if (config.changed("Set sql statement")) config.setSqlStatement = params["Set sql statement"].value;
    if (config.changed("Poll table")) config.pollTable = params["Poll table"].value;
}

// Only the record of the change goes: the parameter stays set, in memory
// and in the parameter file, for the next start to take over again.
void OciConnector::forgetTakenChanges() {
    for (const char* name :
         {"Login", "Password", "Get sql statement", "Set sql statement", "Poll table", "Connection String"})
        config.changedParams.erase(name);
}

void OciConnector::rebuild(Map& request) {
    config.ClearObjects();
    config.ClearOptions();
    config.theDB.clear();
    auto& params = config.configParams;
    try {
        db_.openDB(params["Login"].value, params["Password"].value, params["Database SID"].value);
    } catch (const std::exception&) {
        request["sysOpResult"] = "ERR: Cannot open data base - invalid username or password";
        throw;
    }
    try {
        Map tables{{"sysIndex", "True"}};
        db_.executeSql(tables, "select table_name from tabs");
        getTableDescriptions(tables, params["Login"].value, params["Password"].value, params["Database SID"].value);
        config.rebuildObjects(tables);
    } catch (const std::exception& e) {
        // Open without its tables the connector could only answer "unknown
        // object"; closed, the next init opens and describes them again.
        db_.giveUpLogon(e.what());
        throw;
    }
}

void OciConnector::initOrAwait(Map& request) {
    try {
        init(request);
    } catch (const std::exception&) {
        // Given up, the logon is an outage like any other: the stored
        // parameters wait for the database, and nobody need set them again.
        if (!db_.isOpen()) awaitingDatabase_ = true;
        throw;
    }
}

void OciConnector::firstInit() {
    Map first;
    try {
        initOrAwait(first);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: init() - %s\n", e.what());
    }
    std::fprintf(stderr, "Initialize attempt completed\n");
}

void OciConnector::awaitDatabase() {
    db_.logOnAgainWhenDue();
    // A "Set Param" may have opened it meanwhile, taking everything over.
    if (!awaitingDatabase_ || db_.isOpen()) {
        awaitingDatabase_ = false;
        return;
    }
    if (!db_.logonDue()) return;
    Map again;
    try {
        init(again);
    } catch (const std::exception& e) {
        if (db_.isOpen()) {
            // Opened, and failed after: not the outage; as at a start with
            // the database up, the connector goes on as it is.
            awaitingDatabase_ = false;
            std::fprintf(stderr, "ERR: init() - %s\n", e.what());
        }
        return;
    }
    awaitingDatabase_ = false;
    if (db_.isOpen()) std::fprintf(stderr, "Database available again: %s\n", again["sysOpResult"].c_str());
}

void OciConnector::dropCaptureOf(const std::string& table) {
    auto described = config.theDB.find(table);
    if (described == config.theDB.end()) return;
    auto& params = config.configParams;
    try {
        ShadowRows(table, described->second, params["Login"].value, params["Password"].value,
                   params["Database SID"].value)
            .dropCapture();
        std::fprintf(stderr, "Capture of %s removed\n", table.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ERR: Failed to remove shadow table and/or trigger from table %s: %s\n", table.c_str(),
                     e.what());
    }
}

void OciConnector::startPollerIfComplete(Map& request) {
    auto& params = config.configParams;
    if (!db_.isOpen() || poller_.running() || config.pollTable.empty() || config.theDB.count(config.pollTable) == 0 ||
        !params["Polling interval"].set || !params["Polling model"].set || params["Polling model"].value.empty())
        return;
    std::fprintf(stderr, "STARTING Poller process\n");
    const std::string& text = params["Polling interval"].value;
    const int n = leadingNumber(text);
    std::fprintf(stderr, "Interval set %s\nConverted to %d\n", text.c_str(), n);

    TablePoller::Settings s;
    s.table = config.pollTable;
    s.columns = config.theDB[config.pollTable];
    s.seconds = n <= 1 ? 2 : std::min(n, 86400);
    s.model = params["Polling model"].value;
    s.instance = assignedName_;
    PeerClient engine = PeerClient::engine();
    s.engineHost = engine.host();
    s.enginePort = engine.port();
    s.daemonPort = ourPort_;
    s.login = params["Login"].value;
    s.password = params["Password"].value;
    s.connect = params["Database SID"].value;
    poller_.start(s, pollerState_, [this] {
        // The child must not keep the daemon's port or the client's
        // connection open after the daemon has let them go.
        listener_.closeListener();
        listener_.closeSock();
    });
    request["sysOpResult"] += " Polling table " + config.pollTable;
}
