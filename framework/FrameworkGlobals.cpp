/*
 * Defines the plain process-wide flags; the semaphore globals live elsewhere.
 */
#include "FrameworkGlobals.h"

#include "InstanceFiles.h"

bool runStatus = false;
int ourPid = 0;
const std::string pidExt = InstanceFiles::kPidExt;
bool callInit = false;
