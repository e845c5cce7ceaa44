/*
 * Keeps the flag's byte in a System V segment attached in the constructor, plus a per-process copy
 * in value: each write stores the byte under the semaphore, and read(), operator bool and
 * operator== refresh value from the byte, so another process's write is seen only through them.
 */
#include "SharedBool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/ipc.h>
#include <sys/shm.h>

SharedBool::SharedBool(bool initial) : semaphore(1) {
    shmId = shmget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    if (shmId == -1) {
        std::fprintf(stderr, "Failure on shmget()\n");
        semaphore.semaphoreRm();
        throw std::runtime_error("ERR: SharedBool::SharedBool() - sgmget() failed");
    }
    void* addr = shmat(shmId, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
        int err = errno;
        std::fprintf(stderr, "Failure on shmat(): : %s\n", std::strerror(err));
        // The segment is not yet marked for removal here, so it is removed explicitly along with
        // the semaphore before the throw.
        shmctl(shmId, IPC_RMID, nullptr);
        semaphore.semaphoreRm();
        throw std::runtime_error("ERR: SharedBool::SharedBool() - shmat() failed");
    }
    attached = true;
    shared = static_cast<volatile char*>(addr);
    // Marked at once so that the segment goes with the last process.
    shmctl(shmId, IPC_RMID, nullptr);
    *shared = initial ? 1 : 0;
    value = initial;
}

SharedBool::~SharedBool() {
    if (attached) detatch();
}

bool SharedBool::operator=(const bool& v) {
    --semaphore;
    *shared = v ? 1 : 0;
    ++semaphore;
    // Only the shared byte is written under the semaphore; the local copy follows after the
    // release.
    value = v;
    return v;
}

bool SharedBool::operator==(const bool& v) { return read() == v; }

SharedBool::operator bool() { return read(); }

void SharedBool::detatch() {
    shmdt(const_cast<char*>(shared));
    attached = false;
}

bool SharedBool::read() {
    --semaphore;
    value = *shared != 0;
    ++semaphore;
    return value;
}
