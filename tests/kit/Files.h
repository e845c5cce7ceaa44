// Small file helpers for tests. Each throws std::runtime_error when the
// file system refuses, except where a result says otherwise.
#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

class Files {
public:
    // The whole file as bytes; empty when it does not exist.
    static std::string read(const std::string& path);
    static void write(const std::string& path, const std::string& bytes, mode_t mode = 0644);
    static bool exists(const std::string& path);
    // Permission bits of the file; -1 when it does not exist.
    static int mode(const std::string& path);
    // The zero-terminated records of a record file (phase, parameter and
    // open-transaction files); an unterminated tail is left out.
    static std::vector<std::string> records(const std::string& path);
    // Records taken in pairs, key then value, as maps are stored.
    static std::map<std::string, std::string> recordMap(const std::string& path);
    // Names in the directory (no "." or ".."), sorted.
    static std::vector<std::string> list(const std::string& dir);
    // The regular files among them (no links, directories or others).
    static std::vector<std::string> regularFiles(const std::string& dir);
};
