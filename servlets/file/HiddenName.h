// The names under which the file connector keeps its own files in a
// directory it writes: the new content of a name while it is written, and
// the content of a name that an open transaction may have to put back.
//
// Every such name begins with ".qv-", then the instance name and "+" (a
// character no instance name holds, so one instance never takes another's
// names for its own), then the kind and a random part:
// ".qv-QVFile_1+new-3f9c0a1b2c3d4e5f". The prefix is reserved: no request
// may name a file that begins with it, and no poller offers one as a
// source file, so a directory that one connector writes and another
// watches never sends a file half-written or a kept copy.
#pragma once

#include <string>

namespace HiddenName {

// How many fresh names a caller tries: one is taken only by chance.
const int attempts = 8;

// True for any name with the prefix, whichever instance made it.
bool isHidden(const std::string& name);
// True for a name of exactly the shape fresh() gives `instance`: only such
// a name can be a file this instance made.
bool ofInstance(const std::string& name, const std::string& instance);
// A name for `instance` that is not likely to exist yet; the caller creates
// it exclusively (or links to it) and tries another on EEXIST.
std::string fresh(const std::string& instance, const std::string& kind);
// Creates a fresh hidden file of `instance` in `directory`: exclusively,
// never through a link, readable by the owner alone. Returns its
// descriptor and sets `name`, or -1 with errno.
int create(const std::string& directory, const std::string& instance, const std::string& kind, std::string& name);

}  // namespace HiddenName
