#include "console/EngineLink.h"

#include <exception>

#include "model/EngineLog.h"
#include "PeerClient.h"

std::string EngineLink::address() {
    const PeerClient::EngineAddress engine = PeerClient::engineAddress();
    return engine.host + ":" + engine.portText;
}

bool EngineLink::exchange(Map& m) {
    // Read as the engine read it when it started, so the child reaches the
    // port its daemon listens on.
    const PeerClient::EngineAddress engine = PeerClient::engineAddress();
    bool answered = false;
    try {
        // The engine always answers with keys: silence is no answer. What
        // the answer says is the caller's to read.
        answered =
            engine.port != 0 && !engine.host.empty() &&
            PeerClient::answered(PeerClient(engine.host, engine.port).exchange(m), m, PeerClient::EmptyReply::Failure);
    } catch (const std::exception& e) {
        // An unresolvable host: the same as an engine that cannot be reached.
        engineLog(std::string("EngineLink::exchange() - ") + e.what() + "\n");
    }
    if (!answered) m.clear();
    return answered;
}
