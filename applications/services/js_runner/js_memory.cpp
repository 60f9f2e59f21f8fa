// The count of an app's memory: the isolate's array-buffer allocator and the
// body bytes its fetches hold, with its heap, against the app's limit.
//
// Built without RTTI: the engine's library has none, so a class derived from
// one of its classes cannot carry type information.
#include "js_runner_internal.h"

#include <cstdlib>

void* JsMemory::Allocate(size_t length) {
    if(!admit(length)) {
        if(JsRunnerApp* app = app_.load(); app && v8::Isolate::TryGetCurrent() == app->isolate)
            js_runner_app_out_of_memory(*app);
        return nullptr;
    }
    // The heap hands out zeroed blocks, and never a block of 0 bytes.
    return malloc(length ? length : 1);
}

void* JsMemory::AllocateUninitialized(size_t length) {
    return Allocate(length);
}

void JsMemory::Free(void* data, size_t length) {
    free(data);
    release(length);
}

size_t JsMemory::heap_used() {
    // Only the app's own thread may read its heap; elsewhere (the engine's
    // workers, after the app) only the buffers count.
    JsRunnerApp* app = app_.load();
    if(!app || !app->isolate || v8::Isolate::TryGetCurrent() != app->isolate) return 0;
    v8::HeapStatistics stats;
    app->isolate->GetHeapStatistics(&stats);
    return stats.used_heap_size();
}

bool JsMemory::admit(size_t length) {
    if(length == 0) return true;
    const size_t used = heap_used();
    size_t held = held_.load();
    do {
        if(length > limit_ || used + held + length > limit_) return false;
    } while(!held_.compare_exchange_weak(held, held + length));
    return true;
}

void JsMemory::hold(size_t length) {
    held_ += length;
}

void JsMemory::release(size_t length) {
    held_ -= length;
}

bool JsMemory::over_limit() {
    return heap_used() + held_.load() > limit_;
}

void JsMemory::attach(JsRunnerApp* app) {
    app_ = app;
}

void JsMemory::detach() {
    app_ = nullptr;
}
