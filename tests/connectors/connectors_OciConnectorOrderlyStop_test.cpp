// The orderly acts that stop the table poller, "Terminate" followed at once
// by a start, a "Set Param" of a rotated password and one that points the
// poller at another table, while a polled row's transaction is held in a
// servlet for longer than the daemon's stop bound.
// The real engine runs the model: it calls a TestServlet, stopped with
// SIGSTOP so that the call waits in its accept queue until the test lets it
// go on, and then the connector's own Set, which writes a LOG row.
//
// The stopping poller is not killed: it finishes that exchange by itself,
// the next poller of the table waits for its lock and says which row it
// waits for, and every row reaches the engine once: one completed
// transaction and one LOG row per polled row, one poller per table at a
// time. A poller of another table has a lock of its own: it sends at once.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <tuple>
#include <unistd.h>

#include "ConnectorProcess.h"
#include "EngineProcess.h"
#include "Eventually.h"
#include "ListenQueue.h"
#include "Patience.h"
#include "PersistStream.h"
#include "PollerWatch.h"

namespace {

using Map = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

// One host for the servlet and the connector, so no two get one port.
const char* const kHost = "127.0.0.1";
const char* const kModel =
    "Held:\n{\n  run_method 127.0.0.1:TestServlet_0.Account.Get\n  run_method 127.0.0.1:OciConnector_0.LOG.Set\n}\n";

enum class Act { TerminateAndStart, SetPassword, SetPollTable };

const char* actName(Act act) {
    switch (act) {
    case Act::TerminateAndStart:
        return "TerminateAndStart";
    case Act::SetPassword:
        return "SetPassword";
    case Act::SetPollTable:
        return "SetPollTable";
    }
    return "?";
}

void PrintTo(Act act, std::ostream* os) { *os << actName(act); }

using Case = std::tuple<Act, std::string>;

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(actName(std::get<0>(info.param))) + "_" + std::get<1>(info.param);
}

class OciConnectorOrderlyStop : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        const std::string why = ConnectorProcess::unavailable(backend());
        if (!why.empty()) GTEST_SKIP() << why;
        engine.addSpec("models.trs", kModel);
        connector = std::make_unique<ConnectorProcess>(engine.tree, engine.env, backend());
        connector->sql("create table LOG (ID integer)");
        connector->sql("create table OTHER (ID integer, NAME varchar(20), PRICE numeric(8,2))");
    }

    void TearDown() override {
        if (held > 0 && Daemon::alive(held)) kill(held, SIGCONT);
        if (connector && connector->daemonPid() > 0 && Daemon::alive(connector->daemonPid())) connector->terminate();
        if (engine.pid > 0 && Daemon::alive(engine.pid)) engine.stop();
    }

    Act act() const { return std::get<0>(GetParam()); }
    const std::string& backend() const { return std::get<1>(GetParam()); }
    // The table polled once the act is over.
    std::string tableAfter() const { return act() == Act::SetPollTable ? "OTHER" : "ITEMS"; }

    // The engine, the servlet, the connector polling ITEMS with the model
    // that calls both.
    void startAll() {
        ASSERT_NO_FATAL_FAILURE(engine.start());
        ASSERT_NO_FATAL_FAILURE(engine.startServlet("TestServlet", "TestServlet_0", kHost));
        ASSERT_NO_FATAL_FAILURE(connector->start());
        ASSERT_EQ(connector->setParam("Login", "qv")["sysResultStatus"], "0") << connector->out();
        ASSERT_EQ(connector->setParam("Set sql statement", "insert into LOG values (1)")["sysResultStatus"], "0");
        ASSERT_NO_FATAL_FAILURE(connector->pollItems("Held"));
    }

    int servletPort() const {
        const std::string key = "Waiting for a request! on port: ";
        const std::string log = Files::read(engine.servletLogFile("TestServlet_0"));
        const size_t at = log.find(key);
        return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + key.size());
    }

    // The database's password for the connector's login, changed behind it.
    void rotatePassword(const std::string& password) {
        if (backend() == "postgresql") {
            connector->sql("alter role qv password '" + password + "'");
            return;
        }
        Daemon::Result r = Daemon::run(Daemon::binPath("qvdbauth"), {connector->db.dir(), "qvdb", "qv"}, {},
                                       engine.tree.work(), 30000, password + "\n");
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    // The act's "Set Param" (a password rotated in the database first),
    // sent while row 3 is out: answered once the bound has passed, the
    // change applied and the new poller started.
    void setParamPastTheBound() {
        const bool password = act() == Act::SetPassword;
        if (password) {
            ASSERT_NO_FATAL_FAILURE(rotatePassword("rotated"));
        }
        const auto asked = Clock::now();
        const Map r = connector->call({{"sysRequest", "Set Param"},
                                       {"sysParamName", password ? "Password" : "Poll table"},
                                       {"sysParamValue", password ? "rotated" : "OTHER"}},
                                      60000);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
        EXPECT_EQ(r.count("sysResultStatus") ? r.at("sysResultStatus") : "<none>", "0") << connector->out();
        const std::string result = r.count("sysOpResult") ? r.at("sysOpResult") : "";
        EXPECT_NE(result.find("Polling table " + tableAfter()), std::string::npos) << result;
        EXPECT_LE(took, std::chrono::milliseconds(Patience::bound((PollerWatch::stopBoundSecs + 5) * 1000)))
            << took.count() << " ms";
    }

    // The polled row's ID of every transaction the engine completed, in its
    // order.
    std::vector<std::string> completedIds() const {
        std::vector<std::pair<long, std::string>> found;
        for (const std::string& f : Files::list(engine.tree.auditTrail()))
            if (f.size() > 6 && f.compare(f.size() - 6, 6, "-0.prs") == 0) found.push_back({std::atol(f.c_str()), f});
        std::sort(found.begin(), found.end());
        std::vector<std::string> ids;
        for (const auto& entry : found) {
            Map m;
            PersistStream in(engine.tree.auditTrail() + "/" + entry.second, std::ios::in);
            in >> m;
            ids.push_back(m.count("OciConnector_0.ITEMS.ID") ? m["OciConnector_0.ITEMS.ID"]
                                                             : m["OciConnector_0.OTHER.ID"]);
        }
        return ids;
    }

    // The row `lastId` completed, no transaction open, and the shadow
    // tables of ITEMS and of `table` empty.
    bool settled(const std::string& lastId, const std::string& table = "ITEMS") const {
        const std::vector<std::string> ids = completedIds();
        return std::find(ids.begin(), ids.end(), lastId) != ids.end() &&
               connector->sql("select count(*) from qv_ITEMS_shd") == "0\n" &&
               connector->sql("select count(*) from qv_" + table + "_shd") == "0\n" &&
               Files::list(engine.tree.inProgress()).empty();
    }

    EngineProcess engine;
    std::unique_ptr<ConnectorProcess> connector;
    pid_t held = -1;  // the servlet stopped, until it goes on
};

TEST_P(OciConnectorOrderlyStop, ARowHeldPastTheStopBoundGoesOnce) {
    ASSERT_NO_FATAL_FAILURE(startAll());
    connector->sql("insert into ITEMS values (1, 'r1', 1)");
    connector->sql("insert into ITEMS values (2, 'r2', 1)");
    ASSERT_TRUE(eventually([&] { return settled("2"); }, 30000)) << connector->out();

    const int port = servletPort();
    ASSERT_GT(port, 0);
    held = Daemon::readPidFile(engine.tree.work() + "/TestServlet_0.pid");
    ASSERT_GT(held, 0);
    ASSERT_EQ(kill(held, SIGSTOP), 0);
    connector->sql("insert into ITEMS values (3, 'r3', 1)");
    // Row 3's transaction waits in the stopped servlet's accept queue.
    ASSERT_TRUE(eventually([&] { return ListenQueue::waiting(port) >= 1; }, 30000)) << connector->out();
    const pid_t firstPoller = connector->lastPoller();
    const pid_t firstDaemon = connector->daemonPid();
    const size_t before = connector->out().size();

    if (act() == Act::TerminateAndStart) {
        ASSERT_EQ(connector->call({{"sysRequest", "Terminate"}})["sysResultStatus"], "0");
        ASSERT_EQ(connector->launch(), 0);
        // The start takes the instance back once the stopping daemon ended,
        // at its bound.
        ASSERT_TRUE(eventually(
            [&] {
                const pid_t now = connector->daemonPid();
                return now > 0 && now != firstDaemon && Daemon::alive(now);
            },
            40000))
            << connector->out();
        EXPECT_FALSE(Daemon::alive(firstDaemon));
        // Row 3's model calls the connector too: it goes on once that call
        // finds the new daemon.
        ASSERT_TRUE(eventually([&] { return ListenQueue::waiting(connector->port()) >= 0; }, 20000))
            << connector->out();
    } else {
        ASSERT_NO_FATAL_FAILURE(setParamPastTheBound());
    }
    EXPECT_TRUE(Daemon::alive(firstPoller));
    EXPECT_NE(connector->out().find("left to finish the request it has out by itself", before), std::string::npos)
        << connector->out();
    if (act() == Act::SetPollTable) {
        // The new poller's lock is another: it sends row 4 while row 3 is
        // still out.
        connector->sql("insert into OTHER values (4, 'r4', 1)");
        EXPECT_TRUE(eventually([&] { return ListenQueue::waiting(port) >= 2; }, 30000)) << connector->out();
    } else {
        // The old poller still has row 3 out; the new one waits for it.
        EXPECT_TRUE(connector->waitForOut("Waiting for the earlier poller of ITEMS to end: row 3 ", before, 30000))
            << connector->out();
    }

    ASSERT_EQ(kill(held, SIGCONT), 0);
    held = -1;
    EXPECT_TRUE(Daemon::waitGone(firstPoller, 30000)) << connector->out();
    if (act() != Act::SetPollTable) connector->sql("insert into ITEMS values (4, 'r4', 1)");
    ASSERT_TRUE(eventually([&] { return settled("4", tableAfter()); }, 60000)) << connector->out();

    EXPECT_EQ(completedIds(), (std::vector<std::string>{"1", "2", "3", "4"})) << connector->out();
    EXPECT_EQ(connector->sql("select count(*) from LOG"), "4\n");
    EXPECT_TRUE(Files::list(engine.tree.failed()).empty());
    const std::string log = connector->out();
    EXPECT_EQ(log.find("again: its request was in flight", before), std::string::npos) << log;
    EXPECT_EQ(log.find("killing it", before), std::string::npos) << log;
    EXPECT_EQ(connector->pollers().size(), 1u);
    if (act() == Act::SetPollTable) return;
    // The new poller took over only after the old one had ended.
    const size_t oldEnded = log.find("Poller of ITEMS ends: asked to stop", before);
    const size_t newPolls = log.find("The earlier poller of ITEMS has ended: polling", before);
    ASSERT_NE(oldEnded, std::string::npos) << log;
    ASSERT_NE(newPolls, std::string::npos) << log;
    EXPECT_LT(oldEnded, newPolls) << log;
}

INSTANTIATE_TEST_SUITE_P(ActsAndBackends, OciConnectorOrderlyStop,
                         ::testing::Combine(::testing::Values(Act::TerminateAndStart, Act::SetPassword,
                                                              Act::SetPollTable),
                                            ::testing::Values(std::string("sqlite"), std::string("postgresql"))),
                         caseName);

}  // namespace
