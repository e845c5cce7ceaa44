// The file connector as a source with the real engine: QVFile_0 reads a
// directory of its own, transactions call TestServlet_0 (which can hold a
// call: "Slow") and write through the target QVFile_1. Every servlet runs in
// a UTS namespace whose host name is 127.0.0.2, the host the models name,
// and gets the port after the one started before it. Each test has its own
// engine, models and directories; the engine stops every servlet at the end.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "EngineProcess.h"

class FileSourceEngineFixture : public testing::Test {
protected:
    using Map = std::map<std::string, std::string>;

    static constexpr const char* host = "127.0.0.2";
    static constexpr const char* source = "QVFile_0";
    static constexpr const char* target = "QVFile_1";
    static constexpr const char* helper = "TestServlet_0";

    void SetUp() override;

    // A path under the test's tree; directory() also makes it.
    std::string path(const std::string& name) const { return engine.tree.root() + "/" + name; }
    std::string directory(const std::string& name) const;

    // Starts `program` as `instance` with the stored parameters `params`
    // and waits until its daemon serves.
    void startServlet(const std::string& program, const std::string& instance, const Map& params = {});
    void startSource(const std::string& dir, const std::string& model);
    void startTarget(const std::string& dir);

    // One request to a started servlet, on a connection of its own.
    Map send(const std::string& instance, const Map& request, int timeoutMs = 30000);
    Map setParam(const std::string& name, const std::string& value);
    // The value the source's ".cfg" holds for `name` ("" when unset).
    std::string storedParam(const std::string& name) const;

    std::string log(const std::string& instance) const;
    std::string launcherOutput(const std::string& instance) const;
    std::string pollerLog() const;
    // The pid of the last "Slow" call TestServlet_0 began, 0 before one.
    pid_t slowCall() const;
    // The pid of the poller that logged the last cycle, 0 before one.
    pid_t lastPoller() const;

    // The first phase of every transaction in the audit trail.
    std::vector<Map> completed() const;
    // How many completed transactions began with each file.
    std::map<std::string, int> completedPerFile() const;
    // No transaction is in progress and none failed.
    bool settled() const;

    static size_t occurrences(const std::string& text, const std::string& part);

    EngineProcess engine;
    std::vector<std::string> started;
};
