// Servlets registering with the real engine: the ports they are given, the
// node controller asked to start what its host lacks, the pinger told to
// update, and the models suspended and activated as instances come and go.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "EngineProcess.h"
#include "FakePeer.h"

namespace {

using Map = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

// The type name is the text before the first underscore, or the whole name when there is none,
// because substr with npos keeps everything. For example, "NodeCtl_0" gives "NodeCtl". The host is
// always 127.0.0.1.
Map registration(const std::string& name, int kind) {
    return {{"sysRequest", "Register Servlet"},
            {"sysClientId", "test"},
            {"sysServletHostName", "127.0.0.1"},
            {"sysServletTypeName", name.substr(0, name.find('_'))},
            {"sysServletType", std::to_string(kind)},
            {"sysRequestedName", name},
            {"sysReply", "True"}};
}

TEST(Registration, NodeControllerIsAskedToStartWhatItsHostLacks) {
    EngineProcess engine;
    engine.addSpec("pay.trs", "Pay:\n{\nrun_method 127.0.0.1:QVFile_0.File.Read;\n}\n");
    engine.start();
    const int p = engine.port();
    FakePeer node(p + 3, {FakePeer::reply({{"sysResultStatus", "0"}})});

    Map request = registration("NodeCtl_0", 3);
    // These entries list the types the node controller can start. QVXML has no entry yet, so one
    // is created. QVFile already has one from the specification, which the two log checks at the
    // end confirm.
    request["sysServletType0"] = "QVXML";
    request["sysServletType1"] = "QVFile";
    Clock::time_point registered = Clock::now();
    Map reply = engine.call(request);
    EXPECT_EQ(reply["sysResultStatus"], "0");
    EXPECT_EQ(reply["sysAssignedPort"], std::to_string(p + 3));  // + 2 went to the planned QVFile_0

    // The request comes about five seconds after registration. It restarts the planned QVFile_0
    // and starts both listed types.
    ASSERT_TRUE(node.waitForMaps(1, 20000));
    EXPECT_GE(Clock::now() - registered, std::chrono::milliseconds(4900));
    EXPECT_EQ(node.maps()[0], (Map{{"sysServletInstance0", "QVFile_0"},
                                   {"sysStartServletType0", "QVFile"},
                                   {"sysStartServletType1", "QVXML"},
                                   {"sysClientId", "Engine"},
                                   {"sysMethod", "StartServlets"},
                                   {"sysObject", "QVProcess"},
                                   {"sysAsync", "True"},
                                   {"sysTimeout", "15"},
                                   {"sysDebug", "True"},
                                   {"sysReply", "True"}}));
    EXPECT_TRUE(engine.waitForLog("CREATING node entry for QVXML On server 127.0.0.1"));
    EXPECT_TRUE(engine.waitForLog("NOT CREATING node entry for QVFile On server 127.0.0.1"));
}

TEST(Registration, ModelsFollowTheirInstancesAndThePingerFollowsRegistrations) {
    EngineProcess engine;
    engine.addSpec("pay.trs", "Pay:\n{\nrun_method 127.0.0.1:Acct_0.Account.Debit;\n}\n");
    engine.start();
    const int p = engine.port();
    // The pinger registers first and gets p + 3, because p + 2 stays held for Acct_0, which the
    // specification plans.
    FakePeer pinger(p + 3, {FakePeer::reply({{"sysResultStatus", "0"}})});
    // Pay is the only model, so its state is always entry 0 of List Models.
    auto payState = [&] {
        Map models = engine.call({{"sysRequest", "List Models"}, {"sysClientId", "c"}, {"sysReply", "True"}});
        EXPECT_EQ(models["sysModelName0"], "Pay");
        return models["sysModelState0"];
    };
    // The notice sent to the pinger after each later registration. sysReply is False, so no answer
    // is awaited.
    const Map update{
        {"sysRequest", "Pinger Update"}, {"sysClientId", "Engine"}, {"sysDebug", "True"}, {"sysReply", "False"}};

    EXPECT_EQ(engine.call(registration("Pinger_0", 4))["sysAssignedPort"], std::to_string(p + 3));
    EXPECT_EQ(payState(), "Active");

    // Pay reads Suspended while its instance Acct_0 has not registered, and the pinger gets its
    // first update.
    engine.call(registration("Other_0", 1));
    EXPECT_EQ(payState(), "Suspended");
    ASSERT_TRUE(pinger.waitForMaps(1));
    EXPECT_EQ(pinger.maps()[0], update);

    // Acct_0 takes its planned port and Pay turns Active again. This is the pinger's second
    // update.
    Map acct = engine.call(registration("Acct_0", 1));
    EXPECT_EQ(acct["sysAssignedPort"], std::to_string(p + 2));  // planned by the specification
    EXPECT_EQ(payState(), "Active");
    ASSERT_TRUE(pinger.waitForMaps(2));

    // Marking Acct_0 unavailable suspends Pay. A transaction request for Pay is then refused with
    // the message checked below.
    engine.call({{"sysRequest", "Mark Servlet Unavailable"},
                 {"sysClientId", "c"},
                 {"sysHostName", "127.0.0.1"},
                 {"sysInstanceName", "Acct_0"}});
    EXPECT_EQ(payState(), "Suspended");
    Map refused = engine.call({{"sysTransName", "Pay"}, {"sysClientId", "c"}, {"sysReply", "True"}});
    EXPECT_EQ(refused["sysResultString"], "Model: Pay is suspended");

    // Registering again gives the same planned port, reactivates Pay, and sends a third update
    // equal to the first.
    EXPECT_EQ(engine.call(registration("Acct_0", 1))["sysAssignedPort"], std::to_string(p + 2));
    EXPECT_EQ(payState(), "Active");
    ASSERT_TRUE(pinger.waitForMaps(3));
    EXPECT_EQ(pinger.maps()[2], update);
}

}  // namespace
