// The instances whose last run in the working directory a program started
// there again may take back, so that it gets its parameters and its poller
// back instead of a new, unconfigured name:
//  - one that crashed: its pid file "<type>_<n>.pid" (InstanceFiles) names
//    a process that is gone, or one that is not this program (the pid was
//    taken by another program since);
//  - one that stopped in order: it left the note "<type>_<n>.stopped",
//    holding its name and its daemon's process id, in place of its pid file;
//  - one that is stopping: its daemon answered "Terminate" and wrote that
//    note, and its pid file still names it, alive, while its poller
//    settles. A start waits for it to end (waitStopped).
// A pid file that names a living process of this program is an instance
// that runs, whatever note of another process lies beside it (one left by
// an earlier run that a start took back).
//
// Only an instance with stored parameters of its own (ParameterFile) has
// anything to take back: find() marks the others, which a start passes by.
//
// Reads the directory, the pid files, the notes, the parameter files and
// /proc; holds nothing. Two starts at once must not both take the one
// instance found: that is StartLock's.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class CrashedInstance {
public:
    struct Found {
        std::string name;
        // Why it can be taken back, for the log: "it stopped in order
        // here", "its pid file names a process that is gone", "its pid
        // file names a process that is not <program>", "its daemon <pid>
        // is stopping".
        std::string why;
        // The daemon of a stopping instance; 0 for any other.
        pid_t stopping = 0;
        // Whether its parameter file holds a value that was set.
        bool configured = false;
    };

    // Every instance of `typeName` in `directory` that crashed, stopped in
    // order or is stopping, lowest instance number first.
    static std::vector<Found> find(const std::string& typeName, const std::string& directory);

    // Waits up to `ms` for the stopping daemon of `found` to end; true
    // once it has (at once for an instance that is not stopping).
    static bool waitStopped(const Found& found, int ms);

    // The note a daemon that ends in order leaves in the working directory
    // in place of its pid file: "<instance>.stopped".
    static std::string stopNote(const std::string& instance);
    // Puts the note of `instance`, whose daemon is `daemon`, in place whole;
    // false when it could not be written. A daemon writes it as it answers
    // "Terminate", so that a start meanwhile sees it stopping.
    static bool leaveStopNote(const std::string& instance, pid_t daemon);
    // Removes the note, once a pid file names the instance again.
    static void removeStopNote(const std::string& instance);
};
