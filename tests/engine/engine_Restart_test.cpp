// What an engine restart over one persistence tree keeps: transaction ids
// that never repeat, even where process ids start again as they do in a
// fresh container, and a set of specification files that the next start
// still accepts, since uploads are checked as that start checks them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "EngineProcess.h"
#include "Files.h"

namespace {

typedef std::map<std::string, std::string> Map;

class EngineRestart : public testing::Test {
protected:
    void SetUp() override { engine.addSpec("pay.trs", "Pay:\n{\npaid = \"yes\"\n}\n"); }

    Map command(Map request) {
        request.emplace("sysClientId", "console");
        request.emplace("sysReply", "True");
        return engine.call(request);
    }
    Map pay() { return engine.call({{"sysTransName", "Pay"}, {"sysClientId", "till"}, {"sysReply", "True"}}); }

    EngineProcess engine;
};

struct AuditCase {
    const char* audit;  // "Set Console Param" Audit, kept across starts
    size_t auditFiles;  // phase files in AuditTrail after the three starts
};

void PrintTo(const AuditCase& c, std::ostream* os) { *os << "audit " << c.audit; }

class IdsAcrossRestarts : public EngineRestart, public testing::WithParamInterface<AuditCase> {};

// Each start runs in a fresh process-id namespace with the same sequence,
// so each first request child has the same process id; with the audit
// trail off no file of an earlier id remains either.
TEST_P(IdsAcrossRestarts, ThreeStartsInFreshPidNamespacesGiveThreeIds) {
    if (!PidNamespace::works()) GTEST_SKIP() << "needs root and unshare --pid to start the engine in a pid namespace";
    std::vector<std::string> ids;
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        engine.startInPidNamespace();
        if (start == 0) {
            Map set =
                command({{"sysRequest", "Set Console Param"}, {"sysParam", "Audit"}, {"sysValue", GetParam().audit}});
            ASSERT_EQ(set["sysResultStatus"], "0") << set["sysResultString"];
        }
        Map reply = pay();
        EXPECT_EQ(reply["sysResultStatus"], "0") << reply["sysResultString"];
        EXPECT_EQ(reply["paid"], "yes");
        ids.push_back(reply["sysTransId"]);
        ASSERT_TRUE(engine.stop());
    }
    const std::string pidPart = ids[0].substr(ids[0].find('-'));
    for (const std::string& id : ids) ASSERT_EQ(id.substr(id.find('-')), pidPart) << "process ids did not repeat";
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 3u) << ids[0] << " " << ids[1] << " " << ids[2];
    EXPECT_EQ(Files::list(engine.tree.auditTrail()).size(), GetParam().auditFiles);
    EXPECT_TRUE(Files::list(engine.tree.inProgress()).empty());
    EXPECT_TRUE(Files::list(engine.tree.failed()).empty());
}

INSTANTIATE_TEST_SUITE_P(Audit, IdsAcrossRestarts, testing::Values(AuditCase{"True", 3}, AuditCase{"False", 0}),
                         [](const testing::TestParamInfo<AuditCase>& info) {
                             return std::string(info.param.audit) == "True" ? "On" : "Off";
                         });

// The two uploads that used to be stored and then stop the next start.
TEST_F(EngineRestart, UploadsTheNextStartWouldRefuseAreRefusedAndNotStored) {
    engine.addSpec("greeting.trs", "Greeting:\n{\nrun_method 127.0.0.2:QVFieldModifier_0.Splitter.Get\n}\n");
    engine.start();
    const std::vector<std::string> stored = Files::list(engine.tree.spec());
    struct Case {
        std::string file;
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"other.trs", "Other:\n{\nrun_method 127.0.0.2:QVFieldModifier_0.Splitter.Get\n}\n",
         "Duplicate assignement of servlet QVFieldModifier_0 to models Greeting and Other"},
        {"x.trs", "X:\n{\nrun_method :X_0.Obj.Get\n}\n", "no host name before ':'"},
    };
    for (const Case& c : cases)
        for (const char* install : {"True", "False"}) {
            SCOPED_TRACE(c.file + " install " + install);
            Map reply = command({{"sysRequest", "Register Transaction"},
                                 {"sysFileName", c.file},
                                 {"sysData", c.text},
                                 {"sysInstall", install}});
            EXPECT_EQ(reply["sysResultStatus"], "-1");
            EXPECT_NE(reply["sysResultString"].find(c.message), std::string::npos) << reply["sysResultString"];
            EXPECT_EQ(Files::list(engine.tree.spec()), stored);
            EXPECT_EQ(engine.modelState(c.text.substr(0, c.text.find(':'))), "");
        }

    ASSERT_TRUE(engine.stop());
    engine.start();
    EXPECT_EQ(pay()["paid"], "yes");
}

}  // namespace
