// The API token store: entries in memory under one mutex, the file written
// whole by cJSON and replaced as the settings are (a temporary file, then a
// rename), so a cut never leaves it half-written. A mint or a revoke is on
// the card before it returns; only the last-use times wait for a flush.
#include "api_tokens/api_tokens.h"

#include "rova/rova.h"
#include "rova_hal/rova_hal_random.h"
#include "rova_hal/rova_hal_rtc.h"
#include "digest/sha256_calc.h"
#include "json_config/json_file.h"
#include "storage_api/storage_api.h"

#include <cjson/cJSON.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#define TAG "Tokens"

namespace {

constexpr size_t FileLimit = 32768;
// A multiple of 3, so Base64 needs no padding: 24 / 3 * 4 = 32 characters. API_TOKEN_LENGTH has to
// agree, which generate_token checks.
constexpr size_t RandomBytes = 24;

// What is kept of a token. The token itself is not in here, only its hash, so it cannot be shown
// again after the mint. Both times are in milliseconds.
struct Entry {
    std::string short_id;
    std::string display_id;
    std::string owner;
    std::string token_hash;
    int64_t created_at = 0;
    int64_t last_used_at = 0;
};

int64_t now_ms() {
    return int64_t(rova_hal_rtc_get_timestamp_ms());
}

// Used for minting and for validating alike, so equal tokens give equal strings that can be
// compared directly. A change here would make the hashes already on the card useless.
std::string hash_of(const char* text, size_t length) {
    RovaString* digest = rova_string_alloc();
    sha256_string_calc_buffer(text, length, digest);
    std::string out = rova_string_get_cstr(digest);
    rova_string_free(digest);
    return out;
}

// Letters and digits only: Base64 of 24 random bytes, '+' and '/' replaced.
std::string generate_token() {
    uint8_t random[RandomBytes];
    rova_hal_random_fill_buf(random, sizeof(random));
    static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string token;
    for(size_t i = 0; i < sizeof(random); i += 3) {
        // Packs three bytes into 24 bits and cuts them into four 6-bit indexes from the top. The
        // bytes 4D 61 6E give 19, 22, 5 and 46, which is "TWFu".
        uint32_t v = uint32_t(random[i]) << 16 | uint32_t(random[i + 1]) << 8 | random[i + 2];
        for(int shift = 18; shift >= 0; shift -= 6)
            token += Alphabet[(v >> shift) & 63];
    }
    rova_check(token.size() == API_TOKEN_LENGTH);
    for(char& ch : token) {
        if(ch == '+') ch = 'A';
        if(ch == '/') ch = 'B';
    }
    return token;
}

// The view borrows the entry's strings and copies nothing. It holds only while the entry stays
// unchanged, which is why callbacks get it under the lock and must copy what they want to keep.
ApiTokensEntry view_of(const Entry& e, const char* full_token) {
    ApiTokensEntry out{};
    out.type = full_token != nullptr ? ApiApiTokensEntryTypeFull : ApiApiTokensEntryTypeHashed;
    out.short_id = e.short_id.c_str();
    out.display_id = e.display_id.c_str();
    out.owner = e.owner.c_str();
    out.full_token = full_token;
    out.created_at = e.created_at;
    out.last_used_at = e.last_used_at;
    return out;
}

bool read_number_string(const cJSON* item, int64_t* out) {
    if(!cJSON_IsString(item)) return false;
    *out = strtoll(item->valuestring, nullptr, 10);
    return true;
}

} // namespace

// The mutex guards entries and is_dirty; the path does not change after the allocation. is_dirty
// means that memory holds something the file does not have yet.
struct ApiTokens {
    RovaMutex* mutex;
    std::string path;
    std::vector<Entry> entries;
    bool is_dirty = false;
};

namespace {

// Waits without limit and stops the system on failure, so no caller goes on without the lock.
void lock(ApiTokens* t) {
    rova_check(rova_mutex_acquire(t->mutex, RovaWaitForever) == RovaStatusOk);
}
void unlock(ApiTokens* t) {
    rova_check(rova_mutex_release(t->mutex) == RovaStatusOk);
}

// Writes the whole list, so one success also saves every change still waiting. The caller holds
// the lock and updates is_dirty from the result, as this function leaves it alone.
bool api_tokens_dump(ApiTokens* t) {
    cJSON* root = cJSON_CreateObject();
    cJSON* list = cJSON_AddArrayToObject(root, "tokens");
    for(const Entry& e : t->entries) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "short_id", e.short_id.c_str());
        cJSON_AddStringToObject(item, "display_id", e.display_id.c_str());
        cJSON_AddStringToObject(item, "owner", e.owner.c_str());
        cJSON_AddStringToObject(item, "token_hash", e.token_hash.c_str());
        // The longest int64_t takes 20 characters and the terminator. As strings the times keep
        // all their digits, whereas a cJSON number is a double, exact only up to 2^53.
        char number[24];
        snprintf(number, sizeof(number), "%lld", (long long)e.created_at);
        cJSON_AddStringToObject(item, "created_at", number);
        snprintf(number, sizeof(number), "%lld", (long long)e.last_used_at);
        cJSON_AddStringToObject(item, "last_used_at", number);
        cJSON_AddItemToArray(list, item);
    }
    char* text = cJSON_Print(root);
    cJSON_Delete(root);
    Storage* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    // cJSON_Print returns null when memory runs out; that counts as a failed write and leaves the
    // file untouched.
    bool ok = text != nullptr && json_file_write(storage, t->path.c_str(), text, strlen(text)) == JsonFileWriteOk;
    rova_record_close(RECORD_STORAGE);
    cJSON_free(text);
    if(!ok) ROVA_LOG_E(TAG, "Failed to dump to '%s'", t->path.c_str());
    return ok;
}

// Takes no lock, as it runs only inside api_tokens_alloc_at, before anyone else has the store. A
// file that cannot be read or parsed is logged and leaves the store empty.
void api_tokens_load(ApiTokens* t) {
    Storage* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    // Comes before the existence test, so that the test sees the file as the recovery leaves it.
    json_file_recover(storage, t->path.c_str());
    // No file yet: no token was ever made, which is no failure.
    const bool exists = storage_file_exists(storage, t->path.c_str());
    RovaString* text =
        exists ? storage_simply_read_entire_file_to_string(storage, t->path.c_str(), FileLimit) : nullptr;
    rova_record_close(RECORD_STORAGE);
    if(!exists) return;
    if(text == nullptr) {
        ROVA_LOG_E(TAG, "Failed to load from '%s'", t->path.c_str());
        return;
    }
    cJSON* root = cJSON_Parse(rova_string_get_cstr(text));
    rova_string_free(text);
    // A text that does not parse gives a null root. The cJSON calls here accept null, so that case
    // ends in the error branch below too.
    const cJSON* list = cJSON_GetObjectItemCaseSensitive(root, "tokens");
    if(!cJSON_IsArray(list)) {
        ROVA_LOG_E(TAG, "Incorrect data in '%s': 'tokens' must be an array", t->path.c_str());
        cJSON_Delete(root);
        return;
    }
    // A bad entry is skipped: the others stay usable
    int index = 0;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, list) {
        // Counted before any skip, so the log names the entry's position in the file, not among
        // those accepted.
        int i = index++;
        Entry e;
        const char* missing = nullptr;
        struct Field {
            const char* key;
            std::string* out;
        };
        const Field fields[] = {
            {"short_id", &e.short_id},
            {"display_id", &e.display_id},
            {"owner", &e.owner},
            {"token_hash", &e.token_hash},
        };
        for(const Field& f : fields) {
            const cJSON* v = cJSON_GetObjectItemCaseSensitive(item, f.key);
            if(!cJSON_IsString(v)) {
                missing = f.key;
                break;
            }
            *f.out = v->valuestring;
        }
        if(missing != nullptr) {
            ROVA_LOG_E(TAG, "Incorrect data in '%s': 'tokens[%d].%s' must be a string", t->path.c_str(), i, missing);
            continue;
        }
        if(!read_number_string(cJSON_GetObjectItemCaseSensitive(item, "created_at"), &e.created_at)) {
            ROVA_LOG_E(TAG, "Incorrect data in '%s': 'tokens[%d].created_at' must be a string with a number",
                       t->path.c_str(), i);
            continue;
        }
        if(!read_number_string(cJSON_GetObjectItemCaseSensitive(item, "last_used_at"), &e.last_used_at)) {
            ROVA_LOG_E(TAG, "Incorrect data in '%s': 'tokens[%d].last_used_at' must be a string with a number",
                       t->path.c_str(), i);
            continue;
        }
        // Counts accepted entries only, so bad ones take up no room. Once the store is full, the
        // rest of the file is ignored.
        if(t->entries.size() >= API_TOKENS_MAX_COUNT) {
            ROVA_LOG_E(TAG, "Incorrect data in '%s': more than %u tokens", t->path.c_str(), API_TOKENS_MAX_COUNT);
            break;
        }
        t->entries.push_back(std::move(e));
    }
    cJSON_Delete(root);
}

// "/ext/a/b.json" gives "/ext/a"; a path without a slash gives an empty string.
std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

// Makes the directory first, so that the first mint has a place to write to, and loads the file
// before the store is handed out.
ApiTokens* api_tokens_alloc_at(const char* path) {
    rova_check(path != nullptr);
    auto* t = new ApiTokens();
    t->mutex = rova_mutex_alloc(RovaMutexTypeNormal);
    t->path = path;
    Storage* storage = static_cast<Storage*>(rova_record_open(RECORD_STORAGE));
    storage_simply_mkpath(storage, directory_of(t->path).c_str());
    rova_record_close(RECORD_STORAGE);
    api_tokens_load(t);
    return t;
}

// Writes nothing: last-use times since the last save are lost unless api_tokens_flush is called
// first. No other thread may still be using the store.
void api_tokens_free(ApiTokens* tokens) {
    rova_check(tokens != nullptr);
    rova_mutex_free(tokens->mutex);
    delete tokens;
}

// The file is loaded before the record is created, so whoever opens the record finds the tokens in
// place.
void api_tokens_start(void) {
    rova_record_create(RECORD_API_TOKENS, api_tokens_alloc_at(API_TOKENS_FILE));
}

// The full token lives only in this call and leaves it once, through the callback; afterwards just
// the hash remains. An empty owner is refused with the same status as one that is too long.
ApiTokensMintStatus api_tokens_mint(ApiTokens* t, const char* owner, ApiTokensCallback callback, void* context) {
    rova_check(t != nullptr && owner != nullptr && callback != nullptr);
    size_t owner_length = strlen(owner);
    if(owner_length == 0 || owner_length > API_TOKENS_MAX_OWNER_LENGTH) return ApiTokensMintStatusOwnerTooLong;
    // Made and hashed before the lock is taken, which keeps the time others have to wait short.
    std::string token = generate_token();
    std::string hash = hash_of(token.c_str(), token.size());
    lock(t);
    if(t->entries.size() >= API_TOKENS_MAX_COUNT) {
        unlock(t);
        return ApiTokensMintStatusTooMany;
    }
    Entry e;
    e.short_id = token.substr(0, API_TOKEN_SHORT_ID_LENGTH);
    // The beginning and the last 6 characters are enough to recognise a token in a list, but not
    // to use it, since validation hashes the whole text.
    e.display_id = e.short_id + "\xE2\x80\xA6" + token.substr(API_TOKEN_LENGTH - 6);
    e.owner = owner;
    e.created_at = now_ms();
    e.token_hash = hash;
    t->entries.push_back(e);
    // Handed out only once it is on the card: a token that a reset would
    // forget is not minted
    if(!api_tokens_dump(t)) {
        // The lock has been held since the push, so the last entry is still the new one. is_dirty
        // keeps its value, as earlier changes may still be waiting.
        t->entries.pop_back();
        unlock(t);
        return ApiTokensMintStatusNotSaved;
    }
    // The dump wrote all entries, including last-use times that were waiting for a flush.
    t->is_dirty = false;
    ApiTokensEntry view = view_of(t->entries.back(), token.c_str());
    // Runs under the lock, which keeps the view's pointers valid. The callback must not call back
    // into this store, as those functions would wait for the same mutex.
    callback(&view, context);
    unlock(t);
    return ApiTokensMintStatusOk;
}

// Goes through the entries in the order they were added, without the full token. The callback runs
// under the lock, with the same limits as in api_tokens_mint.
void api_tokens_list(ApiTokens* t, ApiTokensCallback callback, void* context) {
    rova_check(t != nullptr && callback != nullptr);
    lock(t);
    for(const Entry& e : t->entries) {
        ApiTokensEntry view = view_of(e, nullptr);
        callback(&view, context);
    }
    unlock(t);
}

namespace {

// A change is in memory at once; the card follows now, or at a later flush
// when this write fails.
ApiTokensChangeStatus save_change(ApiTokens* t) {
    // After a failed write the change holds in memory, but a restart before a successful flush
    // loads the old list again.
    t->is_dirty = !api_tokens_dump(t);
    return t->is_dirty ? ApiTokensChangeStatusNotSaved : ApiTokensChangeStatusOk;
}

} // namespace

ApiTokensChangeStatus api_tokens_revoke(ApiTokens* t, const char* short_id) {
    rova_check(t != nullptr && short_id != nullptr);
    lock(t);
    for(auto it = t->entries.begin(); it != t->entries.end(); ++it) {
        if(it->short_id == short_id) {
            // Erasing invalidates the iterator, so the loop must not go on after this.
            t->entries.erase(it);
            ApiTokensChangeStatus status = save_change(t);
            unlock(t);
            return status;
        }
    }
    unlock(t);
    return ApiTokensChangeStatusNotFound;
}

ApiTokensChangeStatus api_tokens_reset_all(ApiTokens* t) {
    rova_check(t != nullptr);
    lock(t);
    ApiTokensChangeStatus status = ApiTokensChangeStatusOk;
    // An empty store may still be dirty: if the last token was revoked and that write failed, the
    // file still lists it and has to be written again.
    if(!t->entries.empty() || t->is_dirty) {
        t->entries.clear();
        status = save_change(t);
    }
    unlock(t);
    return status;
}

// Looks the token up by its hash and notes the time of use. That time changes in memory only, so a
// request does not cost a write to the card; api_tokens_flush or the next saved change takes it
// there.
bool api_tokens_validate_and_record_usage(ApiTokens* t, const char* token) {
    rova_check(t != nullptr && token != nullptr);
    std::string hash = hash_of(token, strlen(token));
    lock(t);
    for(Entry& e : t->entries) {
        if(e.token_hash == hash) {
            e.last_used_at = now_ms();
            t->is_dirty = true;
            unlock(t);
            return true;
        }
    }
    unlock(t);
    return false;
}

void api_tokens_flush(ApiTokens* t) {
    rova_check(t != nullptr);
    lock(t);
    // Costs no write when nothing has changed, so it can be called regularly. After a failed write
    // the flag stays set and the next flush tries again.
    if(t->is_dirty && api_tokens_dump(t)) t->is_dirty = false;
    unlock(t);
}

// The number may be out of date once the lock is released; api_tokens_mint therefore checks the
// limit itself under its own lock.
size_t api_tokens_count(ApiTokens* t) {
    lock(t);
    size_t n = t->entries.size();
    unlock(t);
    return n;
}
