/*
 * Turns MQTT events into calls of one registered callback and answers questions about the link by
 * asking the MQTT service anew each time, so no link state is kept here. Events from the
 * subscription and from the one-shot timer meet in report(), which calls out under callback_mutex.
 * A PIN request starts the timer and an arriving PIN stops it, so a request that gets no answer
 * still ends in an event.
 */
#include "account_model.h"

#include <atomic>

namespace {
constexpr uint32_t LinkPinTimeoutMs = 3000;
}

struct AccountModel {
    Mqtt* mqtt;
    RovaPubSubSubscription* mqtt_event_sub;
    RovaTimer* link_timeout_timer;
    // Set and cleared on the app thread, read on the MQTT thread and the
    // timer task: both are published together under the lock.
    RovaMutex* callback_mutex;
    AccountModelEventCallback callback;
    void* context;
};

namespace {

void report(AccountModel* model, AccountModelEvent event, const char* pin, time_t valid_untill) {
    // The lock is held through the call, so once account_model_set_event_callback() has returned,
    // no call with the old context is still running. The callback must not set or clear itself
    // from inside.
    rova_mutex_acquire(model->callback_mutex, RovaWaitForever);
    if(model->callback) model->callback(event, pin, valid_untill, model->context);
    rova_mutex_release(model->callback_mutex);
}

// The MQTT thread, inside its publish.
void account_model_event_callback(const void* message, void* context) {
    rova_check(message && context);
    auto* model = static_cast<AccountModel*>(context);
    const auto* event = static_cast<const MqttEvent*>(message);
    switch(event->type) {
    case MqttEventTypeLinkPinReceived:
        rova_timer_stop(model->link_timeout_timer);
        // The PIN is only lent from the MQTT event. One that comes after the timeout is still
        // reported.
        report(model, AccountModelEventPinGot, event->link_pin_received.pin, event->link_pin_received.expires_at);
        break;
    case MqttEventTypeLinkDone:
        report(model, AccountModelEventLinkDone, nullptr, 0);
        break;
    case MqttEventTypeUnlinked:
        report(model, AccountModelEventUnlinked, nullptr, 0);
        break;
    default:
        // Other event types are passed on without detail; the receiver asks
        // account_model_get_state() for the result.
        report(model, AccountModelEventStateChange, nullptr, 0);
        break;
    }
}

// The timer task.
void link_timeout(void* context) {
    report(static_cast<AccountModel*>(context), AccountModelEventPinTimeout, nullptr, 0);
}

} // namespace

AccountModel* account_model_alloc() {
    auto* model = new AccountModel{};
    model->callback_mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    model->mqtt = static_cast<Mqtt*>(rova_record_open(RECORD_MQTT));
    model->mqtt_event_sub = rova_pubsub_subscribe(mqtt_get_pubsub(model->mqtt), account_model_event_callback, model);
    model->link_timeout_timer = rova_timer_alloc(link_timeout, RovaTimerTypeOnce, model);
    return model;
}

void account_model_free(AccountModel* model) {
    rova_check(model);
    rova_timer_free(model->link_timeout_timer);
    account_model_set_event_callback(model, nullptr, nullptr);
    rova_pubsub_unsubscribe(mqtt_get_pubsub(model->mqtt), model->mqtt_event_sub);
    rova_record_close(RECORD_MQTT);
    rova_mutex_free(model->callback_mutex);
    delete model;
}

void account_model_set_event_callback(AccountModel* model, AccountModelEventCallback callback, void* context) {
    rova_check(model);
    rova_mutex_acquire(model->callback_mutex, RovaWaitForever);
    model->callback = callback;
    model->context = context;
    rova_mutex_release(model->callback_mutex);
}

AccountModelState account_model_get_state(AccountModel* model) {
    switch(mqtt_get_status(model->mqtt)) {
    case MqttStatusConnectedLinked:
        return AccountModelStateConnectedLinked;
    case MqttStatusConnectedNotLinked:
        return AccountModelStateConnectedNotLinked;
    // Any status between or outside the two connected ones counts as not connected.
    default:
        return AccountModelStateNotConnected;
    }
}

bool account_model_is_linked(AccountModel* model) {
    MqttSessionInfo info{};
    mqtt_get_session_info(model->mqtt, &info);
    // Rests on the session, not on the connection status, so it can differ from
    // account_model_get_state().
    return info.is_valid;
}

void account_model_get_email(AccountModel* model, RovaString* email) {
    rova_check(email);
    MqttSessionInfo info{};
    // The caller's string is lent to the session query as its output. Validity is not passed back.
    info.email = email;
    mqtt_get_session_info(model->mqtt, &info);
}

void account_model_unlink(AccountModel* model) {
    mqtt_unlink(model->mqtt);
}

void account_model_request_link_pin(AccountModel* model) {
    // The timer starts before the request goes out: a PIN that came first would find nothing to
    // stop, and a false timeout would follow it.
    rova_timer_start(model->link_timeout_timer, LinkPinTimeoutMs);
    // A refused request simply runs into the timeout.
    mqtt_request_link_pin(model->mqtt);
}
