/*
 * Keeps commands by name in a dictionary under one mutex, together with an optional pair of
 * callbacks for an exclusive lock. A lookup copies the entry out, so the command itself runs
 * without the mutex. Code that walks the dictionary must instead hold cli_registry_lock for the
 * whole walk. The exclusive callbacks are copied under the mutex and called after it is let go.
 */
#include "cli/cli_registry.h"

#include "rova/core/lock.h"

#include <stdio.h>

struct CliRegistry {
    RovaMutex* mutex;
    CliCommandDict commands ROVA_GUARDED_BY(mutex);
    CliExclusiveLock exclusive_lock ROVA_GUARDED_BY(mutex) = nullptr;
    CliExclusiveUnlock exclusive_unlock ROVA_GUARDED_BY(mutex) = nullptr;
    void* exclusive_context ROVA_GUARDED_BY(mutex) = nullptr;
};

namespace {

constexpr const char* kTrimChars = " \n\r\t";
constexpr uint32_t kDefaultStackSize = 4096;

// The registry owns the semaphore; copies handed out by a lookup share the same handle.
void free_entry(CliRegistryCommand& command) {
    if(command.run_semaphore) rova_semaphore_free(command.run_semaphore);
    command.run_semaphore = nullptr;
}

} // namespace

CliRegistry* cli_registry_alloc(void) {
    auto* registry = new CliRegistry;
    // Recursive, so a thread that holds cli_registry_lock can still add, delete or look up
    // commands.
    registry->mutex = rova_mutex_alloc(RovaMutexTypeRecursive);
    return registry;
}

// Takes the mutex so that nobody is inside the registry, and frees it held.
void cli_registry_free(CliRegistry* registry) ROVA_NO_THREAD_SAFETY_ANALYSIS {
    rova_check(registry);
    rova_check(rova_mutex_acquire(registry->mutex, RovaWaitForever) == RovaStatusOk);
    rova_mutex_free(registry->mutex);
    for(auto& [name, command] : registry->commands)
        free_entry(command);
    delete registry;
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, uint8_t flags,
                                 CliCommandExecuteCallback callback, void* context, uint32_t stack_size) {
    rova_check(registry);
    rova_check(name);
    rova_check(callback);
    // A command on the shell's thread uses the stdio that is already attached there, so the two
    // flags contradict each other.
    rova_check(!((flags & CliCommandFlagUseShellThread) && (flags & CliCommandFlagDontAttachStdio)));
    std::string key(name);
    // The shell cuts a line at its first space, so a name with a space in it could not be typed.
    rova_check(key.find(' ') == std::string::npos);

    // The semaphore has a single permit, which limits an exclusive command to one run at a time
    // across the shells that share this registry.
    CliRegistryCommand command = {
        .context = context,
        .execute_callback = callback,
        .flags = flags,
        .stack_depth = stack_size,
        .run_semaphore = (flags & CliCommandFlagExclusive) ? rova_semaphore_alloc(1, 1) : nullptr,
    };

    RovaMutexLock lock(registry->mutex);
    // An existing name is replaced: try_emplace leaves the old entry in place, and its semaphore
    // is freed before the new command overwrites the handle.
    auto [place, added] = registry->commands.try_emplace(std::move(key), command);
    if(!added) {
        free_entry(place->second);
        place->second = command;
    }
}

void cli_registry_add_command(CliRegistry* registry, const char* name, uint8_t flags,
                              CliCommandExecuteCallback callback, void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context, kDefaultStackSize);
}

void cli_registry_delete_command(CliRegistry* registry, const char* name) {
    rova_check(registry);
    rova_check(name);
    std::string key(name);
    size_t first = key.find_first_not_of(kTrimChars);
    size_t last = key.find_last_not_of(kTrimChars);
    // The name " my cmd\r\n" becomes "my cmd" here and "my_cmd" after the loop. A name of nothing
    // but trim characters needs its own case, since substr from npos would throw.
    key = (first == std::string::npos) ? std::string() : key.substr(first, last - first + 1);
    for(char& c : key) {
        if(c == ' ') c = '_';
    }

    RovaMutexLock lock(registry->mutex);
    auto found = registry->commands.find(key);
    // Deleting an unknown name does nothing.
    if(found == registry->commands.end()) return;
    free_entry(found->second);
    registry->commands.erase(found);
}

bool cli_registry_get_command(CliRegistry* registry, const char* name, CliRegistryCommand* result) {
    rova_check(registry);
    rova_check(name);
    rova_check(result);
    RovaMutexLock lock(registry->mutex);
    auto found = registry->commands.find(name);
    // On false, result is left untouched.
    if(found == registry->commands.end()) return false;
    *result = found->second;
    return true;
}

// Must be paired with cli_registry_unlock on the same thread, since the mutex belongs to the
// thread that took it.
void cli_registry_lock(CliRegistry* registry) {
    rova_check(registry);
    rova_check(rova_mutex_acquire(registry->mutex, RovaWaitForever) == RovaStatusOk);
}

void cli_registry_unlock(CliRegistry* registry) {
    rova_check(registry);
    rova_check(rova_mutex_release(registry->mutex) == RovaStatusOk);
}

void cli_registry_set_exclusive_lock(CliRegistry* registry, CliExclusiveLock lock, CliExclusiveUnlock unlock,
                                     void* context) {
    rova_check(registry);
    // Both or neither: a lock without its unlock could not be given back. Two nulls remove the
    // pair.
    rova_check(!lock == !unlock);
    RovaMutexLock hold(registry->mutex);
    registry->exclusive_lock = lock;
    registry->exclusive_unlock = unlock;
    registry->exclusive_context = context;
}

namespace {

struct ExclusiveLock {
    CliExclusiveLock lock;
    CliExclusiveUnlock unlock;
    void* context;
};

// The lock as set now: it is called outside the registry's mutex, since it
// may wait for its owner.
ExclusiveLock exclusive_lock_of(CliRegistry* registry) {
    rova_check(registry);
    RovaMutexLock hold(registry->mutex);
    return {registry->exclusive_lock, registry->exclusive_unlock, registry->exclusive_context};
}

} // namespace

// With no lock set this succeeds at once; false comes only from the callback, and then there is
// nothing to unlock.
bool cli_registry_lock_exclusive(CliRegistry* registry) {
    const ExclusiveLock lock = exclusive_lock_of(registry);
    return !lock.lock || lock.lock(lock.context);
}

// The pair is read afresh, so it has to stay the same between a lock and its unlock.
void cli_registry_unlock_exclusive(CliRegistry* registry) {
    const ExclusiveLock lock = exclusive_lock_of(registry);
    if(lock.unlock) lock.unlock(lock.context);
}

// Returns the live dictionary without taking the mutex: the caller holds cli_registry_lock for as
// long as it uses the pointer.
CliCommandDict* cli_registry_get_commands(CliRegistry* registry) {
    rova_check(registry);
    return &registry->commands;
}

// Lets a running command poll for Ctrl+C. It reads through getchar, so the pipe must be the
// calling thread's stdin.
bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe) {
    rova_check(pipe);
    if(pipe_state(pipe) == PipeStateBroken) return true;
    // With nothing waiting it returns here, before getchar could block.
    if(pipe_bytes_available(pipe) == 0) return false;
    // The byte is taken from the input whether or not it is ETX.
    return getchar() == 0x03;
}
