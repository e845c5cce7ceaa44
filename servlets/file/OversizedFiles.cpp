/*
 * Checks a file's size plus the reserve against the message cap in each cycle, and logs a skipped
 * file again only when its stamp differs from the last one logged.
 */
#include "OversizedFiles.h"

#include <cstdio>

#include "SocketObj.h"

bool OversizedFiles::skip(const std::string& directory, const std::string& name) {
    const off_t cap = static_cast<off_t>(SocketObj::messageCap());
    const std::optional<FileStamp> now = FileStamp::of(directory + "/" + name);
    // With a cap of 1048576, a 1000000-byte file needs 1065536 and is skipped; a file that cannot
    // be examined is not skipped and is forgotten.
    if (!now || now->size + replyReserve <= cap) {
        skipped_.erase(name);
        return false;
    }
    auto known = skipped_.find(name);
    if (known == skipped_.end() || known->second != *now) {
        std::fprintf(stderr, "FileObj::Poller() - skipping %s: %lld bytes do not fit in a message of %lld bytes\n",
                     name.c_str(), static_cast<long long>(now->size), static_cast<long long>(cap));
        skipped_[name] = *now;
    }
    return true;
}
