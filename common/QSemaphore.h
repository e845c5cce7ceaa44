// One System V semaphore used as a mutex between processes.
//
// Create it before forking: every process forked afterwards shares the set.
// Both operations carry SEM_UNDO: a process killed while it holds the
// semaphore gives it back as it ends, so a killed request child never
// wedges the processes that share the set. Wait and signal must therefore
// come from the same process (the kernel's undo count is per process).
// No destructor removes the set; its creator removes it
// once with semaphoreRm(). After that this object never touches the id
// again (a recycled id may belong to somebody else): waits and signals fail
// with their messages and do not block. Copies in other processes do not
// learn of the removal.
#pragma once

#include <sys/sem.h>

class QSemaphore {
public:
    QSemaphore() = default;
    // A new private set (0600) with the given value. Throws on failure.
    explicit QSemaphore(int initial);
    // The set under `key`, created when missing, set to `initial`.
    QSemaphore(int initial, int key);
    ~QSemaphore() = default;

    void semaphoreRm();
    void semaphoreOpen(int key);
    int semaphoreValue();
    // Both retry when a signal interrupts the call.
    void semaphoreWait();
    void semaphoreSignal();
    QSemaphore& QSWait();
    QSemaphore& QSSignal();

    bool removed() const { return semId < 0; }

    int semId = -1;  // -1: no set (never created, or removed)
    sembuf waitOp{0, -1, SEM_UNDO};
    sembuf signalOp{0, 1, SEM_UNDO};

private:
    void setValue(int initial);
};

QSemaphore& operator--(QSemaphore& s);
QSemaphore& operator++(QSemaphore& s);
