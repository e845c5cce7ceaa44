/*
 * Binds one parameter-file path to PersistStream. load() and save() use the stream's
 * ServletParamInfo map operators, which trace each record on standard error. holdsASetValue()
 * reads the same records as a plain string map, so no value is echoed.
 */
#include "ParameterFile.h"

#include <cstdio>
#include <stdexcept>

#include "InstanceFiles.h"
#include "PersistStream.h"

ParameterFile::ParameterFile(const std::string& instance) : path_(InstanceFiles::parameterFile(instance)) {}

bool ParameterFile::load(std::map<std::string, ServletParamInfo>& params) const {
    try {
        // Thrown only to reach the shared catch, so a missing directory prints the same line as a
        // missing file.
        if (path_.empty()) throw std::runtime_error("D_EROR_CONFIGDIR not set");
        PersistStream store(path_, std::ios::in);
        store >> params;
        return true;
    } catch (const std::exception&) {
        std::fprintf(stderr, "No configuration parameters found for servlet\n");
        return false;
    }
}

bool ParameterFile::holdsASetValue() const {
    // Each record pair is a name and the set flag followed by the value:
    // read as a plain map, it logs nothing.
    std::map<std::string, std::string> records;
    try {
        if (path_.empty()) return false;
        PersistStream store(path_, std::ios::in);
        store >> records;
    } catch (const std::exception&) {
        return false;
    }
    for (const auto& [name, flagAndValue] : records) {
        ServletParamInfo stored;
        // compare(0, 1, "1") is 0 only when the first byte is '1', and an empty record gives set
        // false with an empty value; for example "1abc" gives set true and value "abc".
        stored.set = flagAndValue.compare(0, 1, "1") == 0;
        if (!flagAndValue.empty()) stored.value = flagAndValue.substr(1);
        if (stored.wasSet()) return true;
    }
    return false;
}

void ParameterFile::save(const std::map<std::string, ServletParamInfo>& params) const {
    if (path_.empty()) {
        std::fprintf(stderr, "D_EROR_CONFIGDIR not set: parameters not saved\n");
        return;
    }
    PersistStream store(path_, std::ios::out);
    store << params;
    store.close();
}
