#include "OversizedFiles.h"

#include <cstdio>
#include <sys/stat.h>

#include "SocketObj.h"

bool OversizedFiles::skip(const std::string& directory, const std::string& name) {
    struct stat st;
    const off_t cap = static_cast<off_t>(SocketObj::messageCap());
    if (stat((directory + "/" + name).c_str(), &st) != 0 || st.st_size + replyReserve <= cap) {
        skipped_.erase(name);
        return false;
    }
    const Seen now{st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec};
    auto known = skipped_.find(name);
    if (known == skipped_.end() || known->second != now) {
        std::fprintf(stderr, "FileObj::Poller() - skipping %s: %lld bytes do not fit in a message of %lld bytes\n",
                     name.c_str(), static_cast<long long>(st.st_size), static_cast<long long>(cap));
        skipped_[name] = now;
    }
    return true;
}
