#include "PortNumber.h"

int portNumber(const std::string& text, std::size_t* digits) {
    long port = 0;
    std::size_t n = 0;
    // Clamped as it is read, so that no count of digits can overflow.
    for (; n < text.size() && text[n] >= '0' && text[n] <= '9'; ++n)
        if (port <= 65535) port = port * 10 + (text[n] - '0');
    if (digits) *digits = n;
    return port >= 1 && port <= 65535 ? static_cast<int>(port) : 0;
}
