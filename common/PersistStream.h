// A file of zero-terminated records holding a string list, a string map
// (key record, value record, in key order) or a map of ServletParamInfo
// (name record, then "1"/"0" directly followed by the value).
//
// Input mode reads the file as it is; records may be of any length.
// Output mode never touches the target until close(): the records go to a
// temporary file in the same directory (its name never contains ".trs" or
// ".prs"), which close() flushes and renames into place, so a reader sees
// the old file or the new one, never a half-written one. A parameter-map
// file is mode 0600. A failed write or rename throws std::runtime_error;
// the destructor of an output store that was never closed commits it and
// logs a failure instead of throwing.
//
// Not shared across fork: a store is opened, used and closed by one process.
#pragma once

#include <ios>
#include <map>
#include <string>
#include <vector>

#include "ServletParamInfo.h"

class PersistStream {
public:
    // What output does to a file that already exists under the name.
    enum class Existing { Replace, Keep };

    // Throws "PersistStream::PersistStream() - failed to open <file>".
    // With Existing::Keep an output store never replaces a file: close()
    // throws that message (with "File exists") when the name is taken.
    PersistStream(std::string fileName, std::ios::openmode mode, Existing existing = Existing::Replace);
    ~PersistStream();
    PersistStream(const PersistStream&) = delete;
    PersistStream& operator=(const PersistStream&) = delete;

    // Output mode: writes the records and renames the file into place.
    // Throws when the file cannot be written. Input mode: does nothing.
    void close();
    void open();

    PersistStream& input(std::vector<std::string>& l);
    PersistStream& input(std::map<std::string, std::string>& m);
    PersistStream& input(std::map<std::string, ServletParamInfo>& m);
    PersistStream& output(const std::vector<std::string>& l);
    PersistStream& output(const std::map<std::string, std::string>& m);
    PersistStream& output(const std::map<std::string, ServletParamInfo>& m);

    std::string fileName;
    std::ios::openmode mode;

private:
    bool writing() const { return (mode & std::ios::out) != 0; }
    void readAll();
    bool nextRecord(std::string& rec, bool& terminated);
    void commit();

    std::string data_;  // input: the file's bytes; output: what is to be written
    size_t pos_ = 0;    // input: next unread byte of data_
    bool opened_ = false;
    bool committed_ = false;
    bool private_ = false;  // the file holds parameters: mode 0600
    Existing existing_ = Existing::Replace;
};

PersistStream& operator>>(PersistStream& p, std::vector<std::string>& l);
PersistStream& operator>>(PersistStream& p, std::map<std::string, std::string>& m);
PersistStream& operator>>(PersistStream& p, std::map<std::string, ServletParamInfo>& m);
PersistStream& operator<<(PersistStream& p, const std::vector<std::string>& l);
PersistStream& operator<<(PersistStream& p, const std::map<std::string, std::string>& m);
PersistStream& operator<<(PersistStream& p, const std::map<std::string, ServletParamInfo>& m);
