// The engine's log is its standard error, shared by the daemon and every
// child it forks. Each call is one write, so that a block of lines from one
// process is never split by another process's lines.
#pragma once

#include <iostream>
#include <string>

inline void engineLog(const std::string& text) { std::cerr << text << std::flush; }
