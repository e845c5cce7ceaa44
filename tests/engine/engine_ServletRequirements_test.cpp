// Which servlet instances the transactions require, their planned ports,
// and the index from each transaction to its instance records.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/EngineInfo.h"
#include "model/TransSpec.h"

namespace {

// The tests pass enginePort + 1 as the base port, and the first instance planned on each host gets
// the next one, p + 2.
const int enginePort = 8000;

// One transaction as tableOf feeds it: a name and its statement texts.
struct Model {
    std::string name;
    std::vector<std::string> texts;  // stored statement texts (white space already removed)
};

// One registry row as flatten produces it. == and << let gtest compare and print vectors of rows.
struct Instance {
    std::string host, type, instance;
    int port;
    std::string model;
    bool operator==(const Instance& o) const {
        return host == o.host && type == o.type && instance == o.instance && port == o.port && model == o.model;
    }
};

std::ostream& operator<<(std::ostream& os, const Instance& i) {
    return os << i.host << "/" << i.type << "/" << i.instance << ":" << i.port << " for " << i.model;
}

// The available count a type must have after planning.
struct Availability {
    std::string host, type;
    int available;
};

// port is the engine port, and the base passed to getServletList is port + 1. registry lists the
// rows in flatten order. counts lists the types whose counts are checked.
struct RequirementCase {
    std::string title;
    std::vector<Model> models;
    int port;
    std::string error;  // exact message of a std::runtime_error; empty on success
    std::vector<Instance> registry;
    std::vector<Availability> counts;
};

// Parameterized tests print the case by its title.
void PrintTo(const RequirementCase& c, std::ostream* os) { *os << c.title; }

// Every statement is recorded as an Assignement action with its text, so the scan sees each text
// as it stands.
TransSpec tableOf(const std::vector<Model>& models) {
    TransSpec spec;
    for (const Model& m : models) {
        FuncSpec& f = spec.transactions[m.name];
        for (const std::string& t : m.texts) {
            f.actions.push_back(TransSpec::Assignement);
            f.lines.push_back(t);
        }
    }
    return spec;
}

// Rows come out host by host, then type, then instance, in map order. Expected registries are
// written in that order.
std::vector<Instance> flatten(const std::map<std::string, HostInfo>& hosts) {
    std::vector<Instance> out;
    for (const auto& h : hosts)
        for (const auto& t : h.second.types)
            for (const auto& i : t.second.instances)
                out.push_back({h.first, t.first, i.first, i.second.port, i.second.modelName});
    return out;
}

// Ports go by the order of discovery, and each host keeps its own count. In the second case A is
// scanned before B and gives alpha S_0 p + 2. B then gives beta S_1 p + 2 and alpha S_2 p + 3.
// Each planned instance lowers its type's available by one, so alpha S ends at -2 and beta S at
// -1. With port 65533 the base is 65534, and the first instance gets 65535. A second instance
// would pass 65535, and planning throws.
std::vector<RequirementCase> requirementCases() {
    const int p = enginePort;
    return {
        {"two instances of one type take consecutive ports",
         {{"T", {"h:QVFile_0.FileObj.Read", "h:QVFile_1.FileObj.Write"}}},
         p,
         "",
         {{"h", "QVFile", "QVFile_0", p + 2, "T"}, {"h", "QVFile", "QVFile_1", p + 3, "T"}},
         {{"h", "QVFile", -2}}},
        {"each host starts its own run; order is transactions, statements, references",
         {{"B", {"x=beta:S_1.o.f", "alpha:S_2.o.m"}}, {"A", {"alpha:S_0.o.m"}}},
         p,
         "",
         {{"alpha", "S", "S_0", p + 2, "A"}, {"alpha", "S", "S_2", p + 3, "B"}, {"beta", "S", "S_1", p + 2, "B"}},
         {{"alpha", "S", -2}, {"beta", "S", -1}}},
        {"host in lower case, instance keeps its case",
         {{"T", {"HostA.Example:QVFile_0.O.m"}}},
         p,
         "",
         {{"hosta.example", "QVFile", "QVFile_0", p + 2, "T"}},
         {}},
        {"same instance twice in one transaction is one record",
         {{"T", {"h:S_0.o.m", "v=h:S_0.o.f"}}},
         p,
         "",
         {{"h", "S", "S_0", p + 2, "T"}},
         {{"h", "S", -1}}},
        {"quoted time of day names no servlet",
         {{"T", {"t=\"12:30\"", "if(h:S_0.o.f==\"a:b\")"}}},
         p,
         "",
         {{"h", "S", "S_0", p + 2, "T"}},
         {}},
        {"host run stops at an expression character",
         {{"T", {"(Host1:S_0.o.f==x)"}}},
         p,
         "",
         {{"host1", "S", "S_0", p + 2, "T"}},
         {}},
        {"character before the colon always belongs to the host",
         {{"T", {"x=ab-:S_0.o.f"}}},
         p,
         "",
         {{"ab-", "S", "S_0", p + 2, "T"}},
         {}},
        {"instance without underscore is its own type",
         {{"T", {"h:Pinger.o.m"}}},
         p,
         "",
         {{"h", "Pinger", "Pinger", p + 2, "T"}},
         {}},
        {"duplicate across models",
         {{"A", {"h:S_0.o.m"}}, {"B", {"h:S_0.o.m"}}},
         p,
         "Transaction specification error: Duplicate assignement of servlet S_0 to models A and B",
         {},
         {}},
        {"port plan may reach 65535", {{"T", {"h:S_0.o.m"}}}, 65533, "", {{"h", "S", "S_0", 65535, "T"}}, {}},
        {"port plan may not pass 65535",
         {{"T", {"h:S_0.o.m", "h:S_1.o.m"}}},
         65533,
         "Transaction specification error: no TCP port left for servlet S_1 on host h (the port plan passes 65535)",
         {},
         {}},
    };
}

class Requirements : public ::testing::TestWithParam<RequirementCase> {};

TEST_P(Requirements, PlanRegistryAndPorts) {
    const RequirementCase& c = GetParam();
    TransSpec spec = tableOf(c.models);
    std::map<std::string, HostInfo> hosts;
    try {
        // A std::runtime_error must carry the exact expected message. The test then returns
        // without checking the registry.
        spec.getServletList(hosts, c.port + 1);
        // Reaching this line means nothing was thrown, so the case must expect no error.
        EXPECT_EQ("", c.error);
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), c.error);
        return;
    }
    EXPECT_EQ(flatten(hosts), c.registry);
    // Types created by planning have total 0, max 5 and min 1, with available lowered once per
    // planned instance.
    for (const Availability& a : c.counts) {
        const ServletTypeInfo& t = hosts.at(a.host).types.at(a.type);
        EXPECT_EQ(t.available, a.available) << a.host << "/" << a.type;
        EXPECT_EQ(t.total, 0);
        EXPECT_EQ(t.maxInstances, 5);
        EXPECT_EQ(t.minInstances, 1);
    }
    // Planning only records ports and models. No instance is live, counted or free yet.
    for (const auto& h : hosts)
        for (const auto& t : h.second.types)
            for (const auto& i : t.second.instances) {
                EXPECT_FALSE(i.second.live || i.second.counted || i.second.isFree);
            }
}

// gtest names allow only letters, digits and underscores, so every other title character becomes
// '_'.
INSTANTIATE_TEST_SUITE_P(Cases, Requirements, ::testing::ValuesIn(requirementCases()),
                         [](const ::testing::TestParamInfo<RequirementCase>& info) {
                             std::string n;
                             for (char ch : info.param.title)
                                 n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

// An empty host is reported as std::out_of_range, not as the runtime_error of the cases above.
TEST(RequirementsScan, ReferenceWithoutHostIsOutOfRange) {
    TransSpec spec = tableOf({{"T", {":S_0.o.m"}}});
    std::map<std::string, HostInfo> hosts;
    EXPECT_THROW(spec.getServletList(hosts, enginePort + 1), std::out_of_range);
}

// An existing type keeps its limits, here max 7, and available drops from 3 to 2. The port comes
// from the host's nextPort, 9100, not from the base, and nextPort moves on to 9101.
TEST(RequirementsScan, ExistingTypeKeepsItsCountsAndLosesOneAvailable) {
    TransSpec spec = tableOf({{"T", {"h:S_9.o.m"}}});
    std::map<std::string, HostInfo> hosts;
    hosts["h"].nextPort = 9100;
    hosts["h"].types["S"].available = 3;
    hosts["h"].types["S"].maxInstances = 7;
    spec.getServletList(hosts, enginePort + 1);
    EXPECT_EQ(hosts["h"].types["S"].instances["S_9"].port, 9100);
    EXPECT_EQ(hosts["h"].nextPort, 9101);
    EXPECT_EQ(hosts["h"].types["S"].available, 2);
    EXPECT_EQ(hosts["h"].types["S"].maxInstances, 7);
}

// The index built at start-up, and what copies of the state do with it.
class Index : public ::testing::Test {
protected:
    // After planning, bindServlets builds transServlets: for each model, pointers to its instance
    // records, grouped by host and type.
    void SetUp() override {
        TransSpec spec = tableOf({{"A", {"h:S_0.o.m", "h:S_1.o.m"}}, {"B", {"g:Q_0.o.m"}}, {"C", {"a=1"}}});
        state.enginePort = enginePort;
        state.basePort = enginePort + 1;
        spec.getServletList(state.hosts, state.basePort);
        state.bindServlets();
    }
    // at() throws if any level is missing, so a wrong path fails the test instead of inserting.
    static ServletInstanceInfo* rec(EngineInfo& e, const char* host, const char* type, const char* inst) {
        return &e.hosts.at(host).types.at(type).instances.at(inst);
    }
    EngineInfo state;
};

TEST_F(Index, PointsAtTheRegistryRecordsOfEachModel) {
    // C only assigns a constant, so only A and B have entries.
    ASSERT_EQ(state.transServlets.size(), 2u);  // C names no servlet
    EXPECT_EQ(state.transServlets["A"]["h"]["S"].size(), 2u);
    EXPECT_EQ(state.transServlets["A"]["h"]["S"]["S_0"], rec(state, "h", "S", "S_0"));
    EXPECT_EQ(state.transServlets["A"]["h"]["S"]["S_1"], rec(state, "h", "S", "S_1"));
    EXPECT_EQ(state.transServlets["B"]["g"]["Q"]["Q_0"], rec(state, "g", "Q", "Q_0"));
}

// Copy construction and assignment both rebuild the index over their own hosts. Writing live
// through a copy's index leaves the source record false.
TEST_F(Index, CopyRefersToItsOwnRegistry) {
    EngineInfo copy(state);
    EngineInfo assigned;
    assigned = state;
    for (EngineInfo* c : {&copy, &assigned}) {
        EXPECT_EQ(c->transServlets["A"]["h"]["S"]["S_0"], rec(*c, "h", "S", "S_0"));
        c->transServlets["A"]["h"]["S"]["S_0"]->live = true;
        EXPECT_FALSE(rec(state, "h", "S", "S_0")->live);
        EXPECT_EQ(c->transServlets.size(), state.transServlets.size());
    }
}

// The copy's pointers stay valid after the source is destroyed, so they cannot point into it.
TEST_F(Index, CopyOutlivesTheStateItWasCopiedFrom) {
    auto original = std::make_unique<EngineInfo>(state);
    EngineInfo copy(*original);
    original.reset();
    rec(copy, "g", "Q", "Q_0")->live = true;
    EXPECT_TRUE(copy.transServlets["B"]["g"]["Q"]["Q_0"]->live);
}

// A move keeps the records at the same addresses, so pointers taken before the move still match
// both the index and the registry.
TEST_F(Index, MoveKeepsTheRecords) {
    ServletInstanceInfo* before = rec(state, "h", "S", "S_1");
    EngineInfo moved(std::move(state));
    EXPECT_EQ(moved.transServlets["A"]["h"]["S"]["S_1"], before);
    EXPECT_EQ(rec(moved, "h", "S", "S_1"), before);
}

}  // namespace
