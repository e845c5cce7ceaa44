// A console command set run in the test's own process, as the daemon runs
// the synchronous commands and a request child the asynchronous ones: a
// private TempTree whose environment is exported, with the engine port at
// the start of the test's own PortBlock (nothing listens there unless the
// test starts a peer).
//
// A fixture derives from it and names its command set in execute(). The
// environment is set for the whole process, which is one test case's own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include "PortBlock.h"
#include "TempTree.h"

class ConsoleFixture : public testing::Test {
protected:
    typedef std::map<std::string, std::string> Map;

    ConsoleFixture() {
        for (const auto& [key, value] : tree.env(ports.base())) setenv(key.c_str(), value.c_str(), 1);
    }

    virtual void execute(Map& request) = 0;

    // Runs the request as the console sends it; returns it as the commands
    // left it (the reply).
    Map run(Map request) {
        request.emplace("sysClientId", "console");
        execute(request);
        return request;
    }
    // What the request threw, or "no failure".
    std::string failure(Map request) {
        try {
            run(std::move(request));
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "no failure";
    }

    TempTree tree;
    PortBlock ports;
};
