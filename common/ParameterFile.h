// The instance's stored parameters: "<instance>.cfg" in D_EROR_CONFIGDIR
// (InstanceFiles), in the parameter-map record format, mode 0600 and
// replaced whole. Read once after registration, rewritten by every
// "Set Param", by the framework's programs and the database connector alike.
//
// Without D_EROR_CONFIGDIR there is no parameter file: nothing is read and
// nothing is written, rather than a file in the root directory. The
// record store never logs the value of a secret parameter.
#pragma once

#include <map>
#include <string>

#include "ServletParamInfo.h"

class ParameterFile {
public:
    // REQUIRES: `instance` is a safe file-name component.
    explicit ParameterFile(const std::string& instance);

    // Merges the stored values and set flags into `params` (a stored name
    // that was not declared is added); false, with the line "No
    // configuration parameters found for servlet", when there is no file to
    // read.
    bool load(std::map<std::string, ServletParamInfo>& params) const;
    // Whether the file holds a parameter that was set
    // (ServletParamInfo::wasSet): the instance has stored parameters of its
    // own. Read quietly: nothing is
    // logged, a secret least of all. False without the file.
    bool holdsASetValue() const;
    // Replaces the file with `params`; throws std::runtime_error when it
    // cannot be written. Does nothing without D_EROR_CONFIGDIR.
    void save(const std::map<std::string, ServletParamInfo>& params) const;

    // Empty without D_EROR_CONFIGDIR.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
