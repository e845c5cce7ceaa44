/*
 * Maps an unset variable to the empty string, so callers test emptiness only.
 */
#include "EnvText.h"

#include <cstdlib>

std::string envText(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}
