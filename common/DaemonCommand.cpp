/*
 * Serves one daemon command by writing its outcome into the request map itself, then sends that
 * map back with secrets stripped; serve() comes first, then reply() on the same map.
 */
#include "DaemonCommand.h"

#include <cstdio>
#include <exception>

#include "RequestKeys.h"
#include "SocketObj.h"

void DaemonCommand::serve(Map& request, const std::function<void()>& terminate,
                          const std::function<void(Map&)>& command) {
    // Terminate runs outside the try, so anything it throws reaches the caller and no status is
    // set.
    if (RequestKeys::equals(request, "sysRequest", "Terminate")) {
        terminate();
        request["sysResultStatus"] = "0";
        return;
    }
    try {
        command(request);
        request["sysResultStatus"] = "0";
        std::fprintf(stderr, "sysRequest Done OK\n");
    } catch (const std::exception& e) {
        const std::string text = std::string("ERR: sysRequest() - ") + e.what();
        std::fprintf(stderr, "%s\n", text.c_str());
        // Only failure writes sysResultString; on success, whatever the command left there stays.
        request["sysResultString"] = text;
        request["sysResultStatus"] = "-1";
    }
}

// Secrets reach neither the log nor the peer.
void DaemonCommand::reply(SocketObj& connection, const Map& request, const SetParam::Params& params,
                          const std::function<void(const Map&)>& dump) {
    const Map reply = SetParam::withoutSecret(params, request);
    std::fprintf(stderr, "\n-------------------------------\nReplying with: \n");
    dump(reply);
    connection << reply;
    std::fprintf(stderr, "Reply DONE\n");
}
