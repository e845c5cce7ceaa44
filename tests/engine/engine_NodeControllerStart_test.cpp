// The request that asks a host's node controller, after five seconds, to
// restart the instances that are down and start the types that lack
// instances.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "model/EngineInfo.h"
#include "FakePeer.h"
#include "PortBlock.h"

namespace {

using Map = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

// Keys that every StartServlets request carries, whatever the host holds. Each case's extra keys
// are merged on top of these, so a case with no extra keys expects exactly these seven.
const Map kFixedKeys{{"sysClientId", "Engine"}, {"sysMethod", "StartServlets"}, {"sysObject", "QVProcess"},
                     {"sysAsync", "True"},      {"sysTimeout", "15"},           {"sysDebug", "True"},
                     {"sysReply", "True"}};

// Starts from the defaults that EngineInfo::initServletType sets, then overrides the kind, the
// minimum and the available count. A negative available, as the -2 below, goes with instances that
// are planned but down.
ServletTypeInfo servletType(int kind, int minInstances, int available) {
    ServletTypeInfo t;
    EngineInfo::initServletType(t);
    t.servletType = kind;
    t.minInstances = minInstances;
    t.available = available;
    return t;
}

// The counted flag follows live. The port stays 0 except for node controller instances, which
// carry a port where a peer may listen.
ServletInstanceInfo servletInstance(bool live, int port = 0) {
    ServletInstanceInfo i;
    i.live = live;
    i.counted = live;
    i.port = port;
    return i;
}

// The scenario text names the case in gtest output. The host function fills the record the engine
// will read. The expected map holds only the keys added to kFixedKeys.
struct StartCase {
    const char* scenario;
    // Fills the host; `nodePort` is where the fake node controller listens.
    std::function<void(HostInfo&, int nodePort)> host;
    Map expected;  // besides the fixed keys
};

// gtest prints a failing parameter through PrintTo. Printing only the scenario keeps the function
// object out of the output.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.scenario; }

class NodeControllerStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(NodeControllerStart, AsksAfterFiveSecondsForWhatTheHostLacks) {
    PortBlock ports;
    // The fake node controller takes the block's first port and answers its one request with
    // status 0.
    FakePeer node(ports.port(0), {FakePeer::reply({{"sysResultStatus", "0"}})});
    EngineInfo info;
    // The host key matches the address passed to startServlets below, so the engine reads the
    // record just filled.
    GetParam().host(info.hosts["127.0.0.1"], node.port());

    Clock::time_point asked = Clock::now();
    // The call must return at once, since the request is sent later. The check below allows the
    // call under a second.
    info.startServlets("127.0.0.1");
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1)) << "the caller waited";

    ASSERT_TRUE(node.waitForMaps(1, 20000));
    // 4900 ms leaves 100 ms of slack under the five-second delay.
    EXPECT_GE(Clock::now() - asked, std::chrono::milliseconds(4900));
    Map expected = kFixedKeys;
    // insert skips keys already present, so a case key equal to a fixed key would not replace the
    // fixed value.
    expected.insert(GetParam().expected.begin(), GetParam().expected.end());
    EXPECT_EQ(node.maps()[0], expected);
    // The engine, not the fake peer, closes the connection once the reply is in.
    EXPECT_TRUE(node.waitForClosedByOther(1));
}

INSTANTIATE_TEST_SUITE_P(
    Engine, NodeControllerStart,
    ::testing::Values(
        StartCase{"every type has enough live instances: only the fixed keys",
                  [](HostInfo& h, int port) {
                      // Kind 3 with a live instance on the fake peer's port is the node controller
                      // that is asked.
                      h.types["Node"] = servletType(3, 1, 1);
                      h.types["Node"].instances["Node_0"] = servletInstance(true, port);
                      // One live instance against minimum 1 and available 1 leaves nothing to
                      // restart or start.
                      h.types["Worker"] = servletType(1, 1, 1);
                      h.types["Worker"].instances["Worker_0"] = servletInstance(true);
                  },
                  {}},
        StartCase{"two planned instances down and one more to start",
                  [](HostInfo& h, int port) {
                      h.types["Node"] = servletType(3, 1, 1);
                      h.types["Node"].instances["Node_0"] = servletInstance(true, port);
                      // Available -2 with two down instances: both are restarted as
                      // sysServletInstance0 and 1, and one type start is asked.
                      h.types["QVFile"] = servletType(1, 1, -2);
                      h.types["QVFile"].instances["QVFile_0"] = servletInstance(false);
                      h.types["QVFile"].instances["QVFile_1"] = servletInstance(false);
                  },
                  {{"sysServletInstance0", "QVFile_0"},
                   {"sysServletInstance1", "QVFile_1"},
                   {"sysStartServletType0", "QVFile"}}},
        StartCase{"the first node controller is down: the next live one is asked; indices run across types",
                  [](HostInfo& h, int port) {
                      h.types["Node"] = servletType(3, 1, 1);
                      // Node_0 is down and points at port + 1. Node_1 is live on the fake peer's
                      // port and receives the request, and Node_0 is not listed for restart.
                      h.types["Node"].instances["Node_0"] = servletInstance(false, port + 1);
                      h.types["Node"].instances["Node_1"] = servletInstance(true, port);
                      h.types["A"] = servletType(1, 1, 0);
                      h.types["A"].instances["A_3"] = servletInstance(false);
                      // B has minimum 2, available 0 and no instances, so it is started twice. Its
                      // starts take type indices 0 and 1, while A_3 takes instance index 0.
                      h.types["B"] = servletType(2, 2, 0);
                  },
                  {{"sysServletInstance0", "A_3"}, {"sysStartServletType0", "B"}, {"sysStartServletType1", "B"}}}));

}  // namespace
