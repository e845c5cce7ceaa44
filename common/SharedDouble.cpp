/*
 * Holds one double in a private System V shared-memory segment that forked children inherit. Each
 * read or add runs between --semaphore and ++semaphore, and `value` keeps this process's last
 * result, which is what is returned once the segment is detached.
 */
#include "SharedDouble.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <sys/ipc.h>
#include <sys/shm.h>

SharedDouble::SharedDouble(double initial) : semaphore(1) {
    shmId = shmget(IPC_PRIVATE, sizeof(double), IPC_CREAT | 0600);
    if (shmId < 0) {
        std::cerr << "Failure on shmget()" << std::endl;
        // The semaphore already exists when the body runs, and a throwing constructor never runs
        // ~SharedDouble, so it is removed here.
        semaphore.semaphoreRm();
        throw std::runtime_error("ERR: SharedDouble::SharedDouble() - sgmget() failed");
    }
    void* at = shmat(shmId, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) {
        std::cerr << "Failure on shmat(): " << std::strerror(errno) << std::endl;
        shmctl(shmId, IPC_RMID, nullptr);
        semaphore.semaphoreRm();
        throw std::runtime_error("ERR: SharedDouble::SharedDouble() - shmat() failed");
    }
    // Marked for removal at once: the segment lives exactly as long as the
    // last process that has it attached, whatever way that process ends.
    shmctl(shmId, IPC_RMID, nullptr);
    shared = static_cast<double*>(at);
    attached = true;
    *shared = initial;
    // `value` is set as well, so a read before any add returns `initial` even without the segment.
    value = initial;
}

SharedDouble::~SharedDouble() {
    if (attached) detatch();
}

void SharedDouble::detatch() {
    if (attached) shmdt(shared);
    attached = false;
    shared = nullptr;
}

double& SharedDouble::add(double delta) {
    --semaphore;
    if (attached) {
        *shared += delta;
        value = *shared;
    }
    ++semaphore;
    // This returns this process's copy. If two processes each add 1.0 starting from 0.0, the
    // second one gets 2.0.
    return value;
}

double& SharedDouble::addto() { return add(1.0); }
double& SharedDouble::subtractfrom() { return add(-1.0); }

SharedDouble::operator double() {
    --semaphore;
    // Once detached, nothing is read, and the last value this process saw is returned.
    if (attached) value = *shared;
    ++semaphore;
    return value;
}

double& operator++(SharedDouble& d) { return d.addto(); }
