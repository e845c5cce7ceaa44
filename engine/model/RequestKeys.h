// Reading the keys of a request map, as every command set does: a key's
// value with a fallback, and a key that the command cannot do without.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

namespace RequestKeys {

inline std::string valueOr(const std::map<std::string, std::string>& m, const std::string& key,
                           const std::string& fallback) {
    auto it = m.find(key);
    return it == m.end() ? fallback : it->second;
}

// Throws std::runtime_error(message) when `key` is missing.
inline void require(const std::map<std::string, std::string>& request, const std::string& key,
                    const std::string& message) {
    if (!request.count(key)) throw std::runtime_error(message);
}

}  // namespace RequestKeys
