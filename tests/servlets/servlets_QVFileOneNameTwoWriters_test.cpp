// Two target transactions writing one file name at once, through the file
// connector's own classes in this process, each write in a child of its
// own. The test holds the instance's semaphore and stops the first writer
// while it waits for it, so the second writer's whole "Set" runs in
// between: then the first one goes on, and its roll-back must not remove
// the file that the second delivered.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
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
    std::unique_ptr<Forked> set(const std::string& id, const std::string& name) {
        return std::make_unique<Forked>([this, id, name] {
            Map m = {{"sysMethod", "Set"}, {"sysObject", "File"},  {"sysTransaction", id},
                     {"File Name", name},  {"Data", "from " + id}, {"Data Size", "6"}};
            servlet->objs["File"].methods["Set"]->run(m);
            return std::string("done");
        });
    }

    static int waitingForTheSemaphore() { return semctl(tidFile.semId, 0, GETNCNT); }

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
    // The last writer's bytes stay: two writers of one name share one file.
    EXPECT_TRUE(Files::exists(dir + "/out"));
    EXPECT_EQ(Files::read(InstanceFiles::ownedFilesFile(instance)), "");
}

}  // namespace
