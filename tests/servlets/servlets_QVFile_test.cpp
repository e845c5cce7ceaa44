// The file connector through real requests: the QVFile daemon runs in a
// temporary tree behind a fake engine. Configuration checks, the object
// "File", which files a transaction may remove, the poller's listing and
// its stop, and what a full or read-only file system does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Daemon.h"
#include "Eventually.h"
#include "FileConnectorFixture.h"
#include "Files.h"
#include "IpcGuard.h"
#include "ProcTable.h"
#include "RawClient.h"

namespace {

using Map = std::map<std::string, std::string>;
using Clock = std::chrono::steady_clock;

const char* const dirParam = "Directory name";
const char* const modeParam = "Source or Target S or T";
const char* const modelParam = "Execute model";
const char* const intervalParam = "Polling interval";

class FileConnector : public FileConnectorFixture {
protected:
    std::string inDir(const std::string& name) const { return dir + "/" + name; }

    // What the daemon logged while `step` ran.
    template <class Step>
    std::string logDuring(Step step) {
        size_t before = s.log().size();
        step();
        return s.log().substr(before);
    }

    ino_t inode(const std::string& name) const {
        struct stat st;
        return lstat(inDir(name).c_str(), &st) == 0 ? st.st_ino : 0;
    }

    // "File.Set" of `data` under bracket `id` ("" for none).
    Map set(const std::string& id, const std::string& name, const std::string& data) {
        Map m = {{"File Name", name}, {"Data", data}, {"Data Size", std::to_string(data.size())}};
        if (!id.empty()) m["sysTransaction"] = id;
        return call("Set", m);
    }

    // Waits until the daemon's log holds `text` past `from`.
    bool logged(const std::string& text, size_t from, int timeoutMs = 10000) {
        return eventually([&] { return s.log().find(text, from) != std::string::npos; }, timeoutMs);
    }
};

TEST_F(FileConnector, InitChecksTheConfigurationInOrder) {
    ASSERT_NO_FATAL_FAILURE(start({}));
    Files::write(inDir("plain"), "x");
    struct Step {
        const char* param;
        std::string value;
        std::string failure;  // empty: init succeeds
        std::string logged;   // a line init writes
    } steps[] = {
        {modeParam, "T", "", "Poller not starting"},
        {dirParam, "/nonexistent/dir", "Servlet::init() - /nonexistent/dir is not a directory", ""},
        {dirParam, inDir("plain"), "Servlet::init() - " + inDir("plain") + " is not a directory", ""},
        {dirParam, dir, "", "Poller not starting"},
        {modeParam, "X", "Mode must be set to either S = Source or T = Target", ""},
        {modeParam, "", "Mode must be set to either S = Source or T = Target", ""},
        // Lower case passes the checks and runs source transactions, but
        // starts no poller; nor does a source without a model.
        {modeParam, "s", "", "Poller not starting"},
        {modelParam, "Missing", "Execute model does not exist", ""},
        {modelParam, "Copy", "", "Configured model verified OK"},
        {modeParam, "S", "", "Starting poller"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.param) + "=" + step.value);
        Map reply;
        std::string logged = logDuring([&] { reply = setParam(step.param, step.value); });
        if (step.failure.empty()) {
            EXPECT_EQ(reply["sysResultStatus"], "0") << reply["sysResultString"];
        } else {
            EXPECT_EQ(reply["sysResultStatus"], "-1");
            EXPECT_EQ(reply["sysResultString"], "ERR: sysRequest() - " + step.failure);
        }
        EXPECT_NE(logged.find(step.logged), std::string::npos) << logged;
    }
    EXPECT_TRUE(waitPollers(1)) << pollerLog();

    // An engine that cannot be reached accepts the model unverified.
    s.engine->stop();
    std::string logged = logDuring([&] { EXPECT_EQ(setParam(modelParam, "Other")["sysResultStatus"], "0"); });
    EXPECT_NE(logged.find("Servlet::init() - Cannot verify configured transaction model Socket Connection failed"),
              std::string::npos)
        << logged;
    EXPECT_TRUE(waitPollers(1)) << pollerLog();
    setParam(modeParam, "T");
    EXPECT_TRUE(waitPollers(0)) << pollerLog();
}

TEST_F(FileConnector, APollingIntervalBelowOneIsOneSecond) {
    ASSERT_NO_FATAL_FAILURE(start({{dirParam, dir}, {modeParam, "S"}, {modelParam, "Copy"}}));
    const std::pair<std::string, int> cases[] = {{"0", 1}, {"-3", 1}, {"x", 1}, {"7", 7}, {"3x", 3}, {"", 1}};
    for (const auto& [value, seconds] : cases) {
        SCOPED_TRACE(value);
        size_t from = s.log().size();
        EXPECT_EQ(setParam(intervalParam, value)["sysResultStatus"], "0");
        // Written by the new poller.
        EXPECT_TRUE(logged("<Polling Interval> " + std::to_string(seconds) + "\n", from)) << s.log().substr(from);
        EXPECT_TRUE(waitPollers(1)) << pollerLog();
    }
}

TEST_F(FileConnector, GetReadsAndSetWritesFilesOfTheDirectory) {
    ASSERT_NO_FATAL_FAILURE(start({{dirParam, dir}, {modeParam, "T"}}));
    Files::write(inDir("three"), "xyz");
    Files::write(inDir("empty"), "");
    Files::write(inDir("zero"), std::string("ab\0cd", 5));
    Files::write(inDir("eot"), "\x04");
    Files::write(inDir("eotzero"), std::string("\x04\0z", 3));
    Files::write(inDir("inner"), "a\x04");
    struct Case {
        const char* name;
        Map request;
        Map expected;  // the keys of the reply that are checked ("" = absent)
    } cases[] = {
        {"whole file", {{"File Name", "three"}}, {{"Data", "xyz"}, {"Data Size", "3"}, {"sysResultStatus", ""}}},
        {"appended to Data", {{"File Name", "three"}, {"Data", "ab"}}, {{"Data", "abxyz"}, {"Data Size", "3"}}},
        {"empty file", {{"File Name", "empty"}}, {{"Data", ""}, {"Data Size", "0"}}},
        // The framing carries a value up to its first zero byte.
        {"zero byte", {{"File Name", "zero"}}, {{"Data", "ab"}, {"Data Size", "5"}}},
        {"the end byte inside", {{"File Name", "inner"}}, {{"Data", "a\x04"}, {"Data Size", "2"}}},
        {"only the end byte",
         {{"File Name", "eot"}, {"Data", ""}},
         {{"sysResultStatus", "-1"},
          {"Data Size", ""},
          {"sysResultString", "ERR: ServletRunnerProc::processMsg() - FileObj::Get() - content of " + inDir("eot") +
                                  " cannot be sent in a message"}}},
        {"the end byte before a zero", {{"File Name", "eotzero"}}, {{"sysResultStatus", "-1"}, {"Data", ""}}},
        {"missing name",
         {},
         {{"sysResultStatus", "-1"},
          {"sysResultString", "ERR: ServletRunnerProc::processMsg() - FileObj::Get() - missing File Name parameter "}}},
        {"no such file",
         {{"File Name", "none"}},
         {{"sysResultStatus", "-1"},
          {"sysResultString", "ERR: ServletRunnerProc::processMsg() - FileObj::Get() - Can't open file:  " +
                                  inDir("none") + " possibly too big for me!"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Map reply = call("Get", c.request);
        ASSERT_FALSE(reply.empty());
        for (const auto& [k, v] : c.expected) {
            if (v.empty())
                EXPECT_EQ(reply.count(k), 0u) << k;
            else
                EXPECT_EQ(reply[k], v) << k;
        }
    }

    Map set = call("Set", {{"File Name", "out"}, {"Data", "hello"}, {"Data Size", "99"}, {"Directory name", "/etc"}});
    EXPECT_EQ(set.count("sysResultStatus"), 0u) << set["sysResultString"];
    EXPECT_EQ(set.count("Data"), 0u);
    EXPECT_EQ(set.count("Directory name"), 0u);
    EXPECT_EQ(Files::read(inDir("out")), "hello");
    call("Set", {{"File Name", "out"}, {"Data", "hi"}, {"Data Size", "2"}});
    EXPECT_EQ(Files::read(inDir("out")), "hi");

    const std::pair<Map, std::string> refused[] = {
        {{{"Data", "x"}, {"Data Size", "1"}}, "File::Set() - missing File Name parameter"},
        {{{"File Name", "f"}, {"Data Size", "1"}}, "File::Set() - missing Data parameter"},
        {{{"File Name", "f"}, {"Data", "x"}}, "File::Set() - missing Data Size parameter"},
    };
    for (const auto& [request, failure] : refused) {
        SCOPED_TRACE(failure);
        Map reply = call("Set", request);
        EXPECT_EQ(reply["sysResultString"], "ERR: ServletRunnerProc::processMsg() - " + failure);
        EXPECT_EQ(reply.count("Data"), 0u);
        EXPECT_FALSE(Files::exists(inDir("f")));
    }
    // "Stop poller" answers the request unchanged.
    Map stop = call("Stop poller", {{"File Name", "three"}});
    EXPECT_EQ(stop.count("Data"), 0u);
    EXPECT_EQ(stop.count("sysResultStatus"), 0u);
}

// Every way a request could name something outside the directory, or a
// file that is not a regular file, through every operation that forms a
// path. Nothing is created, read or removed outside the directory.
TEST_F(FileConnector, NamesOutsideTheDirectoryAreRefused) {
    ASSERT_NO_FATAL_FAILURE(start({}));
    const std::string outside = s.tree.root() + "/secret";
    Files::write(outside, "secret");
    EXPECT_EQ(call("Get", {{"File Name", "a"}})["sysResultString"],
              "ERR: ServletRunnerProc::processMsg() - FileObj::Get() - Directory name is not set");

    ASSERT_EQ(setParam(dirParam, dir)["sysResultStatus"], "0");
    ASSERT_EQ(symlink(outside.c_str(), inDir("link").c_str()), 0);
    ASSERT_EQ(mkfifo(inDir("fifo").c_str(), 0644), 0);
    ASSERT_EQ(mkdir(inDir("sub").c_str(), 0755), 0);

    struct Op {
        const char* mode;
        const char* method;
        const char* who;
    } ops[] = {
        {"T", "Get", "FileObj::Get()"},
        {"T", "Set", "File::Set()"},
        {"S", "BeginTransaction", "Servlet::beginTransaction()"},
        {"S", "CommitTransaction", "Servlet::commitTransaction()"},
    };
    const std::string badNames[] = {"", ".", "..", "../secret", "/etc/passwd", "sub/x", "a/"};
    int bracket = 0;
    for (const Op& op : ops) {
        const bool commit = std::string(op.method) == "CommitTransaction";
        for (const std::string& name : badNames) {
            SCOPED_TRACE(std::string(op.method) + " " + name);
            const std::string id = "t" + std::to_string(++bracket);
            // A commit takes the request's name only when its begin recorded
            // none: begun as a target, committed as a source.
            if (commit) {
                ASSERT_EQ(setParam(modeParam, "T")["sysResultStatus"], "0");
                ASSERT_EQ(call("BeginTransaction", {{"sysTransaction", id}})["sysResultStatus"], "");
            }
            ASSERT_EQ(setParam(modeParam, op.mode)["sysResultStatus"], "0");
            Map reply =
                call(op.method, {{"File Name", name}, {"Data", "x"}, {"Data Size", "1"}, {"sysTransaction", id}});
            EXPECT_EQ(reply["sysResultStatus"], "-1");
            EXPECT_EQ(reply["sysResultString"], "ERR: ServletRunnerProc::processMsg() - " + std::string(op.who) +
                                                    " - File Name must name a file inside the directory: " + name);
        }
    }
    // A target roll-back never takes a name from the request.
    ASSERT_EQ(setParam(modeParam, "T")["sysResultStatus"], "0");
    ASSERT_EQ(call("BeginTransaction", {{"File Name", "../secret"}, {"sysTransaction", "rb"}})["sysResultStatus"], "");
    EXPECT_EQ(call("RollBackTransaction", {{"File Name", "../secret"}, {"sysTransaction", "rb"}})["sysResultStatus"],
              "");

    // A link is never followed, a FIFO never blocks or is opened for data.
    const std::pair<const char*, std::string> special[] = {
        {"link", "not a regular file"}, {"fifo", "not a regular file"}, {"sub", "not a regular file"}};
    for (const auto& [name, text] : special) {
        SCOPED_TRACE(name);
        auto began = Clock::now();
        Map get = call("Get", {{"File Name", name}});
        EXPECT_EQ(get["sysResultStatus"], "-1");
        EXPECT_NE(get["sysResultString"].find(text), std::string::npos) << get["sysResultString"];
        EXPECT_EQ(get.count("Data"), 0u);
        EXPECT_EQ(call("Set", {{"File Name", name}, {"Data", "owned"}, {"Data Size", "5"}})["sysResultStatus"], "-1");
        EXPECT_LT(Clock::now() - began, std::chrono::seconds(5));
    }
    ASSERT_EQ(setParam(modeParam, "S")["sysResultStatus"], "0");
    EXPECT_EQ(
        call("BeginTransaction", {{"File Name", "link"}, {"sysTransaction", "l1"}})["sysResultString"],
        "ERR: ServletRunnerProc::processMsg() - Servlet::beginTransaction() - Can't read source file " + inDir("link"));

    EXPECT_EQ(Files::read(outside), "secret");
    EXPECT_EQ(Files::list(s.tree.root()), (std::vector<std::string>{"config", "files", "logs", "out", "path", "persist",
                                                                    "secret", "spec", "tid", "tmp", "work"}));
    EXPECT_TRUE(Files::exists(inDir("link")));
    EXPECT_TRUE(Files::exists(inDir("fifo")));
}

// The hidden names are the connector's own: a request may neither read
// nor write one, whichever instance's it looks like.
TEST_F(FileConnector, HiddenNamesAreReservedForTheConnector) {
    ASSERT_NO_FATAL_FAILURE(start({{dirParam, dir}, {modeParam, "T"}}));
    for (const std::string name : {".qv-QVFile_0+kept-0123456789abcdef", ".qv-QVFile_0+report", ".qv-"}) {
        SCOPED_TRACE(name);
        Files::write(inDir(name), "the connector's");
        const std::string reserved = " - File Name beginning with .qv- is reserved for the connector's own files: ";
        Map get = call("Get", {{"File Name", name}});
        EXPECT_EQ(get["sysResultString"], "ERR: ServletRunnerProc::processMsg() - FileObj::Get()" + reserved + name);
        EXPECT_EQ(get.count("Data"), 0u);
        ASSERT_EQ(call("BeginTransaction", {{"sysTransaction", "1"}})["sysResultStatus"], "");
        EXPECT_EQ(set("1", name, "a client's")["sysResultString"],
                  "ERR: ServletRunnerProc::processMsg() - File::Set()" + reserved + name);
        EXPECT_EQ(set("", name, "a client's")["sysResultStatus"], "-1");
        ASSERT_EQ(call("RollBackTransaction", {{"sysTransaction", "1"}, {"File Name", name}})["sysResultStatus"], "");
        EXPECT_EQ(Files::read(inDir(name)), "the connector's");
    }
}

// Only an open transaction owns a file, and only one it created alone: a
// roll-back never removes a file written outside a bracket under a reused
// id, one another transaction delivered, or one a second transaction wrote
// again. What the rolled-back transaction alone created goes.
TEST_F(FileConnector, ARollBackRemovesOnlyWhatItsOwnOpenTransactionCreated) {
    ASSERT_NO_FATAL_FAILURE(start({{dirParam, dir}, {modeParam, "T"}}));
    struct Step {
        const char* method;
        const char* id;
        const char* file;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::string> stays, goes;
    };
    const std::vector<Case> cases = {
        {"a Set outside any bracket, then a bracket under that id",
         {{"Set", "10", "f1"},
          {"BeginTransaction", "10", ""},
          {"Set", "10", "g1"},
          {"RollBackTransaction", "10", "g1"}},
         {"f1"},
         {"g1"}},
        {"a file another transaction delivered",
         {{"BeginTransaction", "20", ""},
          {"Set", "20", "f2"},
          {"CommitTransaction", "20", ""},
          {"BeginTransaction", "21", ""},
          {"Set", "21", "f2"},
          {"RollBackTransaction", "21", "f2"}},
         {"f2"},
         {}},
        {"a file two open transactions wrote",
         {{"BeginTransaction", "30", ""},
          {"Set", "30", "f3"},
          {"BeginTransaction", "31", ""},
          {"Set", "31", "f3"},
          {"RollBackTransaction", "30", "f3"},
          {"CommitTransaction", "31", ""}},
         {"f3"},
         {}},
    };
    for (const Case& c : cases) {
        for (const Step& step : c.steps) {
            Map m = {{"sysTransaction", step.id}};
            if (*step.file) m["File Name"] = step.file;
            if (std::string(step.method) == "Set") {
                m["Data"] = step.id;
                m["Data Size"] = "2";
            }
            Map reply = call(step.method, m);
            ASSERT_EQ(reply["sysResultStatus"], "")
                << c.what << ": " << step.method << " " << step.id << " " << reply["sysResultString"];
        }
        for (const std::string& name : c.stays) EXPECT_TRUE(Files::exists(inDir(name))) << c.what << ": " << name;
        for (const std::string& name : c.goes) EXPECT_FALSE(Files::exists(inDir(name))) << c.what << ": " << name;
    }
    EXPECT_EQ(Files::read(s.tidPath()), "");
    EXPECT_EQ(Files::read(s.tree.tid() + "/QVFile_0.files"), "");
}

// What the end of a transaction leaves under the names it wrote: a
// roll-back gives a name back the content it had before the transaction
// (or removes a name it created), a commit keeps the new content, and
// open writers of one name, in any order of their ends, leave what the
// committed ones would have left in commit order. No hidden file stays
// behind.
TEST_F(FileConnector, ARolledBackWriteLeavesTheDirectoryAsItWas) {
    ASSERT_NO_FATAL_FAILURE(start({{dirParam, dir}, {modeParam, "T"}}));
    struct Step {
        const char* method;
        const char* id;    // "" for a "Set" outside any bracket
        const char* data;  // of a "Set"
    };
    const char* const gone = nullptr;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* after;  // the name's content at the end, gone when absent
    };
    const std::vector<Case> cases = {
        {"a delivered name rolled back",
         {{"BeginTransaction", "1", ""},
          {"Set", "1", "delivered"},
          {"CommitTransaction", "1", ""},
          {"BeginTransaction", "2", ""},
          {"Set", "2", "rolled back"},
          {"RollBackTransaction", "2", ""}},
         "delivered"},
        {"a new name rolled back",
         {{"BeginTransaction", "1", ""}, {"Set", "1", "new"}, {"RollBackTransaction", "1", ""}},
         gone},
        {"a delivered name committed",
         {{"BeginTransaction", "1", ""},
          {"Set", "1", "delivered"},
          {"CommitTransaction", "1", ""},
          {"BeginTransaction", "2", ""},
          {"Set", "2", "newer"},
          {"CommitTransaction", "2", ""}},
         "newer"},
        {"written twice by the transaction rolled back",
         {{"Set", "", "delivered"},
          {"BeginTransaction", "1", ""},
          {"Set", "1", "first"},
          {"Set", "1", "second"},
          {"RollBackTransaction", "1", ""}},
         "delivered"},
        {"the later of two open writers rolled back, the earlier committed",
         {{"Set", "", "delivered"},
          {"BeginTransaction", "1", ""},
          {"BeginTransaction", "2", ""},
          {"Set", "1", "one"},
          {"Set", "2", "two"},
          {"RollBackTransaction", "2", ""},
          {"CommitTransaction", "1", ""}},
         "one"},
        {"the earlier of two open writers rolled back after the later committed",
         {{"Set", "", "delivered"},
          {"BeginTransaction", "1", ""},
          {"BeginTransaction", "2", ""},
          {"Set", "1", "one"},
          {"Set", "2", "two"},
          {"CommitTransaction", "2", ""},
          {"RollBackTransaction", "1", ""}},
         "two"},
        {"two open writers both rolled back, the later first",
         {{"Set", "", "delivered"},
          {"BeginTransaction", "1", ""},
          {"BeginTransaction", "2", ""},
          {"Set", "1", "one"},
          {"Set", "2", "two"},
          {"RollBackTransaction", "2", ""},
          {"RollBackTransaction", "1", ""}},
         "delivered"},
        {"two open writers both rolled back, the earlier first",
         {{"Set", "", "delivered"},
          {"BeginTransaction", "1", ""},
          {"BeginTransaction", "2", ""},
          {"Set", "1", "one"},
          {"Set", "2", "two"},
          {"RollBackTransaction", "1", ""},
          {"RollBackTransaction", "2", ""}},
         "delivered"},
        {"two open writers of a new name both rolled back",
         {{"BeginTransaction", "1", ""},
          {"BeginTransaction", "2", ""},
          {"Set", "1", "one"},
          {"Set", "2", "two"},
          {"RollBackTransaction", "2", ""},
          {"RollBackTransaction", "1", ""}},
         gone},
        {"two open writers both committed, the later first",
         {{"Set", "", "delivered"},
          {"BeginTransaction", "1", ""},
          {"BeginTransaction", "2", ""},
          {"Set", "1", "one"},
          {"Set", "2", "two"},
          {"CommitTransaction", "2", ""},
          {"CommitTransaction", "1", ""}},
         "one"},
        {"two open writers both committed, the earlier first",
         {{"Set", "", "delivered"},
          {"BeginTransaction", "1", ""},
          {"BeginTransaction", "2", ""},
          {"Set", "1", "one"},
          {"Set", "2", "two"},
          {"CommitTransaction", "1", ""},
          {"CommitTransaction", "2", ""}},
         "two"},
        {"the earlier of two open writers committed, the later rolled back",
         {{"Set", "", "delivered"},
          {"BeginTransaction", "1", ""},
          {"BeginTransaction", "2", ""},
          {"Set", "1", "one"},
          {"Set", "2", "two"},
          {"CommitTransaction", "1", ""},
          {"RollBackTransaction", "2", ""}},
         "one"},
        {"written outside any bracket while a transaction owns it",
         {{"Set", "", "delivered"},
          {"BeginTransaction", "1", ""},
          {"Set", "1", "one"},
          {"Set", "", "outside"},
          {"RollBackTransaction", "1", ""}},
         "outside"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "f" + std::to_string(++round);
        for (const Step& step : c.steps) {
            const std::string method = step.method;
            const std::string id = *step.id ? step.id + std::string("/") + name : "";
            Map reply = method == "Set" ? set(id, name, step.data)
                                        : call(method, {{"sysTransaction", id}, {"File Name", name}});
            ASSERT_EQ(reply["sysResultStatus"], "") << method << " " << id << " " << reply["sysResultString"];
        }
        if (c.after == gone)
            EXPECT_FALSE(Files::exists(inDir(name)));
        else
            EXPECT_EQ(Files::read(inDir(name)), c.after);
        EXPECT_EQ(hidden(), std::vector<std::string>{});
    }
    EXPECT_EQ(Files::read(s.tidPath()), "");
    EXPECT_EQ(Files::read(s.tree.tid() + "/QVFile_0.files"), "");
}

// A write replaces the name whole: a reader that holds the earlier file
// keeps reading it unchanged, and the roll-back gives the name back that
// very file (its mode included).
TEST_F(FileConnector, ARollBackGivesBackTheVeryFileAReaderHolds) {
    ASSERT_NO_FATAL_FAILURE(start({{dirParam, dir}, {modeParam, "T"}}));
    Files::write(inDir("same"), "delivered", 0600);
    const ino_t delivered = inode("same");
    const int reader = open(inDir("same").c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(call("BeginTransaction", {{"sysTransaction", "1"}})["sysResultStatus"], "");
    ASSERT_EQ(set("1", "same", std::string(1 << 20, 'n'))["sysResultStatus"], "");
    EXPECT_EQ(Files::read(inDir("same")), std::string(1 << 20, 'n'));
    EXPECT_EQ(Files::mode(inDir("same")), 0600);
    // The permission bits of a replaced program go to the new content, its
    // setuid and setgid bits do not; the roll-back gives them back with it.
    Files::write(inDir("program"), "delivered", 0755);
    ASSERT_EQ(chmod(inDir("program").c_str(), 06755), 0);
    ASSERT_EQ(set("1", "program", "a request's bytes")["sysResultStatus"], "");
    EXPECT_EQ(Files::mode(inDir("program")), 0755);
    // A new name gets what a plain create would give it.
    ASSERT_EQ(set("1", "new", "n")["sysResultStatus"], "");
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(Files::mode(inDir("new")), static_cast<int>(0666 & ~mask));
    char held[32] = {};
    EXPECT_EQ(pread(reader, held, sizeof held, 0), 9);
    EXPECT_EQ(std::string(held), "delivered");
    close(reader);

    ASSERT_EQ(call("RollBackTransaction", {{"sysTransaction", "1"}, {"File Name", "same"}})["sysResultStatus"], "");
    EXPECT_EQ(Files::read(inDir("same")), "delivered");
    EXPECT_EQ(inode("same"), delivered);
    EXPECT_FALSE(Files::exists(inDir("new")));
    EXPECT_EQ(Files::mode(inDir("program")), 06755);
    EXPECT_EQ(hidden(), std::vector<std::string>{});
}

// kill -9 of the daemon between a transaction's writes and its end: the
// next start leaves the transaction's writes and the earlier content it
// replaced where they are, since the engine may still end it either way,
// and removes only what a write cut off half-way left (a client's file and
// another instance's stay). The late end then does what it would have done.
TEST_F(FileConnector, AStartAfterAKillLeavesAnOpenTransactionForItsLateEnd) {
    const struct {
        const char* end;
        const char* same;  // the overwritten name's content at the end
        bool freshStays;   // the name the transaction created
    } cases[] = {
        {"CommitTransaction", "never committed", true},
        {"RollBackTransaction", "delivered", false},
    };
    const std::set<int> others = IpcGuard::semaphoreSetIds();
    // Each case's second registration is its start after the kill.
    ASSERT_NO_FATAL_FAILURE(start({{dirParam, dir}, {modeParam, "T"}},
                                  {FakePeer::reply(s.registrationReply()), FakePeer::reply(s.registrationReply())},
                                  listing({"Copy"})));
    const std::string cutOff = ".qv-QVFile_0+new-0123456789abcdef", another = ".qv-QVFile_1+new-0123456789abcdef",
                      clients = ".qv-QVFile_0+report";
    Files::write(inDir(another), "not ours");
    Files::write(inDir(clients), "a client's");
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        const std::string delivering = std::to_string(++round), open = std::to_string(++round);
        ASSERT_EQ(call("BeginTransaction", {{"sysTransaction", delivering}})["sysResultStatus"], "");
        ASSERT_EQ(set(delivering, "same", "delivered")["sysResultStatus"], "");
        ASSERT_EQ(call("CommitTransaction", {{"sysTransaction", delivering}})["sysResultStatus"], "");
        const ino_t delivered = inode("same");
        ASSERT_EQ(call("BeginTransaction", {{"sysTransaction", open}})["sysResultStatus"], "");
        ASSERT_EQ(set(open, "same", "never committed")["sysResultStatus"], "");
        ASSERT_EQ(set(open, "fresh", "created")["sysResultStatus"], "");
        Files::write(inDir(cutOff), "half");

        ASSERT_NO_FATAL_FAILURE(killAndStart(others));

        EXPECT_EQ(Files::read(inDir("same")), "never committed");
        EXPECT_EQ(Files::read(inDir("fresh")), "created");
        EXPECT_FALSE(Files::exists(inDir(cutOff)));
        EXPECT_TRUE(Files::exists(inDir(another)));
        EXPECT_EQ(Files::read(inDir(clients)), "a client's");
        EXPECT_EQ(hidden().size(), 3u) << "the kept copy of \"same\", another instance's file and the client's";

        Map ended = call(c.end, {{"sysTransaction", open}, {"File Name", "same"}});
        EXPECT_EQ(ended["sysResultStatus"], "") << ended["sysResultString"];
        EXPECT_EQ(Files::read(inDir("same")), c.same);
        if (std::string(c.end) == "RollBackTransaction") {
            EXPECT_EQ(inode("same"), delivered);
        }
        EXPECT_EQ(Files::exists(inDir("fresh")), c.freshStays);
        EXPECT_EQ(hidden(), (std::vector<std::string>{clients, another}));
        EXPECT_EQ(Files::read(s.tidPath()), "");
        EXPECT_EQ(Files::read(s.tree.tid() + "/QVFile_0.files"), "");
        unlink(inDir("fresh").c_str());
    }
}

// Commit and roll-back remove what the transaction owns: in a source the
// file its begin consumed, in a target the files it wrote; never a file
// that the request map names at that moment.
TEST_F(FileConnector, ATransactionRemovesOnlyTheFilesItOwns) {
    ASSERT_NO_FATAL_FAILURE(start({{dirParam, dir}, {modeParam, "T"}}));
    Files::write(inDir("keep"), "read only");
    Files::write(inDir("other"), "older");
    Map t1 = {{"sysTransaction", "1"}};
    auto with = [](Map m, const Map& more) {
        m.insert(more.begin(), more.end());
        return m;
    };
    ASSERT_EQ(call("BeginTransaction", t1)["sysResultStatus"], "");
    ASSERT_EQ(call("Set", with(t1, {{"File Name", "out1"}, {"Data", "a"}, {"Data Size", "1"}}))["sysResultStatus"], "");
    ASSERT_EQ(call("Set", with(t1, {{"File Name", "out2"}, {"Data", "b"}, {"Data Size", "1"}}))["sysResultStatus"], "");
    ASSERT_EQ(call("Get", with(t1, {{"File Name", "keep"}}))["Data"], "read only");
    // (id, name, kept): both names are new, so what stood before each is
    // no file, and the transaction's content is in place.
    EXPECT_EQ(Files::read(s.tree.tid() + "/QVFile_0.files"), std::string("\0out1\0missing\0"
                                                                         "1\0out1\0in place\0"
                                                                         "\0out2\0missing\0"
                                                                         "1\0out2\0in place\0",
                                                                         60));
    Map rolled = call("RollBackTransaction", with(t1, {{"File Name", "other"}}));
    EXPECT_EQ(rolled["sysResultStatus"], "") << rolled["sysResultString"];
    EXPECT_EQ(Files::list(dir), (std::vector<std::string>{"keep", "other"}));

    // A committed write stays, and its record goes with the commit.
    Map t2 = {{"sysTransaction", "2"}};
    call("BeginTransaction", t2);
    call("Set", with(t2, {{"File Name", "kept"}, {"Data", "c"}, {"Data Size", "1"}}));
    EXPECT_EQ(call("CommitTransaction", t2)["sysResultStatus"], "");
    EXPECT_EQ(Files::read(inDir("kept")), "c");
    EXPECT_EQ(Files::read(s.tree.tid() + "/QVFile_0.files"), "");
    EXPECT_EQ(Files::read(s.tidPath()), "");

    // A roll-back without "File Name" is refused as before.
    call("BeginTransaction", {{"sysTransaction", "3"}});
    EXPECT_EQ(call("RollBackTransaction", {{"sysTransaction", "3"}})["sysResultString"],
              "ERR: ServletRunnerProc::processMsg() - Servlet::rollBackTransaction() - missing File Name parameter ");

    // Source: the begun file is the one removed.
    ASSERT_EQ(setParam(modeParam, "S")["sysResultStatus"], "0");
    Files::write(inDir("in.txt"), "data");
    Files::write(inDir("out.txt"), "decoy");
    Map t4 = {{"sysTransaction", "4"}, {"File Name", "in.txt"}};
    ASSERT_EQ(call("BeginTransaction", t4)["sysResultStatus"], "");
    EXPECT_EQ(call("CommitTransaction", with({{"sysTransaction", "4"}}, {{"File Name", "out.txt"}}))["sysResultStatus"],
              "");
    EXPECT_FALSE(Files::exists(inDir("in.txt")));
    EXPECT_EQ(Files::read(inDir("out.txt")), "decoy");

    // A source roll-back leaves the file to be offered again.
    Map t5 = {{"sysTransaction", "5"}, {"File Name", "out.txt"}};
    call("BeginTransaction", t5);
    EXPECT_EQ(call("RollBackTransaction", t5)["sysResultStatus"], "");
    EXPECT_TRUE(Files::exists(inDir("out.txt")));
    EXPECT_EQ(Files::read(s.tree.tid() + "/QVFile_0.files"), "");

    // Removed by someone else before the commit: the commit fails.
    Map t6 = {{"sysTransaction", "6"}, {"File Name", "out.txt"}};
    call("BeginTransaction", t6);
    unlink(inDir("out.txt").c_str());
    EXPECT_EQ(call("CommitTransaction", t6)["sysResultString"],
              "ERR: ServletRunnerProc::processMsg() - Servlet::commitTransaction() - Can't unlink file:  " +
                  inDir("out.txt"));
}

TEST_F(FileConnector, PollerSendsTheLastNameFirstAndOnlyRegularFiles) {
    for (const char* name : {"a", "b", "c", "\x04", ".dot"}) Files::write(inDir(name), name);
    // What a target writing into this directory keeps there: never a source.
    for (const char* name : {".qv-QVFile_1+new-0123456789abcdef", ".qv-QVFile_0+kept-0123456789abcdef"})
        Files::write(inDir(name), name);
    ASSERT_EQ(mkdir(inDir("d").c_str(), 0755), 0);
    ASSERT_EQ(symlink(inDir("a").c_str(), inDir("e").c_str()), 0);
    ASSERT_EQ(mkfifo(inDir("f").c_str(), 0644), 0);
    ASSERT_NO_FATAL_FAILURE(start({{dirParam, dir}, {modeParam, "S"}, {modelParam, "Copy"}, {intervalParam, "30"}}));

    ASSERT_TRUE(s.engine->waitForMaps(6)) << pollerLog();  // registration, model check, four files
    usleep(300000);
    std::vector<Map> maps = s.engine->maps();
    ASSERT_EQ(maps.size(), 6u) << pollerLog();
    const char* expected[] = {"c", "b", "a", ".dot"};
    for (int i = 0; i < 4; ++i) {
        Map& m = maps[2 + i];
        EXPECT_EQ(m["File Name"], expected[i]);
        EXPECT_EQ(m["sysTransName"], "Copy");
        EXPECT_EQ(m["sysClientId"], "QVFile_0");
        EXPECT_EQ(m["sysReply"], "True");
        EXPECT_EQ(m["sysDebug"], "True");
        EXPECT_EQ(m["sysTimeout"], "20");
    }
    EXPECT_NE(pollerLog().find("skipping a file whose name a message cannot carry"), std::string::npos);
    EXPECT_NE(pollerLog().find("Generating event for file: c\n"), std::string::npos);
}

TEST_F(FileConnector, PollerChildrenHoldNoInheritedDescriptor) {
    ASSERT_NO_FATAL_FAILURE(start({{dirParam, dir}, {modeParam, "S"}, {modelParam, "Copy"}, {intervalParam, "30"}}));
    ASSERT_TRUE(waitPollers(1));
    // Restarted by the daemon while it holds its listener and this connection.
    ASSERT_EQ(setParam(intervalParam, "20")["sysResultStatus"], "0");
    ASSERT_TRUE(waitPollers(1));
    const std::string fdDir = "/proc/" + std::to_string(livePollers()[0]) + "/fd";
    // Descriptor number to what it refers to, beside the standard three.
    auto snapshot = [&] {
        std::map<std::string, std::string> held;
        for (const std::string& fd : Files::list(fdDir)) {
            if (fd == "0" || fd == "1" || fd == "2") continue;
            char target[512] = {};
            ssize_t n = readlink((fdDir + "/" + fd).c_str(), target, sizeof target - 1);
            std::string what(target, n > 0 ? static_cast<size_t>(n) : 0);
            held[fd] = what.compare(0, 5, "pipe:") == 0 ? "pipe" : what;
        }
        return held;
    };
    // What it kept across two looks: each cycle opens the directory to scan
    // it and closes it again, a descriptor of its own and not inherited.
    auto kept = [&] {
        std::map<std::string, std::string> first = snapshot();
        usleep(300000);
        std::vector<std::string> both;
        for (const auto& [fd, what] : snapshot())
            if (first.count(fd) && first[fd] == what) both.push_back(what);
        std::sort(both.begin(), both.end());
        return both;
    };
    // Beside the standard three only its own: the link to its daemon (a
    // pipe) and its lock on the directory, which it takes as it starts.
    const std::vector<std::string> expected{dir, "pipe"};
    std::vector<std::string> held;
    EXPECT_TRUE(eventually(
        [&] {
            held = kept();
            return held == expected;
        },
        10000))
        << ::testing::PrintToString(held);
}

TEST_F(FileConnector, HaltThenRunLeavesOnePoller) {
    ASSERT_NO_FATAL_FAILURE(start({{dirParam, dir}, {modeParam, "S"}, {modelParam, "Copy"}, {intervalParam, "30"}}));
    ASSERT_TRUE(waitPollers(1));
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(
            s.request({{"sysClientId", "c"}, {"sysRequest", "Set Run State"}, {"sysState", "Halt"}})["sysResultStatus"],
            "0");
        // The halted poller sleeps on; Run must not start a second one.
        EXPECT_EQ(s.request({{"sysClientId", "c"}, {"sysRequest", "Set Run State"}, {"sysState", "Run"}},
                            30000)["sysResultStatus"],
                  "0");
        EXPECT_TRUE(waitPollers(1));
    }
    usleep(500000);
    EXPECT_EQ(livePollers().size(), 1u);
    // Each Run stopped the halted poller before it started the next.
    EXPECT_EQ(Files::read(s.logPath()).find("Poller already running"), std::string::npos);
}

// The poller waits for a transaction that never ends (the engine is stuck):
// restarting it answers within the bound and never starts a second one.
TEST_F(FileConnector, StoppingAStuckPollerIsBounded) {
    Files::write(inDir("a"), "a");
    Files::write(inDir("b"), "b");
    ASSERT_NO_FATAL_FAILURE(start({{dirParam, dir}, {modeParam, "S"}, {modelParam, "Copy"}},
                                  {listing({"Copy"}), FakePeer::silent()}, listing({"Copy"})));
    ASSERT_TRUE(s.engine->waitForMaps(3));
    ASSERT_TRUE(waitPollers(1));
    pid_t stuck = livePollers()[0];

    auto began = Clock::now();
    Map reply = setParam(intervalParam, "5");
    auto took = Clock::now() - began;
    EXPECT_EQ(reply["sysResultString"], "ERR: sysRequest() - Poller already running");
    EXPECT_LT(took, std::chrono::seconds(14));
    EXPECT_GT(took, std::chrono::seconds(8));
    EXPECT_EQ(livePollers(), std::vector<pid_t>{stuck});

    // Once the engine lets go, the poller sees its flag cleared and ends
    // without offering the file left in this cycle.
    s.engine->stop();
    EXPECT_TRUE(waitPollers(0)) << pollerLog();
    EXPECT_NE(pollerLog().find("Generating event for file: b"), std::string::npos);
    EXPECT_EQ(pollerLog().find("Generating event for file: a"), std::string::npos) << pollerLog();
}

TEST_F(FileConnector, TerminateLeavesNothingBehind) {
    Files::write(inDir("a"), "a");
    ASSERT_NO_FATAL_FAILURE(start({{dirParam, dir}, {modeParam, "S"}, {modelParam, "Copy"}, {intervalParam, "30"}}));
    ASSERT_TRUE(s.engine->waitForMaps(3));
    ASSERT_TRUE(waitPollers(1));
    EXPECT_EQ(s.terminate()["sysResultStatus"], "0");
    EXPECT_TRUE(waitPollers(0, 3000));
    EXPECT_FALSE(Files::exists(s.pidPath()));
    EXPECT_EQ(s.engine->maps().size(), 3u);
    // Nobody listens on the port any more.
    EXPECT_THROW(RawClient{s.servletPort()}, std::runtime_error);
}

// "Terminate" while the poller waits for its transaction: while the daemon
// settles it still ends the transactions open in it, and begins none.
TEST_F(FileConnector, WhileSettlingOnlyTransactionsOpenInItAreServed) {
    Files::write(inDir("a"), "a");
    Files::write(inDir("b"), "b");
    ASSERT_NO_FATAL_FAILURE(start({{dirParam, dir}, {modeParam, "S"}, {modelParam, "Copy"}},
                                  {listing({"Copy"}), FakePeer::silent()}, listing({"Copy"})));
    ASSERT_TRUE(s.engine->waitForMaps(3));  // registration, model check, the poller's "b"
    ASSERT_TRUE(waitPollers(1));
    Map open = {{"sysTransaction", "open"}, {"File Name", "a"}};
    ASSERT_EQ(call("BeginTransaction", open)["sysResultStatus"], "");

    ASSERT_EQ(s.request({{"sysClientId", "c"}, {"sysRequest", "Terminate"}})["sysResultStatus"], "0");
    const std::string refused = "ERR: ServletRunnerProc::processMsg() - servlet is terminating, ";
    Map begin = call("BeginTransaction", {{"sysTransaction", "new"}, {"File Name", "b"}});
    EXPECT_EQ(begin["sysResultStatus"], "-1");
    EXPECT_EQ(begin["sysResultString"], refused + "no transaction can begin");
    Map stranger = call("Get", {{"sysTransaction", "new"}, {"File Name", "b"}});
    EXPECT_EQ(stranger["sysResultString"], refused + "it serves only the transactions open in it");
    EXPECT_EQ(stranger.count("Data"), 0u);
    EXPECT_EQ(s.tidRecords(), std::vector<std::string>{"open"});

    EXPECT_EQ(call("Get", open)["Data"], "a");
    Map committed = call("CommitTransaction", open);
    EXPECT_EQ(committed.count("sysResultStatus"), 0u) << committed["sysResultString"];
    EXPECT_FALSE(Files::exists(inDir("a")));
    EXPECT_TRUE(Files::exists(inDir("b")));
    EXPECT_TRUE(s.tidRecords().empty());
    EXPECT_EQ(Files::read(s.tree.tid() + "/QVFile_0.files"), "");

    // The engine lets go of the poller's transaction: the poller ends, and
    // with it the daemon.
    s.engine->stop();
    EXPECT_TRUE(s.daemonGone(15000));
}

// kill -9 of the daemon while one of its request children is still at work
// (its reply of a large file unread): the poller, which ends once its
// daemon is gone, learns so at once, not when that child ends.
TEST_F(FileConnector, APollerEndsAtOnceWhenItsDaemonIsKilledWhileARequestChildLives) {
    Files::write(inDir("big"), std::string(32 << 20, 'x'));
    const std::set<int> others = IpcGuard::semaphoreSetIds();
    ASSERT_NO_FATAL_FAILURE(start({{dirParam, dir}, {modeParam, "S"}, {modelParam, "Copy"}, {intervalParam, "2"}}));
    ASSERT_TRUE(waitPollers(1));
    RawClient held(s.servletPort());
    ASSERT_TRUE(
        held.send(Map{{"sysClientId", "engine"}, {"sysMethod", "Get"}, {"sysObject", "File"}, {"File Name", "big"}}));
    pid_t child = 0;
    ASSERT_TRUE(eventually(
        [&] {
            for (const ProcEntry& p : ProcTable::descendants(s.daemon))
                if (p.alive() && ProcTable::sleepingIn(p.pid) == SYS_sendto) child = p.pid;
            return child != 0;
        },
        15000));

    ASSERT_EQ(kill(s.daemon, SIGKILL), 0);
    ASSERT_TRUE(s.daemonGone());
    EXPECT_TRUE(waitPollers(0, 5000)) << pollerLog();
    EXPECT_TRUE(Daemon::alive(child));

    // A kill leaves the pid file and the semaphore sets behind.
    held.close();
    EXPECT_TRUE(eventually([&] { return !Daemon::alive(child); }, 10000));
    unlink(s.pidPath().c_str());
    IpcGuard::removeSemaphoreSetsBut(others);
}

// File systems that refuse: a full one makes "Set" fail, a read-only one
// cannot be a source. Both are mounted in a mount namespace of this test
// process, which the daemon inherits.
class FileSystems : public FileConnector {
protected:
    void SetUp() override {
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "needs a mount namespace (root)";
        full = s.tree.root() + "/full";
        readOnly = s.tree.root() + "/readonly";
        mkdir(full.c_str(), 0755);
        mkdir(readOnly.c_str(), 0755);
        ASSERT_EQ(mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k"), 0);
        ASSERT_EQ(mount("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, "size=64k"), 0);
        mounted = true;
    }
    void TearDown() override {
        FileConnector::TearDown();
        if (mounted) {
            umount2(full.c_str(), MNT_DETACH);
            umount2(readOnly.c_str(), MNT_DETACH);
        }
    }
    std::string full, readOnly;
    bool mounted = false;
};

TEST_F(FileSystems, AFullDiskFailsSetAndAReadOnlyDirectoryIsNoSource) {
    ASSERT_NO_FATAL_FAILURE(start({{dirParam, full}, {modeParam, "T"}}));
    Map reply = call("Set", {{"File Name", "big"},
                             {"Data", std::string(256 * 1024, 'x')},
                             {"Data Size", "262144"},
                             {"sysTransaction", "9"}});
    EXPECT_EQ(reply["sysResultStatus"], "-1");
    EXPECT_NE(reply["sysResultString"].find("File::Set() - Can't write file:  " + full + "/big: "), std::string::npos)
        << reply["sysResultString"];
    EXPECT_EQ(reply.count("Data"), 0u);

    // A source needs to remove what it consumed.
    ASSERT_EQ(setParam(modeParam, "S")["sysResultStatus"], "0");
    EXPECT_EQ(setParam(dirParam, readOnly)["sysResultString"],
              "ERR: sysRequest() - Servlet::init() - no write permission on " + readOnly);
}

}  // namespace
