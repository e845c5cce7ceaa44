#include "interpreter/MapExchange.h"

#include "SocketObj.h"
#include "timeout.h"

ExchangeResult exchangeMap(const std::string& host, int port, std::map<std::string, std::string>& m) {
    SocketObj s(port, host);
    if (!s.connected) return ExchangeResult::NoConnection;
    s << timeout(5) << m;
    m.clear();
    s >> m;
    // The reader stops at the end of the message, so a connection that is
    // still open here delivered a whole reply.
    bool whole = s.connected;
    s.closeSock();
    return whole ? ExchangeResult::Replied : ExchangeResult::Broken;
}
