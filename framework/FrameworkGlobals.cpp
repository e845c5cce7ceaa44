#include "FrameworkGlobals.h"

bool runStatus = false;
int ourPid = 0;
const std::string pidExt = ".pid";
bool callInit = false;
