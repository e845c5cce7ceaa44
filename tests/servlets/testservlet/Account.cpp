/*
 * Dispatches each call on the request's sysMethod and reports results by adding keys to the same
 * request map. Any other method name adds nothing and returns 0. Because the map's operator[] is
 * used, a missing key reads as an empty string and is inserted into the request.
 */
#include "Account.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

#include "Trace.h"

int Account::run(std::map<std::string, std::string>& request) {
    const std::string method = request["sysMethod"];
    if (method == "Get") return Get(request);
    if (method == "Set") return Set(request);
    if (method == "Throw") throw std::runtime_error("Account::Throw() - asked to fail");
    if (method == "Exit") {
        trace("Exit " + std::to_string(getpid()));
        std::exit(3);
    }
    // A request without testNewName sets "File Name" to an empty string.
    if (method == "Rename") request["File Name"] = request["testNewName"];
    if (method == "Slow" && request.count("testReleaseFile")) {
        trace("Slow " + std::to_string(getpid()));
        const std::string release = request["testReleaseFile"];
        // Taking the file away is what releases: one release, one call.
        for (int waited = 0; waited < 600 && unlink(release.c_str()) != 0; ++waited) usleep(100 * 1000);
        request["sysSlowDone"] = "True";
    } else if (method == "Slow") {
        trace("Slow " + std::to_string(getpid()));
        // A missing or non-numeric testSleepMs gives 0; "50000" is cut to 20000 and "-5" is raised
        // to 0.
        long ms = std::min(std::atol(request["testSleepMs"].c_str()), 20000L);
        usleep(static_cast<useconds_t>(std::max(ms, 0L)) * 1000);
        request["sysSlowDone"] = "True";
    }
    return 0;
}

int Account::Set(std::map<std::string, std::string>& request) {
    trace("Set " + request["sysObject"]);
    if (request["testFail"] == "Set") throw std::runtime_error("Account::Set() - asked to fail");
    request["sysSetDone"] = "True";
    return 0;
}

int Account::Get(std::map<std::string, std::string>& request) {
    // Any object other than "Ledger", even an empty one, gets the Account fields.
    if (request["sysObject"] == "Ledger") {
        request["entries"] = "3";
        return 0;
    }
    request["balance"] = "100";
    request["owner"] = "tester";
    return 0;
}
