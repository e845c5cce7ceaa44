// A daemon command ("Terminate", "Set Param", "Set Run State", and a
// program's own) served in the daemon itself, one at a time, and its reply:
// the part that the framework's runner and the database connector share.
// Which commands a program has, what they do and what it refuses while it
// stops stay with the program.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "SetParam.h"

class SocketObj;

class DaemonCommand {
public:
    typedef std::map<std::string, std::string> Map;

    // Serves the command that `request` names: "Terminate" runs `terminate`
    // (the stop is the caller's, the loop ends once it settles); any other
    // runs `command`. Sets sysResultStatus "0"; when `command` throws,
    // "-1" and sysResultString "ERR: sysRequest() - <what>", which is
    // logged too. Never throws what `command` throws.
    static void serve(Map& request, const std::function<void()>& terminate, const std::function<void(Map&)>& command);

    // Answers `request` on `connection` as it may leave the daemon
    // (SetParam::withoutSecret of `params`), logged between "Replying
    // with:" and "Reply DONE"; `dump` writes its entries to the log in the
    // program's own form.
    static void reply(SocketObj& connection, const Map& request, const SetParam::Params& params,
                      const std::function<void(const Map&)>& dump);
};
