// Runs the request interpreter inside the test process, as a request child
// would, against a hand-built engine state: models parsed from a text, a
// registry whose servlets are FakePeers on ports of a private block, and a
// private persistence tree. No engine daemon is involved.
//
// The interpreter takes the test process's pid as its own (transaction ids,
// sysTransaction), and changes SIGHUP, SIGTTOU and SIGALRM of the process;
// GoogleTest runs every case in its own process, so nothing leaks.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "model/EngineGlobals.h"
#include "model/EngineInfo.h"
#include "Files.h"
#include "PortBlock.h"
#include "interpreter/ProcessMsg.h"
#include "TempTree.h"
#include "model/TransSpec.h"

class InterpreterFixture : public ::testing::Test {
protected:
    using Map = std::map<std::string, std::string>;

    struct Outcome {
        Map reply;
        bool failed = false;
        std::string message;  // what run() threw
    };

    void SetUp() override {
        for (const auto& kv : tree.env(ports.base())) setenv(kv.first.c_str(), kv.second.c_str(), 1);
        ASSERT_EQ(chdir(tree.work().c_str()), 0);
        createCounters();
        info.enginePort = ports.base();
        info.basePort = ports.base() + 1;
        info.engineHostName = "127.0.0.1";
        info.auditTrail = false;
    }

    void TearDown() override {
        clearSems();
        transCount.reset();
        transCompleted.reset();
        transFailed.reset();
    }

    // Registers an instance (live by default) of the given kind on `host`.
    void addServlet(const std::string& host, const std::string& instance, int port, int kind = 1, bool live = true) {
        ServletTypeInfo& type = info.hosts[host].types[instance.substr(0, instance.find('_'))];
        type.servletType = kind;
        ServletInstanceInfo& rec = type.instances[instance];
        rec.port = port;
        rec.live = live;
    }

    // Parses `text` as one specification file and makes its models current.
    void loadModels(const std::string& text) {
        Files::write(tree.spec() + "/models.trs", text);
        TransSpec spec("models.trs");
        models = spec.transactions;
    }

    Outcome run(Map request) {
        Outcome out;
        out.reply = std::move(request);
        try {
            ProcessMsg interpreter(info, models, bizProcs, out.reply);
            interpreter.run();
        } catch (const std::exception& e) {
            out.failed = true;
            out.message = e.what();
        }
        return out;
    }

    // The id the next transaction of this process takes.
    std::string nextId() const {
        return std::to_string(static_cast<long>(double(*transCount)) + 1) + "-" + std::to_string(getpid());
    }

    std::vector<std::string> inProgress() const { return Files::list(tree.inProgress()); }
    std::vector<std::string> failed() const { return Files::list(tree.failed()); }
    std::vector<std::string> audit() const { return Files::list(tree.auditTrail()); }

    Map readPhase(const std::string& path) const { return Files::recordMap(path); }

    TempTree tree;
    PortBlock ports;
    EngineInfo info;
    std::map<std::string, FuncSpec> models;
    std::map<std::string, BizProcInfo> bizProcs;
};
