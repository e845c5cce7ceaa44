/*
 * Wraps a set of one System V semaphore. The constructors create or find the set and then set its
 * value; wait and signal each run one semop with the member operations; removal sets the id to -1,
 * so later calls report EINVAL without passing that id to the kernel.
 */
#include "QSemaphore.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <sys/ipc.h>

namespace {

std::string systemError() { return std::strerror(errno); }

// A removed set is reported as the kernel would report it, without touching
// an id that may meanwhile belong to another set.
void reportRemoved(const char* message, const char* call) {
    std::cerr << message << "\n" << call << ": " << std::strerror(EINVAL) << std::endl;
}

// Retries while a signal interrupts semop; false, with the message and the error on standard
// error, when the set is removed or semop fails.
bool operate(int semId, sembuf op, const char* message) {
    if (semId < 0) {
        reportRemoved(message, "semop");
        return false;
    }
    int rc;
    do {
        rc = semop(semId, &op, 1);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        std::cerr << message << "\nsemop: " << systemError() << std::endl;
        return false;
    }
    return true;
}

}  // namespace

QSemaphore::QSemaphore(int initial) {
    // IPC_PRIVATE always makes a new set, whatever sets exist already.
    semId = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    if (semId < 0) {
        std::cerr << "QSemaphore::QSemaphore() - semget - failed\nsemget: " << systemError() << std::endl;
        throw std::runtime_error("QSemaphore::QSemaphore() - semget - failed");
    }
    setValue(initial);
}

QSemaphore::QSemaphore(int initial, int key) {
    // Without IPC_EXCL, a set that already exists under the key is opened, and setValue then
    // overwrites its current value with `initial`.
    semId = semget(static_cast<key_t>(key), 1, IPC_CREAT | 0600);
    if (semId < 0) {
        std::cerr << "QSemaphore::QSemaphore() - semget - failed\nsemget: " << systemError() << std::endl;
        throw std::runtime_error("QSemaphore::QSemaphore() - semget - failed");
    }
    setValue(initial);
}

void QSemaphore::setValue(int initial) {
    if (semctl(semId, 0, SETVAL, initial) < 0) {
        std::cerr << "2 QSemaphore::QSemaphore() - semctl - failed\nsemctl: " << systemError() << std::endl;
        // The id is cleared before the set is removed, so a thrown constructor leaves no id
        // behind; the removal's own result is not checked.
        int failed = semId;
        semId = -1;
        semctl(failed, 0, IPC_RMID);
        throw std::runtime_error("QSemaphore::QSemaphore() - semctl - failed");
    }
}

void QSemaphore::semaphoreRm() {
    if (semId < 0) {
        reportRemoved("QSemaphore::~QSemaphore() - semctl - failed", "semctl");
        return;
    }
    if (semctl(semId, 0, IPC_RMID) < 0)
        std::cerr << "QSemaphore::~QSemaphore() - semctl - failed\nsemctl: " << systemError() << std::endl;
    // Cleared even when IPC_RMID failed, so this object passes that id to the kernel no more.
    semId = -1;
}

void QSemaphore::semaphoreOpen(int key) {
    // Opens an existing set only (no IPC_CREAT) and leaves its value alone; on failure semId keeps
    // its earlier value, because the throw comes before the assignment.
    int id = semget(static_cast<key_t>(key), 1, 0600);
    if (id < 0) {
        std::cerr << "QSemaphore::smaphoreOpen() - semget - failed\nsemget: " << systemError() << std::endl;
        throw std::runtime_error("QSemaphore::semaphoreOpen() - semget - failed");
    }
    semId = id;
}

int QSemaphore::semaphoreValue() {
    // -1 covers both a removed set and a failed semctl; in the removed case errno is set to EINVAL
    // so the message reads as reportRemoved's does.
    int value = semId < 0 ? -1 : semctl(semId, 0, GETVAL);
    if (value < 0) {
        if (semId < 0) errno = EINVAL;
        std::cerr << "ERR: QSemaphore::semaphoreValue() - semctl\nsemctl: " << systemError() << std::endl;
        return -1;
    }
    return value;
}

void QSemaphore::semaphoreWait() { operate(semId, waitOp, "ERR: QSemaphore::semaphoreWait() - semop"); }

void QSemaphore::semaphoreSignal() { operate(semId, signalOp, "ERR: QSemaphore::semaphoreSignal() - semop"); }

QSemaphore& QSemaphore::QSWait() {
    semaphoreWait();
    return *this;
}

QSemaphore& QSemaphore::QSSignal() {
    semaphoreSignal();
    return *this;
}

// Prefix -- waits and ++ signals, each returning the same semaphore so that calls can chain.
QSemaphore& operator--(QSemaphore& s) { return s.QSWait(); }
QSemaphore& operator++(QSemaphore& s) { return s.QSSignal(); }
