// The message framing written from its definition alone, without SocketObj,
// so that the library is never tested only against itself.
//
// A string travels as its bytes and one zero byte; a message is strings
// ended by the string made of the single byte 0x04; a map travels as key,
// value, ... in byte-wise ascending key order.
#pragma once

#include <map>
#include <string>
#include <vector>

class RawFraming {
public:
    using Map = std::map<std::string, std::string>;
    using Strings = std::vector<std::string>;

    static const std::string endOfMessage;  // 0x04 0x00

    static std::string encode(const Strings& strings);
    static std::string encode(const Map& m);

    // Splits `bytes` into complete messages; `rest` gets what follows the
    // last end of message (an unfinished message, possibly empty).
    static std::vector<Strings> decode(const std::string& bytes, std::string* rest = nullptr);

    // Removes the first complete message from the front of `buffer`.
    // Returns false (and leaves `buffer` alone) when none is complete.
    static bool takeMessage(std::string& buffer, Strings& message);

    // The receiver's merge rule: an even, non-zero number of strings gives
    // its pairs (a repeated key keeps the later value); otherwise nothing.
    static Map toMap(const Strings& message);
};
