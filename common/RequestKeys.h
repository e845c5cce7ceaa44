// Reading the keys of a request map, as every program does: whether a key
// is there or holds a value, a key's value with a fallback, and a key that
// the command cannot do without.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

namespace RequestKeys {

inline bool has(const std::map<std::string, std::string>& m, const std::string& key) { return m.count(key) != 0; }

inline bool equals(const std::map<std::string, std::string>& m, const std::string& key, const std::string& value) {
    auto it = m.find(key);
    return it != m.end() && it->second == value;
}

inline std::string valueOr(const std::map<std::string, std::string>& m, const std::string& key,
                           const std::string& fallback) {
    auto it = m.find(key);
    return it == m.end() ? fallback : it->second;
}

// True when the request asks for dumps of its maps; reading adds no key.
inline bool debugOn(const std::map<std::string, std::string>& m) { return equals(m, "sysDebug", "True"); }

// Throws std::runtime_error(message) when `key` is missing.
inline void require(const std::map<std::string, std::string>& request, const std::string& key,
                    const std::string& message) {
    if (!request.count(key)) throw std::runtime_error(message);
}

}  // namespace RequestKeys
