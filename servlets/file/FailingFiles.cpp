/*
 * Keeps, per file name, the stamp seen at its failure, its current pause and the pause's end.
 * waiting() and failed() stamp the file again, so a file that changed or vanished loses its entry.
 */
#include "FailingFiles.h"

#include <algorithm>
#include <cstdio>
#include <set>

FailingFiles::FailingFiles(int intervalSeconds) : interval_(intervalSeconds) {}

bool FailingFiles::waiting(const std::string& directory, const std::string& name) {
    auto known = failing_.find(name);
    if (known == failing_.end()) return false;
    const std::optional<FileStamp> now = FileStamp::of(directory + "/" + name);
    // A file changed or gone since its failure is forgotten and offered at once.
    if (!now || *now != known->second.stamp) {
        failing_.erase(known);
        return false;
    }
    return Clock::now() < known->second.until;
}

void FailingFiles::failed(const std::string& directory, const std::string& name) {
    const std::optional<FileStamp> now = FileStamp::of(directory + "/" + name);
    if (!now) {
        failing_.erase(name);
        return;
    }
    auto known = failing_.find(name);
    int pause = interval_;
    if (known != failing_.end() && known->second.stamp == *now)
        pause = std::max(interval_, std::min(known->second.pauseSeconds, longestSeconds / 2) * 2);
    failing_[name] = Failure{*now, pause, Clock::now() + std::chrono::seconds(pause)};
    std::fprintf(stderr, "FileObj::Poller() - %s failed; offered again in %d s, or once it changes\n", name.c_str(),
                 pause);
}

void FailingFiles::succeeded(const std::string& name) { failing_.erase(name); }

void FailingFiles::keepOnly(const std::vector<std::string>& listed) {
    const std::set<std::string> names(listed.begin(), listed.end());
    for (auto it = failing_.begin(); it != failing_.end();)
        it = names.count(it->first) != 0 ? std::next(it) : failing_.erase(it);
}
