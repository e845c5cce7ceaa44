#include "NumberText.h"

#include <climits>
#include <cstdlib>

int portNumber(const std::string& text, std::size_t* digits) {
    long port = 0;
    std::size_t n = 0;
    // Clamped as it is read, so that no count of digits can overflow.
    for (; n < text.size() && text[n] >= '0' && text[n] <= '9'; ++n)
        if (port <= 65535) port = port * 10 + (text[n] - '0');
    if (digits) *digits = n;
    return port >= 1 && port <= 65535 ? static_cast<int>(port) : 0;
}

int leadingNumber(const std::string& text) {
    long n = std::strtol(text.c_str(), nullptr, 10);
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}
