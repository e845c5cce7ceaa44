// The source files too large to travel in a message: the reply of "Get"
// carries the whole file, and a reply over the message cap
// (SocketObj::messageCap) is dropped by the engine, so such a file would
// fail its transaction in every cycle for ever. Each one is skipped, with
// one log line, until it changes (FileStamp).
//
// Lives in the poller process; holds only names and their last seen state.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>

#include "FileStamp.h"

class OversizedFiles {
public:
    // True when `name` in `directory` is to be skipped now.
    bool skip(const std::string& directory, const std::string& name);

    // Room the rest of the reply's map takes beside the file's bytes.
    static constexpr off_t replyReserve = 64 * 1024;

private:
    std::map<std::string, FileStamp> skipped_;
};
