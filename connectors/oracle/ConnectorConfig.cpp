/*
 * Holds and reports the connector's configuration: parameters declared with a size limit, an
 * allowed pattern and a display flag; one object per table with its columns and Get/Set methods,
 * built from a table-description reply; and the request entries that describe all of it.
 * changedParams records what has been set since init last took it over, and changeReopens and
 * changeStopsPoller read it to decide how much init must redo.
 */
#include "ConnectorConfig.h"
#include "NumberText.h"
#include "RequestKeys.h"

#include <cstdio>

void ConnectorConfig::declareParameters() {
    AddConfigParam("Database SID", 10, "^[A-Za-z0-9_]*$", true);
    AddConfigParam("Login", 20, "^[A-Za-z0-9_]*$", true);
    // Password is the only declared parameter with display off, so it is a secret.
    AddConfigParam("Password", 20, "^[A-Za-z0-9_]*$", false);
    AddConfigParam("Set sql statement", 500, "", true);
    AddConfigParam("Get sql statement", 500, "", true);
    AddConfigParam("Poll table", 50, "^[A-Za-z0-9_]*$", true);
    AddConfigParam("Polling interval", 20, "^[0-9]*$", true);
    AddConfigParam("Polling model", 50, "^[A-Za-z0-9_]*$", true);
}

void ConnectorConfig::AddConfigParam(const std::string& name, int size, const std::string& pattern, bool display) {
    declareParam(configParams, name, size, pattern, display);
}

int ConnectorConfig::AddOption(const std::string& name, const std::string& option) {
    return addParamOption(configParams, name, option);
}

// operator[] creates an empty object when missing and leaves an existing one as it is.
void ConnectorConfig::AddObject(const std::string& name) { objs[name]; }

void ConnectorConfig::AddField(const std::string& object, const std::string& field) {
    // A field declared again is reset to empty field info.
    objs[object].fields[field] = ObjFieldInfo{};
}

void ConnectorConfig::AddMethod(const std::string& object, const std::string& method, ServletObj* target) {
    objs[object].methods[method] = target;
}

void ConnectorConfig::ClearObjects() { objs.clear(); }

void ConnectorConfig::ClearOptions() {
    for (auto& [name, p] : configParams) p.options.clear();
}

ServletParamInfo& ConnectorConfig::param(const std::string& name) {
    auto it = configParams.find(name);
    if (it != configParams.end()) return it->second;
    // A looked-up parameter is a secret until declared otherwise: nothing
    // says what it will hold.
    ServletParamInfo& p = configParams[name];
    p.display = false;
    return p;
}

void ConnectorConfig::takeStored() {
    for (auto& [name, p] : configParams) {
        if (!p.wasSet()) continue;
        p.set = true;
        changedParams.insert(name);
    }
}

namespace {

// "Connection String" is not among the declared parameters; param() creates it as a secret when it
// is first looked up.
const char* const kReopening[] = {"Login", "Password", "Connection String"};

}  // namespace

bool ConnectorConfig::changeReopens() const {
    for (const char* name : kReopening)
        if (changed(name)) return true;
    return false;
}

bool ConnectorConfig::changeStopsPoller(const std::string& coming) const {
    // With nothing changed, coming "Password" gives true and coming "Polling interval" gives
    // false.
    for (const char* name : kReopening)
        if (coming == name) return true;
    return coming == "Poll table" || changed("Poll table") || changeReopens();
}

// sysColumnName0 holds the prefix of the table-name keys: with it "TABLE_NAME", TABLE_NAME0
// "ORDERS" and ORDERS0 "ID" give object ORDERS with field ID and a spec read from ORDERS0Length,
// ORDERS0DataType and so on. Numbering stops at the first missing index. Objects, options and
// columns are added to what is already held; nothing here empties them first.
void ConnectorConfig::rebuildObjects(const Map& tables) {
    const std::string nameColumn = RequestKeys::valueOr(tables, "sysColumnName0", "");
    for (int i = 0;; ++i) {
        auto row = tables.find(nameColumn + std::to_string(i));
        // An empty prefix stops at once, so no table is read.
        if (nameColumn.empty() || row == tables.end()) break;
        const std::string& table = row->second;
        AddObject(table);
        AddOption("Poll table", table);
        AddMethod(table, "Get", nullptr);
        AddMethod(table, "Set", nullptr);
        std::vector<fieldSpec>& columns = theDB[table];
        for (int j = 0;; ++j) {
            const std::string key = table + std::to_string(j);
            auto column = tables.find(key);
            if (column == tables.end()) break;
            AddField(table, column->second);
            fieldSpec f;
            f.name = column->second;
            f.length = RequestKeys::valueOr(tables, key + "Length", "");
            f.dataType = leadingNumber(RequestKeys::valueOr(tables, key + "DataType", ""));
            f.precision = RequestKeys::valueOr(tables, key + "Precision", "");
            f.scale = RequestKeys::valueOr(tables, key + "Scale", "");
            std::fprintf(stderr,
                         "-------------------------------------\nFOR COL: %s\nLENGTH: %s\nDATATYPE: %d\n"
                         "PRECISION: %s\nSCALE: %s\n-------------------------------------\n",
                         f.name.c_str(), f.length.c_str(), f.dataType, f.precision.c_str(), f.scale.c_str());
            columns.push_back(f);
        }
    }
}

void ConnectorConfig::connectorSpec(Map& request, const std::string& hostName) const {
    request["sysHostName"] = hostName;
    // A request without sysConnectorName gets an empty entry, and the prefix is then just ".".
    const std::string prefix = request["sysConnectorName"] + ".";
    int field = 0;
    int method = 0;
    for (const auto& [object, info] : objs) {
        // Fields and methods each take one running number across all objects, in map order, so
        // "Field3" may belong to the second table.
        for (const auto& f : info.fields) request["Field" + std::to_string(field++)] = prefix + object + "." + f.first;
        for (const auto& m : info.methods)
            request["Method" + std::to_string(method++)] = prefix + object + "." + m.first;
    }
    int k = 0;
    // Parameters are numbered in map order, which is alphabetical by name, not declaration order.
    for (const auto& [name, p] : configParams) {
        const std::string n = std::to_string(k);
        request["sysConfigParamName" + n] = name;
        for (size_t j = 0; j < p.options.size(); ++j)
            request["sysParam" + n + "Opt" + std::to_string(j)] = p.options[j];
        request["sysParamSize" + n] = std::to_string(p.size);
        request["sysParamAllow" + n] = p.allow;
        request["sysParamDisplay" + n] = p.display ? "True" : "False";
        ++k;
    }
}

void ConnectorConfig::getConfigValues(Map& request) const {
    std::fprintf(stderr, "Doing getConfigValues()\n");
    int k = 0;
    for (const auto& [name, p] : configParams) {
        const std::string n = std::to_string(k++);
        request["sysConfigParamName" + n] = name;
        // getConfigValues numbers parameters in the same order as connectorSpec, so index n names
        // the same parameter in both replies.
        request["sysConfigParamValue" + n] = p.display ? p.value : std::string();
    }
}
