/* Annotations for clang's thread-safety analysis (-Wthread-safety): which
 * lock guards a member, which calls take, give back or need a lock. The
 * clang builds check them at compile time and fail on a guarded member
 * touched without its lock, a lock never given back, or a call made without
 * the lock it needs; other compilers see nothing of them.
 *
 * The core's mutex is a capability (rova/core/mutex.h); its C++ holders are
 * in rova/core/lock.h. Usable from C and C++. */
#pragma once

#if defined(__clang__) && defined(__has_attribute)
#if __has_attribute(capability)
#define ROVA_THREAD_ANNOTATION(x) __attribute__((x))
#endif
#endif
#ifndef ROVA_THREAD_ANNOTATION
#define ROVA_THREAD_ANNOTATION(x)
#endif

/* A type whose objects are locks; `name` ("mutex") appears in the warnings. */
#define ROVA_CAPABILITY(name) ROVA_THREAD_ANNOTATION(capability(name))
/* A class whose objects hold a lock for their lifetime (RovaMutexLock). */
#define ROVA_SCOPED_CAPABILITY ROVA_THREAD_ANNOTATION(scoped_lockable)

/* A member read or written only with `lock` held. */
#define ROVA_GUARDED_BY(lock) ROVA_THREAD_ANNOTATION(guarded_by(lock))
/* A pointer member whose pointee is read or written only with `lock` held. */
#define ROVA_PT_GUARDED_BY(lock) ROVA_THREAD_ANNOTATION(pt_guarded_by(lock))

/* The function returns with the locks held that it did not hold on entry. */
#define ROVA_ACQUIRE(...) ROVA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
/* The function holds the locks when it returns `success` (true or false). */
#define ROVA_TRY_ACQUIRE(...) ROVA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
/* The function gives back locks the caller held. */
#define ROVA_RELEASE(...) ROVA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
/* The caller must hold the locks for the whole call. */
#define ROVA_REQUIRES(...) ROVA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
/* The caller must not hold the locks: the function takes them itself. */
#define ROVA_EXCLUDES(...) ROVA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

/* The function returns the lock `lock` (a lookup of it), which the caller
 * may then hold as that lock. */
#define ROVA_RETURN_CAPABILITY(lock) ROVA_THREAD_ANNOTATION(lock_returned(lock))

/* The function is not checked: for a lock taken in one function and given
 * back in another by design. Say why beside each use. */
#define ROVA_NO_THREAD_SAFETY_ANALYSIS ROVA_THREAD_ANNOTATION(no_thread_safety_analysis)
