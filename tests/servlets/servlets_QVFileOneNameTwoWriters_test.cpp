// Target writes of one file name, through the file connector's own classes
// in this process, each write in a child of its own. The test holds the
// instance's semaphore, under which a written file takes its name, so it
// can look at the directory while a writer waits there: two transactions
// writing one name at once, and a new content that is complete before it
// takes the name. And a write over a file that cannot be linked, what a
// start settles, an end cut off half-way, and the records an earlier
// build wrote.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Eventually.h"
#include "Files.h"
#include "Forked.h"
#include "FrameworkGlobals.h"
#include "InstanceFiles.h"
#include "PersistStream.h"
#include "ProcTable.h"
#include "Servlet.h"
#include "TargetFiles.h"
#include "TempTree.h"

namespace {

using Map = std::map<std::string, std::string>;

const char* const instance = "QVFile_0";

class OneNameTwoWriters : public testing::Test {
protected:
    void SetUp() override {
        setenv("D_EROR_TID", tree.tid().c_str(), 1);
        dir = tree.root() + "/dir";
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        servlet = std::make_unique<Servlet>(nullptr);
        servlet->assignedName = instance;
        for (const auto& [name, value] : Map{{"Directory name", dir}, {"Source or Target S or T", "T"}}) {
            servlet->configParams[name].value = value;
            servlet->configParams[name].set = true;
        }
    }

    void TearDown() override {
        if (holding) tidFile.semaphoreSignal();
        // The framework's two sets, built before main, go as a servlet
        // program's go when it ends. Each case runs in a process of its own.
        if (!tidFile.removed()) tidFile.semaphoreRm();
        if (!pollerState.semaphore.removed()) pollerState.semaphore.semaphoreRm();
        pollerState.detatch();
    }

    // Both brackets are open, as the request processor leaves them after
    // their "BeginTransaction".
    void open(const std::vector<std::string>& ids) { store(InstanceFiles::openTransactionFile(instance), ids); }

    static void store(const std::string& path, std::vector<std::string> records) {
        PersistStream file(path, std::ios::out);
        file << records;
        file.close();
    }

    // "File.Set" of `name` under bracket `id`, in a child of its own.
    std::unique_ptr<Forked> set(const std::string& id, const std::string& name) { return set(id, name, "from " + id); }
    std::unique_ptr<Forked> set(const std::string& id, const std::string& name, const std::string& data) {
        return std::make_unique<Forked>([this, id, name, data] {
            Map m = {{"sysMethod", "Set"}, {"sysObject", "File"}, {"sysTransaction", id},
                     {"File Name", name},  {"Data", data},        {"Data Size", std::to_string(data.size())}};
            servlet->objs["File"].methods["Set"]->run(m);
            return std::string("done");
        });
    }

    // A commit as the request processor makes it: once the id has left the
    // ".tid", the trace that the commit was made goes too.
    void commit(const std::string& id, const std::string& name) {
        Map m = {{"sysTransaction", id}, {"File Name", name}};
        servlet->commitTransaction(m);
        servlet->forgetCommit(id);
    }

    static int waitingForTheSemaphore() { return semctl(tidFile.semId, 0, GETNCNT); }

    // The connector's hidden files in the directory.
    std::vector<std::string> hidden() const {
        std::vector<std::string> names;
        for (const std::string& name : Files::list(dir))
            if (name.compare(0, 4, ".qv-") == 0) names.push_back(name);
        return names;
    }

    TempTree tree;
    std::string dir;
    std::unique_ptr<Servlet> servlet;
    bool holding = false;
};

TEST_F(OneNameTwoWriters, ARollBackNeverRemovesTheFileTheOtherDelivered) {
    open({"1", "2"});
    tidFile.semaphoreWait();
    holding = true;

    std::unique_ptr<Forked> first = set("1", "out");
    ASSERT_TRUE(eventually([] { return waitingForTheSemaphore() == 1; }, 10000));
    // A stopped process leaves the semaphore's queue; it joins it again
    // when it goes on.
    ASSERT_EQ(kill(first->pid(), SIGSTOP), 0);
    ASSERT_TRUE(eventually([&] { return waitingForTheSemaphore() == 0 && ProcTable::entry(first->pid()).state == 'T'; },
                           10000));

    std::unique_ptr<Forked> second = set("2", "out");
    ASSERT_TRUE(eventually([] { return waitingForTheSemaphore() == 1; }, 10000));
    tidFile.semaphoreSignal();
    holding = false;
    Forked::Outcome delivered = second->wait();
    ASSERT_EQ(delivered.result, "done");
    ASSERT_EQ(Files::read(dir + "/out"), "from 2");

    ASSERT_EQ(kill(first->pid(), SIGCONT), 0);
    ASSERT_EQ(first->wait().result, "done");

    commit("2", "out");
    Map rollBack = {{"sysTransaction", "1"}, {"File Name", "out"}};
    servlet->rollBackTransaction(rollBack);
    // The first writer took the name from the second: its roll-back gives
    // back what the second delivered.
    EXPECT_EQ(Files::read(dir + "/out"), "from 2");
    EXPECT_EQ(Files::read(InstanceFiles::ownedFilesFile(instance)), "");
    EXPECT_EQ(hidden(), std::vector<std::string>{});
}

// While a writer waits to put its file in place, the name still holds the
// earlier content whole, and the new content is already complete under a
// hidden name: the name changes from the one to the other in one step.
TEST_F(OneNameTwoWriters, TheNewContentIsCompleteBeforeItTakesTheName) {
    open({"1"});
    Files::write(dir + "/out", "earlier");
    const std::string data(4 << 20, 'n');
    tidFile.semaphoreWait();
    holding = true;

    std::unique_ptr<Forked> writer = set("1", "out", data);
    ASSERT_TRUE(eventually([] { return waitingForTheSemaphore() == 1; }, 10000));
    EXPECT_EQ(Files::read(dir + "/out"), "earlier");
    const std::vector<std::string> waiting = hidden();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(Files::read(dir + "/" + waiting[0]), data);

    tidFile.semaphoreSignal();
    holding = false;
    ASSERT_EQ(writer->wait().result, "done");
    EXPECT_EQ(Files::read(dir + "/out"), data);
    Map rollBack = {{"sysTransaction", "1"}, {"File Name", "out"}};
    servlet->rollBackTransaction(rollBack);
    EXPECT_EQ(Files::read(dir + "/out"), "earlier");
    EXPECT_EQ(hidden(), std::vector<std::string>{});
}

// The earlier file is at its file system's link limit (EMLINK), as a file
// on a file system without hard links refuses every link: the write keeps
// a copy of it instead, and the roll-back puts that back, mode and all.
// The new content gets the replaced file's permission bits, never its
// setuid bit.
TEST_F(OneNameTwoWriters, AnOverwriteWhereNoLinkCanBeMadeKeepsACopy) {
    open({"1"});
    const std::string out = dir + "/out";
    Files::write(out, "earlier", 0755);
    ASSERT_EQ(chmod(out.c_str(), 04755), 0);
    const std::string links = tree.root() + "/links";
    ASSERT_EQ(mkdir(links.c_str(), 0755), 0);
    // Far past any limit a file system with one would set.
    const int tries = 200000;
    int made = 0;
    while (made < tries && link(out.c_str(), (links + "/" + std::to_string(made)).c_str()) == 0) ++made;
    const int error = errno;
    if (made == tries) GTEST_SKIP() << "this file system lets a file have " << tries << " links";
    ASSERT_EQ(error, EMLINK) << std::strerror(error);

    ASSERT_EQ(set("1", "out", "new")->wait().result, "done");
    EXPECT_EQ(Files::read(out), "new");
    EXPECT_EQ(Files::mode(out), 0755);
    ASSERT_EQ(hidden().size(), 1u);
    EXPECT_EQ(Files::read(dir + "/" + hidden()[0]), "earlier");

    Map rollBack = {{"sysTransaction", "1"}, {"File Name", "out"}};
    servlet->rollBackTransaction(rollBack);
    EXPECT_EQ(Files::read(out), "earlier");
    EXPECT_EQ(Files::mode(out), 04755);
    EXPECT_EQ(hidden(), std::vector<std::string>{});
}

// A start settles only what no open transaction holds: transaction 2 is no
// longer in the ".tid" (an operator removed it while the instance was
// stopped), so its write stays and its kept copy goes; transaction 1 is
// still open, so both of its files stay for its end.
TEST_F(OneNameTwoWriters, AStartSettlesOnlyWhatNoOpenTransactionHolds) {
    open({"1", "2"});
    Files::write(dir + "/a", "earlier a");
    Files::write(dir + "/b", "earlier b");
    ASSERT_EQ(set("1", "a", "new a")->wait().result, "done");
    ASSERT_EQ(set("2", "b", "new b")->wait().result, "done");
    ASSERT_EQ(hidden().size(), 2u);
    open({"1"});

    TargetFiles(dir, instance).resolveLeftovers();
    EXPECT_EQ(Files::read(dir + "/a"), "new a");
    EXPECT_EQ(Files::read(dir + "/b"), "new b");
    ASSERT_EQ(hidden().size(), 1u);
    EXPECT_EQ(Files::read(dir + "/" + hidden()[0]), "earlier a");

    Map rollBack = {{"sysTransaction", "1"}, {"File Name", "a"}};
    servlet->rollBackTransaction(rollBack);
    EXPECT_EQ(Files::read(dir + "/a"), "earlier a");
    EXPECT_EQ(hidden(), std::vector<std::string>{});
    EXPECT_EQ(Files::read(InstanceFiles::ownedFilesFile(instance)), "");
}

// An end cut off before a name took back its kept content, and which cannot
// be finished now (the name has become a directory), waits for a later end
// or start: it holds up no other transaction's end.
TEST_F(OneNameTwoWriters, AnEndThatCannotBeFinishedHoldsUpNoOther) {
    const std::string kept = ".qv-QVFile_0+kept-0123456789abcdef";
    Files::write(dir + "/" + kept, "delivered");
    ASSERT_EQ(mkdir((dir + "/a").c_str(), 0755), 0);
    store(InstanceFiles::ownedFilesFile(instance), {"", "a", kept});
    open({"1"});
    ASSERT_EQ(set("1", "b", "new b")->wait().result, "done");

    Map rollBack = {{"sysTransaction", "1"}, {"File Name", "b"}};
    EXPECT_NO_THROW(servlet->rollBackTransaction(rollBack));
    EXPECT_FALSE(Files::exists(dir + "/b"));
    EXPECT_EQ(Files::read(dir + "/" + kept), "delivered");

    ASSERT_EQ(rmdir((dir + "/a").c_str()), 0);
    Map another = {{"sysTransaction", "2"}, {"File Name", "c"}};
    servlet->rollBackTransaction(another);
    EXPECT_EQ(Files::read(dir + "/a"), "delivered");
    EXPECT_EQ(hidden(), std::vector<std::string>{});
    EXPECT_EQ(Files::read(InstanceFiles::ownedFilesFile(instance)), "");
}

// Records that an earlier build wrote, one per name (its last writer's,
// with the earlier content kept, or empty for a name it created, or the
// mark of a write a start undid), still end their transactions as they
// would have there.
TEST_F(OneNameTwoWriters, RecordsOfAnEarlierBuildStillEndTheirTransactions) {
    const std::string kept = ".qv-QVFile_0+kept-0123456789abcdef";
    const char* const gone = nullptr;
    const struct {
        const char* what;
        std::string recorded;  // the record's third field
        const char* holds;     // what the name holds when the end comes
        bool commit;
        const char* after;
    } cases[] = {
        {"a replaced name rolled back", kept, "new", false, "earlier"},
        {"a replaced name committed", kept, "new", true, "new"},
        {"a created name rolled back", "", "new", false, gone},
        {"a write a start undid, rolled back", "undone", "earlier", false, "earlier"},
    };
    open({"1"});
    const std::string out = dir + "/out";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Files::write(out, c.holds);
        if (c.recorded == kept) Files::write(dir + "/" + kept, "earlier");
        store(InstanceFiles::ownedFilesFile(instance), {"1", "out", c.recorded});
        Map end = {{"sysTransaction", "1"}, {"File Name", "out"}};
        if (c.commit)
            commit("1", "out");
        else
            servlet->rollBackTransaction(end);
        if (c.after == gone)
            EXPECT_FALSE(Files::exists(out));
        else
            EXPECT_EQ(Files::read(out), c.after);
        EXPECT_EQ(hidden(), std::vector<std::string>{});
        EXPECT_EQ(Files::read(InstanceFiles::ownedFilesFile(instance)), "");
    }
    // Its commit is refused: what it wrote is no longer there.
    Files::write(out, "earlier");
    store(InstanceFiles::ownedFilesFile(instance), {"1", "out", "undone"});
    Map commit = {{"sysTransaction", "1"}, {"File Name", "out"}};
    EXPECT_THROW(servlet->commitTransaction(commit), std::runtime_error);
    EXPECT_EQ(Files::read(out), "earlier");
}

}  // namespace
