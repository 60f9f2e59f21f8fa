// Publish/subscribe hubs: a singly linked list of subscriptions under a
// normal mutex. New subscriptions go to the head, and publishing walks from
// the head.
#include "rova/core/pubsub.h"

#include "rova/core/check.h"
#include "rova/core/lock.h"
#include "rova/core/thread.h"

#include <stdlib.h>

struct RovaPubSubSubscription {
    RovaPubSubCallback callback;
    void* callback_context;
    RovaPubSubSubscription* next;
};

struct RovaPubSub {
    RovaMutex* mutex;
    RovaPubSubSubscription* items ROVA_GUARDED_BY(mutex);
};

namespace {

// The hub's mutex, checked first to be another thread's or free: it is not
// recursive, so a callback that calls back into its own hub would wait for
// itself for ever.
RovaMutex* hub_mutex(RovaPubSub* pubsub) ROVA_RETURN_CAPABILITY(pubsub->mutex) {
    RovaThreadId owner = rova_mutex_get_owner(pubsub->mutex);
    rova_check(!owner || owner != rova_thread_get_current_id());
    return pubsub->mutex;
}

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
    RovaMutexLock lock(hub_mutex(pubsub));
    subscription->next = pubsub->items;
    pubsub->items = subscription;
    return subscription;
}

void rova_pubsub_unsubscribe(RovaPubSub* pubsub, RovaPubSubSubscription* subscription) {
    rova_assert(pubsub);
    rova_assert(subscription);
    bool found = false;
    {
        RovaMutexLock lock(hub_mutex(pubsub));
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
    RovaMutexLock lock(hub_mutex(pubsub));
    for(RovaPubSubSubscription* item = pubsub->items; item; item = item->next)
        item->callback(message, item->callback_context);
}
