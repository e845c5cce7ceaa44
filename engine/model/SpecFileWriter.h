// Writes an uploaded specification file whole or not at all (AtomicFile):
// a reader (the engine at its next start, an install) sees the old file or
// the new one, a symbolic link planted under the target name is replaced,
// never written through, and the temporary name never contains ".trs", so
// a start-up walk never takes it for a specification file.
//
// REQUIRES: `name` is a single safe component (SafeName::isSpecFileName).
// Holds no state; a descriptor it opens is closed before it returns.
#pragma once

#include <string>

class SpecFileWriter {
public:
    // Throws std::runtime_error naming the path and the system's error text;
    // on failure the target is unchanged and no temporary file is left.
    static void write(const std::string& dir, const std::string& name, const std::string& text);
};
