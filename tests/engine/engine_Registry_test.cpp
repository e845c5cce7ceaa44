// Registry look-ups: where a look-up stops, the type of an instance name,
// and the order of the walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/Registry.h"

namespace {

// Each instance has a distinct port, so the record a look-up returns can be told apart. beta has
// no Desk type, which makes a Type miss possible.
Registry::Hosts sampleRegistry() {
    Registry::Hosts hosts;
    hosts["alpha"].types["QVFile"].instances["QVFile_0"].port = 7001;
    hosts["alpha"].types["QVFile"].instances["QVFile_1"].port = 7002;
    hosts["alpha"].types["Desk"].instances["Desk_0"].port = 7003;
    hosts["beta"].types["QVFile"].instances["QVFile_0"].port = 8001;
    return hosts;
}

// A look-up stops at Host when the host key is absent, at Type when the host lacks the type typeOf
// gives, and at Instance when only the name is missing.
TEST(Registry, ALookUpSaysWhereItStopped) {
    struct Case {
        std::string host;
        std::string instance;
        Registry::Miss miss;
        int port;  // of the instance found
    };
    const std::vector<Case> cases = {
        {"alpha", "QVFile_1", Registry::Miss::None, 7002},
        {"beta", "QVFile_0", Registry::Miss::None, 8001},
        {"gamma", "QVFile_0", Registry::Miss::Host, 0},
        {"beta", "Desk_0", Registry::Miss::Type, 0},
        {"alpha", "QVFile_9", Registry::Miss::Instance, 0},
        // Names are compared exactly: no case folding at this level.
        {"Alpha", "QVFile_0", Registry::Miss::Host, 0},
    };
    const Registry::Hosts hosts = sampleRegistry();
    for (const auto& c : cases) {
        Registry::ConstLookup found = Registry::findInstance(hosts, c.host, c.instance);
        EXPECT_EQ(found.miss, c.miss) << c.host << ":" << c.instance;
        if (c.miss == Registry::Miss::None) {
            ASSERT_NE(found.instance, nullptr);
            EXPECT_EQ(found.instance->port, c.port);
            // The type pointer must point into the registry's own map, not at a copy.
            EXPECT_EQ(found.type, &hosts.at(c.host).types.at(Registry::typeOf(c.instance)));
        } else {
            EXPECT_EQ(found.instance, nullptr) << c.host << ":" << c.instance;
        }
        // On an Instance miss the type record that was found is still returned. Only Host and Type
        // misses leave it null.
        EXPECT_EQ(found.type == nullptr, c.miss == Registry::Miss::Host || c.miss == Registry::Miss::Type);
    }
}

// The non-const Lookup points into hosts, so writes through it change the registry. Desk_0 becomes
// live and Desk's available goes from 0 to 1.
TEST(Registry, AWritableLookUpChangesTheRegistry) {
    Registry::Hosts hosts = sampleRegistry();
    Registry::Lookup found = Registry::findInstance(hosts, "alpha", "Desk_0");
    ASSERT_NE(found.instance, nullptr);
    found.instance->live = true;
    ++found.type->available;
    EXPECT_TRUE(hosts["alpha"].types["Desk"].instances["Desk_0"].live);
    EXPECT_EQ(hosts["alpha"].types["Desk"].available, 1);
    // findType gives a Type miss for a type alpha lacks.
    EXPECT_EQ(Registry::findType(hosts, "alpha", "Nothing").miss, Registry::Miss::Type);
}

// The name is cut at the first underscore. "My_Type_3" gives "My", a name without one is its own
// type, and a leading underscore gives the empty type.
TEST(Registry, TheTypeIsTheNameBeforeTheFirstUnderscore) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"QVFile_0", "QVFile"}, {"QVFile", "QVFile"}, {"My_Type_3", "My"}, {"_0", ""}, {"", ""},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(Registry::typeOf(name), type) << name;
}

// The walk goes in key order at each level. Desk comes before QVFile on alpha even though QVFile
// was inserted first.
TEST(Registry, TheWalkVisitsHostsTypesAndInstancesInOrder) {
    std::vector<std::string> seen;
    const Registry::Hosts hosts = sampleRegistry();
    Registry::forEachInstance(
        hosts, [&](const std::string& host, const std::string& type, const ServletTypeInfo&, const std::string& name,
                   const ServletInstanceInfo&) { seen.push_back(host + "/" + type + "/" + name); });
    const std::vector<std::string> expected = {"alpha/Desk/Desk_0", "alpha/QVFile/QVFile_0", "alpha/QVFile/QVFile_1",
                                               "beta/QVFile/QVFile_0"};
    EXPECT_EQ(seen, expected);
}

}  // namespace
