// The program image (the code and constants of the program and of its
// shared libraries), copied into the process's private memory.
//
// fork copies the page tables of private memory, but not those of pages
// mapped from files and never written: a forked child faults every code and
// constant page it touches back in, one fault per page or small group, and
// on these machines a page fault costs more than most of the work a request
// child does. adopt() replaces each read-only file mapping of a loaded
// object by an anonymous copy with the same bytes, at the same address and
// with the same protection, so children start with their image mapped.
// Nothing is ever writable and executable at once.
//
// Costs: the copies (a few MiB per daemon) are the daemon's own memory
// rather than the page cache's, and tools that name code by the file it
// came from (perf) see anonymous memory instead.
//
// adopt() does nothing when the environment holds QV_PRIVATE_IMAGE=off (an
// operator who profiles the daemons), nor in a build checked by
// AddressSanitizer, which counts reading a whole mapping as a fault.
//
// REQUIRES: called once at start, before any thread or child exists.
// A mapping that cannot be copied is left as it is.
#pragma once

class PrivateImage {
public:
    static void adopt();
};
