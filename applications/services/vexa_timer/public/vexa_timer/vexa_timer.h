/*
 * The timer service ("VexaTimer", record "vexa_timer"): the device's one
 * work/rest timer, counted in whole seconds against the RTC, the two stored
 * profiles ("vexa" and "custom") and the snapshots that let the cloud, the
 * phone and the device after a reboot run the same timer on.
 *
 * Every change happens on the "VexaTimer" thread. Other threads reach it
 * through the calls below (each puts one request into the service's queue
 * of 4) and through the event pubsub.
 *
 * Threads and waits, for every call that goes through the queue:
 * - From any thread (not an interrupt). When the queue is full the caller
 *   waits for a free slot; the timer thread never waits without bound on
 *   another thread, so the slot comes.
 * - Asynchronous calls return once the request is queued. They may also be
 *   made on the timer thread itself (a subscriber of the pubsub, the service's
 *   own hooks): there they queue without waiting, and a full queue stops the
 *   system rather than letting the thread wait on itself.
 * - Blocking calls (the getters) wait until the timer thread has handled
 *   the request, which takes as long as the requests queued before it
 *   (normally well under a millisecond; a status-light update ahead of it
 *   waits up to 5 s for the co-processor). Calling one on the timer thread
 *   stops the system: pubsub subscribers must not call them.
 *
 * A NULL instance or result pointer and a profile id of 2 or more stop the
 * system.
 */
#pragma once

#include "matter/matter.h"

#include "rova/rova.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_VEXA_TIMER "vexa_timer"

#define VEXA_TIMER_THEME_NAME_SIZE 65
#define VEXA_TIMER_TITLE_SIZE 129
#define VEXA_TIMER_CARD_ID_SIZE 37

typedef struct VexaTimer VexaTimer;

typedef enum : uint8_t {
    VexaTimerStateIdle = 0,
    VexaTimerStateWork = 1,
    VexaTimerStateRest = 2,
} VexaTimerState;

typedef enum : uint8_t {
    VexaTimerModeInfinite = 0,
    VexaTimerModeSimple = 1,
    VexaTimerModeInterval = 2,
    VexaTimerModeMax = 3, /* no timer configured */
} VexaTimerMode;

typedef enum : uint8_t {
    VexaTimerProfileIdVexa = 0,
    VexaTimerProfileIdCustom = 1,
    VexaTimerProfileIdMax = 2,
} VexaTimerProfileId;

typedef enum : uint8_t {
    VexaTimerSnapshotTypeNotStarted = 0,
    VexaTimerSnapshotTypeInfinite = 1,
    VexaTimerSnapshotTypeSimple = 2,
    VexaTimerSnapshotTypeInterval = 3,
    VexaTimerSnapshotTypeMax = 4,
} VexaTimerSnapshotType;

typedef enum : uint8_t {
    VexaTimerEventTypeTick = 0,
    VexaTimerEventTypeModeChanged = 1,
    VexaTimerEventTypeStateChanged = 2,
    VexaTimerEventTypeIntervalEnded = 3,
    VexaTimerEventTypePaused = 4,
    VexaTimerEventTypeProfileChanged = 5,
    VexaTimerEventTypeSnapshotCreated = 6,
} VexaTimerEventType;

typedef enum : uint8_t {
    VexaTimerSetProfileResultRejectedInvalid = 0,
    VexaTimerSetProfileResultRejectedOutdated = 1,
    VexaTimerSetProfileResultRejectedOwn = 2,
    VexaTimerSetProfileResultAccepted = 3,
} VexaTimerSetProfileResult;

/* The look of the timer app for one timer. */
typedef struct {
    char theme_name[VEXA_TIMER_THEME_NAME_SIZE]; /* a theme directory's plain name; "" is no known theme */
    bool is_smart_home_enabled;                  /* the Matter switch follows this timer */
    bool is_show_work_only_enabled;              /* the front display is dark outside running work */
} VexaAppConfig;

typedef struct {
    uint32_t total_time_ms;
} VexaTimerSimpleConfig;

typedef struct {
    uint32_t work_time_ms;
    uint32_t rest_time_ms;
    uint32_t cycles_count; /* work intervals */
    bool is_autostart_enabled;
} VexaTimerIntervalConfig;

typedef struct {
    VexaTimerMode mode;
    union {
        VexaTimerSimpleConfig simple;
        VexaTimerIntervalConfig interval;
    };
} VexaTimerConfig;

typedef struct {
    int32_t sort_order;
    char title[VEXA_TIMER_TITLE_SIZE];
    char card_id[VEXA_TIMER_CARD_ID_SIZE]; /* a UUID as text, 36 characters */
} VexaTimerMetadata;

typedef struct {
    VexaAppConfig app_config;
    VexaTimerConfig timer_config;
    VexaTimerMetadata metadata;
    int64_t timestamp_ms; /* Unix ms of the last change: the newer profile wins */
} VexaTimerProfile;

typedef struct {
    char card_id[VEXA_TIMER_CARD_ID_SIZE];
    bool is_paused;
} VexaTimerSnapshotCommon;

typedef VexaTimerSnapshotCommon VexaTimerSnapshotInfinite;

typedef struct {
    VexaTimerSnapshotCommon common;
    uint32_t time_left_ms;
} VexaTimerSnapshotSimple;

typedef struct {
    uint32_t index; /* even: work, odd: rest, from 0 */
    uint32_t time_total_ms;
    uint32_t time_left_ms;
} VexaTimerIntervalState;

typedef struct {
    VexaTimerSnapshotCommon common;
    VexaTimerIntervalState state;
    VexaTimerIntervalConfig config;
} VexaTimerSnapshotInterval;

/* A timer at an instant: a peer holding it can run the timer on from then. */
typedef struct {
    VexaTimerSnapshotType type;
    union {
        VexaTimerSnapshotCommon common;
        VexaTimerSnapshotInfinite infinite;
        VexaTimerSnapshotSimple simple;
        VexaTimerSnapshotInterval interval;
    };
    VexaAppConfig app_config;
    int64_t timestamp_ms; /* Unix ms at which it was taken */
} VexaTimerSnapshot;

/* What the timer app's setup edits. */
typedef struct {
    VexaAppConfig app_config;
    VexaTimerConfig timer_config;
    bool is_demo_mode_enabled;
} VexaTimerPreset;

typedef struct {
    VexaTimerState state;
    VexaTimerConfig config; /* of the running timer */
    uint32_t current_interval_idx;
} VexaTimerRunInfo;

/* One profile's settings file. */
typedef struct {
    VexaTimerProfile profile;
    bool is_demo_mode_enabled;
} VexaTimerSettings;

/* The state file. */
typedef struct {
    VexaTimerSnapshot snapshot;
} VexaTimerSavedState;

/* The pubsub message; zero-filled before it is filled in. */
typedef struct {
    VexaTimerEventType type;
    union {
        struct {
            uint32_t time_elapsed_s;
            uint32_t time_remaining_s; /* 0xFFFFFFFF in Infinite mode */
        } tick;
        struct {
            VexaTimerMode mode;
        } mode_changed;
        struct {
            VexaTimerState state;
        } state_changed;
        struct {
            bool is_forced; /* skipped rather than run out */
        } interval_ended;
        struct {
            bool is_paused;
        } paused;
        struct {
            VexaTimerProfileId profile_id;
            VexaTimerProfile profile;
        } profile_changed;
        struct {
            VexaTimerSnapshot snapshot;
        } snapshot_created;
    };
} VexaTimerEvent;

/* Starts the profile's timer when idle, or resumes the timer that exists
 * (paused, or waiting at an interval start). Asynchronous. */
void vexa_timer_start(VexaTimer* timer, VexaTimerProfileId profile_id);
/* Stops the timer (nothing when idle). Asynchronous. */
void vexa_timer_stop(VexaTimer* timer);
/* Adds (or with a negative amount takes) minutes of the counting interval,
 * rounded to whole multiples of the amount; 0 does nothing. Asynchronous. */
void vexa_timer_add_time(VexaTimer* timer, int32_t time_minutes);
/* Pauses a counting timer or resumes a paused one; nothing when idle.
 * Asynchronous. */
void vexa_timer_toggle(VexaTimer* timer);
/* Ends the counting interval now (a paused timer is not skipped).
 * Asynchronous. */
void vexa_timer_skip(VexaTimer* timer);
/* Publishes a fresh NotStarted snapshot once the timer is idle.
 * Asynchronous. */
void vexa_timer_finalize(VexaTimer* timer);
/* The running timer's state, configuration and interval index. Blocks. */
void vexa_timer_get_run_info(VexaTimer* timer, VexaTimerRunInfo* run_info);
/* A copy of the newest snapshot known, own or adopted. Blocks. */
void vexa_timer_get_snapshot(VexaTimer* timer, VexaTimerSnapshot* snapshot);
/* Offers a snapshot (copied); the timer adopts it when it is newer than the
 * newest one known. The caller validates it first
 * (vexa_timer_snapshot_is_valid). Asynchronous. */
void vexa_timer_set_snapshot(VexaTimer* timer, const VexaTimerSnapshot* snapshot);
/* Like vexa_timer_set_snapshot and vexa_timer_set_profile, for threads that
 * must not wait on the timer (the cloud link's callbacks): false, with
 * nothing queued, while the timer's queue is full. Any thread; never waits. */
bool vexa_timer_offer_snapshot(VexaTimer* timer, const VexaTimerSnapshot* snapshot);
bool vexa_timer_offer_profile(VexaTimer* timer, VexaTimerProfileId profile_id, const VexaTimerProfile* profile);

typedef enum : uint8_t {
    VexaTimerCloudTopicSnapshot = 0,
    VexaTimerCloudTopicProfileVexa = 1,
    VexaTimerCloudTopicProfileCustom = 2,
} VexaTimerCloudTopic;
/* The topic tail of each: "vexa/snapshot", "vexa/profiles/vexa",
 * "vexa/profiles/custom". Any thread. */
const char* vexa_timer_cloud_topic_tail(VexaTimerCloudTopic topic);
/* A message of the cloud link on one of the three topics, on the link's
 * thread: parsed and offered with vexa_timer_offer_snapshot or
 * vexa_timer_offer_profile; one that does not parse, or that finds the
 * timer's queue full, is logged and dropped (a newer one supersedes it).
 * Never waits: the timer thread may be waiting on the link's. */
void vexa_timer_cloud_receive(VexaTimer* timer, VexaTimerCloudTopic topic, const char* payload, size_t length);
/* The cloud link the timer exchanges its snapshot and profiles over. The
 * link's service registers it once, before or after the timer service
 * starts; until then the timer keeps them to itself. `attach` is called
 * once, handing the link the timer (the link's thread then passes what the
 * cloud sends to vexa_timer_cloud_receive): on the timer thread at its
 * start-up, or on the registering thread when the timer already runs; it
 * must not wait. `publish` runs on the timer thread and is called for
 * every snapshot and profile (a JSON text of `size` bytes on the topic tail
 * `topic`) and may wait on the link's thread, which never waits on the
 * timer's. */
typedef struct {
    void (*attach)(VexaTimer* timer, void* context);
    void (*publish)(const char* topic, const char* data, size_t size, void* context);
} VexaTimerCloudLink;
void vexa_timer_set_cloud_link(const VexaTimerCloudLink* link, void* context);

/* A copy of the stored profile. Blocks. */
void vexa_timer_get_profile(VexaTimer* timer, VexaTimerProfileId profile_id, VexaTimerProfile* profile);
/* Offers a profile (copied); it is stored when valid and newer than the
 * stored one. Asynchronous. */
void vexa_timer_set_profile(VexaTimer* timer, VexaTimerProfileId profile_id, const VexaTimerProfile* profile);
/* The app config, timer config and demo mode of a profile. Blocks. */
void vexa_timer_get_preset(VexaTimer* timer, VexaTimerProfileId profile_id, VexaTimerPreset* preset);
/* Stores a preset into a profile (stamped now, metadata kept); the running
 * timer is not changed. Asynchronous. */
void vexa_timer_set_preset(VexaTimer* timer, VexaTimerProfileId profile_id, const VexaTimerPreset* preset);
/* A report of the Matter switch (the Matter service's state subscriber
 * calls it). A state above On stops the system. Asynchronous. */
void vexa_timer_handle_matter(VexaTimer* timer, MatterSwitchState switch_state);

/* The VexaTimerEvent pubsub. Subscribers run on the timer thread while the
 * hub's lock is held: they copy what they need and post it to their own
 * thread. Any thread; does not wait. */
RovaPubSub* vexa_timer_get_pubsub(VexaTimer* timer);
/* "Off", "Simple", "Interval", indexed by VexaTimerMode below Max. Any
 * thread. */
const char* const* vexa_timer_get_mode_names(void);
/* "vexa" or "custom"; another id stops the system. Any thread. */
const char* vexa_timer_get_profile_name(VexaTimerProfileId profile_id);
/* Whether the timer counts (false when paused or idle). Any thread, does not
 * wait; off the timer thread the answer may be outdated at once. */
bool vexa_timer_is_running(VexaTimer* timer);

/* Service body (service table row "VexaTimer"); never returns. */
int32_t vexa_timer_srv(void* context);

#ifdef __cplusplus
}
#endif
