/*
 * API tokens: named, revocable credentials of the HTTP API. A token is shown
 * once, when minted; the store keeps its SHA-256 digest, a short id (its
 * first 8 characters), a display form, the owner and two timestamps, in
 * "/ext/apps_data/tokens/access.json".
 *
 * The record "api_tokens" is made by a start-up hook. Every call may come
 * from any thread and takes the store's mutex; the mint and list callbacks
 * run with it held and must not call back into the store. Mint writes the
 * file at once; other changes reach it at the next api_tokens_flush, which
 * the owner of the store calls from a thread that may wait on storage.
 */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_API_TOKENS "api_tokens"
#define API_TOKENS_FILE "/ext/apps_data/tokens/access.json"
#define API_TOKENS_DIR "/ext/apps_data/tokens"

#define API_TOKEN_LENGTH 32u
#define API_TOKEN_SHORT_ID_LENGTH 8u
/* Limits on what a client can make the store keep. */
#define API_TOKENS_MAX_COUNT 32u
#define API_TOKENS_MAX_OWNER_LENGTH 64u
#define API_TOKENS_FLUSH_PERIOD_MS 30000u

typedef struct ApiTokens ApiTokens;

typedef uint8_t ApiApiTokensEntryType;
enum {
    ApiApiTokensEntryTypeHashed = 0,
    ApiApiTokensEntryTypeFull = 1,
};

/* What a callback sees of an entry; valid during the call only. */
typedef struct {
    ApiApiTokensEntryType type;
    const char* short_id;
    const char* display_id;
    const char* owner;
    const char* full_token; /* only while type is Full (the mint callback) */
    int64_t created_at;     /* ms since the Unix epoch */
    int64_t last_used_at;   /* 0 until the first use */
} ApiTokensEntry;

typedef void (*ApiTokensCallback)(const ApiTokensEntry* entry, void* context);

typedef uint8_t ApiTokensMintStatus;
enum {
    ApiTokensMintStatusOk = 0,
    ApiTokensMintStatusTooMany = 1,      /* API_TOKENS_MAX_COUNT reached */
    ApiTokensMintStatusOwnerTooLong = 2, /* empty or beyond API_TOKENS_MAX_OWNER_LENGTH */
    ApiTokensMintStatusNotSaved = 3,     /* the file could not be written: nothing minted */
};

typedef uint8_t ApiTokensChangeStatus;
enum {
    ApiTokensChangeStatusOk = 0,       /* in memory and on the card */
    ApiTokensChangeStatusNotFound = 1, /* no entry has that short id */
    ApiTokensChangeStatusNotSaved = 2, /* in memory; the card follows at a later flush */
};

/* The start-up hook: the store over API_TOKENS_FILE, published as the record. */
void api_tokens_start(void);

/* A store over `path` (its directory is created), loaded from it. */
ApiTokens* api_tokens_alloc_at(const char* path);
void api_tokens_free(ApiTokens* tokens);

/* Mints a token for `owner`, writes the file, then calls `callback` once with
 * it (type Full); the callback copies what it needs. No callback on a
 * refusal. Blocks on storage. */
ApiTokensMintStatus api_tokens_mint(ApiTokens* tokens, const char* owner, ApiTokensCallback callback, void* context);
/* Every entry in creation order, without the token. */
void api_tokens_list(ApiTokens* tokens, ApiTokensCallback callback, void* context);
/* Both take effect in memory at once and write the file before they return.
 * Block on storage. */
ApiTokensChangeStatus api_tokens_revoke(ApiTokens* tokens, const char* short_id);
ApiTokensChangeStatus api_tokens_reset_all(ApiTokens* tokens);
/* True for a known token, whose last use becomes now. */
bool api_tokens_validate_and_record_usage(ApiTokens* tokens, const char* token);
/* Writes the file when it is behind memory; a failed write is retried at the
 * next flush. Blocks on storage. */
void api_tokens_flush(ApiTokens* tokens);
size_t api_tokens_count(ApiTokens* tokens);

#ifdef __cplusplus
}
#endif
