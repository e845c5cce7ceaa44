// Replaces a file whole or not at all.
//
// The bytes go to a new temporary file in the target's directory, created
// exclusively and without following a symbolic link, so a name planted
// there (a file or a link) is a collision and never a file to write
// through. Only when every byte is written, the mode is set and the file is
// closed is it renamed over the target: a reader sees the old file or the
// new one, never a half-written one, and a link planted under the target's
// name is replaced, never followed. The temporary name (".tmp-<pid>-<n>")
// never contains ".trs" or ".prs", so no directory walk takes it for a
// specification or phase file. On failure the temporary file is removed
// and the target is unchanged.
//
// Failure is returned, not thrown: callers report it each in their own
// words, and some (pid files) go on without the file.
// Holds no state; the descriptor it opens is closed before it returns.
// Safe in a forked child (the temporary name carries the process id).
#pragma once

#include <string>
#include <sys/types.h>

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

private:
    static Outcome put(const std::string& path, const std::string& bytes, mode_t mode, bool keepExisting);
};
