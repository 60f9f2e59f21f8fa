// The fetch object itself, for the loader and the tests.
#pragma once

#include "fetch/fetch.h"
#include "mongoose.h"
#include "timer/coarse_timer.h"

#include <atomic>

#define FETCH_INACTIVITY_TIMEOUT_MS 5000

struct Fetch {
    struct mg_mgr mgr; // first: the handler finds the fetch from its manager
    const FetchRequest* request;
    FetchProgress progress;
    uint32_t started_raw_ticks;
    uint32_t started_download_ticks;
    uint32_t delta_received_bytes;
    uint32_t count_receive_packets;
    CoarseTimer activity_timer;
    FetchRxDataCallback rx_data_callback;
    FetchHeaderCallback header_callback;
    FetchErrorCallback error_callback;
    FetchProgressCallback progress_callback;
    void* callback_context;
    bool is_running;
    bool is_error_occurred;
    std::atomic<bool> is_stop_requested;
    // Ours:
    struct mg_connection* connection; // the exchange's, NULL once closed
    bool is_head_received;
    uint32_t inactivity_timeout_ms; // FETCH_INACTIVITY_TIMEOUT_MS; shorter in tests
};

// For an owner that reuses the object after a stop it made itself.
void fetch_clear_stop_request(Fetch* fetch);
