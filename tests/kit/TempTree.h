// A private directory tree holding every directory the system's programs
// expect to exist, and the environment that points them at it:
//
//   spec/     D_EROR_TRANSSPECDIR     persist/  D_EROR_PERSISTDIR, with
//   logs/     D_EROR_LOGS                       InProgress, Failed, AuditTrail
//   config/   D_EROR_CONFIGDIR        tid/      D_EROR_TID
//   tmp/      D_EROR_TMP              path/     D_EROR_PATH
//   work/     working directory for daemons (pid files, ConsoleParameters)
//
// Programs create no log file, so the logs named at construction (and
// "engine.log") are created empty. The tree is removed with everything in
// it on destruction, unless the environment variable QV_KEEP_TMP is set.
// Not to be copied; a forked child may use the paths but must not destroy it.
#pragma once

#include <string>
#include <vector>

#include "Daemon.h"

class TempTree {
public:
    // `logFiles`: further names to create in logs/, e.g. "FieldModifier_0.log".
    explicit TempTree(const std::vector<std::string>& logFiles = {});
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    ~TempTree();

    const std::string& root() const { return root_; }
    std::string spec() const { return root_ + "/spec"; }
    std::string persist() const { return root_ + "/persist"; }
    std::string inProgress() const { return persist() + "/InProgress"; }
    std::string failed() const { return persist() + "/Failed"; }
    std::string auditTrail() const { return persist() + "/AuditTrail"; }
    std::string logs() const { return root_ + "/logs"; }
    std::string config() const { return root_ + "/config"; }
    std::string tid() const { return root_ + "/tid"; }
    std::string tmp() const { return root_ + "/tmp"; }
    std::string path() const { return root_ + "/path"; }
    std::string work() const { return root_ + "/work"; }
    // Where the fake `mail` of bin/fakebin records what it was given.
    std::string mailLog() const { return root_ + "/mail.log"; }

    // Creates an empty file in logs/.
    void touchLog(const std::string& name) const;

    // D_EROR_ENGINEHOSTNAME=127.0.0.1, D_EROR_ENGINESOCKET=enginePort, every
    // directory above, FAKE_MAIL_LOG, and PATH with bin/fakebin first.
    Daemon::Env env(int enginePort) const;

private:
    std::string root_;
};
