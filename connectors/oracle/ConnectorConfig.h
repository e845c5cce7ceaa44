// The database connector's configuration and self-description: its
// parameters, one object per table of the database (columns as fields,
// "Get" and "Set" as methods), the column descriptions the poller builds
// its shadow table from, and the statements that "Get" and "Set" run.
//
// A plain value: the poller child works on the copy it had at its fork.
// Secrets: a parameter whose display flag is off is a secret; its value is
// never answered by getConfigValues (and never logged by the parameter file).
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ServletObjectInfo.h"
#include "ServletParamInfo.h"
#include "FieldSpec.h"

class ConnectorConfig {
public:
    typedef std::map<std::string, std::string> Map;

    // The eight declared parameters, in their declaration order.
    void declareParameters();

    // Creates the parameter if needed; sets size, pattern and display;
    // empties the value and clears the set flag; keeps the options.
    void AddConfigParam(const std::string& name, int size, const std::string& pattern, bool display);
    // 0, or 1 (logged) when the parameter does not exist.
    int AddOption(const std::string& name, const std::string& option);
    void AddObject(const std::string& name);
    void AddField(const std::string& object, const std::string& field);
    void AddMethod(const std::string& object, const std::string& method, ServletObj* target);
    void ClearObjects();
    void ClearOptions();

    // The parameter of that name, created with an empty secret value when
    // missing (as "Connection String" is).
    ServletParamInfo& param(const std::string& name);

    // After the parameter file has been read: every stored parameter that
    // was set (ServletParamInfo::wasSet) counts as set and as changed, so
    // that the first init takes each one over, exactly as if the same
    // "Set Param"s had come again.
    void takeStored();
    // Whether init has yet to take the parameter's value over.
    bool changed(const std::string& name) const { return changedParams.count(name) != 0; }
    // Whether init, taking the changes over, logs on again: "Login",
    // "Password" or "Connection String" changed.
    bool changeReopens() const;
    // Whether init, taking the changes over, stops a running poller: it
    // logs on again, or "Poll table" changed. `coming` counts as changed
    // too: a "Set Param" of it that is yet to be served.
    bool changeStopsPoller(const std::string& coming = "") const;

    // Rebuilds objs and theDB from the table list and the table
    // descriptions in `tables` (keyed as getTableDescriptions leaves them).
    void rebuildObjects(const Map& tables);

    // "Get Servlet Spec": host, fields, methods and parameter declarations.
    void connectorSpec(Map& request, const std::string& hostName) const;
    // "Get Config Values": names and values; a secret is answered empty.
    void getConfigValues(Map& request) const;

    // The set flag of a parameter says that its value was set: it is
    // stored so, and init never clears it.
    std::map<std::string, ServletParamInfo> configParams;
    // The parameters set since init last took them over ("Set Param" adds,
    // init removes): held in memory only, never stored.
    std::set<std::string> changedParams;
    std::map<std::string, ServletObjectInfo> objs;
    std::map<std::string, std::vector<fieldSpec>> theDB;
    std::string getSqlStatement;
    std::string setSqlStatement;
    std::string pollTable;
};
