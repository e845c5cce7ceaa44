#!/bin/sh
# Stand-in for the system's `mail` command in tests (installed as
# bin/fakebin/mail). Appends to the file named by FAKE_MAIL_LOG its
# arguments, one per line, a line "--", then its standard input; exits with
# FAKE_MAIL_STATUS (default 0).
log=${FAKE_MAIL_LOG:-/dev/null}
{
    for arg in "$@"; do
        printf '%s\n' "$arg"
    done
    printf -- '--\n'
    cat
} >>"$log"
exit "${FAKE_MAIL_STATUS:-0}"
