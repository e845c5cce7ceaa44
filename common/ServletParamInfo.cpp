/*
 * Declaring creates or resets an entry in the map; an option is added only to an entry declared
 * already.
 */
#include "ServletParamInfo.h"

#include <cstdio>

void declareParam(ServletParams& params, const std::string& name, int size, const std::string& allow, bool display) {
    // operator[] creates the entry the first time; a redeclaration keeps its options but clears
    // `set` and `value`.
    ServletParamInfo& p = params[name];
    p.size = size;
    p.allow = allow;
    p.display = display;
    p.set = false;
    p.value.clear();
}

int addParamOption(ServletParams& params, const std::string& name, const std::string& option) {
    auto it = params.find(name);
    if (it == params.end()) {
        std::fprintf(stderr, "ERR: AddOption() - paramName: %s Not found in list\n", name.c_str());
        return 1;
    }
    it->second.options.push_back(option);
    return 0;
}
