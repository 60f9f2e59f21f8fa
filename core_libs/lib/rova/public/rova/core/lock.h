/* Holders for C++ code: a core mutex held for a scope and a record open for
 * a scope, given back on every way out of it. Every module takes these
 * rather than writing its own.
 *
 * The mutex holders are annotated for clang's thread-safety analysis
 * (rova/core/thread_safety.h): a member marked ROVA_GUARDED_BY(mutex) that
 * is touched where no holder of that mutex is in scope fails the clang
 * builds, as does a call marked ROVA_REQUIRES(mutex).
 *
 * Threads only, like the calls they wrap. C++ only, so not part of the
 * umbrella header "rova/rova.h". */
#pragma once

#include "rova/core/check.h"
#include "rova/core/mutex.h"
#include "rova/core/record.h"
#include "rova/core/thread_safety.h"

#include <stdint.h>
#include <utility>

/* Holds `mutex` from its construction to the end of its scope. For a mutex
 * that must be had: one not obtained stops the system. */
class ROVA_SCOPED_CAPABILITY RovaMutexLock {
  public:
    /* Waits without bound for the mutex. */
    explicit RovaMutexLock(RovaMutex* mutex) ROVA_ACQUIRE(mutex) : RovaMutexLock(mutex, RovaWaitForever) {}
    /* Waits at most `timeout` ticks (0: does not wait). */
    RovaMutexLock(RovaMutex* mutex, uint32_t timeout) ROVA_ACQUIRE(mutex) : mutex_(mutex) {
        rova_check(rova_mutex_acquire(mutex_, timeout) == RovaStatusOk);
    }
    /* Does not wait. */
    ~RovaMutexLock() ROVA_RELEASE() {
        rova_check(rova_mutex_release(mutex_) == RovaStatusOk);
    }
    RovaMutexLock(const RovaMutexLock&) = delete;
    RovaMutexLock& operator=(const RovaMutexLock&) = delete;

  private:
    RovaMutex* mutex_;
};

/* Holds `mutex` from a successful acquire to the end of its scope, for a
 * caller that gives up when the mutex is not had in time:
 *
 *     RovaMutexTryLock lock(mutex);
 *     if(!lock.acquire(timeout)) return;
 */
class ROVA_SCOPED_CAPABILITY RovaMutexTryLock {
  public:
    /* Holds nothing yet. Does not wait. */
    explicit RovaMutexTryLock(RovaMutex* mutex) ROVA_EXCLUDES(mutex) : mutex_(mutex) {}
    /* Waits at most `timeout` ticks; true when the mutex is held from now on.
     * Once per holder. */
    bool acquire(uint32_t timeout) ROVA_TRY_ACQUIRE(true) {
        rova_check(!held_);
        held_ = rova_mutex_acquire(mutex_, timeout) == RovaStatusOk;
        return held_;
    }
    /* Gives the mutex back when held. Does not wait. */
    ~RovaMutexTryLock() ROVA_RELEASE() {
        if(held_) rova_check(rova_mutex_release(mutex_) == RovaStatusOk);
    }
    RovaMutexTryLock(const RovaMutexTryLock&) = delete;
    RovaMutexTryLock& operator=(const RovaMutexTryLock&) = delete;

  private:
    RovaMutex* mutex_;
    bool held_ = false;
};

/* Holds the record `name` open, as a `T*` (NULL when published so), until
 * it is destroyed or moved from. `name` must outlive the holder, as the
 * registry keeps it (a string literal). Movable, not copyable. */
template <typename T> class RovaRecord {
  public:
    /* Waits without bound until the record is published. */
    explicit RovaRecord(const char* name) : name_(name), data_(static_cast<T*>(rova_record_open(name))) {}
    /* Closes the record when held; does not wait beyond the registry's lock. */
    ~RovaRecord() {
        close();
    }
    /* The hold passes to the new holder; the old one closes nothing. Does
     * not wait; assigning to a holder first closes its own record. */
    RovaRecord(RovaRecord&& other) noexcept
        : name_(std::exchange(other.name_, nullptr)), data_(std::exchange(other.data_, nullptr)) {}
    RovaRecord& operator=(RovaRecord&& other) noexcept {
        if(this != &other) {
            close();
            name_ = std::exchange(other.name_, nullptr);
            data_ = std::exchange(other.data_, nullptr);
        }
        return *this;
    }
    RovaRecord(const RovaRecord&) = delete;
    RovaRecord& operator=(const RovaRecord&) = delete;

    /* The published data. Does not wait. */
    T* get() const {
        return data_;
    }
    T* operator->() const {
        return data_;
    }

  private:
    void close() {
        if(name_ != nullptr) rova_record_close(name_);
        name_ = nullptr;
        data_ = nullptr;
    }

    const char* name_; // NULL once moved from
    T* data_;
};
