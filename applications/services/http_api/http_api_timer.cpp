// The "vexa" family: the timer's snapshot and its two stored profiles as
// JSON. Server thread only; the reads block on the timer service, the
// writes are only queued (the timer adopts what is newer than its own).
#include "http_api_families.h"

#include "rova/rova.h"
#include "vexa_timer/vexa_timer.h"
#include "vexa_timer/vexa_timer_json.h"

#include <cstring>
#include <optional>

namespace {

// Ties the last part of the URL to the timer's own profile id.
struct ApiVexaProfilePath {
    const char* slot;
    VexaTimerProfileId profile_id;
};

constexpr ApiVexaProfilePath ApiVexaProfilePathTable[] = {
    {"vexa", VexaTimerProfileIdVexa},
    {"custom", VexaTimerProfileIdCustom},
};

// Wants an exact match, so an empty remainder, as in a request for "vexa/profiles" alone, gives no
// id and ends in a 400.
std::optional<VexaTimerProfileId> profile_of(const char* slot) {
    for(const ApiVexaProfilePath& p : ApiVexaProfilePathTable) {
        if(strcmp(p.slot, slot) == 0) return p.profile_id;
    }
    return std::nullopt;
}

// Takes ownership of the text, which comes from a serializer and must be released with cJSON_free.
// The callers pass the result straight in and keep no pointer to it.
void reply_document(struct mg_connection* c, char* text) {
    rova_check(text != nullptr);
    http_api_reply_text(c, 200, text);
    cJSON_free(text);
}

constexpr const char* TimerUnavailable = "Service Unavailable";

// Answers whatever follows its name.
bool vexa_snapshot(const char*, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm, void*) {
    HttpApiRecord record(RECORD_VEXA_TIMER);
    VexaTimer* timer = record.get_or_reply<VexaTimer>(c, TimerUnavailable);
    // get_or_reply has already answered when it returns null, so the request counts as handled.
    if(timer == nullptr) return true;
    VexaTimerSnapshot snapshot;
    // Zeroed before either direction fills it, so that whatever the parser leaves untouched is
    // zero and not stack contents.
    memset(&snapshot, 0, sizeof(snapshot));
    if(method == HttpMethodGet) {
        vexa_timer_get_snapshot(timer, &snapshot);
        reply_document(c, vexa_timer_snapshot_serialize(&snapshot));
    } else if(!vexa_timer_snapshot_deserialize(&snapshot, hm->body.buf == nullptr ? "" : hm->body.buf, hm->body.len)) {
        // A body that fails to parse stops here, and the timer keeps its snapshot.
        http_reply_error(c, 400, "Failed to parse snapshot", false);
    } else {
        vexa_timer_set_snapshot(timer, &snapshot);
        http_api_reply_ok(c);
    }
    return true;
}

// The remainder is the slot name.
bool vexa_profiles(const char* path, HttpMethod method, struct mg_connection* c, struct mg_http_message* hm, void*) {
    // The slot is checked before the timer record, so a wrong name gets its 400 even while the
    // timer is unavailable.
    std::optional<VexaTimerProfileId> id = profile_of(path);
    if(!id) {
        http_reply_error(c, 400, "Invalid profile slot name", false);
        return true;
    }
    HttpApiRecord record(RECORD_VEXA_TIMER);
    VexaTimer* timer = record.get_or_reply<VexaTimer>(c, TimerUnavailable);
    if(timer == nullptr) return true;
    VexaTimerProfile profile;
    memset(&profile, 0, sizeof(profile));
    // For a PUT the tests below run from parsing to card id to configuration. The first that fails
    // picks the error text, and the profile reaches the timer after passing all three.
    if(method == HttpMethodGet) {
        vexa_timer_get_profile(timer, *id, &profile);
        reply_document(c, vexa_timer_profile_serialize(&profile));
    } else if(!vexa_timer_profile_deserialize(&profile, hm->body.buf == nullptr ? "" : hm->body.buf, hm->body.len)) {
        http_reply_error(c, 400, "Failed to parse profile", false);
    } else if(!vexa_timer_card_id_is_valid(profile.metadata.card_id)) {
        // The timer would drop it unheard: the client hears why instead
        http_reply_error(c, 400, "Invalid card id", false);
    } else if(!vexa_timer_profile_is_valid(&profile)) {
        // Checks the profile as a whole, after the card id has been tested separately to give it a
        // message of its own.
        http_reply_error(c, 400, "Invalid timer config", false);
    } else {
        vexa_timer_set_profile(timer, *id, &profile);
        http_api_reply_ok(c);
    }
    return true;
}

constexpr HttpHandler HandlersVexa[] = {
    http_api_route("vexa/snapshot", HttpMethodGet | HttpMethodPut, vexa_snapshot),
    http_api_route("vexa/profiles", HttpMethodGet | HttpMethodPut, vexa_profiles),
};

} // namespace

void http_api_timer_register(HttpHandlersList* list) {
    http_handlers_add_table(list, HandlersVexa, std::size(HandlersVexa));
}
