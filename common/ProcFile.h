// One file of /proc/<pid>/ read whole with plain read(2): the process may
// end while its file is read, and a file stream would throw on that error
// or stop short. An empty text when the process or the file is gone.
#pragma once

#include <string>
#include <sys/types.h>

std::string readProcFile(pid_t pid, const char* file);
