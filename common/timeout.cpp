/*
 * Streaming a timeout into a socket copies its seconds into it.
 */
#include "timeout.h"

#include "SocketObj.h"

void timeout::setTimeout(SocketObj& s) const { s.timeoutSecs = seconds; }

SocketObj& operator<<(SocketObj& s, const timeout& t) {
    t.setTimeout(s);
    return s;
}
