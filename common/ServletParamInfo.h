// One configuration parameter of a servlet. Only `set` and `value` are
// stored in a parameter file; the rest comes from the servlet's declaration.
//
// The declaration calls that the framework and the database connector both
// offer (AddConfigParam, AddOption) work on a map of these through the two
// functions below, so a declaration means the same in every program.
#pragma once

#include <map>
#include <string>
#include <vector>

struct ServletParamInfo {
    int size = 0;          // maximum size of the value
    std::string allow;     // allowed-value pattern
    bool display = false;  // off: the value is a secret (a password)
    bool set = false;
    std::string value;
    std::vector<std::string> options;  // allowed values, in declaration order

    // Whether a stored parameter counts as set: its flag is on, or it holds
    // a value (an earlier build stored the values its init had taken over
    // with the flag cleared; a value present is a value set all the same).
    bool wasSet() const { return set || !value.empty(); }
};

typedef std::map<std::string, ServletParamInfo> ServletParams;

// Declares `name` (again): its size, pattern and display flag are taken,
// and any value it held is forgotten until it is set or loaded.
void declareParam(ServletParams& params, const std::string& name, int size, const std::string& allow, bool display);
// Adds an allowed value to a declared parameter; 1, with a line on standard
// error, when no parameter of that name is declared.
int addParamOption(ServletParams& params, const std::string& name, const std::string& option);
