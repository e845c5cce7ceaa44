/*
 * Splits servlet references into host, instance, object and member, either from a whole text or
 * from a ":" found inside a statement. Both routes share splitAfterColon for everything after the
 * colon.
 */
#include "model/ServletRef.h"

#include <cctype>

namespace {

// Fills the parts after the ":" that sits right before `from`.
void splitAfterColon(const std::string& text, std::string::size_type from, ServletRef& ref) {
    ref.hasColon = true;
    std::string::size_type dot1 = text.find('.', from);
    ref.instance = text.substr(from, dot1 == std::string::npos ? std::string::npos : dot1 - from);
    if (dot1 == std::string::npos) return;
    ref.hasObjectDot = true;
    std::string::size_type dot2 = text.find('.', dot1 + 1);
    // For "h:S_1.obj.get.x" the instance is "S_1", the object is "obj" and the member is "get.x",
    // because only two dots are searched for.
    ref.object = text.substr(dot1 + 1, dot2 == std::string::npos ? std::string::npos : dot2 - dot1 - 1);
    if (dot2 == std::string::npos) return;
    ref.hasMemberDot = true;
    ref.member = text.substr(dot2 + 1);
}

bool hostCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.'; }

}  // namespace

ServletRef ServletRef::parse(const std::string& text) {
    ServletRef ref;
    std::string::size_type colon = text.find(':');
    ref.host = text.substr(0, colon);
    if (colon != std::string::npos) splitAfterColon(text, colon + 1, ref);
    return ref;
}

ServletRef ServletRef::at(const std::string& text, std::string::size_type colon) {
    ServletRef ref;
    // Walks left from the character before the colon: in "x=h1:S_1.o.f", with the colon at 4, the
    // walk stops at "=" and gives host "h1".
    std::string::size_type start = colon - 1;
    while (start > 0 && hostCharacter(text[start - 1])) --start;
    ref.host = text.substr(start, colon - start);
    splitAfterColon(text, colon + 1, ref);
    return ref;
}
