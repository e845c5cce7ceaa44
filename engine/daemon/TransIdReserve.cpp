/*
 * Derives each run's base from the phase file names and the reserve file, then keeps the reserve
 * file ahead of the forks. `reserved_` rises only after a write succeeds, so after a failed write
 * `beforeFork` keeps calling `extend`.
 */
#include "daemon/TransIdReserve.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>

#include "AtomicFile.h"
#include "model/EngineFiles.h"
#include "model/EngineLog.h"

namespace {

// The count of an id "<count>-<pid>"; 0 for the empty id.
double countOf(const std::string& id) {
    if (id.empty()) return 0;
    // The count is the text before the first '-': "12-345" gives 12; an id with no '-' is read
    // whole.
    return std::strtod(id.substr(0, id.find('-')).c_str(), nullptr);
}

std::string countText(double count) {
    char text[64];
    // "%.0f" writes the count with no fraction or exponent (4096 gives "4096"), so the text passes
    // the digits-only check of `stored`.
    std::snprintf(text, sizeof text, "%.0f", count);
    return text;
}

}  // namespace

TransIdReserve::TransIdReserve(const std::string& persistDir) : persistDir_(persistDir) {
    base_ = std::max(highestOnDisk(persistDir), stored(persistDir));
    engineLog("Transaction ids of this run count from " + countText(base_ + 1) + "\n");
    extend();
}

double TransIdReserve::highestOnDisk(const std::string& persistDir) {
    double highest = 0;
    for (EngineFiles::PhaseArea area :
         {EngineFiles::PhaseArea::InProgress, EngineFiles::PhaseArea::Failed, EngineFiles::PhaseArea::AuditTrail}) {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(EngineFiles::areaDir(persistDir, area).c_str()), closedir);
        // A missing or unreadable area adds nothing to the highest count.
        if (!dir) continue;
        while (const dirent* entry = readdir(dir.get())) {
            std::string id;
            int phase = 0;
            if (EngineFiles::parsePhaseFileName(entry->d_name, id, phase)) highest = std::max(highest, countOf(id));
        }
    }
    return highest;
}

double TransIdReserve::stored(const std::string& persistDir) {
    std::ifstream in(EngineFiles::idReservePath(persistDir));
    std::string text;
    // Any non-digit makes the file count as 0, leaving the phase files as the only bound.
    if (!(in >> text) || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::strtod(text.c_str(), nullptr);
}

void TransIdReserve::extend() {
    // With base 100 and no forks the reserve is 4196; `beforeFork` extends again once 100 + forks
    // passes 4196 - 2048, at fork 2049.
    const double wanted = base_ + forks_ + kStride;
    AtomicFile::Outcome written =
        AtomicFile::write(EngineFiles::idReservePath(persistDir_), countText(wanted) + "\n", AtomicFile::umasked(0644));
    if (written) {
        reserved_ = wanted;
        return;
    }
    engineLog("ERR: the transaction id reserve " + EngineFiles::idReservePath(persistDir_) + " cannot be written: " +
              std::strerror(written.error) + "; ids may repeat after the next start unless their files remain\n");
}
