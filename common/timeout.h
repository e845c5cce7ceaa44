// Stores a number of seconds in a socket. Nothing reads the stored value:
// reads wait until the peer answers or closes.
#pragma once

class SocketObj;

class timeout {
public:
    explicit timeout(int secs) : seconds(secs) {}
    void setTimeout(SocketObj& s) const;

    int seconds;
};

SocketObj& operator<<(SocketObj& s, const timeout& t);
