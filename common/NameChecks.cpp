/*
 * Two checks that scan a text one character at a time and accept or refuse it whole; neither trims
 * nor rewrites its input.
 */
#include "NameChecks.h"

bool safeInstanceName(const std::string& name) {
    // The empty name is refused here because the loop alone would accept it.
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        // Spelled out: isalnum would follow the locale.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                  c == '.';
        if (!ok) return false;
    }
    return true;
}

bool acceptableMailAddress(const std::string& address) {
    if (!address.empty() && address[0] == '-') return false;
    for (unsigned char c : address)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}
