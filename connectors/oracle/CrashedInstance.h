// The instance of a program that crashed in the working directory: the
// one pid file "<type>_<n>.pid" (InstanceFiles) whose process is gone. A
// daemon that ends in order removes its pid file; one killed leaves it, so
// a program started again there can ask the engine for that instance and
// get its parameters back instead of a new, unconfigured name.
//
// Reads the directory and the pid files; holds nothing.
#pragma once

#include <string>

class CrashedInstance {
public:
    // The instance name when exactly one pid file of `typeName` in
    // `directory` names a process that is gone; empty with none, or with
    // more than one (which of them to take would be a guess). Sets
    // `crashed` to how many there were.
    static std::string find(const std::string& typeName, const std::string& directory, int& crashed);
};
