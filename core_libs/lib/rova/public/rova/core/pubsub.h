/* Publish/subscribe hubs: publishing calls every subscriber synchronously on
 * the publishing thread, the most recent subscriber first, with the hub's
 * lock held. A callback must not publish to, subscribe to or unsubscribe
 * from its own hub; it should copy what it needs and post it to its own
 * thread.
 *
 * Threads only; every call waits without limit for the hub's lock. */
#pragma once

#include "rova/core/base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* `message` is valid only during the call. */
typedef void (*RovaPubSubCallback)(const void* message, void* context);

typedef struct RovaPubSub RovaPubSub;
typedef struct RovaPubSubSubscription RovaPubSubSubscription;

/* Hubs live for the whole run. */
RovaPubSub* rova_pubsub_alloc(void);

/* The handle to unsubscribe with. */
RovaPubSubSubscription* rova_pubsub_subscribe(RovaPubSub* pubsub, RovaPubSubCallback callback, void* context);

/* The subscription must belong to this hub. */
void rova_pubsub_unsubscribe(RovaPubSub* pubsub, RovaPubSubSubscription* subscription);

/* Returns once every subscriber has been called. */
void rova_pubsub_publish(RovaPubSub* pubsub, const void* message);

#ifdef __cplusplus
}
#endif
