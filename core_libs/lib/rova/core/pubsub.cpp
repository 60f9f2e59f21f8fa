// Publish/subscribe hubs: a singly linked list of subscriptions under a
// normal mutex. New subscriptions go to the head, and publishing walks from
// the head.
#include "rova/core/pubsub.h"

#include "rova/core/check.h"
#include "rova/core/mutex.h"
#include "rova/core/thread.h"

#include <stdlib.h>

struct RovaPubSubSubscription {
    RovaPubSubCallback callback;
    void* callback_context;
    RovaPubSubSubscription* next;
};

struct RovaPubSub {
    RovaPubSubSubscription* items;
    RovaMutex* mutex;
};

namespace {

class HubLock {
  public:
    explicit HubLock(RovaPubSub* pubsub) : mutex_(pubsub->mutex) {
        // The mutex is not recursive: a callback that calls back into its
        // own hub would wait for itself for ever.
        RovaThreadId owner = rova_mutex_get_owner(mutex_);
        rova_check(!owner || owner != rova_thread_get_current_id());
        rova_check(rova_mutex_acquire(mutex_, RovaWaitForever) == RovaStatusOk);
    }
    ~HubLock() {
        rova_check(rova_mutex_release(mutex_) == RovaStatusOk);
    }
    HubLock(const HubLock&) = delete;
    HubLock& operator=(const HubLock&) = delete;

  private:
    RovaMutex* mutex_;
};

} // namespace

RovaPubSub* rova_pubsub_alloc(void) {
    auto* pubsub = static_cast<RovaPubSub*>(calloc(1, sizeof(RovaPubSub)));
    pubsub->mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    return pubsub;
}

RovaPubSubSubscription* rova_pubsub_subscribe(RovaPubSub* pubsub, RovaPubSubCallback callback, void* context) {
    rova_check(pubsub);
    rova_check(callback);
    auto* subscription = static_cast<RovaPubSubSubscription*>(calloc(1, sizeof(RovaPubSubSubscription)));
    subscription->callback = callback;
    subscription->callback_context = context;
    HubLock lock(pubsub);
    subscription->next = pubsub->items;
    pubsub->items = subscription;
    return subscription;
}

void rova_pubsub_unsubscribe(RovaPubSub* pubsub, RovaPubSubSubscription* subscription) {
    rova_assert(pubsub);
    rova_assert(subscription);
    bool found = false;
    {
        HubLock lock(pubsub);
        for(RovaPubSubSubscription** link = &pubsub->items; *link; link = &(*link)->next) {
            if(*link != subscription) continue;
            *link = subscription->next;
            found = true;
            break;
        }
    }
    rova_check(found);
    free(subscription);
}

void rova_pubsub_publish(RovaPubSub* pubsub, const void* message) {
    rova_check(pubsub);
    HubLock lock(pubsub);
    for(RovaPubSubSubscription* item = pubsub->items; item; item = item->next)
        item->callback(message, item->callback_context);
}
