/*
 * Creates a fresh directory under /tmp with mkdtemp, builds the fixed set of subdirectories in it
 * and creates the log files empty. Every path and the environment are then derived from root_. The
 * destructor removes the whole tree unless QV_KEEP_TMP is set.
 */
#include "TempTree.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

#include "Files.h"

TempTree::TempTree(const std::vector<std::string>& logFiles) {
    char pattern[] = "/tmp/qv-tree-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error(std::string("TempTree: mkdtemp: ") + strerror(errno));
    root_ = pattern;
    // Parents come before their children (persist before persist/InProgress), because mkdir
    // creates one level only; any failure throws.
    for (const char* dir : {"spec", "persist", "persist/InProgress", "persist/Failed", "persist/AuditTrail", "logs",
                            "config", "tid", "tmp", "path", "work"}) {
        std::string p = root_ + "/" + dir;
        if (mkdir(p.c_str(), 0755) != 0) throw std::runtime_error("TempTree: mkdir " + p + ": " + strerror(errno));
    }
    touchLog("engine.log");
    for (const std::string& name : logFiles) touchLog(name);
}

TempTree::~TempTree() {
    // Any value of QV_KEEP_TMP, even an empty one, keeps the tree.
    if (getenv("QV_KEEP_TMP")) return;
    std::error_code ignored;
    // Errors are ignored, so the destructor never throws.
    std::filesystem::remove_all(root_, ignored);
}

void TempTree::touchLog(const std::string& name) const { Files::write(logs() + "/" + name, ""); }

Daemon::Env TempTree::env(int enginePort) const {
    // fakebin comes before the inherited PATH, so its programs are found first; without PATH,
    // /usr/bin:/bin follows it.
    const char* inherited = getenv("PATH");
    return {
        {"D_EROR_ENGINEHOSTNAME", "127.0.0.1"},
        {"D_EROR_ENGINESOCKET", std::to_string(enginePort)},
        {"D_EROR_TRANSSPECDIR", spec()},
        {"D_EROR_PERSISTDIR", persist()},
        {"D_EROR_LOGS", logs()},
        {"D_EROR_PATH", path()},
        {"D_EROR_TMP", tmp()},
        {"D_EROR_CONFIGDIR", config()},
        {"D_EROR_TID", tid()},
        {"FAKE_MAIL_LOG", mailLog()},
        {"PATH", Daemon::binPath("fakebin") + ":" + (inherited ? inherited : "/usr/bin:/bin")},
    };
}
