#include "console/EngineLink.h"

#include <cstdlib>
#include <exception>

#include "model/EngineLog.h"
#include "PeerClient.h"
#include "NumberText.h"

namespace {

std::string envText(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

std::string EngineLink::address() {
    return envText("D_EROR_ENGINEHOSTNAME") + ":" + envText("D_EROR_ENGINESOCKET");
}

bool EngineLink::exchange(Map& m) {
    // Read as the engine read it when it started, so the child reaches the
    // port its daemon listens on.
    int port = portNumber(envText("D_EROR_ENGINESOCKET"));
    std::string host = envText("D_EROR_ENGINEHOSTNAME");
    bool answered = false;
    try {
        // The engine always answers with keys: silence is no answer. What
        // the answer says is the caller's to read.
        answered = port != 0 && !host.empty() &&
                   PeerClient::answered(PeerClient(host, port).exchange(m), m, PeerClient::EmptyReply::Failure);
    } catch (const std::exception& e) {
        // An unresolvable host: the same as an engine that cannot be reached.
        engineLog(std::string("EngineLink::exchange() - ") + e.what() + "\n");
    }
    if (!answered) m.clear();
    return answered;
}
