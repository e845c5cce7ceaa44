// Target writes of one file name, through the file connector's own classes
// in this process, each write in a child of its own. The test holds the
// instance's semaphore, under which a written file takes its name, so it
// can look at the directory while a writer waits there: two transactions
// writing one name at once, and a new content that is complete before it
// takes the name. And a write over a file that cannot be linked.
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
    void open(const std::vector<std::string>& ids) {
        PersistStream store(InstanceFiles::openTransactionFile(instance), std::ios::out);
        std::vector<std::string> records = ids;
        store << records;
        store.close();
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

    Map commit = {{"sysTransaction", "2"}, {"File Name", "out"}};
    servlet->commitTransaction(commit);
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

}  // namespace
