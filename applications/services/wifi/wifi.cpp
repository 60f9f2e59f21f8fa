// The Wi-Fi service: one request at a time reaches the co-processor on
// WifiControl; its answers and unsolicited reports come back through the
// response queue and drive the state machine on the service thread.
#include "wifi_internal.h"

#include "device_name/device_name.h"
#include "dhcp/dhcp_client.h"
#include "network/network.h"
#include "network/network_core_lock.h"
#include "power_api/power_api.h"

#include <cstring>

namespace {

// Runs the Wi-Fi station as a state machine on one event loop thread. A caller takes the API lock,
// leaves its message in the pending slot and waits; the service thread moves it to the current
// slot, checks it against the state and sends it over the intercom. The answer, a timeout or an
// override ends the request, and wifi_api_unlock then wakes the caller and frees the lock. Link
// errors go through a separate queue, past the API lock, so that a stuck request cannot hold up
// Deinit.
constexpr const char* Tag = "WifiSrv";

// A caller waits this long for its turn only. With a 20000 ms request in progress, a second caller
// gets WifiStatusTimeout after 5000 ms and its request is never posted.
constexpr uint32_t ApiLockTimeoutMs = 5000;
constexpr uint32_t OverrideTimeoutMs = 5000;
constexpr uint32_t SendTimeoutMs = 5000;
constexpr uint32_t ResponseQueueTimeoutMs = 200;
constexpr uint32_t ResponseQueueLength = 4;
// Longer than any scan or association the radio does, and longer than the
// API lock's wait, so that a second caller gives up first.
constexpr uint32_t DefaultResponseTimeoutMs = 20000;
constexpr uint32_t DefaultDhcpTimeoutMs = 30000;
constexpr const char* RecordNetwork = "network";

void serve_current(Wifi* wifi);

// ---- Answering

// Releases the waiting caller with `status` unless a result was set before,
// and gives the API lock back.
void wifi_api_unlock(Wifi* wifi, WifiStatus status) {
    // WifiStatusMax marks a result that is still open. The result and the lock belong to the
    // waiting caller, so the status is written before the flag is set: once woken, the caller
    // frees the lock and returns. Requests of the service's own have neither pointer. The
    // semaphore goes back last, when busy and the timer are already cleared for the next request.
    rova_check(wifi->busy);
    WifiMessage& message = wifi->current;
    if(message.status && *message.status == WifiStatusMax) *message.status = status;
    if(message.lock) rova_event_flag_set(message.lock, ROVA_API_LOCK_EVENT);
    wifi->busy = false;
    wifi->awaiting_response = false;
    rova_event_loop_timer_stop(wifi->response_timer);
    rova_semaphore_release(wifi->api_lock);
}

void log_failure(WifiRequestType type, WifiStatus status) {
    ROVA_LOG_E(Tag, "Request type: %d failed with status: %d", int(type), int(status));
}

void fail(Wifi* wifi, WifiStatus status) {
    log_failure(wifi->current.request_type, status);
    wifi_api_unlock(wifi, status);
}

// A Connect or Disconnect that did not come through leaves the station off.
void settle_disconnected(Wifi* wifi) {
    // Other states stay as they are, so a failed Scan or Init does not touch the netif. Callers
    // run this before fail(), so the woken caller already finds the station disconnected.
    WifiState state = wifi_state_current(wifi);
    if(state == WifiStateConnecting || state == WifiStateDisconnecting || state == WifiStateReconnecting) {
        wifi_netif_down(wifi);
        wifi_state_to_disconnected(wifi);
    }
}

// ---- Requests

WifiStatus check_request(WifiRequestType type, WifiState state) {
    // Refusals are decided here without asking the co-processor. For example, Disconnect while
    // Disconnected returns WifiStatusAlreadyDisconnected at once, and Connect gets
    // WifiStatusAlreadyConnected in each state but Disconnected, Unknown included.
    switch(type) {
    case WifiRequestTypeInit:
        return state == WifiStateUnknown ? WifiStatusOk : WifiStatusError;
    case WifiRequestTypeScan:
        return state == WifiStateDisconnected ? WifiStatusOk : WifiStatusScanNotPossible;
    case WifiRequestTypeConnect:
        return state == WifiStateDisconnected ? WifiStatusOk : WifiStatusAlreadyConnected;
    case WifiRequestTypeDisconnect:
        return state == WifiStateConnected || state == WifiStateConnecting || state == WifiStateReconnecting
                   ? WifiStatusOk
                   : WifiStatusAlreadyDisconnected;
    case WifiRequestTypeForget:
        return state == WifiStateDisconnected ? WifiStatusOk : WifiStatusError;
    case WifiRequestTypeDeinit:
        return state != WifiStateUnknown ? WifiStatusOk : WifiStatusError;
    default:
        rova_crash("Invalid WifiRequestType");
    }
}

void on_control_response(const uint8_t* data, size_t size, void* context);

void send_request(Wifi* wifi) {
    // Byte 0 is the request type and the payload starts at byte 1. The whole buffer is sent
    // whatever the type, so the payload must be in place before this call.
    wifi->request_buffer[0] = wifi->current.request_type;
    size_t sent = intercom_tx(wifi->control_channel, wifi->request_buffer, sizeof(wifi->request_buffer), SendTimeoutMs);
    if(sent != sizeof(wifi->request_buffer)) {
        // The co-processor never saw it: nothing is on its way to the state.
        settle_disconnected(wifi);
        fail(wifi, WifiStatusTimeout);
        return;
    }
    // Setting this after the send is early enough: an answer that is already back waits in the
    // response queue, which is read on this same thread.
    wifi->awaiting_response = true;
    rova_event_loop_timer_start(wifi->response_timer, wifi->response_timeout_ms);
}

void serve_disconnect(Wifi* wifi) {
    ROVA_LOG_I(Tag, "Disconnecting");
    // The state changes before the send, so that a failed send finds Disconnecting and settles it
    // to Disconnected.
    wifi_state_to_disconnecting(wifi);
    send_request(wifi);
}

// Expects the request in the current slot, busy set and the API lock held. Each path either
// finishes through wifi_api_unlock or leaves an answer awaited with the timer running, otherwise
// the lock would never come back.
void serve_current(Wifi* wifi) {
    WifiMessage& message = wifi->current;
    WifiStatus refusal = check_request(message.request_type, wifi_state_current(wifi));
    if(refusal != WifiStatusOk) {
        fail(wifi, refusal);
        return;
    }
    switch(message.request_type) {
    case WifiRequestTypeInit:
        ROVA_LOG_I(Tag, "Initializing");
        // The channel is opened by the first Init and kept through Deinit, so a later Init uses it
        // again.
        if(!wifi->control_channel)
            wifi->control_channel =
                intercom_channel_open(wifi->intercom, IntercomChannelIdWifiControl, on_control_response, wifi);
        send_request(wifi);
        break;
    case WifiRequestTypeScan:
        send_request(wifi);
        break;
    case WifiRequestTypeConnect:
        memcpy(wifi->request_buffer + 1, &message.data.connect.credentials, sizeof(WifiCredentials));
        wifi_state_to_connecting(wifi, &message.data.connect.credentials);
        // Bounded: an SSID of 34 characters would run into the passphrase.
        ROVA_LOG_I(Tag, "Connecting to \"%.*s\"",
                   int(strnlen(message.data.connect.credentials.ssid, WIFI_SSID_SIZE - 1)),
                   message.data.connect.credentials.ssid);
        send_request(wifi);
        // The radio has the credentials now; later requests need not carry them.
        memset(wifi->request_buffer + 1, 0, sizeof(WifiCredentials));
        break;
    case WifiRequestTypeDisconnect:
        serve_disconnect(wifi);
        break;
    case WifiRequestTypeForget:
        ROVA_LOG_I(Tag, "Forgetting saved network");
        // Forget needs nothing from the radio, so it is answered right here with no response to
        // wait for.
        wifi_settings_reset();
        wifi_api_unlock(wifi, WifiStatusOk);
        break;
    case WifiRequestTypeDeinit:
        ROVA_LOG_W(Tag, "Deinitializing due to error");
        // Deinit sends nothing, since it is asked for when the link itself reports trouble. It
        // only brings the local side back to Unknown, from where Init is accepted again.
        wifi_netif_down(wifi);
        wifi_state_to_unknown(wifi);
        wifi_api_unlock(wifi, WifiStatusOk);
        break;
    default:
        rova_crash("Invalid WifiRequestType");
    }
}

// Takes the request its caller handed over (custom event bit 1).
void on_custom_event(uint32_t events, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    if(!(events & WifiEventRequest)) return;
    {
        // The mutex covers the handover between the caller's thread and this one. An override may
        // have emptied the slot after the event was set, and the current slot must then stay
        // untouched.
        std::lock_guard lock(wifi->pending_mutex);
        if(!wifi->has_pending) return; // released by an override meanwhile
        wifi->current = wifi->pending;
        wifi->has_pending = false;
    }
    wifi->busy = true;
    serve_current(wifi);
}

// Hands a request to the service thread; the caller holds the API lock.
// False when an override took the lock over in the meantime.
bool post_request(Wifi* wifi, const WifiMessage& message) {
    {
        std::lock_guard lock(wifi->pending_mutex);
        // An override that found the lock taken but no request to cancel leaves this mark. It is
        // used up here, and the caller must not release the API lock, because the override has
        // taken it over.
        if(wifi->revoke_next) {
            wifi->revoke_next = false;
            return false;
        }
        wifi->pending = message;
        wifi->has_pending = true;
    }
    // The event is set after the message is stored, so the service thread finds the slot filled
    // when it wakes.
    rova_event_loop_set_custom_event(wifi->event_loop, WifiEventRequest);
    return true;
}

// Must not be called on the service thread, which would then wait for itself. The result lives on
// this stack and the service writes to it through the message, so once the request is posted the
// function has to stay until the lock is signalled. There is no time limit on that second wait;
// the response timer and overrides are what end a request that gets no answer.
WifiStatus request_blocking(Wifi* wifi, WifiMessage& message) {
    WifiStatus result = WifiStatusMax;
    message.status = &result;
    message.lock = api_lock_alloc_locked();
    if(rova_semaphore_acquire(wifi->api_lock, ApiLockTimeoutMs) != RovaStatusOk) {
        ROVA_LOG_E(Tag, "Request timed out");
        // Nothing was posted yet, so no one else knows this lock and it can be freed.
        api_lock_free(message.lock);
        return WifiStatusTimeout;
    }
    if(post_request(wifi, message))
        api_lock_wait_unlock(message.lock);
    else
        result = WifiStatusError;
    api_lock_free(message.lock);
    return result;
}

// A request of the service's own: served only when nothing else is.
void request_scheduled(Wifi* wifi, const WifiMessage& message) {
    // Zero wait, because this also runs on the service thread, where waiting for the lock would
    // stop the very work that releases it. After a successful post, wifi_api_unlock gives the lock
    // back once the request is served.
    if(rova_semaphore_acquire(wifi->api_lock, 0) != RovaStatusOk) {
        ROVA_LOG_D(Tag, "Busy, dropped scheduled request type: %d", int(message.request_type));
        return;
    }
    if(!post_request(wifi, message)) return;
}

// The zeroed message has no status and no lock, so nobody is woken and the outcome shows only in
// the state and the log.
void schedule(Wifi* wifi, WifiRequestType type) {
    WifiMessage message{};
    message.request_type = type;
    request_scheduled(wifi, message);
}

// ---- Override (Deinit after a link error)

void on_override(RovaEventLoopObject, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    WifiMessage message;
    if(rova_message_queue_get(wifi->override_queue, &message, 0) != RovaStatusOk) return;
    // Success means the service was idle and the override now holds the lock like an ordinary
    // request. Failure means that someone else holds it, and the block below takes it over without
    // a release in between.
    if(rova_semaphore_acquire(wifi->api_lock, 0) != RovaStatusOk) {
        // Whoever holds the lock is released with an error; the override
        // keeps the lock.
        std::lock_guard lock(wifi->pending_mutex);
        WifiMessage* holder = nullptr;
        // A request still pending was never sent, so emptying the slot is enough; its custom event
        // then finds nothing. A busy one is in the current slot, which is overwritten further
        // down.
        if(wifi->has_pending) {
            holder = &wifi->pending;
            wifi->has_pending = false;
        } else if(wifi->busy) {
            holder = &wifi->current;
        } else {
            // Between taking the lock and handing its request over.
            wifi->revoke_next = true;
        }
        if(holder) {
            // The same order as in wifi_api_unlock: result first, then the wake-up, after which
            // the caller's pointers are no longer valid.
            if(holder->status) *holder->status = WifiStatusError;
            if(holder->lock) rova_event_flag_set(holder->lock, ROVA_API_LOCK_EVENT);
        }
    }
    // Clears what the cancelled request left behind. Its answers must not reach the next request,
    // and its timer must not fire on it. Unsolicited reports still in the queue are dropped as
    // well.
    rova_message_queue_reset(wifi->response_queue);
    wifi->awaiting_response = false;
    rova_event_loop_timer_stop(wifi->response_timer);
    wifi->current = message;
    wifi->busy = true;
    serve_current(wifi);
}

void send_override(Wifi* wifi, WifiRequestType type) {
    WifiMessage message{};
    message.request_type = type;
    // The queue holds a single override. If one is still waiting to be taken, this blocks for up
    // to 5000 ms and then gives up with a log entry.
    if(rova_message_queue_put(wifi->override_queue, &message, OverrideTimeoutMs) != RovaStatusOk)
        ROVA_LOG_E(Tag, "Failed to override current request: timeout");
}

// ---- Responses

void log_connection(Wifi* wifi) {
    // Reads the published state, so it has to run after wifi_state_to_connected to show the new
    // addresses.
    WifiInfo info;
    rova_state_get(wifi->state, &info);
    const WifiIpv4Settings& ip = info.ip_config.ip4;
    ROVA_LOG_I(Tag,
               "Connection success\r\n\tSSID:\t\t%s\r\n\tIPv4 address:\t%hhu.%hhu.%hhu.%hhu\r\n\tIPv4 "
               "gateway:\t%hhu.%hhu.%hhu.%hhu\r\n\tIPv4 mask:\t%hhu.%hhu.%hhu.%hhu\r\n\tDNS "
               "address:\t%hhu.%hhu.%hhu.%hhu\r\n",
               info.ssid, ip.address.bytes[0], ip.address.bytes[1], ip.address.bytes[2], ip.address.bytes[3],
               ip.gateway.bytes[0], ip.gateway.bytes[1], ip.gateway.bytes[2], ip.gateway.bytes[3], ip.mask.bytes[0],
               ip.mask.bytes[1], ip.mask.bytes[2], ip.mask.bytes[3], ip.dns.bytes[0], ip.dns.bytes[1], ip.dns.bytes[2],
               ip.dns.bytes[3]);
}

// Brings the netif up and, on success, the state to Connected with what
// the netif obtained.
bool bring_up(Wifi* wifi, const WifiIpConfig* requested) {
    // On failure the state is left as it was; the caller decides how to leave the network.
    if(!wifi_netif_up(wifi, requested)) return false;
    WifiIpConfig obtained;
    wifi_netif_read_config(wifi, &obtained);
    wifi_state_to_connected(wifi, &obtained);
    log_connection(wifi);
    return true;
}

// Runs from the event loop after a successful Init. The Connect is dropped if another request
// holds the API lock by then, and it is not tried again from here.
void connect_saved_network(void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    WifiSettingsV1 settings;
    wifi_settings_load(&settings);
    if(settings.credentials.ssid[0] == '\0') {
        ROVA_LOG_I(Tag, "No SSID specified");
        return;
    }
    WifiMessage message{};
    message.request_type = WifiRequestTypeConnect;
    message.data.connect.credentials = settings.credentials;
    message.data.connect.ip_config = settings.ip_config;
    request_scheduled(wifi, message);
    memset(&settings, 0, sizeof(settings)); // the passphrase
}

void handle_init_ok(Wifi* wifi, const WifiResponse& response) {
    wifi_netif_setup(wifi, response.payload.hw_address);
    wifi_state_to_disconnected(wifi);
    // Queued instead of called directly: Init still holds the API lock at this point, so
    // request_scheduled would find it taken and drop the Connect.
    rova_event_loop_pend_callback(wifi->event_loop, connect_saved_network, wifi);
    wifi_api_unlock(wifi, WifiStatusOk);
}

void handle_scan_ok(Wifi* wifi, const WifiResponse& response) {
    auto& scan = wifi->current.data.scan;
    // Writes straight into the caller's array, at most max_count entries. This must happen before
    // the unlock, since the array is only sure to exist while the caller waits.
    uint8_t count = wifi_take_scan_results(response.payload.scan, scan.results, scan.max_count);
    if(scan.count) *scan.count = count;
    wifi_api_unlock(wifi, WifiStatusOk);
}

void handle_connect_ok(Wifi* wifi) {
    auto& connect = wifi->current.data.connect;
    if(bring_up(wifi, &connect.ip_config)) {
        // Saves the configuration that was asked for, not the addresses the netif obtained, and
        // only after the connection has fully come up. A failed Connect leaves the saved network
        // alone.
        WifiSettingsV1 settings{connect.credentials, connect.ip_config};
        wifi_settings_save(&settings);
        memset(&settings, 0, sizeof(settings));
        wifi_api_unlock(wifi, WifiStatusOk);
        return;
    }
    // The station is associated but has no address: leave again, and tell
    // the caller why once that is done.
    WifiMessage& message = wifi->current;
    // Fixes the result early. When the Disconnect is answered with WifiStatusOk, wifi_api_unlock
    // sees that the status is no longer WifiStatusMax, and the caller gets
    // WifiStatusConfigurationFailed.
    if(message.status && *message.status == WifiStatusMax) *message.status = WifiStatusConfigurationFailed;
    // The same request goes on under a new type, with the same caller waiting and the API lock
    // still held. The type must change first: send_request puts it into byte 0, and
    // handle_response compares the answer with it.
    message.request_type = WifiRequestTypeDisconnect;
    serve_disconnect(wifi);
}

void handle_response(Wifi* wifi, const WifiResponse& response) {
    // An answer counts only while one is awaited and its type fits. One that arrives after a
    // timeout or an override has no owner and is dropped here.
    if(!wifi->busy || !wifi->awaiting_response || response.type != wifi->current.request_type) {
        ROVA_LOG_W(Tag, "Dropped a response of type %d that no request waits for", int(response.type));
        return;
    }
    wifi->awaiting_response = false;
    rova_event_loop_timer_stop(wifi->response_timer);
    if(response.status != WifiStatusOk) {
        // A status from the co-processor outside the known range becomes WifiStatusError.
        // WifiStatusMax itself must not pass, as it would look like a result not yet set.
        WifiStatus status = response.status < WifiStatusMax ? response.status : WifiStatus(WifiStatusError);
        if(response.type == WifiRequestTypeConnect || response.type == WifiRequestTypeDisconnect)
            settle_disconnected(wifi);
        fail(wifi, status);
        return;
    }
    switch(response.type) {
    case WifiRequestTypeInit:
        handle_init_ok(wifi, response);
        break;
    case WifiRequestTypeScan:
        handle_scan_ok(wifi, response);
        break;
    case WifiRequestTypeConnect:
        handle_connect_ok(wifi);
        break;
    case WifiRequestTypeDisconnect:
        wifi_netif_down(wifi);
        wifi_state_to_disconnected(wifi);
        wifi_api_unlock(wifi, WifiStatusOk);
        break;
    default:
        rova_crash("Invalid WifiRequestType");
    }
}

// These reports belong to no request and take no API lock. Only three pairs move the state:
// Connected with LinkLost, Reconnecting with LinkUp, and Reconnecting with Idle. The rest just
// refresh the link data at the end.
void handle_backend_info(Wifi* wifi, const WifiBackendInfo& report) {
    WifiState state = wifi_state_current(wifi);
    WifiInfo info;
    rova_state_get(wifi->state, &info);
    if(state == WifiStateConnected && report.state == WifiBackendStateLinkLost) {
        ROVA_LOG_W(Tag, "Disconnected from \"%s\", trying to reconnect", info.ssid);
        wifi_netif_down(wifi);
        wifi_state_to_reconnecting(wifi);
    } else if(state == WifiStateReconnecting && report.state == WifiBackendStateLinkUp) {
        ROVA_LOG_I(Tag, "Reconnected to \"%s\"", info.ssid);
        // Asks the netif for the configuration published in the state, copied before bring_up
        // replaces it. If that fails, the Disconnect is scheduled as a request, because it needs
        // an answer from the co-processor.
        WifiIpConfig kept = info.ip_config;
        if(!bring_up(wifi, &kept)) schedule(wifi, WifiRequestTypeDisconnect);
    } else if(state == WifiStateReconnecting && report.state == WifiBackendStateIdle) {
        wifi_netif_down(wifi);
        wifi_state_to_disconnected(wifi);
    }
    wifi_state_update_link(wifi, &report);
}

void on_response_queue(RovaEventLoopObject, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    WifiResponse response;
    // Empties the queue in one go, in order of arrival, so a link report is handled before an
    // answer that came after it.
    while(rova_message_queue_get(wifi->response_queue, &response, 0) == RovaStatusOk) {
        if(response.type == WifiRequestTypeBackendInfo)
            handle_backend_info(wifi, response.payload.backend_info);
        else
            handle_response(wifi, response);
    }
}

void on_response_timeout(void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    // The timer may have expired just as the request ended, so the flags are checked again.
    if(!wifi->busy || !wifi->awaiting_response) return;
    ROVA_LOG_E(Tag, "No answer to request type: %d", int(wifi->current.request_type));
    // From here on a late answer is dropped by handle_response.
    wifi->awaiting_response = false;
    WifiRequestType type = wifi->current.request_type;
    if(type == WifiRequestTypeConnect || type == WifiRequestTypeDisconnect) settle_disconnected(wifi);
    fail(wifi, WifiStatusTimeout);
}

// Intercom receive thread.
void on_control_response(const uint8_t* data, size_t size, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    // The queue copies a fixed WIFI_RESPONSE_SIZE bytes, so a shorter record would be read past
    // its end. The state is not touched on this thread; the record is only queued for the service.
    if(size != WIFI_RESPONSE_SIZE) {
        ROVA_LOG_W(Tag, "Dropped a Wi-Fi record of %u bytes", unsigned(size));
        return;
    }
    if(rova_message_queue_put(wifi->response_queue, data, ResponseQueueTimeoutMs) != RovaStatusOk)
        ROVA_LOG_E(Tag, "BUG: response queue overrun");
}

// ---- Link and power

void on_intercom_state(const void* value, void* context) {
    auto* wifi = static_cast<Wifi*>(context);
    // Link up asks for Init, which is dropped if the service is busy and refused unless the state
    // is Unknown. Unknown is ignored, and every other value counts as a link error and overrides
    // whatever is running.
    switch(*static_cast<const uint8_t*>(value)) {
    case IntercomStatusOk:
        schedule(wifi, WifiRequestTypeInit);
        break;
    case IntercomStatusUnknown:
        break;
    default:
        send_override(wifi, WifiRequestTypeDeinit);
        break;
    }
}

// The DHCP host name follows the device's name: a rename is asked for at the
// next lease exchange. Runs on "DeviceNameSrv" (after a rename) or on the
// service thread (at its start), under the network's core lock, which also
// guards the DHCP client's copy.
void set_dhcp_host_name(Wifi* wifi, const char* device_name) {
    NetworkCoreLock lock;
    wifi_build_dhcp_host_name(device_name, wifi->dhcp_host_name.data(), wifi->dhcp_host_name.size());
    // Without a DHCP client the name is just kept in the service object.
    if(wifi->dhcp) dhcp_client_set_host_name(wifi->dhcp, wifi->dhcp_host_name.data());
}

void on_device_name(const void* message, void* context) {
    auto* event = static_cast<const DeviceNameEvent*>(message);
    if(event->type != DeviceNameEventTypeNameChanged) return;
    set_dhcp_host_name(static_cast<Wifi*>(context), event->name_changed.name);
}

void on_power_event(const void* message, void* context) {
    if(static_cast<const PowerEvent*>(message)->type != PowerEventShutdown) return;
    // Blocks the thread that delivers the event until the Disconnect is answered, refused or timed
    // out. With no connection it is refused, and the result is ignored.
    wifi_disconnect(static_cast<Wifi*>(context));
}

Wifi* wifi_alloc() {
    // One service a run; it never ends.
    static Wifi instance;
    Wifi* wifi = &instance;
    // The limits and queues must exist before the subscriptions below, whose callbacks use them.
    wifi->response_timeout_ms = DefaultResponseTimeoutMs;
    wifi->dhcp_timeout_ms = DefaultDhcpTimeoutMs;
    wifi->event_loop = rova_event_loop_alloc();
    wifi->override_queue = rova_message_queue_alloc(1, sizeof(WifiMessage));
    wifi->response_queue = rova_message_queue_alloc(ResponseQueueLength, WIFI_RESPONSE_SIZE);
    // Starts with its one token free, so the first request can take it; the DHCP semaphore starts
    // empty.
    wifi->api_lock = rova_semaphore_alloc(1, 1);
    wifi->dhcp_semaphore = rova_semaphore_alloc(1, 0);
    wifi->state = rova_state_alloc(sizeof(WifiInfo));
    wifi->response_timer =
        rova_event_loop_timer_alloc(wifi->event_loop, on_response_timeout, RovaEventLoopTimerTypeOnce, wifi);
    wifi->intercom = static_cast<Intercom*>(rova_record_open(RECORD_INTERCOM));
    auto* power = static_cast<Power*>(rova_record_open(RECORD_POWER));
    rova_pubsub_subscribe(power_get_pubsub(power), on_power_event, wifi);
    rova_record_open(RecordNetwork);
    // After the network is up: the host name is kept under its core lock.
    // The name service never waits on this thread.
    auto* device_name = static_cast<DeviceName*>(rova_record_open(RECORD_DEVICE_NAME));
    // Subscribed before the name is read, so a rename in between is not missed.
    rova_pubsub_subscribe(device_name_get_pubsub(device_name), on_device_name, wifi);
    RovaString* name = rova_string_alloc();
    device_name_get(device_name, name);
    set_dhcp_host_name(wifi, rova_string_get_cstr(name));
    rova_string_free(name);
    rova_event_loop_set_custom_event_callback(wifi->event_loop, on_custom_event, wifi);
    rova_event_loop_subscribe_message_queue(wifi->event_loop, wifi->override_queue, RovaEventLoopEventIn, on_override,
                                            wifi);
    rova_event_loop_subscribe_message_queue(wifi->event_loop, wifi->response_queue, RovaEventLoopEventIn,
                                            on_response_queue, wifi);
    rova_state_subscribe(intercom_get_state(wifi->intercom), on_intercom_state, wifi);
    // Published last, so a client that opens the record gets a service with its queues, lock and
    // callbacks in place. Requests made before the loop runs wait in the pending slot.
    rova_record_create(RECORD_WIFI, wifi);
    return wifi;
}

} // namespace

int32_t wifi_srv(void*) {
    Wifi* wifi = wifi_alloc();
    // The service never ends.
    rova_event_loop_run(wifi->event_loop);
    return 0;
}

// The state object stays the service's own; callers may read or subscribe to it but must not free
// it.
RovaState* wifi_get_state(Wifi* wifi) {
    rova_check(wifi);
    return wifi->state;
}

// Copies the current state without the API lock, so it answers even while a long request is
// running.
WifiStatus wifi_get_info(Wifi* wifi, WifiInfo* info) {
    rova_check(wifi && info);
    rova_state_get(wifi->state, info);
    return WifiStatusOk;
}

// The service fills results and count while this call blocks, so both must stay valid until it
// returns. The count is written only on success, and scanning is possible only while Disconnected.
WifiStatus wifi_scan(Wifi* wifi, WifiScanResult* results, uint8_t* count, uint8_t max_count) {
    rova_check(wifi && results && count);
    rova_check(max_count != 0);
    WifiMessage message{};
    message.request_type = WifiRequestTypeScan;
    message.data.scan.results = results;
    message.data.scan.count = count;
    message.data.scan.max_count = max_count;
    return request_blocking(wifi, message);
}

WifiStatus wifi_connect(Wifi* wifi, const WifiCredentials* credentials, const WifiIpConfig* ip_config) {
    rova_check(wifi && credentials && ip_config);
    WifiMessage message{};
    message.request_type = WifiRequestTypeConnect;
    message.data.connect.credentials = *credentials;
    message.data.connect.ip_config = *ip_config;
    WifiStatus status = request_blocking(wifi, message);
    // Wipes this stack copy of the passphrase whatever the outcome; the caller's own credentials
    // are left to the caller.
    memset(&message.data.connect.credentials, 0, sizeof(WifiCredentials));
    return status;
}

// Waits its turn like the others: during a Connect it gets the lock only if that request ends
// within 5000 ms.
WifiStatus wifi_disconnect(Wifi* wifi) {
    rova_check(wifi);
    WifiMessage message{};
    message.request_type = WifiRequestTypeDisconnect;
    return request_blocking(wifi, message);
}

// Accepted only while Disconnected and refused with WifiStatusError otherwise, so a network in use
// has to be disconnected first.
WifiStatus wifi_forget(Wifi* wifi) {
    rova_check(wifi);
    WifiMessage message{};
    message.request_type = WifiRequestTypeForget;
    return request_blocking(wifi, message);
}

// Declared for tests in wifi/testing/wifi_test_support.h: nothing in the
// firmware shortens the limits.
void wifi_set_timeouts(Wifi* wifi, uint32_t response_timeout_ms, uint32_t dhcp_timeout_ms) {
    rova_check(wifi);
    // Read when the next request is sent; a response timer already running keeps its old limit.
    wifi->response_timeout_ms = response_timeout_ms;
    wifi->dhcp_timeout_ms = dhcp_timeout_ms;
}
