#include "TimeText.h"

#include <ctime>

std::string ctimeNow() {
    std::time_t now = std::time(nullptr);
    return std::ctime(&now);
}
