// A reference to a servlet in a statement: "host:instance.object.member",
// where the member is a method (run_method) or a field (a value read in an
// assignment or a condition). The one place that splits such a text; each
// caller decides which parts it needs and words its own refusal.
//
// Splitting: the host runs up to the first ":", the instance from there to
// the next ".", the object to the next ".", and the member is all the rest
// (it may hold more dots). A separator that is missing leaves its part and
// every later part empty and its flag false. No character is removed or
// changed; the text is split as it stands.
#pragma once

#include <string>

class ServletRef {
public:
    // Splits `text` as above. Without a ":" the whole text is the host.
    static ServletRef parse(const std::string& text);

    // The reference whose ":" is at `colon` inside a longer statement text
    // (as the requirement scan meets them): the host is the character right
    // before the ":" with the run of letters, digits and "." before that,
    // and the parts after it are split as parse() splits them, the member
    // running to the end of the text.
    // REQUIRES: colon > 0 and text[colon] == ':'.
    static ServletRef at(const std::string& text, std::string::size_type colon);

    std::string host;
    std::string instance;
    std::string object;
    std::string member;
    bool hasColon = false;      // the ":" after the host
    bool hasObjectDot = false;  // the "." after the instance
    bool hasMemberDot = false;  // the "." after the object
};
