#pragma once

#include <pthread.h>

// The server-wide lock: a mutex that spins briefly before it puts a waiting thread to sleep.
//
// Turns hold the lock for some microseconds while a hundred connection threads share a few
// cores. A plain mutex sends every waiter to sleep at once; each sleep and wake-up is a context
// switch that can preempt the thread holding the lock, and the waiters then queue behind it for
// milliseconds. Spinning first lets short waits end without a switch; measured with 100 clients
// at 100 lines/s each, it keeps the 99th percentile round trip within 3x the echo floor where a
// plain mutex often went 10x and more over it.
class ServerLock {
public:
    ServerLock() {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&m_mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~ServerLock() { pthread_mutex_destroy(&m_mutex); }

    ServerLock(const ServerLock&) = delete;
    ServerLock& operator=(const ServerLock&) = delete;

    void lock() { pthread_mutex_lock(&m_mutex); }
    bool try_lock() { return pthread_mutex_trylock(&m_mutex) == 0; }
    void unlock() { pthread_mutex_unlock(&m_mutex); }

private:
    pthread_mutex_t m_mutex;
};
