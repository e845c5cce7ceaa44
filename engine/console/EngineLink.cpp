#include "console/EngineLink.h"

#include <cstdlib>
#include <exception>

#include "model/EngineLog.h"
#include "SocketObj.h"

namespace {

std::string envText(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The configured port, or 0 when it is not a usable port number.
int enginePort() {
    std::string text = envText("D_EROR_ENGINESOCKET");
    char* end = nullptr;
    long port = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || port < 1 || port > 65535) return 0;
    return static_cast<int>(port);
}

}  // namespace

std::string EngineLink::address() {
    return envText("D_EROR_ENGINEHOSTNAME") + ":" + envText("D_EROR_ENGINESOCKET");
}

bool EngineLink::exchange(Map& m) {
    int port = enginePort();
    std::string host = envText("D_EROR_ENGINEHOSTNAME");
    if (port == 0 || host.empty()) {
        m.clear();
        return false;
    }
    try {
        SocketObj engine(port, host);
        if (!engine.connected) {
            m.clear();
            return false;
        }
        engine << m;
        m.clear();
        engine >> m;
        bool answered = engine.connected && !m.empty();
        engine.closeSock();
        return answered;
    } catch (const std::exception& e) {
        // An unresolvable host: the same as an engine that cannot be reached.
        engineLog(std::string("EngineLink::exchange() - ") + e.what() + "\n");
        m.clear();
        return false;
    }
}
