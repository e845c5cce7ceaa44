// The connector's self-description and configuration answers, built from
// table descriptions as the describe step leaves them in a map.
#include <gtest/gtest.h>

#include "ConnectorConfig.h"

namespace {

using Map = std::map<std::string, std::string>;

// Tables A (columns X, Y; Y a NUMBER(8,2)) and B (column Z), as the table
// list and the descriptions report them.
Map describedTables() {
    // The shape a describe step leaves. TABLE_NAME<k> lists the tables. Each column is <table><i>,
    // with its Length, DataType, Precision and Scale under the same prefix. B0's scale of -127 is
    // kept as text.
    return Map{{"sysIndex", "True"}, {"sysColumnName0", "TABLE_NAME"},
               {"TABLE_NAME0", "A"}, {"TABLE_NAME1", "B"},
               {"A0", "X"},          {"A0Length", "20"},
               {"A0DataType", "1"},  {"A0Precision", "0"},
               {"A0Scale", "0"},     {"A1", "Y"},
               {"A1Length", "22"},   {"A1DataType", "2"},
               {"A1Precision", "8"}, {"A1Scale", "2"},
               {"B0", "Z"},          {"B0Length", "22"},
               {"B0DataType", "2"},  {"B0Precision", "38"},
               {"B0Scale", "-127"}};
}

// declareParameters must come before rebuildObjects. The rebuild adds each table as an option of
// "Poll table", and AddOption refuses parameters that do not exist yet.
ConnectorConfig builtConfig() {
    ConnectorConfig c;
    c.declareParameters();
    c.param("Connection String");
    c.rebuildObjects(describedTables());
    return c;
}

// Fields are numbered across all tables in described order. Each table adds a Get and a Set
// method. The absence of Field3 and Method4 pins the counts at three fields and four methods.
TEST(ConnectorConfig, SpecListsEveryTableWithItsColumnsAndBothMethods) {
    ConnectorConfig c = builtConfig();
    Map spec{{"sysConnectorName", "OciConnector_0"}};
    c.connectorSpec(spec, "dbhost");
    const Map expected{
        {"Field0", "OciConnector_0.A.X"},    {"Field1", "OciConnector_0.A.Y"},    {"Field2", "OciConnector_0.B.Z"},
        {"Method0", "OciConnector_0.A.Get"}, {"Method1", "OciConnector_0.A.Set"}, {"Method2", "OciConnector_0.B.Get"},
        {"Method3", "OciConnector_0.B.Set"}, {"sysHostName", "dbhost"},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(spec[key], value) << key;
    EXPECT_EQ(spec.count("Field3"), 0u);
    EXPECT_EQ(spec.count("Method4"), 0u);
}

// Object names take their prefix only from sysConnectorName, not sysServletName. With it absent,
// the prefix is empty, so A.X becomes ".A.X", and connectorSpec writes an empty sysConnectorName.
TEST(ConnectorConfig, SpecWithoutConnectorNameStartsNamesWithADot) {
    ConnectorConfig c = builtConfig();
    Map spec{{"sysServletName", "OciConnector"}};
    c.connectorSpec(spec, "h");
    EXPECT_EQ(spec["Field0"], ".A.X");
    EXPECT_EQ(spec["sysConnectorName"], "");
}

// The nine parameters are indexed 0 to 8 in the byte order of their names: "Connection String"
// comes first and "Poll table" is index 5. Size, allow pattern and display flag go under the same
// index. Connection String and Password have display False.
TEST(ConnectorConfig, ParametersAreDeclaredInByteOrderWithTheirLimits) {
    ConnectorConfig c = builtConfig();
    Map spec;
    c.connectorSpec(spec, "h");
    struct Case {
        const char* name;
        const char* size;
        const char* allow;
        const char* display;
    } cases[] = {
        {"Connection String", "0", "", "False"},        {"Database SID", "10", "^[A-Za-z0-9_]*$", "True"},
        {"Get sql statement", "500", "", "True"},       {"Login", "20", "^[A-Za-z0-9_]*$", "True"},
        {"Password", "20", "^[A-Za-z0-9_]*$", "False"}, {"Poll table", "50", "^[A-Za-z0-9_]*$", "True"},
        {"Polling interval", "20", "^[0-9]*$", "True"}, {"Polling model", "50", "^[A-Za-z0-9_]*$", "True"},
        {"Set sql statement", "500", "", "True"},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        const std::string n = std::to_string(k);
        SCOPED_TRACE(cases[k].name);
        EXPECT_EQ(spec["sysConfigParamName" + n], cases[k].name);
        EXPECT_EQ(spec["sysParamSize" + n], cases[k].size);
        EXPECT_EQ(spec["sysParamAllow" + n], cases[k].allow);
        EXPECT_EQ(spec["sysParamDisplay" + n], cases[k].display);
    }
    // The poll table may be any described table.
    EXPECT_EQ(spec["sysParam5Opt0"], "A");
    EXPECT_EQ(spec["sysParam5Opt1"], "B");
    // Exactly two options: one per described table.
    EXPECT_EQ(spec.count("sysParam5Opt2"), 0u);
}

// Values are answered under the same indexes as the spec's parameter names. Connection String and
// Password are answered empty even when set. The final loop checks that no answered value contains
// the password.
TEST(ConnectorConfig, ConfigValuesNeverAnswerASecret) {
    ConnectorConfig c = builtConfig();
    c.configParams["Login"].value = "scott";
    c.configParams["Password"].value = "tiger";
    c.configParams["Connection String"].value = "user=scott password=tiger";
    Map reply;
    c.getConfigValues(reply);
    EXPECT_EQ(reply["sysConfigParamName0"], "Connection String");
    EXPECT_EQ(reply["sysConfigParamValue0"], "");
    EXPECT_EQ(reply["sysConfigParamName3"], "Login");
    EXPECT_EQ(reply["sysConfigParamValue3"], "scott");
    EXPECT_EQ(reply["sysConfigParamName4"], "Password");
    EXPECT_EQ(reply["sysConfigParamValue4"], "");
    for (const auto& [key, value] : reply) EXPECT_EQ(value.find("tiger"), std::string::npos) << key;
}

// theDB maps a table to its columns in described order. DataType becomes an int, while precision
// and scale stay text, "-127" included.
TEST(ConnectorConfig, ColumnDescriptionsAreKeptInOrderForThePoller) {
    ConnectorConfig c = builtConfig();
    ASSERT_EQ(c.theDB["A"].size(), 2u);
    EXPECT_EQ(c.theDB["A"][1].name, "Y");
    EXPECT_EQ(c.theDB["A"][1].dataType, 2);
    EXPECT_EQ(c.theDB["A"][1].precision, "8");
    EXPECT_EQ(c.theDB["A"][1].scale, "2");
    EXPECT_EQ(c.theDB["B"][0].scale, "-127");
}

// Clearing objects, options and theDB before a rebuild leaves only what the new description holds.
// Table C has no column entries, so it gets methods but no fields, and becomes the sole poll-table
// option.
TEST(ConnectorConfig, ARebuildReplacesObjectsAndOptions) {
    ConnectorConfig c = builtConfig();
    c.ClearObjects();
    c.ClearOptions();
    c.theDB.clear();
    c.rebuildObjects(Map{{"sysColumnName0", "TABLE_NAME"}, {"TABLE_NAME0", "C"}});
    Map spec;
    c.connectorSpec(spec, "h");
    EXPECT_EQ(spec["Method0"], ".C.Get");
    EXPECT_EQ(spec.count("Field0"), 0u);  // a table without description has no fields
    EXPECT_EQ(spec["sysParam5Opt0"], "C");
    EXPECT_EQ(spec.count("sysParam5Opt1"), 0u);
}

// AddOption answers 1 for an unknown parameter and does not create it; it answers 0 for a declared
// one.
TEST(ConnectorConfig, AnOptionForAMissingParameterIsRefused) {
    ConnectorConfig c;
    c.declareParameters();
    EXPECT_EQ(c.AddOption("No such", "x"), 1);
    EXPECT_EQ(c.configParams.count("No such"), 0u);
    EXPECT_EQ(c.AddOption("Poll table", "T"), 0);
}

// What the parameter file held, as loaded: a value, or a set flag, is a
// setting that the first init takes over; an earlier build stored the
// values its init had taken over with the flag cleared.
TEST(ConnectorConfig, EveryStoredValueIsSetAndTakenOverAtStart) {
    // storedSet and value are what the parameter file held; set is the flag expected after
    // takeStored.
    struct Case {
        const char* param;
        bool storedSet;
        const char* value;
        bool set;
    } cases[] = {
        {"Login", true, "qv", true},
        {"Poll table", false, "ITEMS", true},
        {"Get sql statement", true, "", true},
        {"Set sql statement", false, "", false},
    };
    ConnectorConfig c;
    c.declareParameters();
    for (const Case& k : cases) {
        c.configParams[k.param].set = k.storedSet;
        c.configParams[k.param].value = k.value;
    }
    // After this call, Poll table is set because it holds a value despite a cleared flag. Get sql
    // statement is set because of its flag despite an empty value. Set sql statement, with
    // neither, stays unset. changed agrees with set in each case, and no value is altered.
    c.takeStored();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.param);
        EXPECT_EQ(c.configParams[k.param].set, k.set);
        EXPECT_EQ(c.changed(k.param), k.set);
        EXPECT_EQ(c.configParams[k.param].value, k.value);
    }
}

}  // namespace
