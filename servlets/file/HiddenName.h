// The names under which the file connector keeps its own files in a
// directory it writes: the new content of a name while it is written, and
// the earlier content of a name that an open transaction replaced.
//
// Every such name begins with ".qv-", then the instance name and "+" (a
// character no instance name holds, so one instance never takes another's
// names for its own), then the kind and a random part:
// ".qv-QVFile_1+new-3f9c0a1b2c3d4e5f". No poller offers a name with the
// prefix as a source file, so a directory that one connector writes and
// another watches never sends a file half-written or a kept copy.
#pragma once

#include <string>

namespace HiddenName {

// True for any name with the prefix, whichever instance made it.
bool isHidden(const std::string& name);
// True for a name that `instance` made.
bool ofInstance(const std::string& name, const std::string& instance);
// A name for `instance` that is not likely to exist yet; the caller creates
// it exclusively (or links to it) and tries another on EEXIST.
std::string fresh(const std::string& instance, const std::string& kind);

}  // namespace HiddenName
