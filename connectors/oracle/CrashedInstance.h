// The instance whose last run in the working directory a program started
// there again takes back, so that it gets its parameters and its poller
// back instead of a new, unconfigured name:
//  - one that crashed: its pid file "<type>_<n>.pid" (InstanceFiles) names
//    a process that is gone, or one that is not this program (the pid was
//    taken by another program since);
//  - one that stopped in order: it left the note "<type>_<n>.stopped",
//    holding its name, in place of its pid file.
// A pid file that names a living process of this program is an instance
// that runs, whatever note lies beside it.
//
// Reads the directory, the pid files and /proc; holds nothing. Two starts
// at once must not both take the one instance found: that is StartLock's.
#pragma once

#include <string>

class CrashedInstance {
public:
    struct Found {
        // The instance to take back: set only when there was exactly one
        // (which of several to take would be a guess).
        std::string name;
        // Why it can be taken back, for the log: "it stopped in order
        // here", "its pid file names a process that is gone", "its pid
        // file names a process that is not <program>".
        std::string why;
        // How many instances could have been taken back.
        int candidates = 0;
    };

    // The instance of `typeName` in `directory` to take back.
    static Found find(const std::string& typeName, const std::string& directory);

    // The note a daemon that ends in order leaves in the working directory
    // in place of its pid file: "<instance>.stopped".
    static std::string stopNote(const std::string& instance);
    // Puts the note of `instance` in place whole; false when it could not
    // be written.
    static bool leaveStopNote(const std::string& instance);
    // Removes the note, once a pid file names the instance again.
    static void removeStopNote(const std::string& instance);
};
