// The console's failed-transaction commands, run by a request child's
// command set on a private persistence tree; the engine that "Run
// Recovery" talks to is a fake peer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "console/AsyncServiceCmds.h"
#include "ConsoleFixture.h"
#include "FakePeer.h"
#include "Files.h"
#include "Forked.h"
#include "PersistStream.h"

namespace {

// Requests and replies are flat string-to-string maps.
typedef std::map<std::string, std::string> Map;

// ConsoleFixture supplies the temporary tree, the port block, run and failure. This subclass
// routes each request straight into an AsyncServiceCmds.
class FailedTransCmds : public ConsoleFixture {
protected:
    // The path is built by hand as "<failed>/<id>-<phase>.prs", so the tests check the on-disk
    // layout without going through the module that names the files.
    std::string phaseFile(const std::string& id, int phase) const {
        return tree.failed() + "/" + id + "-" + std::to_string(phase) + ".prs";
    }
    // The stream is closed before the command under test reads the file.
    void savePhase(const std::string& id, int phase, const Map& m) const {
        PersistStream out(phaseFile(id, phase), std::ios::out);
        out << m;
        out.close();
    }
    Map readPhase(const std::string& id, int phase) const {
        Map m;
        PersistStream in(phaseFile(id, phase), std::ios::in);
        in >> m;
        return m;
    }
    // The fixture's run and failure helpers send their requests through this method.
    void execute(Map& request) override { cmds.execute(request); }

    AsyncServiceCmds cmds{EngineInfo(), {}, {}};
};

// Keys a listing wrote with the given prefix.
std::vector<std::string> indexed(const Map& reply, const std::string& prefix) {
    // Reads prefix0, prefix1 and so on, and stops at the first missing index, so a listing with a
    // gap would appear cut short.
    std::vector<std::string> values;
    for (int i = 0; reply.count(prefix + std::to_string(i)); ++i)
        values.push_back(reply.at(prefix + std::to_string(i)));
    return values;
}

// Entries are ordered by id, so the empty id comes first. TransPhase is the number of phase files:
// five for 11-100, three for 12-200 despite its gap, and one for the empty id. Time stamp, model
// and client come from phase 0, while result and servlet come from the highest phase. Missing
// values read as "", "No Message" or "No Name".
TEST_F(FailedTransCmds, ListFailedTransSummarisesEachTransactionFromItsFirstAndHighestPhase) {
    savePhase("11-100", 0,
              {{"sysTimeStamp", "Mon Jan  5 10:00:00 2026"},
               {"sysTransName", "Billing"},
               {"sysClientId", "poller"},
               {"Data", "x"}});
    // Phases 1 to 3 carry "wrong" values that must not appear, so only the first and the highest
    // phase are read.
    for (int p = 1; p < 4; ++p) savePhase("11-100", p, {{"sysServlet", "wrong"}, {"sysResultString", "wrong"}});
    savePhase("11-100", 4, {{"sysResultString", "ERR: no funds"}, {"sysServlet", "h:Charge_0"}});
    // A gap: phases 0, 1 and 3; the last one names its servlet as a connector.
    savePhase("12-200", 0, {{"sysTransName", "Transfer"}});
    savePhase("12-200", 1, {{"sysServlet", "h:Old_0"}});
    savePhase("12-200", 3, {{"sysConnector", "h:Desk_1"}});
    // The failure phase of a request refused before it had an id.
    savePhase("", 0, {{"sysClientId", "anon"}});
    // A transaction whose only file cannot be read, and names that are no phase files.
    ASSERT_EQ(symlink("/nonexistent/file", phaseFile("13-300", 0).c_str()), 0);
    // A dot-file, a name without the phase pattern and a phase with a leading zero are all
    // skipped.
    Files::write(tree.failed() + "/.persist-Ab12Cd", "junk");
    Files::write(tree.failed() + "/notes.txt", "junk");
    Files::write(tree.failed() + "/14-400-01.prs", "junk");

    Map reply = run({{"sysRequest", "List Failed Trans"}});

    EXPECT_EQ(indexed(reply, "FailedTrans"), (std::vector<std::string>{"", "11-100", "12-200"}));
    EXPECT_EQ(indexed(reply, "TransPhase"), (std::vector<std::string>{"1", "5", "3"}));
    EXPECT_EQ(indexed(reply, "TransTimeStamp"), (std::vector<std::string>{"", "Mon Jan  5 10:00:00 2026", ""}));
    EXPECT_EQ(indexed(reply, "TransModel"), (std::vector<std::string>{"", "Billing", "Transfer"}));
    EXPECT_EQ(indexed(reply, "ClientId"), (std::vector<std::string>{"anon", "poller", ""}));
    EXPECT_EQ(indexed(reply, "ResultString"), (std::vector<std::string>{"No Message", "ERR: no funds", "No Message"}));
    EXPECT_EQ(indexed(reply, "ServletName"), (std::vector<std::string>{"No Name", "h:Charge_0", "h:Desk_1"}));
}

// An empty directory and a removed one give the same two-key reply. The only difference is a
// "scandir" message on stderr. Deleting from the missing directory is not a failure either.
TEST_F(FailedTransCmds, AnEmptyOrMissingDirectoryListsNothingAndDeletesNothing) {
    Map empty = run({{"sysRequest", "List Failed Trans"}});
    ASSERT_EQ(rmdir(tree.failed().c_str()), 0);
    testing::internal::CaptureStderr();
    Map missing = run({{"sysRequest", "List Failed Trans"}});
    std::string log = testing::internal::GetCapturedStderr();
    for (const Map& reply : {empty, missing}) EXPECT_EQ(reply.size(), 2u);
    EXPECT_NE(log.find("scandir"), std::string::npos) << log;
    EXPECT_EQ(failure({{"sysRequest", "Delete Failed Trans"}, {"sysTransId", "1-2"}}), "no failure");
}

// Phase numbers are listed in text order, so "10" and "11" sort between "1" and "2". Non-numeric
// "abc" reads as 0, and "0" is accepted despite the "[1..1000]" text. Values above 1000, negatives
// and overflow hit the range message. Within range, phases are read in order and the first missing
// file is named, so 12 and 1000 both report 5-55-12.prs.
TEST_F(FailedTransCmds, ListRecoveryPointsChecksTheRangeAndReadsEveryPhaseUpToTheLast) {
    for (int p = 0; p < 12; ++p)
        savePhase("5-55", p, {{"sysTimeStamp", "t" + std::to_string(p)}, {"sysServlet", "s" + std::to_string(p)}});

    struct Case {
        std::string lastPhase;
        std::vector<std::string> numbers;  // empty: the failure below
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"0", {"0"}, ""},
        {"abc", {"0"}, ""},
        {"2", {"0", "1", "2"}, ""},
        {"11", {"0", "1", "10", "11", "2", "3", "4", "5", "6", "7", "8", "9"}, ""},
        {"12", {}, "Cannot access persistence file " + tree.failed() + "/5-55-12.prs"},
        {"1000", {}, "Cannot access persistence file " + tree.failed() + "/5-55-12.prs"},
        {"1001", {}, "Last save point requested is out of sensible range [1..1000]"},
        {"-1", {}, "Last save point requested is out of sensible range [1..1000]"},
        {"99999999999999999999", {}, "Last save point requested is out of sensible range [1..1000]"},
    };
    for (const auto& c : cases) {
        Map request = {{"sysRequest", "List Recovery Points"}, {"sysTransId", "5-55"}, {"sysLastPhase", c.lastPhase}};
        if (!c.failure.empty()) {
            EXPECT_EQ(failure(request), c.failure) << c.lastPhase;
            continue;
        }
        Map reply = run(request);
        EXPECT_EQ(indexed(reply, "PhaseNumber"), c.numbers) << c.lastPhase;
        std::vector<std::string> stamps, servlets;
        // The comma operator pushes the matching expected stamp and servlet for each phase number.
        for (const auto& n : c.numbers) stamps.push_back("t" + n), servlets.push_back("s" + n);
        EXPECT_EQ(indexed(reply, "TransTimeStamp"), stamps) << c.lastPhase;
        EXPECT_EQ(indexed(reply, "FailedServlet"), servlets) << c.lastPhase;
    }
}

// Phases 0 to 3 exist but 4 is asked for, so the command throws. The direct execute lets the test
// look at the map after the throw: no PhaseNumber key was written before the failure.
TEST_F(FailedTransCmds, ListRecoveryPointsWithAMissingPhaseAddsNoKeys) {
    for (int p = 0; p < 4; ++p) savePhase("5-55", p, {{"sysConnector", "c"}});
    Map request = {{"sysRequest", "List Recovery Points"}, {"sysTransId", "5-55"}, {"sysLastPhase", "4"}};
    Map reply = request;
    reply["sysClientId"] = "console";
    // sysClientId is set by hand here because the request bypasses the fixture's helpers.
    EXPECT_THROW(cmds.execute(reply), std::runtime_error);
    EXPECT_FALSE(reply.count("PhaseNumber0"));
}

// Missing keys are reported before malformed ones. Get Phase Data and Set Phase Data check the
// phase number first, while List Recovery Points checks the id first. After every refusal, the one
// existing file is unchanged.
TEST_F(FailedTransCmds, MissingOrMalformedKeysAreRefusedBeforeAnyFileIsTouched) {
    savePhase("1-2", 0, {{"keep", "me"}});
    struct Case {
        Map request;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {{{"sysRequest", "List Recovery Points"}, {"sysLastPhase", "0"}}, "Missing sysTransId in input data"},
        {{{"sysRequest", "List Recovery Points"}, {"sysTransId", "1-2"}}, "Missing sysLastPhase in input data"},
        {{{"sysRequest", "Get Phase Data"}, {"sysTransId", "1-2"}}, "Missing sysPhaseNumber parameter"},
        {{{"sysRequest", "Get Phase Data"}}, "Missing sysPhaseNumber parameter"},
        {{{"sysRequest", "Get Phase Data"}, {"sysPhaseNumber", "0"}}, "Missing sysTransId parameter"},
        {{{"sysRequest", "Set Phase Data"}, {"sysTransId", "1-2"}}, "Missing sysPhaseNumber parameter"},
        {{{"sysRequest", "Set Phase Data"}, {"sysPhaseNumber", "0"}}, "Missing sysTransId parameter"},
        {{{"sysRequest", "Delete Failed Trans"}}, "Missing sysTransId parameter"},
        {{{"sysRequest", "Run Recovery"}, {"sysPhaseNumber", "0"}}, "Missing sysTransId parameter"},
        {{{"sysRequest", "Run Recovery"}, {"sysTransId", "1-2"}}, "Missing sysPhaseNumber parameter"},
        {{{"sysRequest", "Get Phase Data"}, {"sysTransId", "../1-2"}, {"sysPhaseNumber", "0"}},
         "ERR: sysTransId is not a transaction id: >../1-2<"},
        {{{"sysRequest", "Set Phase Data"}, {"sysTransId", "1-2"}, {"sysPhaseNumber", "0/../../x"}},
         "ERR: sysPhaseNumber is not a phase number: >0/../../x<"},
        {{{"sysRequest", "Delete Failed Trans"}, {"sysTransId", "1"}}, "ERR: sysTransId is not a transaction id: >1<"},
        {{{"sysRequest", "Run Recovery"}, {"sysTransId", "1-2"}, {"sysPhaseNumber", "00"}},
         "ERR: sysPhaseNumber is not a phase number: >00<"},
        {{{"sysRequest", "List Recovery Points"}, {"sysTransId", "a/b"}, {"sysLastPhase", "0"}},
         "ERR: sysTransId is not a transaction id: >a/b<"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.request), c.failure) << c.request.at("sysRequest");
    EXPECT_EQ(Files::list(tree.failed()), std::vector<std::string>{"1-2-0.prs"});
    EXPECT_EQ(readPhase("1-2", 0), (Map{{"keep", "me"}}));
}

// Pairs come back in std::map key order, so uppercase "Data" precedes "a". For a missing phase,
// the stream's open failure is passed on as the command's failure.
TEST_F(FailedTransCmds, GetPhaseDataListsThePairsInKeyOrder) {
    savePhase("3-33", 1, {{"b", "2"}, {"a", "1"}, {"Data", "payload"}});
    Map reply = run({{"sysRequest", "Get Phase Data"}, {"sysTransId", "3-33"}, {"sysPhaseNumber", "1"}});
    EXPECT_EQ(indexed(reply, "sysParameter"), (std::vector<std::string>{"Data", "a", "b"}));
    EXPECT_EQ(indexed(reply, "sysValue"), (std::vector<std::string>{"payload", "1", "2"}));
    EXPECT_EQ(failure({{"sysRequest", "Get Phase Data"}, {"sysTransId", "3-33"}, {"sysPhaseNumber", "2"}}),
              "PersistStream::PersistStream() - failed to open " + phaseFile("3-33", 2));
}

// Pairs are read from ParamName0 upward until the first missing name, so index 5 after the gap at
// 4 is ignored. A name without a value is stored as "". A repeated name keeps its later value, 7
// over 5. The old pairs are dropped because the whole file is replaced, and a 2000-character value
// survives.
TEST_F(FailedTransCmds, SetPhaseDataReplacesThePhaseWithTheGivenPairs) {
    savePhase("3-33", 0, {{"old", "gone"}, {"amount", "1"}});
    const std::string data(2000, 'D');
    run({{"sysRequest", "Set Phase Data"},
         {"sysTransId", "3-33"},
         {"sysPhaseNumber", "0"},
         {"ParamName0", "amount"},
         {"ParamValue0", "5"},
         {"ParamName1", "Data"},
         {"ParamValue1", data},
         {"ParamName2", "noValue"},
         {"ParamName3", "amount"},
         {"ParamValue3", "7"},
         {"ParamName5", "afterTheGap"},
         {"ParamValue5", "x"}});
    EXPECT_EQ(readPhase("3-33", 0), (Map{{"amount", "7"}, {"Data", data}, {"noValue", ""}}));

    // With no pairs at all, the phase file is rewritten empty.
    run({{"sysRequest", "Set Phase Data"}, {"sysTransId", "3-33"}, {"sysPhaseNumber", "0"}});
    EXPECT_EQ(Files::read(phaseFile("3-33", 0)), "");

    // A phase number that has no file yet creates one, and no other file appears.
    run({{"sysRequest", "Set Phase Data"},
         {"sysTransId", "3-33"},
         {"sysPhaseNumber", "9"},
         {"ParamName0", "k"},
         {"ParamValue0", "v"}});
    EXPECT_EQ(readPhase("3-33", 9), (Map{{"k", "v"}}));
    EXPECT_EQ(Files::list(tree.failed()), (std::vector<std::string>{"3-33-0.prs", "3-33-9.prs"}));
}

// Writing over a directory fails, and the directory and its contents are left as they were.
TEST_F(FailedTransCmds, SetPhaseDataThatCannotBeWrittenFailsAndChangesNothing) {
    // A directory in the phase file's place cannot be replaced by a file.
    ASSERT_EQ(mkdir(phaseFile("3-33", 0).c_str(), 0755), 0);
    Files::write(phaseFile("3-33", 0) + "/inside", "x");
    EXPECT_NE(failure({{"sysRequest", "Set Phase Data"},
                       {"sysTransId", "3-33"},
                       {"sysPhaseNumber", "0"},
                       {"ParamName0", "k"},
                       {"ParamValue0", "v"}}),
              "no failure");
    EXPECT_EQ(Files::list(tree.failed()), std::vector<std::string>{"3-33-0.prs"});
    EXPECT_EQ(Files::read(phaseFile("3-33", 0) + "/inside"), "x");
}

// Only files named exactly "<id>-<n>.prs" are removed, for every phase, so a gap does not stop the
// deletion. Longer ids, other prefixes and extra suffixes stay.
TEST_F(FailedTransCmds, DeleteFailedTransRemovesEveryPhaseOfTheIdGapsOrNot) {
    for (int p : {0, 1, 3}) savePhase("1-2", p, {});
    for (const char* other : {"11-2-0.prs", "1-22-0.prs", "1-2-0.prs.bak", "x1-2-0.prs"})
        Files::write(tree.failed() + "/" + other, "");
    run({{"sysRequest", "Delete Failed Trans"}, {"sysTransId", "1-2"}});
    EXPECT_EQ(Files::list(tree.failed()),
              (std::vector<std::string>{"1-2-0.prs.bak", "1-22-0.prs", "11-2-0.prs", "x1-2-0.prs"}));
    // An id without files: nothing to do, and no failure.
    run({{"sysRequest", "Delete Failed Trans"}, {"sysTransId", "9-9"}});
    EXPECT_EQ(Files::list(tree.failed()).size(), 4u);
}

// The empty id's record of a refusal that found its name taken in Failed
// stays in InProgress: it goes too. Transactions running there stay.
TEST_F(FailedTransCmds, DeleteFailedTransReachesTheFilesOfTheEmptyId) {
    savePhase("", 0, {});
    savePhase("2-2", 0, {});
    for (const char* running : {"-0.prs", "2-2-0.prs", "3-3-1.prs"})
        Files::write(tree.inProgress() + "/" + running, "");
    // For the empty id only, the matching "-0.prs" in InProgress is removed as well; other
    // in-progress files stay.
    run({{"sysRequest", "Delete Failed Trans"}, {"sysTransId", ""}});
    EXPECT_EQ(Files::list(tree.failed()), std::vector<std::string>{"2-2-0.prs"});
    EXPECT_EQ(Files::list(tree.inProgress()), (std::vector<std::string>{"2-2-0.prs", "3-3-1.prs"}));
    // Any other id is the failed area's alone.
    run({{"sysRequest", "Delete Failed Trans"}, {"sysTransId", "2-2"}});
    EXPECT_EQ(Files::list(tree.failed()), std::vector<std::string>{});
    EXPECT_EQ(Files::list(tree.inProgress()), (std::vector<std::string>{"2-2-0.prs", "3-3-1.prs"}));
}

// Phase 1 holds a failed transaction: request fields plus the status, result and engine-state keys
// recorded with the failure.
class RunRecovery : public FailedTransCmds {
protected:
    Map saved = {{"sysTransName", "Billing"},
                 {"sysClientId", "poller"},
                 {"sysTransId", "7-70"},
                 {"sysTimeStamp", "then"},
                 {"sysSavePoint", "doRequest exception Catch"},
                 {"sysCodeLine", "3"},
                 {"sysResultStatus", "-1"},
                 {"sysResultString", "ERR: old failure"},
                 {"sysEngineState", "Halted"},
                 {"amount", "12"}};
    Map request = {{"sysRequest", "Run Recovery"}, {"sysTransId", "7-70"}, {"sysPhaseNumber", "1"}};

    void saveTransaction() {
        savePhase("7-70", 0, {{"sysTransName", "Billing"}});
        savePhase("7-70", 1, saved);
    }
};

// The engine receives the saved map without sysResultStatus, sysResultString and sysEngineState,
// and with sysReply set to "True". The reply echoes that map, updated with the engine's answer, as
// sysParameterN and sysValueN pairs. On success, all failed files of the id go.
TEST_F(RunRecovery, ASuccessfulReRunIsReportedPairByPairAndRemovesTheFailedFiles) {
    saveTransaction();
    FakePeer engine(ports.base(), {FakePeer::reply({{"sysResultStatus", "0"}, {"sysTransId", "8-80"}})});

    Map reply = run(request);

    ASSERT_TRUE(engine.waitForMaps(1));
    Map sent = engine.maps()[0];
    Map expected = saved;
    expected.erase("sysResultStatus");
    expected.erase("sysResultString");
    expected.erase("sysEngineState");
    expected["sysReply"] = "True";
    EXPECT_EQ(sent, expected);

    EXPECT_EQ(reply["sysResultStatus"], "0");
    Map echoed;
    for (int i = 0; reply.count("sysParameter" + std::to_string(i)); ++i)
        echoed[reply["sysParameter" + std::to_string(i)]] = reply["sysValue" + std::to_string(i)];
    expected["sysResultStatus"] = "0";
    expected["sysTransId"] = "8-80";
    EXPECT_EQ(echoed, expected);
    EXPECT_TRUE(Files::list(tree.failed()).empty());
}

// A saved sysAsync goes with the rest: the dispatcher's immediate "0" is
// the answer, and the failed files go at once.
TEST_F(RunRecovery, ASavedAsyncFlagIsSentAndItsImmediateAnswerCounts) {
    saved["sysAsync"] = "True";
    saveTransaction();
    FakePeer engine(ports.base(), {FakePeer::reply({{"sysResultStatus", "0"}})});

    Map reply = run(request);

    ASSERT_TRUE(engine.waitForMaps(1));
    EXPECT_EQ(engine.maps()[0].at("sysAsync"), "True");
    EXPECT_EQ(reply["sysResultStatus"], "0");
    EXPECT_TRUE(Files::list(tree.failed()).empty());
}

// Only transaction requests run again: a saved command or a map without a
// model is refused before anything reaches the engine, and the files stay.
TEST_F(RunRecovery, ASavedPhaseThatIsNoTransactionIsRefused) {
    struct {
        const char* name;
        Map edit;
        std::vector<std::string> dropped;
        std::string message;
    } cases[] = {
        {"SelfInvoking",
         {{"sysRequest", "Run Recovery"}, {"sysPhaseNumber", "1"}},
         {},
         "runRecovery() - phase 1 of 7-70 is not a transaction request: it carries sysRequest"},
        {"AnyCommand",
         {{"sysRequest", "List Models"}},
         {},
         "runRecovery() - phase 1 of 7-70 is not a transaction request: it carries sysRequest"},
        {"NoModel",
         {},
         {"sysTransName"},
         "runRecovery() - phase 1 of 7-70 is not a transaction request: it has no sysTransName"},
    };
    FakePeer engine(ports.base());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Map edited = saved;
        for (const auto& [key, value] : c.edit) edited[key] = value;
        for (const auto& key : c.dropped) edited.erase(key);
        // Both phases are saved again in each case, so every case starts from the same two files.
        savePhase("7-70", 0, {{"sysTransName", "Billing"}});
        savePhase("7-70", 1, edited);
        EXPECT_EQ(failure(request), c.message);
        EXPECT_EQ(Files::list(tree.failed()), (std::vector<std::string>{"7-70-0.prs", "7-70-1.prs"}));
    }
    EXPECT_EQ(engine.connections(), 0);
}

// While one re-run of a transaction waits for the engine, a second one of
// the same transaction (through any of its phases) fails at once; another
// transaction re-runs meanwhile.
TEST_F(RunRecovery, TwoReRunsOfOneTransactionAtOnceRunItOnce) {
    saveTransaction();
    savePhase("9-90", 0, {{"sysTransName", "Billing"}, {"sysClientId", "poller"}});
    FakePeer engine(ports.base(), {FakePeer::silent()}, FakePeer::reply({{"sysResultStatus", "0"}}));
    Forked first([&] {
        Map r = run(request);
        return r["sysResultStatus"];
    });
    ASSERT_TRUE(engine.waitForMaps(1));

    Map viaPhase0 = request;
    viaPhase0["sysPhaseNumber"] = "0";
    EXPECT_EQ(failure(request), "runRecovery() - transaction 7-70 is being re-run already");
    EXPECT_EQ(failure(viaPhase0), "runRecovery() - transaction 7-70 is being re-run already");
    Map other = {{"sysRequest", "Run Recovery"}, {"sysTransId", "9-90"}, {"sysPhaseNumber", "0"}};
    EXPECT_EQ(run(other)["sysResultStatus"], "0");
    EXPECT_EQ(engine.maps().size(), 2u);
    engine.stop();
    first.wait();
    EXPECT_EQ(Files::list(tree.failed()), (std::vector<std::string>{"7-70-0.prs", "7-70-1.prs"}));
}

// The engine's failing status and text are passed back unchanged, no pairs are echoed, and the
// failed files are kept.
TEST_F(RunRecovery, AFailedReRunKeepsTheFilesAndReportsTheEnginesAnswer) {
    saveTransaction();
    FakePeer engine(ports.base(), {FakePeer::reply({{"sysResultStatus", "-1"}, {"sysResultString", "ERR: again"}})});
    Map reply = run(request);
    EXPECT_EQ(reply["sysResultStatus"], "-1");
    EXPECT_EQ(reply["sysResultString"], "ERR: again");
    EXPECT_FALSE(reply.count("sysParameter0"));
    EXPECT_EQ(Files::list(tree.failed()), (std::vector<std::string>{"7-70-0.prs", "7-70-1.prs"}));
}

// An engine that is not listening and one that closes without answering give the same failure, and
// the files stay.
TEST_F(RunRecovery, AnEngineThatCannotBeReachedOrDoesNotAnswerFailsTheCommand) {
    saveTransaction();
    const std::string message = "runRecovery() - cannot reach the engine at 127.0.0.1:" + std::to_string(ports.base());
    EXPECT_EQ(failure(request), message);
    {
        FakePeer engine(ports.base(), {FakePeer::close()});
        EXPECT_EQ(failure(request), message);
    }
    EXPECT_EQ(Files::list(tree.failed()), (std::vector<std::string>{"7-70-0.prs", "7-70-1.prs"}));
}

// The re-run still reports status 0 and echoes its pairs. Only the result string is replaced by
// the clean-up's message.
TEST_F(RunRecovery, AFailedCleanUpAfterASuccessfulReRunStaysASuccess) {
    saveTransaction();
    // A phase file that cannot be removed: a directory in its place.
    ASSERT_EQ(mkdir(phaseFile("7-70", 2).c_str(), 0755), 0);
    Files::write(phaseFile("7-70", 2) + "/inside", "");
    FakePeer engine(ports.base(), {FakePeer::reply({{"sysResultStatus", "0"}, {"sysResultString", "OK"}})});

    Map reply = run(request);

    EXPECT_EQ(reply["sysResultStatus"], "0");
    EXPECT_EQ(reply["sysResultString"].rfind("deleteFailedTrans() - ", 0), 0u) << reply["sysResultString"];
    EXPECT_TRUE(reply.count("sysParameter0"));
}

}  // namespace
