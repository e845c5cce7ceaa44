// A boolean shared by a process and every process it forks after the
// object was built: the value is one byte in a private System V
// shared-memory segment, and every read and write takes the object's own
// semaphore. There is no read-modify-write: a test followed by a write is
// not atomic as a whole.
//
// Build it before the first fork that is to share it (program globals are
// built before main). The segment is marked for removal at once, so it
// disappears with the last process that has it attached. The semaphore set
// is NOT removed by the destructor: the owner removes it once, through
// semaphore.semaphoreRm(), when the last process is done with it.
//
// Construction failures throw "ERR: SharedBool::SharedBool() - sgmget()
// failed" or "... - shmat() failed"; the semaphore already created is then
// removed, so a failed construction leaves no IPC behind.
#pragma once

#include "QSemaphore.h"

class SharedBool {
public:
    explicit SharedBool(bool initial);
    ~SharedBool();
    SharedBool(const SharedBool&) = delete;
    SharedBool& operator=(const SharedBool&) = delete;

    bool operator=(const bool& v);
    bool operator==(const bool& v);
    operator bool();
    // REQUIRES: nothing reads or writes the object afterwards.
    void detatch();

    QSemaphore semaphore;
    bool value = false;
    int shmId = -1;
    volatile char* shared = nullptr;
    bool attached = false;

private:
    bool read();
};
