// A firmware thread that answers each number on one queue with the next on
// another, for round trips between two threads.
#pragma once

#include "rova/rova.h"

struct EchoQueues {
    RovaMessageQueue* requests;
    RovaMessageQueue* answers;
};

// Allocates the two queues (one uint32_t each) and starts the answering
// thread "Echo".
inline EchoQueues echo_thread_start() {
    static EchoQueues queues;
    queues = {rova_message_queue_alloc(1, sizeof(uint32_t)), rova_message_queue_alloc(1, sizeof(uint32_t))};
    RovaThread* echo = rova_thread_alloc_service(
        "Echo", 4096,
        [](void* context) -> int32_t {
            EchoQueues* q = static_cast<EchoQueues*>(context);
            for(;;) {
                uint32_t value = 0;
                rova_message_queue_get(q->requests, &value, RovaWaitForever);
                value++;
                rova_message_queue_put(q->answers, &value, RovaWaitForever);
            }
        },
        &queues);
    rova_thread_start(echo);
    return queues;
}
