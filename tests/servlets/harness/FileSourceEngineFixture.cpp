/*
 * Drives a real engine with QVFile servlets as source and target and a TestServlet helper, each
 * started with its stored parameters and a trace file under the test tree. Tests reach a servlet
 * by instance name through send(), whose port follows from the order of started. They read results
 * back from files: the logs, the poller's log, the helper's trace, the source's .cfg and the first
 * phases in the audit trail. SetUp skips every test when the engine cannot run servlet hosts.
 */
#include "FileSourceEngineFixture.h"

#include <cstdlib>
#include <sstream>
#include <sys/stat.h>

#include "Files.h"
#include "PersistStream.h"
#include "RawClient.h"
#include "ServletHarness.h"
#include "ServletParamInfo.h"

void FileSourceEngineFixture::SetUp() {
    // GTEST_SKIP in SetUp skips the test body as well, so no test reaches the engine without
    // servlet hosts.
    if (!EngineProcess::servletHostsWork()) GTEST_SKIP() << "needs unshare --uts (root) for the servlet host";
    engine.tree.touchLog("FileObj_0.poller.log");
}

std::string FileSourceEngineFixture::directory(const std::string& name) const {
    const std::string made = path(name);
    mkdir(made.c_str(), 0755);
    return made;
}

void FileSourceEngineFixture::startServlet(const std::string& program, const std::string& instance, const Map& params) {
    // With no params, no .cfg is written for the instance.
    if (!params.empty()) ServletHarness::storeParams(engine.tree.config() + "/" + instance + ".cfg", params);
    Daemon::Env env;
    env["TESTSERVLET_TRACE"] = path(instance + ".trace");
    // The instance is recorded before the start so that send() can map it to a port: the servlet
    // at index i of started gets engine.port() + 1 + i.
    started.push_back(instance);
    ASSERT_NO_FATAL_FAILURE(engine.startServlet(program, instance, host, env));
}

void FileSourceEngineFixture::startSource(const std::string& dir, const std::string& model) {
    startServlet("QVFile", source,
                 {{"Directory name", dir},
                  {"Source or Target S or T", "S"},
                  {"Execute model", model},
                  {"Polling interval", "1"}});
}

void FileSourceEngineFixture::startTarget(const std::string& dir) {
    startServlet("QVFile", target, {{"Directory name", dir}, {"Source or Target S or T", "T"}});
}

FileSourceEngineFixture::Map FileSourceEngineFixture::send(const std::string& instance, const Map& request,
                                                           int timeoutMs) {
    int port = engine.port();
    // An instance never started falls back to engine.port(), so the request goes to the engine
    // itself. With started = {QVFile_1, QVFile_0}, QVFile_0 gets engine.port() + 2.
    for (size_t i = 0; i < started.size(); ++i)
        if (started[i] == instance) port = engine.port() + 1 + static_cast<int>(i);
    RawClient client(port);
    client.send(request);
    return client.readMap(timeoutMs);
}

FileSourceEngineFixture::Map FileSourceEngineFixture::setParam(const std::string& name, const std::string& value) {
    return send(
        source,
        {{"sysClientId", "console"}, {"sysRequest", "Set Param"}, {"sysParamName", name}, {"sysParamValue", value}});
}

std::string FileSourceEngineFixture::storedParam(const std::string& name) const {
    std::map<std::string, ServletParamInfo> stored;
    PersistStream in(engine.tree.config() + "/" + source + ".cfg", std::ios::in);
    in.input(stored);
    auto it = stored.find(name);
    // A missing name reads as "", the same as a parameter stored with an empty value.
    return it == stored.end() ? "" : it->second.value;
}

std::string FileSourceEngineFixture::log(const std::string& instance) const {
    return Files::read(engine.servletLogFile(instance));
}

std::string FileSourceEngineFixture::launcherOutput(const std::string& instance) const {
    return Files::read(engine.servletOutFile(instance));
}

std::string FileSourceEngineFixture::pollerLog() const {
    return Files::read(engine.tree.logs() + "/FileObj_0.poller.log");
}

pid_t FileSourceEngineFixture::slowCall() const {
    const std::string trace = Files::read(path(std::string(helper) + ".trace"));
    const size_t at = trace.rfind("Slow ");
    // This takes the number after the last "Slow " in the trace, and atol stops at the first
    // non-digit, so "Slow 812\n" gives 812.
    return at == std::string::npos ? 0 : static_cast<pid_t>(std::atol(trace.c_str() + at + 5));
}

pid_t FileSourceEngineFixture::lastPoller() const {
    const std::string mark = "Polling...";
    const std::string log = pollerLog();
    const size_t at = log.rfind(mark);
    // This reads the pid after the last "Polling..." mark, so a poller restarted later replaces
    // the earlier one.
    return at == std::string::npos ? 0 : static_cast<pid_t>(std::atol(log.c_str() + at + mark.size()));
}

std::vector<FileSourceEngineFixture::Map> FileSourceEngineFixture::completed() const {
    std::vector<Map> out;
    for (const std::string& name : Files::list(engine.tree.auditTrail())) {
        // Only names ending in "-0.prs" are read. Names shorter than six characters are skipped
        // first, so compare() is never given an out-of-range offset.
        if (name.size() < 6 || name.compare(name.size() - 6, 6, "-0.prs") != 0) continue;
        Map phase;
        PersistStream in(engine.tree.auditTrail() + "/" + name, std::ios::in);
        in.input(phase);
        out.push_back(phase);
    }
    return out;
}

std::map<std::string, int> FileSourceEngineFixture::completedPerFile() const {
    std::map<std::string, int> out;
    for (const Map& phase : completed()) {
        auto name = phase.find("File Name");
        // A phase without a "File Name" entry is not counted under any file.
        if (name != phase.end()) ++out[name->second];
    }
    return out;
}

bool FileSourceEngineFixture::settled() const {
    // Both the in-progress and the failed directories must be empty.
    return Files::list(engine.tree.inProgress()).empty() && Files::list(engine.tree.failed()).empty();
}

size_t FileSourceEngineFixture::occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Overlapping matches count, because the search resumes one character after each hit, so "aa"
    // occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}
