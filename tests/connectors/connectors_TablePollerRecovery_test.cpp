// The table poller under kills, outages, restarts and changes of its
// table, on both backends, with a scripted peer in the engine's place:
// every captured row reaches the engine once and in capture order (a kill
// may repeat the one row in flight, and says so), one poller per table at
// a time, and the application's writes never fail because of the capture.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/sem.h>
#include <unistd.h>

#include "ConnectorProcess.h"
#include "Eventually.h"
#include "FakePeer.h"
#include "IpcGuard.h"
#include "PgCluster.h"

namespace {

using Map = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

const char* const kResent = "again: its request was in flight when the last poller ended";

// "insert into ITEMS values (first,'r<first>',1),..." up to `last`.
std::string itemRows(int first, int last) {
    std::string sql = "insert into ITEMS values ";
    for (int i = first; i <= last; ++i)
        sql += (i > first ? "," : "") + ("(" + std::to_string(i) + ",'r" + std::to_string(i) + "',1)");
    return sql;
}

std::vector<int> range(int first, int last) {
    std::vector<int> out;
    for (int i = first; i <= last; ++i) out.push_back(i);
    return out;
}

// The semaphore sets of this test's IPC namespace.
std::vector<int> semaphoreSets() {
    std::vector<int> ids;
    std::ifstream in("/proc/sysvipc/sem");
    std::string header;
    std::getline(in, header);
    long long key;
    int id;
    std::string rest;
    while (in >> key >> id && std::getline(in, rest)) ids.push_back(id);
    return ids;
}

class TablePollerRecovery : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        const std::string why = ConnectorProcess::unavailable(GetParam());
        if (!why.empty()) GTEST_SKIP() << why;
        connector = std::make_unique<ConnectorProcess>(tree, tree.env(ports.base()), GetParam());
    }

    void TearDown() override {
        if (connector && connector->daemonPid() > 0 && Daemon::alive(connector->daemonPid())) connector->terminate();
    }

    Map registered() const {
        return {{"sysResultString", "OK"},
                {"sysAssignedName", "OciConnector_0"},
                {"sysAssignedPort", std::to_string(ports.port(1))}};
    }

    // A stand-in engine: registration, then `first` for the first
    // transaction, then the registration's answer for everything (a
    // registration again included; a transaction takes it for success).
    void startWith(const PeerAnswer& first) {
        engine =
            std::make_unique<FakePeer>(ports.base(), std::vector<FakePeer::Conn>{FakePeer::reply(registered()), first},
                                       FakePeer::reply(registered()));
        ASSERT_NO_FATAL_FAILURE(connector->start());
    }

    // Starts the poller of `table`; `halted`: before its first cycle, so
    // rows captured next wait for "Run".
    void poll(const std::string& table, bool halted = false) {
        ASSERT_EQ(connector->setParam("Login", "qv")["sysResultStatus"], "0") << connector->out();
        ASSERT_EQ(connector->setParam("Password", "secret")["sysOpResult"], "Connected to database OK ")
            << connector->out();
        ASSERT_EQ(connector->setParam("Polling interval", "1")["sysResultStatus"], "0");
        ASSERT_EQ(connector->setParam("Polling model", "M")["sysResultStatus"], "0");
        if (halted) {
            ASSERT_NO_FATAL_FAILURE(runState("Halt"));
        }
        Map r = connector->setParam("Poll table", table);
        ASSERT_EQ(r["sysOpResult"], " Polling table " + table) << connector->out();
    }

    void runState(const char* state) {
        ASSERT_EQ(connector->call({{"sysRequest", "Set Run State"}, {"sysState", state}})["sysResultStatus"], "0");
    }

    std::vector<Map> transactions() const {
        std::vector<Map> out;
        for (const Map& m : engine->maps())
            if (m.count("sysTransName")) out.push_back(m);
        return out;
    }

    // The ITEMS ids the engine received, in arrival order.
    std::vector<int> ids() const {
        std::vector<int> out;
        for (const Map& m : transactions()) {
            auto it = m.find("OciConnector_0.ITEMS.ID");
            out.push_back(it == m.end() ? -1 : std::atoi(it->second.c_str()));
        }
        return out;
    }

    bool shadowEmpty() const { return connector->sql("select count(*) from qv_ITEMS_shd") == "0\n"; }

    TempTree tree;
    PortBlock ports;
    std::unique_ptr<FakePeer> engine;
    std::unique_ptr<ConnectorProcess> connector;
};

// The first request hangs at the engine with all 50 rows taken; the poller
// is killed there. Its daemon starts a new one, which sends that one row
// again, saying so, and the other 49 once each.
TEST_P(TablePollerRecovery, APollerKilledWithFiftyRowsTakenLosesNone) {
    ASSERT_NO_FATAL_FAILURE(startWith(FakePeer::silent()));
    ASSERT_NO_FATAL_FAILURE(poll("ITEMS"));
    connector->sql(itemRows(1, 50));
    ASSERT_TRUE(eventually([&] { return transactions().size() == 1; }, 15000)) << connector->out();
    pid_t first = connector->lastPoller();
    ASSERT_GT(first, 0);
    ASSERT_EQ(kill(first, SIGKILL), 0);

    ASSERT_TRUE(eventually([&] { return transactions().size() >= 51 && shadowEmpty(); }, 30000)) << connector->out();
    std::vector<int> expected = range(1, 50);
    expected.insert(expected.begin(), 1);
    EXPECT_EQ(ids(), expected);
    const std::string log = connector->out();
    EXPECT_NE(log.find("poller ended unexpectedly: killed by signal 9"), std::string::npos) << log;
    EXPECT_EQ(occurrences(log, kResent), 1u) << log;
    EXPECT_NE(connector->lastPoller(), first);
}

// The poller is killed while it waits for the engine's answer to its
// fourth row, the three before answered but not yet removed: the note in
// its lock holds them, so the next poller removes them unsent and sends
// only the fourth again.
TEST_P(TablePollerRecovery, RowsAnsweredButNotRemovedAreNotSentAgain) {
    engine = std::make_unique<FakePeer>(
        ports.base(),
        std::vector<FakePeer::Conn>{FakePeer::reply(registered()), FakePeer::reply(), FakePeer::reply(),
                                    FakePeer::reply(), FakePeer::silent()},
        FakePeer::reply());
    ASSERT_NO_FATAL_FAILURE(connector->start());
    ASSERT_NO_FATAL_FAILURE(poll("ITEMS", true));
    connector->sql(itemRows(1, 10));
    ASSERT_NO_FATAL_FAILURE(runState("Run"));
    ASSERT_TRUE(eventually([&] { return transactions().size() == 4; }, 15000)) << connector->out();
    const pid_t first = connector->lastPoller();
    ASSERT_EQ(kill(first, SIGKILL), 0);
    ASSERT_TRUE(Daemon::waitGone(first));
    ASSERT_EQ(connector->sql("select count(*) from qv_ITEMS_shd"), "10\n");

    ASSERT_TRUE(eventually([&] { return transactions().size() >= 11 && shadowEmpty(); }, 30000)) << connector->out();
    std::vector<int> expected = range(1, 10);
    expected.insert(expected.begin() + 3, 4);
    EXPECT_EQ(ids(), expected);
    EXPECT_EQ(occurrences(connector->out(), kResent), 1u) << connector->out();
}

// A "-1" without a transaction id (the engine halted) leaves the row where
// it is: the cycle ends, the row is offered again after a pause that grows
// (2 s, 2 s, then 4 s at a 2 s interval), and the rows arrive in their order
// once the engine takes them. A delivered row brings the pause back to
// the interval.
TEST_P(TablePollerRecovery, ARefusalWithoutATransactionKeepsTheRowAndBacksOff) {
    const PeerAnswer refused = FakePeer::reply({{"sysResultStatus", "-1"}, {"sysResultString", "Engine is halted"}});
    const PeerAnswer taken = FakePeer::reply({{"sysResultStatus", "0"}, {"sysTransId", "1000001-42"}});
    engine = std::make_unique<FakePeer>(ports.base(),
                                        std::vector<FakePeer::Conn>{FakePeer::reply(registered()), refused, refused,
                                                                    refused, taken, taken, taken, refused},
                                        taken);
    ASSERT_NO_FATAL_FAILURE(connector->start());
    ASSERT_NO_FATAL_FAILURE(poll("ITEMS", true));
    connector->sql(itemRows(1, 3));
    ASSERT_NO_FATAL_FAILURE(runState("Run"));

    // When each request arrived, as seen from here.
    std::vector<Clock::time_point> arrived;
    auto record = [&](size_t n) {
        return eventually(
            [&] {
                while (arrived.size() < transactions().size()) arrived.push_back(Clock::now());
                return arrived.size() >= n;
            },
            30000);
    };
    ASSERT_TRUE(record(6)) << connector->out();
    connector->sql(itemRows(4, 4));
    ASSERT_TRUE(record(8)) << connector->out();
    ASSERT_TRUE(eventually([&] { return shadowEmpty(); }, 10000));
    EXPECT_EQ(ids(), (std::vector<int>{1, 1, 1, 1, 2, 3, 4, 4}));

    auto gap = [&](size_t to) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(arrived[to] - arrived[to - 1]).count();
    };
    EXPECT_GE(gap(3), 3500) << "the third refusal's pause doubled";
    EXPECT_LT(gap(7), 7000) << "a delivered row brought the pause back to the interval";
    EXPECT_NE(connector->out().find("Request refused without a transaction (Engine is halted), 3 rows kept"),
              std::string::npos)
        << connector->out();
}

// Rows captured before, during (where the engine lets a client write) and
// after an outage longer than SQLite's busy timeout all arrive, once and
// in order; Get fails during a server's outage with the database's
// message and works again afterwards, without a restart. Rows waiting at
// the outage make the poller meet it (SQLite still lets it read); the
// outage lasts until it has, and it says so once, and once that it is over.
TEST_P(TablePollerRecovery, ADatabaseOutageIsRiddenOut) {
    const bool server = GetParam() == "postgresql";
    ASSERT_NO_FATAL_FAILURE(startWith(FakePeer::reply(registered())));
    ASSERT_NO_FATAL_FAILURE(poll("ITEMS"));
    ASSERT_EQ(connector->setParam("Get sql statement", "select NAME from ITEMS where ID = 1")["sysResultStatus"], "0");
    const Map get{{"sysMethod", "Get"}, {"sysObject", "ITEMS"}};
    connector->sql(itemRows(1, 10));
    ASSERT_TRUE(eventually([&] { return transactions().size() == 10; }, 15000)) << connector->out();
    ASSERT_NO_FATAL_FAILURE(runState("Halt"));
    connector->sql(itemRows(11, 15));

    Map duringOutage;
    connector->db.unavailableFor(server ? 10 : 12, server ? "" : itemRows(16, 20), [&] {
        if (!server) {
            // Until the other connection holds the write lock.
            EXPECT_TRUE(eventually(
                [&] {
                    try {
                        connector->db.run("PRAGMA busy_timeout=0; BEGIN IMMEDIATE; ROLLBACK");
                        return false;
                    } catch (const std::exception&) {
                        return true;
                    }
                },
                10000));
        }
        runState("Run");
        duringOutage = connector->call(get);
        // The outage ends only once the poller has met it.
        EXPECT_TRUE(eventually([&] { return occurrences(connector->out(), "SOMETHING WHENT WRONG") >= 1; }, 60000))
            << connector->out();
    });
    if (server) {
        EXPECT_EQ(duringOutage["sysResultStatus"], "-1");
        EXPECT_NE(duringOutage["sysResultString"].find("connection"), std::string::npos)
            << duringOutage["sysResultString"];
        connector->sql(itemRows(16, 20));
    }
    connector->sql(itemRows(21, 30));

    ASSERT_TRUE(eventually([&] { return transactions().size() >= 30 && shadowEmpty(); }, 60000)) << connector->out();
    EXPECT_EQ(ids(), range(1, 30));
    EXPECT_TRUE(eventually([&] { return connector->call(get)["NAME"] == "r1"; }, 40000)) << connector->out();
    const std::string log = connector->out();
    EXPECT_EQ(occurrences(log, "SOMETHING WHENT WRONG"), 1u) << log;
    EXPECT_EQ(occurrences(log, "Database available again: polling ITEMS"), 1u) << log;
}

// Rows are captured, taken and removed; the shadow table is vacuumed,
// which frees the room the removed rows held; rows captured next still
// come after the ones waiting.
TEST_P(TablePollerRecovery, RowsKeepTheirOrderAcrossAVacuum) {
    ASSERT_NO_FATAL_FAILURE(startWith(FakePeer::reply(registered())));
    ASSERT_NO_FATAL_FAILURE(poll("ITEMS"));
    connector->sql(itemRows(1, 50));
    ASSERT_TRUE(eventually([&] { return transactions().size() == 50 && shadowEmpty(); }, 20000)) << connector->out();
    ASSERT_NO_FATAL_FAILURE(runState("Halt"));
    connector->sql(itemRows(51, 60));
    connector->sql(GetParam() == "postgresql" ? "VACUUM qv_ITEMS_shd" : "VACUUM");
    connector->sql(itemRows(61, 70));
    ASSERT_NO_FATAL_FAILURE(runState("Run"));
    ASSERT_TRUE(eventually([&] { return transactions().size() >= 70 && shadowEmpty(); }, 20000)) << connector->out();
    EXPECT_EQ(ids(), range(1, 70));
}

// A kept shadow table must fit its poll table: holding rows, it keeps
// them and the poller does not start, without a trigger that would fail
// the application's writes; emptied, it is built anew.
TEST_P(TablePollerRecovery, APollTableAlteredWhileRowsWaitStopsNoWriter) {
    ASSERT_NO_FATAL_FAILURE(startWith(FakePeer::reply(registered())));
    ASSERT_NO_FATAL_FAILURE(poll("ITEMS", true));
    connector->sql(itemRows(1, 1));
    ASSERT_EQ(connector->terminate()["sysResultStatus"], "0");
    ASSERT_EQ(connector->sql("select count(*) from qv_ITEMS_shd"), "1\n");

    connector->sql("alter table ITEMS add column EXTRA integer");
    ASSERT_NO_FATAL_FAILURE(connector->start());
    ASSERT_TRUE(
        connector->waitForOut("ERR: init() - startPoller() - shadow table qv_ITEMS_shd holds rows captured "
                              "from ITEMS"))
        << connector->out();
    EXPECT_FALSE(connector->hasObject("qv_ITEMS_trig"));
    connector->sql("insert into ITEMS values (2, 'r2', 1, 7)");  // fails the test when refused
    ASSERT_EQ(connector->setParam("Poll table", "")["sysResultStatus"], "0");
    Map r = connector->setParam("Poll table", "ITEMS");
    EXPECT_EQ(r["sysResultStatus"], "-1");
    EXPECT_NE(r["sysResultString"].find("qv_ITEMS_shd"), std::string::npos) << r["sysResultString"];
    EXPECT_EQ(connector->sql("select count(*) from qv_ITEMS_shd"), "1\n");
    EXPECT_TRUE(transactions().empty());

    connector->sql("delete from qv_ITEMS_shd");
    ASSERT_EQ(connector->setParam("Poll table", "")["sysResultStatus"], "0");
    ASSERT_EQ(connector->setParam("Poll table", "ITEMS")["sysOpResult"], " Polling table ITEMS") << connector->out();
    connector->sql("insert into ITEMS values (3, 'r3', 1, 9)");
    ASSERT_TRUE(eventually([&] { return transactions().size() == 1; }, 15000)) << connector->out();
    EXPECT_EQ(transactions()[0]["OciConnector_0.ITEMS.EXTRA"], "9");
}

// A shadow table kept by a version without the ordering column gains it
// at the next start; the rows it holds go first, in their order.
TEST_P(TablePollerRecovery, AShadowTableKeptFromAnEarlierVersionGainsItsOrder) {
    ASSERT_NO_FATAL_FAILURE(startWith(FakePeer::reply(registered())));
    ASSERT_NO_FATAL_FAILURE(poll("ITEMS", true));
    connector->sql(itemRows(1, 5));
    ASSERT_EQ(connector->terminate()["sysResultStatus"], "0");
    // That version's stop dropped the trigger.
    for (const char* drop :
         GetParam() == "postgresql"
             ? std::vector<const char*>{"drop function qv_ITEMS_trig_fn() cascade"}
             : std::vector<const char*>{"drop trigger qv_ITEMS_trig_INSERT", "drop trigger qv_ITEMS_trig_UPDATE"})
        connector->sql(drop);
    if (GetParam() == "postgresql") {
        connector->sql("alter table qv_ITEMS_shd drop column QV_SEQ");
    } else {
        connector->sql(
            "create table OLD_SHD (ID NUMBER(38,0), NAME VARCHAR2(20), PRICE NUMBER(8,2));"
            "insert into OLD_SHD select ID, NAME, PRICE from qv_ITEMS_shd order by QV_SEQ;"
            "drop table qv_ITEMS_shd; alter table OLD_SHD rename to qv_ITEMS_shd");
    }

    ASSERT_NO_FATAL_FAILURE(connector->start());
    ASSERT_TRUE(eventually([&] { return transactions().size() == 5; }, 15000)) << connector->out();
    connector->sql(itemRows(6, 8));
    ASSERT_TRUE(eventually([&] { return transactions().size() >= 8 && shadowEmpty(); }, 15000)) << connector->out();
    EXPECT_EQ(ids(), range(1, 8));
    EXPECT_EQ(connector->sql("select count(QV_SEQ) from qv_ITEMS_shd"), "0\n");
}

// Columns whose names differ by a trailing digit keep their own values
// with more than ten rows in one cycle.
TEST_P(TablePollerRecovery, EachRequestCarriesItsOwnRowsValues) {
    connector->sql("create table VV (V integer, V1 integer)");
    ASSERT_NO_FATAL_FAILURE(startWith(FakePeer::reply(registered())));
    ASSERT_NO_FATAL_FAILURE(poll("VV", true));
    std::string rows = "insert into VV values ";
    for (int i = 0; i < 12; ++i)
        rows += (i ? "," : "") + ("(" + std::to_string(i) + "," + std::to_string(100 + i) + ")");
    connector->sql(rows);
    ASSERT_NO_FATAL_FAILURE(runState("Run"));
    ASSERT_TRUE(eventually([&] { return transactions().size() == 12; }, 15000)) << connector->out();
    for (int i = 0; i < 12; ++i) {
        Map t = transactions()[i];
        EXPECT_EQ(t["OciConnector_0.VV.V"], std::to_string(i));
        EXPECT_EQ(t["OciConnector_0.VV.V1"], std::to_string(100 + i));
    }
}

// The daemon killed and started again: the old poller ends by itself, a
// single poller works on, and every row arrives in order.
TEST_P(TablePollerRecovery, AKilledDaemonLeavesOnePollerAfterItsRestart) {
    ASSERT_NO_FATAL_FAILURE(startWith(FakePeer::reply(registered())));
    ASSERT_NO_FATAL_FAILURE(poll("ITEMS"));
    connector->sql(itemRows(1, 5));
    ASSERT_TRUE(eventually([&] { return transactions().size() == 5; }, 15000)) << connector->out();
    pid_t oldDaemon = connector->daemonPid();
    pid_t oldPoller = connector->lastPoller();
    ASSERT_EQ(kill(oldDaemon, SIGKILL), 0);
    ASSERT_TRUE(Daemon::waitGone(oldDaemon));
    // The killed daemon's poller flag, removed once its poller is gone too.
    const std::vector<int> leftBehind = IpcGuard::isolated() ? semaphoreSets() : std::vector<int>{};
    connector->sql(itemRows(6, 10));

    unlink(connector->pidPath().c_str());
    ASSERT_EQ(connector->launch(), 0);
    ASSERT_TRUE(Daemon::waitForFile(connector->pidPath(), 20000)) << connector->out();
    ASSERT_TRUE(eventually([&] { return connector->lastPoller() != oldPoller; }, 20000)) << connector->out();
    connector->sql(itemRows(11, 15));

    EXPECT_TRUE(Daemon::waitGone(oldPoller, 15000)) << "the old poller outlived its daemon";
    for (int id : leftBehind) semctl(id, 0, IPC_RMID);
    EXPECT_TRUE(eventually([&] { return connector->pollers().size() == 1; }, 15000)) << connector->pollers().size();
    ASSERT_TRUE(eventually([&] { return transactions().size() >= 15 && shadowEmpty(); }, 30000)) << connector->out();
    std::vector<int> got = ids();
    got.erase(std::unique(got.begin(), got.end()), got.end());  // the one row in flight may come twice
    EXPECT_EQ(got, range(1, 15));
    EXPECT_LE(transactions().size(), 16u);
}

INSTANTIATE_TEST_SUITE_P(Backends, TablePollerRecovery, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
