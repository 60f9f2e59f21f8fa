// The account app's view of the cloud link: its state, the linked account's
// e-mail, link PIN requests with their 3000 ms answer limit, unlinking.
// Made and used on the app thread; the callback runs on the MQTT thread or
// the timer task and must only post.
#pragma once

#include "mqtt/mqtt.h"

#include "rova/rova.h"

#include <time.h>

enum AccountModelState : uint8_t {
    AccountModelStateNotConnected = 0,
    AccountModelStateConnectedNotLinked = 1,
    AccountModelStateConnectedLinked = 2,
};

enum AccountModelEvent : uint8_t {
    AccountModelEventStateChange = 0,
    AccountModelEventPinGot = 1,
    AccountModelEventPinTimeout = 2,
    AccountModelEventLinkDone = 3,
    AccountModelEventUnlinked = 4,
};

// pin is valid only during the call (NULL but for PinGot).
typedef void (*AccountModelEventCallback)(AccountModelEvent event, const char* pin, time_t valid_untill, void* context);

struct AccountModel;

AccountModel* account_model_alloc();
void account_model_free(AccountModel* model);
void account_model_set_event_callback(AccountModel* model, AccountModelEventCallback callback, void* context);
AccountModelState account_model_get_state(AccountModel* model);
bool account_model_is_linked(AccountModel* model);
void account_model_get_email(AccountModel* model, RovaString* email);
void account_model_unlink(AccountModel* model);
// A PIN or a PinTimeout event follows within 3000 ms.
void account_model_request_link_pin(AccountModel* model);
