// Uploading, installing and reloading specifications, and suspending,
// activating and deleting models, on a daemon's table and state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "ConsoleFixture.h"
#include "model/EngineInfo.h"
#include "Files.h"
#include "daemon/SyncServiceCmds.h"
#include "model/TransSpec.h"

namespace {

// Request and reply maps, keyed by parameter name, in the form the command set reads and writes.
typedef std::map<std::string, std::string> Map;

// A model name without a dot, as in alpha, lands in business process Generic; a prefixed one such
// as Orders.beta lands in Orders as model beta, as the snapshots below show.
const std::string alpha = "alpha:\n{\nx = \"1\"\n}\n";
const std::string beta = "Orders.beta:\n{\ny = \"2\"\n}\n";
// beta is complete, then alpha is redefined and broken.
const std::string brokenRedefinition = beta + "alpha:\n{\nthis is no statement\n}\n";

// Runs the command set against a real specification directory from the base fixture, and compares
// table snapshots before and after each request.
class SpecManagement : public ConsoleFixture {
protected:
    // The engine resolves plain file names against the working directory and spec directory, so
    // the chdir comes first. alpha's timesRun is set to 3 so tests can tell a kept model (still 3)
    // from a reinstalled one (0).
    SpecManagement() {
        EXPECT_EQ(chdir(tree.work().c_str()), 0);
        Files::write(tree.spec() + "/alpha.trs", alpha);
        spec.installTrans("alpha.trs");
        spec.transactions["alpha"].timesRun = 3;
    }
    // Routes the fixture's run and failure helpers to this fixture's command set, so every request
    // acts on the info and spec below.
    void execute(Map& request) override { cmds.execute(request); }
    // What a request child would see of the table.
    std::string snapshot() const {
        std::string s;
        // One line per model: name, source file, business process, suspended flag, times run and
        // statement line count, e.g. "beta more.trs Orders 0 0 3". Then one line per business
        // process with its model count. Equal snapshots mean the table did not change.
        for (const auto& [name, f] : spec.transactions)
            s += name + " " + f.modelFile + " " + f.bizProcName + " " + std::to_string(f.suspended) + " " +
                 std::to_string(f.timesRun) + " " + std::to_string(f.lines.size()) + "\n";
        for (const auto& [name, b] : spec.bizProcs) s += "biz " + name + " " + std::to_string(b.models.size()) + "\n";
        return s;
    }

    EngineInfo info;
    TransSpec spec;
    // Declared after info and spec, which it binds, so both are constructed before it.
    SyncServiceCmds cmds{info, &spec};
};

TEST_F(SpecManagement, RegisterTransactionWritesUploadedTextWithPlainLineEnds) {
    struct Case {
        Map keys;
        std::string written;
    };
    const std::vector<Case> cases = {
        {{{"sysData", "gamma:\r\n{\r\nz = \"3\"\r\n}"}}, "gamma:\n{\nz = \"3\"\n}\n"},
        {{{"sysData", ""}}, "\n"},
        {{{"sysLine0", "x"},
          {"sysTextLine0", "g:\r\n"},
          {"sysTextLine1", "{\n"},
          {"sysTextLine2", "z = \"1\"\n}"},
          {"sysTextLine4", "e\n"}},
         "g:\n{\nz = \"1\"\n}"},
        {{{"sysLine0", ""}}, ""},
        {{{"sysData", "d:\r\n{\r\n}\r\n"}, {"sysLine0", ""}, {"sysTextLine0", "ignored"}}, "d:\n{\n}\n\n"},
    };
    // "a.trs" sorts before alpha.trs, so a start reads it into a table that
    // already holds alpha and its empty cases still let the engine start.
    for (const auto& c : cases) {
        Map request = c.keys;
        request["sysRequest"] = "Register Transaction";
        // The same file name each time, so every case overwrites the last and is read back on its
        // own.
        request["sysFileName"] = "a.trs";
        run(request);
        EXPECT_EQ(Files::read(tree.spec() + "/a.trs"), c.written);
    }
    // Only the uploaded file is added; no other file is left in the directory.
    EXPECT_EQ(Files::list(tree.spec()), (std::vector<std::string>{"a.trs", "alpha.trs"}));
}

TEST_F(SpecManagement, RegisterTransactionWithInstallAddsTheModels) {
    run({{"sysRequest", "Register Transaction"},
         {"sysFileName", "beta.trs"},
         {"sysData", beta},
         {"sysInstall", "True"}});
    // Only the exact value "True" installs. The new model takes its file and business process, and
    // alpha's counter stays 3.
    ASSERT_TRUE(spec.transactions.count("beta"));
    EXPECT_EQ(spec.transactions["beta"].modelFile, "beta.trs");
    EXPECT_EQ(spec.bizProcs["Orders"].models, std::vector<std::string>{"beta"});
    EXPECT_EQ(spec.transactions["alpha"].timesRun, 3);

    // Any other sysInstall only writes the file.
    run({{"sysRequest", "Register Transaction"},
         {"sysFileName", "gamma.trs"},
         {"sysData", "gamma:\n{\nz = \"3\"\n}"},
         {"sysInstall", "true"}});
    // "true" in lower case writes the file but installs nothing.
    EXPECT_TRUE(Files::exists(tree.spec() + "/gamma.trs"));
    EXPECT_FALSE(spec.transactions.count("gamma"));
}

// An upload that does not parse is refused with the parser's message,
// installed or not, and nothing reaches the disk: stored, it would stop the
// engine's next start.
TEST_F(SpecManagement, ABrokenUploadLeavesEveryModelAsItWasAndNothingOnDisk) {
    const std::string before = snapshot();
    std::string message;
    // The outcome must not depend on sysInstall, so both values are tried against the same
    // starting table.
    for (const char* install : {"True", "False"}) {
        SCOPED_TRACE(install);
        message = failure({{"sysRequest", "Register Transaction"},
                           {"sysFileName", "broken.trs"},
                           {"sysData", brokenRedefinition},
                           {"sysInstall", install}});
        EXPECT_NE(message.find("Syntax error"), std::string::npos) << message;
        EXPECT_EQ(snapshot(), before);
        // broken.trs never appears, even briefly enough to stay behind.
        EXPECT_EQ(Files::list(tree.spec()), std::vector<std::string>{"alpha.trs"});
    }

    // The same text, placed on disk by hand and installed, fails with the very message the upload
    // gave, and again leaves the table as it was.
    Files::write(tree.spec() + "/broken.trs", brokenRedefinition + "\n");
    EXPECT_EQ(failure({{"sysRequest", "Install"}, {"sysFileName", "broken.trs"}}), message);
    EXPECT_EQ(snapshot(), before);
}

// An upload is checked with every stored file as the next start reads
// them: one the start would refuse is refused, installed or not, and
// nothing of it is stored or installed.
TEST_F(SpecManagement, AnUploadThatWouldStopTheNextStartIsRefused) {
    // Greeting claims instance QVFieldModifier_0 on host h1; the first case below claims it again
    // for another model on the same host.
    Files::write(tree.spec() + "/greeting.trs", "Greeting:\n{\nrun_method h1:QVFieldModifier_0.Splitter.Get\n}\n");
    spec.installTrans("greeting.trs");
    const std::string before = snapshot();
    struct Case {
        std::string file;
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"other.trs", "Other:\n{\nrun_method h1:QVFieldModifier_0.Splitter.Get\n}\n",
         "Transaction specification error: Duplicate assignement of servlet QVFieldModifier_0 to models Greeting "
         "and Other"},
        {"x.trs", "X:\n{\nrun_method :X_0.Obj.Get\n}\n", "no host name before ':'"},
        // Read first by a start, into an empty table.
        {"zz.trs", "", "TransSpec -> No transactions found!"},
    };
    // Each refused upload, installed or not, must leave the table and the directory exactly as
    // they were.
    for (const auto& c : cases)
        for (const char* install : {"True", "False"}) {
            SCOPED_TRACE(c.file + " install " + install);
            std::string message = failure({{"sysRequest", "Register Transaction"},
                                           {"sysFileName", c.file},
                                           {"sysData", c.text},
                                           {"sysInstall", install}});
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            EXPECT_EQ(snapshot(), before);
            EXPECT_EQ(Files::list(tree.spec()), (std::vector<std::string>{"alpha.trs", "greeting.trs"}));
        }
    // The same instance under another host is no clash.
    run({{"sysRequest", "Register Transaction"},
         {"sysFileName", "other.trs"},
         {"sysData", "Other:\n{\nrun_method h2:QVFieldModifier_0.Splitter.Get\n}\n"},
         {"sysInstall", "True"}});
    // Host h2 with the same instance name is accepted and installed.
    EXPECT_EQ(spec.transactions.count("Other"), 1u);
}

// more.trs adds beta and redefines alpha with two assignments.
TEST_F(SpecManagement, InstallAddsOrReplacesModelsFromOneFile) {
    Files::write(tree.spec() + "/more.trs", beta + "alpha:\n{\na = \"1\"\nb = \"2\"\n}\n");
    run({{"sysRequest", "Install"}, {"sysFileName", "more.trs"}});
    // The redefined alpha now comes from more.trs and its times-run count is back to 0.
    EXPECT_EQ(snapshot(),
              "alpha more.trs Generic 0 0 4\n"
              "beta more.trs Orders 0 0 3\n"
              "biz Generic 1\nbiz Orders 1\n");

    // A file that is absent fails with the loader's message, which ends with the file name.
    EXPECT_EQ(failure({{"sysRequest", "Install"}, {"sysFileName", "absent.trs"}}),
              "TransSpec::TransSpec() Missing command file or D_EROR_TRANSSPECDIR not set! absent.trs");
    EXPECT_EQ(failure({{"sysRequest", "Install"}}), "ERR: Missing sysFileName parameter");
}

TEST_F(SpecManagement, InstallOfAFileNamedLikeAModelReplacesThatModel) {
    // A model named like the file about to be installed, so install takes the replacing path.
    spec.transactions["same"] = spec.transactions["alpha"];
    Files::write(tree.spec() + "/same", "broken:\n{\nnot a statement\n}\n");
    const std::string before = snapshot();
    // The replacement reports only to stderr, so stderr is captured to check both log lines.
    testing::internal::CaptureStderr();
    // Any result other than "no failure" means the install was refused.
    EXPECT_NE(failure({{"sysRequest", "Install"}, {"sysFileName", "same"}}), "no failure");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Replacing transaction same\n"), std::string::npos) << log;
    EXPECT_NE(log.find("EXCEPTION! replacing transaction"), std::string::npos) << log;
    EXPECT_EQ(snapshot(), before);

    Files::write(tree.spec() + "/same", beta);
    // Once the file parses, the model named like the file is removed and the file's own model beta
    // takes its place.
    run({{"sysRequest", "Install"}, {"sysFileName", "same"}});
    EXPECT_FALSE(spec.transactions.count("same"));
    EXPECT_TRUE(spec.transactions.count("beta"));
}

TEST_F(SpecManagement, FileNamesOutsideTheDirectoryOrOwnedByTheEngineAreRefused) {
    // A file the engine owns in its working directory; it must still hold "store" afterwards.
    Files::write(tree.work() + "/ConsoleParameters", "store");
    const std::string before = snapshot();
    // Empty names, dot entries, relative escapes, subdirectory paths, absolute paths and the
    // engine's own file names. Each one is refused by upload, install and reload alike.
    for (const std::string name : {"", ".", "..", "../escape.trs", "sub/x.trs", "/tmp/x.trs", "ConsoleParameters",
                                   "#mailshot", "engine.pid", "engine.log"}) {
        // The refusal quotes the name between > and <, so the empty name shows as "><".
        const std::string refused =
            "ERR: sysFileName must name a file of its own directly inside the specification directory: >" + name + "<";
        EXPECT_EQ(failure({{"sysRequest", "Register Transaction"},
                           {"sysFileName", name},
                           {"sysData", alpha},
                           {"sysInstall", "True"}}),
                  refused);
        EXPECT_EQ(failure({{"sysRequest", "Install"}, {"sysFileName", name}}), refused);
        // State 0 before the reload; it must still be 0 after a refused name.
        info.engineState = 0;
        EXPECT_EQ(failure({{"sysRequest", "Reload Transactions"}, {"sysFileName", name}}), refused);
        EXPECT_EQ(info.engineState, 0);
    }
    EXPECT_EQ(Files::list(tree.spec()), std::vector<std::string>{"alpha.trs"});
    // Nothing is written outside the specification directory through a relative path.
    EXPECT_FALSE(Files::exists(tree.root() + "/escape.trs"));
    EXPECT_EQ(Files::read(tree.work() + "/ConsoleParameters"), "store");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(SpecManagement, MissingUploadKeys) {
    EXPECT_EQ(failure({{"sysRequest", "Register Transaction"}, {"sysData", alpha}}),
              "ERR: Missing sysFileName parameter");
    // Text lines without sysLine0 count as no data at all.
    EXPECT_EQ(failure({{"sysRequest", "Register Transaction"}, {"sysFileName", "x.trs"}, {"sysTextLine0", "a"}}),
              "ERR: Missing sysLine0 | sysDate parameter - no data?");
    EXPECT_EQ(failure({{"sysRequest", "Reload Transactions"}}), "ERR: Missing sysFileName parameter");
    EXPECT_EQ(Files::list(tree.spec()), std::vector<std::string>{"alpha.trs"});
}

TEST_F(SpecManagement, ASuccessfulReloadReplacesTheTableAndLeavesTheEngineRunning) {
    Files::write(tree.spec() + "/beta.trs", beta);
    // State 1 beforehand, so the test can see the reload reset it.
    info.engineState = 1;
    run({{"sysRequest", "Reload Transactions"}, {"sysFileName", "beta.trs"}});
    // The whole table is replaced: alpha, absent from beta.trs, is gone, and only beta remains.
    EXPECT_EQ(snapshot(), "beta beta.trs Orders 0 0 3\n");
    // 0 is the running state, so a successful reload leaves the engine running.
    EXPECT_EQ(info.engineState, 0);
}

TEST_F(SpecManagement, AFailedReloadKeepsTheOldTableAndTheRunStateBefore) {
    Files::write(tree.spec() + "/broken.trs", brokenRedefinition);
    const std::string before = snapshot();
    // Both starting states are tried, to show a failed reload restores whichever state it found.
    for (int state : {0, 1}) {
        info.engineState = state;
        EXPECT_EQ(failure({{"sysRequest", "Reload Transactions"}, {"sysFileName", "broken.trs"}}),
                  "ERR: while trying to parse the cmd file reverted to old Transaction Spec");
        EXPECT_EQ(info.engineState, state);
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(SpecManagement, SuspendActivateAndDeleteWorkOnKnownModelsOnly) {
    struct Case {
        std::string command;
        std::string model;  // "" : no sysModelName
        std::string failure;
        std::string after;  // alpha's state afterwards: "0", "1" or "deleted"
    };
    // The cases run in order on one table, and each one starts from the state the previous one
    // left. Suspending twice still succeeds. Model names are matched case-sensitively. Once alpha
    // is deleted, every command on it fails.
    const std::vector<Case> cases = {
        {"Suspend Model", "alpha", "", "1"},
        {"Suspend Model", "alpha", "", "1"},
        {"Activate Model", "alpha", "", "0"},
        {"Suspend Model", "Alpha", "Cannot find Alpha in transaction spec", "0"},
        {"Activate Model", "nothing", "Cannot find nothing in transaction spec", "0"},
        {"Suspend Model", "", "Missing sysModelName parameter", "0"},
        {"Delete Model", "", "Missing sysModelName parameter", "0"},
        {"Delete Model", "ghost", "Cannot find ghost in transaction spec", "0"},
        {"Delete Model", "alpha", "", "deleted"},
        {"Delete Model", "alpha", "Cannot find alpha in transaction spec", "deleted"},
        {"Activate Model", "alpha", "Cannot find alpha in transaction spec", "deleted"},
    };
    for (const auto& c : cases) {
        Map request = {{"sysRequest", c.command}};
        // An empty model leaves the key out entirely rather than sending an empty value.
        if (!c.model.empty()) request["sysModelName"] = c.model;
        EXPECT_EQ(failure(request), c.failure.empty() ? "no failure" : c.failure) << c.command << " " << c.model;
        auto it = spec.transactions.find("alpha");
        // Reads alpha's suspended flag afterwards, or reports "deleted" when it has left the
        // table.
        EXPECT_EQ(it == spec.transactions.end() ? "deleted" : std::to_string(it->second.suspended), c.after)
            << c.command << " " << c.model;
    }
    // A deletion leaves the file and the business processes alone.
    EXPECT_TRUE(Files::exists(tree.spec() + "/alpha.trs"));
    // The Generic business process still lists alpha after alpha's deletion.
    EXPECT_EQ(spec.bizProcs["Generic"].models, std::vector<std::string>{"alpha"});
}

}  // namespace
