// The file a name of the connector's directory holds now, kept under a
// fresh hidden name (HiddenName) so that a transaction can put it back.
//
// The same file, linked, where the file system allows it: a roll-back then
// gives back the very inode a reader may hold. Where a link cannot be made
// (no hard links on the file system, a file at its link limit, a link the
// kernel refuses) the bytes are copied to the hidden name instead, with the
// file's mode and, where the process may set it, its owner.
//
// REQUIRES: `name` is a single plain name that holds a regular file.
// Holds nothing; every descriptor it opens is closed before it returns.
#pragma once

#include <string>

namespace KeptCopy {

// Returns the hidden name. Throws "File::Set() - Can't keep the earlier
// content of file:  <path>: <error>".
std::string keep(const std::string& directory, const std::string& name, const std::string& instance);

}  // namespace KeptCopy
