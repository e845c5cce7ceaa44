// Waiting for an exclusive flock that another process may hold: the one
// way a poller takes the lock that keeps its work to one poller at a time
// (the file connector's directory, the database connector's poll table).
// The kernel drops such a lock when its holder ends, however it ends, so
// waiting for it is waiting for every earlier holder to have gone.
#pragma once

#include <functional>
#include <string>

// Takes an exclusive flock on `fd` (owned by the caller), trying again
// while another process holds it: `waiting` runs once, when a try first
// finds it held (the caller's log line); between tries `pause` waits
// (about 100 ms) and returning false gives up. True once held, false when
// given up. Throws std::runtime_error "<what>: <reason>" when flock fails
// for another reason than a holder.
bool waitForFlock(int fd, const std::string& what, const std::function<void()>& waiting,
                  const std::function<bool()>& pause);
