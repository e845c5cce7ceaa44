// A QVFile daemon behind a fake engine, started with stored parameters, and
// a directory of its own (dir) for the files it reads and writes.
//
// The fake engine answers the registration, then answers every further
// connection (the model check's "List Models", the poller's transaction
// requests) with the request plus the given model listing, unless a test
// scripts it otherwise. The poller's log file exists, so its lines can be
// read and the pids of its processes found.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "FakePeer.h"
#include "ServletHarness.h"

class FileConnectorFixture : public testing::Test {
protected:
    using Map = std::map<std::string, std::string>;

    FileConnectorFixture();
    void TearDown() override;

    // Writes the parameter file the daemon loads at registration.
    void configure(const Map& params);
    // The engine's answer to every connection after the registration.
    static FakePeer::Conn listing(const std::vector<std::string>& models);
    void start(const Map& params, const std::vector<std::string>& models = {"Copy"});
    void start(const Map& params, const std::vector<FakePeer::Conn>& afterRegistration,
               const FakePeer::Conn& otherwise);

    // One method call on the object "File".
    Map call(const std::string& method, Map m);
    // "Set Param" of one parameter.
    Map setParam(const std::string& name, const std::string& value);

    // Kills the daemon (kill -9), removes the semaphore sets the kill left
    // behind (every set but `others`), runs `whileStopped` (a change made by
    // hand while the servlet is down), and starts it again until it waits
    // for requests.
    void killAndStart(const std::set<int>& others, const std::function<void()>& whileStopped = {});
    // The connector's own hidden files in dir.
    std::vector<std::string> hidden() const;

    std::string pollerLog() const;
    // Pids of the pollers that logged a cycle and are still alive.
    std::vector<pid_t> livePollers() const;
    // Waits until exactly `n` pollers are alive.
    bool waitPollers(size_t n, int timeoutMs = 15000) const;

    ServletHarness s;
    std::string dir;
};
