// The local time zone, read once per program instead of once per time text.
//
// With TZ unset the C library checks /etc/localtime again on every ctime or
// localtime call (a stat on every log line with a time in it, in every
// request child). pin() names that same file in TZ when TZ is unset, so the
// zone is read once and every process forked afterwards inherits it. A TZ
// that is set is left alone. A change of /etc/localtime is then seen at the
// next start of the program.
#pragma once

class LocalTimeZone {
public:
    // Call at start, before the first fork that serves requests.
    static void pin();
};
