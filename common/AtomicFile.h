// Replaces a file whole or not at all.
//
// The bytes go to a new temporary file in the target's directory, created
// exclusively and without following a symbolic link, so a name planted
// there (a file or a link) is a collision and never a file to write
// through. Only when every byte is written, the mode is set and the file is
// closed is it renamed over the target: a reader sees the old file or the
// new one, never a half-written one, and a link planted under the target's
// name is replaced, never followed. On failure the temporary file is
// removed and the target is unchanged.
//
// The temporary is named ".tmp-<target>-<pid>-<n>": the target's file name
// with every "%" written "%25" and every "." written "%2e", so that it
// never contains ".trs" or ".prs" (no directory walk takes it for a
// specification or phase file) and names one target only; then the
// writer's process id and a count. A writer killed before its rename leaves it behind; a start
// of the target's owner removes those of its own files whose writer is gone
// (removeAbandoned). Where the target's name would make the temporary's too
// long for the file system, it is ".tmp-<pid>-<n>", which names no target.
//
// Failure is returned, not thrown: callers report it each in their own
// words, and some (pid files) go on without the file.
// Holds no state; the descriptor it opens is closed before it returns.
// Safe in a forked child (the temporary name carries the process id).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class AtomicFile {
public:
    // The step that failed; None when the file is in place.
    enum class Step { None, Create, Write, Mode, Rename };

    struct Outcome {
        Step failed = Step::None;
        int error = 0;  // errno of the failed step
        explicit operator bool() const { return failed == Step::None; }
    };

    // `mode` is set as given (the umask does not apply; see umasked()).
    static Outcome write(const std::string& path, const std::string& bytes, mode_t mode);
    // The same, but a target that exists is kept as it is: the file is put
    // in place with link(), which refuses an existing name (Step::Rename,
    // EEXIST), so two writers of one name never replace each other.
    static Outcome create(const std::string& path, const std::string& bytes, mode_t mode);

    // `mode` less the process's umask: what a plain open() would create.
    static mode_t umasked(mode_t mode);

    // The directory part of `path`: "." for a bare name, "/" for the root.
    static std::string directoryOf(const std::string& path);

    // Removes the temporaries of `path` whose writing process no longer
    // exists, and returns their names. One whose process id is in use (its
    // writer still at work, or the id taken again by another process) stays:
    // a stray left is harmless, a file taken from a live writer is not.
    static std::vector<std::string> removeAbandoned(const std::string& path);

private:
    static Outcome put(const std::string& path, const std::string& bytes, mode_t mode, bool keepExisting);
};
