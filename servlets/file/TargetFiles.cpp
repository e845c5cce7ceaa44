#include "TargetFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "FileReplacement.h"
#include "HiddenName.h"
#include "KeptCopy.h"
#include "ServletRunnerProc.h"

namespace {

using Items = OwnedFiles::Records;

// The records of `name`, taken out of `records`. An earlier build kept
// one record per name, its last writer's, holding the earlier content:
// such records are read as the base and that writer.
Items take(OwnedFiles::Records& records, const std::string& name) {
    Items items;
    OwnedFiles::Records others;
    for (const OwnedFiles::Owned& owned : records) (owned.name == name ? items : others).push_back(owned);
    records = others;
    const bool hasBase =
        std::any_of(items.begin(), items.end(), [](const OwnedFiles::Owned& o) { return o.id.empty(); });
    if (items.empty() || hasBase) return items;
    OwnedFiles::Owned last = items.back();
    items.pop_back();
    for (OwnedFiles::Owned& earlier : items) earlier.kept = OwnedFiles::missing;
    if (last.kept == OwnedFiles::undone) {
        items.push_back(last);
        items.push_back({"", name, OwnedFiles::inPlace});
    } else {
        items.push_back({"", name, last.kept.empty() ? OwnedFiles::missing : last.kept});
        items.push_back({last.id, name, OwnedFiles::inPlace});
    }
    return items;
}

Items::iterator find(Items& items, const std::string& id) {
    return std::find_if(items.begin(), items.end(), [&](const OwnedFiles::Owned& o) { return o.id == id; });
}

// Takes the item out, noting its hidden copy for removal.
void remove(Items& items, Items::iterator item, std::vector<std::string>& dropped) {
    if (HiddenName::isHidden(item->kept)) dropped.push_back(item->kept);
    items.erase(item);
}

// The name is yet to take the content its last record stands for: an end
// wrote the records and has not yet (or not yet said that it has) renamed
// it into place or removed the name.
bool toTake(const std::string& lastKept) { return lastKept == OwnedFiles::missing || HiddenName::isHidden(lastKept); }

bool pending(const Items& items) { return !items.empty() && toTake(items.back().kept); }

bool noOpenWriter(const Items& items) {
    return std::all_of(items.begin(), items.end(), [](const OwnedFiles::Owned& o) { return o.id.empty(); });
}

}  // namespace

TargetFiles::TargetFiles(std::string directory, const std::string& instance)
    : directory_(std::move(directory)), owned_(instance) {}

void TargetFiles::change(const std::string& name, const std::function<void(Items&, Steps&)>& edit,
                         const std::string& committing) {
    Steps steps;
    bool applied = false;
    try {
        owned_.change(
            [&](OwnedFiles::Records& records) {
                Items items = take(records, name);
                // What an end cut off half-way left to do comes first.
                takeUp(items, steps);
                edit(items, steps);
                // Nothing left to put in place: the name holds the base, which needs no record.
                if (noOpenWriter(items) && !pending(items)) items.clear();
                records.insert(records.end(), items.begin(), items.end());
                const OwnedFiles::Owned mark = OwnedFiles::commitMark(committing);
                if (!committing.empty() && std::find(records.begin(), records.end(), mark) == records.end())
                    records.push_back(mark);
            },
            [&](OwnedFiles::Records& records) {
                if (steps.apply) steps.apply();
                Items items = take(records, name);
                takeUp(items, steps);
                records.insert(records.end(), items.begin(), items.end());
                applied = true;
            });
    } catch (const std::exception& e) {
        if (!applied) {
            for (const std::string& copy : steps.made) unlink(pathOf(copy).c_str());
            throw;
        }
        // The name is as the change wants it; the records still say what
        // was to be done, and the next change finds it done.
        std::fprintf(stderr, "TargetFiles - %s\n", e.what());
    }
    // After the records: a daemon killed in between leaves a copy that no
    // record names, which its next start removes.
    for (const std::string& copy : steps.dropped) unlink(pathOf(copy).c_str());
}

void TargetFiles::write(const std::string& id, const std::string& name, const std::string& bytes) {
    FileReplacement next(directory_, name, owned_.instance());
    // Written before the semaphore is taken: a large file holds up no
    // other transaction of the instance.
    next.write(bytes);
    change(name, [&](Items& items, Steps& steps) {
        if (next.target() == FileReplacement::Target::Other)
            throw std::runtime_error("File::Set() - not a regular file: " + next.path());
        steps.apply = [&] { next.putInPlace(); };
        const bool owned = isOpen(id);
        // Nobody could ask for what the name holds now.
        if (items.empty() && !owned) return;
        // Without an open transaction the write is the new base.
        const std::string writer = owned ? id : "";
        if (items.empty())
            items.push_back({"", name, keepCurrent(name, steps)});
        else if (items.back().id != writer && items.back().kept == OwnedFiles::inPlace)
            items.back().kept = keepCurrent(name, steps);
        auto earlier = find(items, writer);
        if (earlier != items.end()) remove(items, earlier, steps.dropped);
        items.push_back({writer, name, OwnedFiles::inPlace});
    });
}

void TargetFiles::writeUnowned(const std::string& name, const std::string& bytes) {
    FileReplacement next(directory_, name, owned_.instance());
    next.write(bytes);
    if (next.target() == FileReplacement::Target::Other)
        throw std::runtime_error("File::Set() - not a regular file: " + next.path());
    next.putInPlace();
}

void TargetFiles::begin(const std::string& id) { end(id, End::Settle); }

void TargetFiles::commit(const std::string& id) { end(id, End::Commit); }

// Each name is a change of its own, and each can be taken again: an end
// that failed half-way and is sent again finishes the rest.
TargetFiles::Ended TargetFiles::rollBack(const std::string& id) {
    return end(id, End::RollBack) == End::Commit ? Ended::Committed : Ended::RolledBack;
}

TargetFiles::End TargetFiles::end(const std::string& id, End how) {
    const Recorded recorded = recordedOf(id, how == End::Settle);
    // Past its commit point a transaction can only be committed; a write
    // that a start undid stays undone.
    const bool finishing = how == End::RollBack && recorded.committed;
    if (finishing) how = End::Commit;
    for (const std::string& name : recorded.names)
        change(
            name,
            [&](Items& items, Steps& steps) {
                auto item = find(items, id);
                if (item == items.end()) return;
                steps.who = how == End::RollBack ? "Servlet::rollBackTransaction()" : "Servlet::commitTransaction()";
                if (item->kept == OwnedFiles::undone) {
                    if (how == End::Commit && !finishing)
                        throw std::runtime_error("Servlet::commitTransaction() - transaction " + id +
                                                 " cannot commit: its write of " + pathOf(name) +
                                                 " was undone when the instance started again");
                    items.erase(item);
                    return;
                }
                // A roll-back drops the content; when the name held it, the
                // record before it now stands last and says where the content
                // the name takes again is kept.
                if (how == End::RollBack)
                    remove(items, item, steps.dropped);
                else
                    commitItem(items, item, steps);
            },
            how == End::Commit ? id : "");
    return how;
}

// The content becomes the base and stands last, so the name is to hold it;
// a later open writer's content, which the name holds now, is kept.
void TargetFiles::commitItem(Items& items, Items::iterator item, Steps& steps) const {
    const bool held = item + 1 == items.end();
    const std::string name = item->name;
    const std::string content = item->kept;
    items.erase(item);
    auto base = find(items, "");
    if (base != items.end()) remove(items, base, steps.dropped);
    if (!held && !items.empty() && items.back().kept == OwnedFiles::inPlace)
        items.back().kept = keepCurrent(name, steps);
    items.push_back({"", name, content});
}

std::string TargetFiles::keepCurrent(const std::string& name, Steps& steps) const {
    struct stat st;
    if (lstat(pathOf(name).c_str(), &st) != 0 && errno == ENOENT) return OwnedFiles::missing;
    const std::string kept = KeptCopy::keep(directory_, name, owned_.instance());
    steps.made.push_back(kept);
    return kept;
}

void TargetFiles::takeUp(Items& items, Steps& steps) const {
    if (pending(items)) {
        OwnedFiles::Owned& last = items.back();
        const std::string path = pathOf(last.name);
        if (last.kept == OwnedFiles::missing) {
            if (unlink(path.c_str()) != 0 && errno != ENOENT)
                throw std::runtime_error("File::Set() - Can't unlink file:  " + path);
        } else {
            // A kept copy goes only once no record names it: one that is
            // gone was renamed into place by an end cut off before its
            // records said so.
            if (rename(pathOf(last.kept).c_str(), path.c_str()) != 0 && errno != ENOENT)
                throw std::runtime_error(steps.who + " - Can't put back file:  " + path + ": " + std::strerror(errno));
            last.kept = OwnedFiles::inPlace;
        }
    }
    if (!noOpenWriter(items)) return;
    for (const OwnedFiles::Owned& base : items)
        if (HiddenName::isHidden(base.kept)) steps.dropped.push_back(base.kept);
    items.clear();
}

void TargetFiles::finishCutOff(OwnedFiles::Records& records, Steps& steps) const {
    // Only the records of such a name are taken out and written anew: an
    // earlier build's records (which have no base) are never cut off, and
    // a source's stay exactly as they are.
    std::map<std::string, std::pair<bool, std::string>> names;  // base recorded, last `kept`
    for (const OwnedFiles::Owned& owned : records) {
        if (OwnedFiles::isMark(owned)) continue;
        auto& [hasBase, lastKept] = names[owned.name];
        hasBase = hasBase || owned.id.empty();
        lastKept = owned.kept;
    }
    for (const auto& [name, seen] : names) {
        if (!seen.first || !toTake(seen.second)) continue;
        Items items = take(records, name);
        const Items before = items;
        try {
            takeUp(items, steps);
        } catch (const std::exception& e) {
            // That name waits for a later end or start; the others need not.
            std::fprintf(stderr, "TargetFiles - %s\n", e.what());
            items = before;
        }
        records.insert(records.end(), items.begin(), items.end());
    }
}

TargetFiles::Recorded TargetFiles::recordedOf(const std::string& id, bool dropMark) {
    Recorded recorded;
    std::vector<std::string>& names = recorded.names;
    Steps steps;
    owned_.change([&](OwnedFiles::Records& records) {
        finishCutOff(records, steps);
        const auto mark = std::find(records.begin(), records.end(), OwnedFiles::commitMark(id));
        recorded.committed = mark != records.end();
        if (recorded.committed && dropMark) records.erase(mark);
        for (const OwnedFiles::Owned& owned : records)
            if (owned.id == id && !OwnedFiles::isMark(owned)) names.push_back(owned.name);
    });
    for (const std::string& copy : steps.dropped) unlink(pathOf(copy).c_str());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return recorded;
}

void TargetFiles::resolveLeftovers() {
    Steps steps;
    owned_.change([&](OwnedFiles::Records& records) { finishCutOff(records, steps); });
    for (const std::string& copy : steps.dropped) unlink(pathOf(copy).c_str());
    for (const std::string& id : endedIds()) {
        std::fprintf(stderr, "TargetFiles - transaction %s is no longer open: what it wrote stays\n", id.c_str());
        // One that cannot be settled keeps its records (and so its kept
        // copies) for the next start; the others go on.
        try {
            end(id, End::Settle);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "TargetFiles - %s\n", e.what());
        }
    }
    removeStrays();
}

// Under the semaphore, under which a request child of the last run that is
// still at work makes a kept copy and records it: such a copy is never
// taken for a stray.
void TargetFiles::removeStrays() {
    owned_.change([&](OwnedFiles::Records& records) {
        std::set<std::string> referenced;
        for (const OwnedFiles::Owned& owned : records)
            if (HiddenName::isHidden(owned.kept)) referenced.insert(owned.kept);
        removeStray(referenced);
    });
}

// The engine ends a transaction only through its commit or roll-back,
// which the framework serves for every id in the ".tid", also after a
// restart: an id no longer there has ended.
std::set<std::string> TargetFiles::endedIds() {
    const std::vector<std::string> open = ServletRunnerProc::openIds(owned_.instance());
    std::set<std::string> ended;
    owned_.change([&](OwnedFiles::Records& records) {
        for (const OwnedFiles::Owned& record : records)
            if (!record.id.empty() && !OwnedFiles::isMark(record) &&
                std::find(open.begin(), open.end(), record.id) == open.end())
                ended.insert(record.id);
    });
    return ended;
}

void TargetFiles::removeStray(const std::set<std::string>& referenced) const {
    DIR* dir = opendir(directory_.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> stray;
    while (const dirent* e = readdir(dir))
        if (HiddenName::ofInstance(e->d_name, owned_.instance()) && referenced.count(e->d_name) == 0)
            stray.push_back(e->d_name);
    closedir(dir);
    for (const std::string& name : stray)
        if (unlink(pathOf(name).c_str()) == 0)
            std::fprintf(stderr, "TargetFiles - removed %s, left by a write that never ended\n", pathOf(name).c_str());
}

bool TargetFiles::isOpen(const std::string& id) const {
    if (id.empty()) return false;
    const std::vector<std::string> open = ServletRunnerProc::openIds(owned_.instance());
    return std::find(open.begin(), open.end(), id) != open.end();
}
