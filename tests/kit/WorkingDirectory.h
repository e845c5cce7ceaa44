// Makes a directory the process's working directory for the life of the
// object and returns to the previous one afterwards, so a test that works
// where the engine keeps its own files leaves the next test where it began.
#pragma once

#include <string>

class WorkingDirectory {
public:
    // Throws std::runtime_error when either directory cannot be entered.
    explicit WorkingDirectory(const std::string& dir);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::string previous;
};
