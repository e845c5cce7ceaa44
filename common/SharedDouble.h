// A double in a private shared-memory segment, guarded by its own semaphore.
//
// Create it before forking: every later child shares the value. The segment
// is marked for removal as soon as it is attached, so it disappears with the
// last process; the semaphore set is removed only by semaphore.semaphoreRm(),
// which the creator calls once at shutdown.
#pragma once

#include "QSemaphore.h"

class SharedDouble {
public:
    explicit SharedDouble(double initial);
    ~SharedDouble();
    SharedDouble(const SharedDouble&) = delete;
    SharedDouble& operator=(const SharedDouble&) = delete;

    void detatch();
    // Adds 1.0 under the semaphore; returns the value this raise produced.
    double& addto();
    double& subtractfrom();
    operator double();

    QSemaphore semaphore;
    int shmId = -1;
    double* shared = nullptr;
    double value = 0.0;
    bool attached = false;

private:
    double& add(double delta);
};

double& operator++(SharedDouble& d);
