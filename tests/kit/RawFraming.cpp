/*
 * Implements the framing as plain string work. encode appends a zero byte after each string and
 * then endOfMessage, and a map is flattened into key and value in its sorted order. takeMessage
 * scans from zero byte to zero byte and cuts one message off the front of a buffer, decode applies
 * it repeatedly to a copy, and toMap turns a message back into pairs.
 */
#include "RawFraming.h"

const std::string RawFraming::endOfMessage("\x04\0", 2);

std::string RawFraming::encode(const Strings& strings) {
    std::string out;
    for (const std::string& s : strings) {
        out += s;
        out += '\0';
    }
    // An empty list still makes a message that is only endOfMessage.
    return out + endOfMessage;
}

std::string RawFraming::encode(const Map& m) {
    Strings strings;
    for (const auto& [key, value] : m) {
        strings.push_back(key);
        strings.push_back(value);
    }
    return encode(strings);
}

bool RawFraming::takeMessage(std::string& buffer, Strings& message) {
    Strings strings;
    size_t start = 0;
    for (;;) {
        // Every call scans from the front again, so an incomplete message is rescanned once more
        // bytes arrive.
        size_t zero = buffer.find('\0', start);
        if (zero == std::string::npos) return false;
        std::string s = buffer.substr(start, zero - start);
        start = zero + 1;
        if (s == "\x04") {
            // Only here is buffer changed, so a false return leaves it as it was.
            buffer.erase(0, start);
            message = std::move(strings);
            return true;
        }
        strings.push_back(std::move(s));
    }
}

std::vector<RawFraming::Strings> RawFraming::decode(const std::string& bytes, std::string* rest) {
    std::vector<Strings> messages;
    std::string buffer = bytes;
    Strings message;
    while (takeMessage(buffer, message)) messages.push_back(std::move(message));
    if (rest) *rest = buffer;
    return messages;
}

RawFraming::Map RawFraming::toMap(const Strings& message) {
    Map m;
    if (message.empty() || message.size() % 2 != 0) return m;
    // Later pairs overwrite earlier ones: {"a","1","a","2"} gives a=2.
    for (size_t i = 0; i + 1 < message.size(); i += 2) m[message[i]] = message[i + 1];
    return m;
}
