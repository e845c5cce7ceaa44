// The connector's logon when its database goes away and comes back while
// it runs, with the real engine on a private PostgreSQL server (whose
// sessions a server restart ends): a restart costs no row's transaction,
// and a re-open whose table descriptions the database refuses after the
// logon is tried again until they succeed, and then takes over.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ConnectorWithEngine.h"
#include "Eventually.h"
#include "Files.h"

namespace {

using Map = std::map<std::string, std::string>;

// A model for polled rows whose one statement is the connector's own Set,
// configured to insert one row into LOG: a Set that fails fails the row's
// transaction, which the engine then keeps in Failed.
constexpr const char* kLoggedSpec = "Logged:\n{\n  run_method 127.0.0.1:OciConnector_0.LOG.Set\n}\n";

class OnPostgres : public ConnectorWithEngine {
protected:
    void SetUp() override { setUpOn("postgresql"); }

    // Rows `from` to `to` of ITEMS, in one statement.
    static std::string itemRows(int from, int to) {
        std::string values;
        for (int id = from; id <= to; ++id)
            values += (values.empty() ? "" : ", ") + ("(" + std::to_string(id) + ", 'r', 1)");
        return "insert into ITEMS values " + values;
    }
};

// The server restarted (stopped fast, for 5 s, with nothing in flight), and
// rows written the parameter's seconds after it is back. The daemon once
// met its ended session only at the first row's Set, failed it and then
// refused every Set for a second, while its poller sent rows.
class ServerRestart : public OnPostgres, public ::testing::WithParamInterface<int> {};

TEST_P(ServerRestart, CostsNoRowsTransaction) {
    connector->sql("create table LOG (N integer)");
    ASSERT_NO_FATAL_FAILURE(startBoth(kLoggedSpec));
    ASSERT_NO_FATAL_FAILURE(connector->pollItems("Logged"));
    ASSERT_EQ(connector->setParam("Set sql statement", "insert into LOG values (1)")["sysResultStatus"], "0");
    const auto logRows = [&] { return std::atoi(connector->sql("select count(*) from LOG").c_str()); };
    // The daemon's session has run a statement before the restart.
    connector->sql(itemRows(0, 0));
    ASSERT_TRUE(eventually([&] { return logRows() == 1 && shadowCount() == "0\n"; }, 20000)) << connector->out();

    const size_t logFrom = connector->out().size();
    connector->db.absentFor(5, [] {});
    std::this_thread::sleep_for(std::chrono::seconds(GetParam()));
    const size_t rows = 20;
    connector->sql(itemRows(1, static_cast<int>(rows)));

    const auto failed = [&] { return Files::list(engine.tree.failed()); };
    ASSERT_TRUE(
        eventually([&] { return !failed().empty() || (firstPhases().size() > rows && shadowCount() == "0\n"); }, 60000))
        << connector->out().substr(logFrom);
    const std::string log = connector->out().substr(logFrom);
    EXPECT_EQ(failed(), std::vector<std::string>{}) << log;
    std::vector<std::string> ids;
    for (const Map& phase : firstPhases()) ids.push_back(rowOf(phase)["ID"]);
    std::sort(ids.begin(), ids.end(),
              [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
    std::vector<std::string> expected;
    for (size_t id = 0; id <= rows; ++id) expected.push_back(std::to_string(id));
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(logRows(), static_cast<int>(rows) + 1);
    EXPECT_EQ(occurrences(log, "The database ended the session ("), 1u) << log;
    EXPECT_EQ(occurrences(log, "Logged on to the database again"), 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(RowsWrittenAfter, ServerRestart, ::testing::Values(1, 10),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "s"; });

// A changed "Connection String" re-opens the database (a new logon of the
// same login) while the database refuses the table list that follows the
// logon: SELECT on information_schema.tables, which the list reads, is
// taken from every role, which takes nothing from the logon itself. The
// re-open gives its logon up, and once nothing tried it again: no tables,
// no poller, until someone set a parameter.
TEST_F(OnPostgres, AReOpenWhoseDescriptionsFailIsTriedAgainAndTakesOver) {
    ASSERT_NO_FATAL_FAILURE(startBoth(kPolledSpec));
    ASSERT_NO_FATAL_FAILURE(connector->pollItems("Polled"));
    ASSERT_EQ(connector->setParam("Get sql statement", "select NAME from ITEMS where ID = 1")["sysResultStatus"], "0");
    connector->sql("insert into ITEMS values (1, 'one', 1)");
    ASSERT_TRUE(eventually([&] { return polledIds() == std::vector<std::string>{"1"}; }, 20000)) << connector->out();

    const size_t logFrom = connector->out().size();
    connector->db.runAsSuperuser("REVOKE SELECT ON information_schema.tables FROM PUBLIC");
    Map reopened = connector->setParam("Connection String", "again");
    EXPECT_EQ(reopened["sysResultStatus"], "-1");
    EXPECT_NE(reopened["sysResultString"].find("permission denied"), std::string::npos) << reopened["sysResultString"];
    const Map get{{"sysMethod", "Get"}, {"sysObject", "ITEMS"}};
    EXPECT_EQ(connector->call(get)["sysResultStatus"], "-1");

    // Captured meanwhile, for the poller that the re-open starts.
    connector->sql("insert into ITEMS values (2, 'two', 1)");
    connector->db.runAsSuperuser("GRANT SELECT ON information_schema.tables TO PUBLIC");
    // Within the longest pause between logons (30 s) and a margin.
    EXPECT_TRUE(eventually(
        [&] {
            return polledIds() == std::vector<std::string>{"1", "2"};
        },
        45000))
        << connector->out().substr(logFrom);
    EXPECT_EQ(connector->call(get)["NAME"], "one");
    const std::string log = connector->out().substr(logFrom);
    EXPECT_EQ(occurrences(log, "Database available again: Connected to database OK  Polling table ITEMS"), 1u) << log;
}

}  // namespace
