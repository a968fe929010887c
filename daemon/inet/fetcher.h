// One blocking HTTP GET or POST over libcurl (OpenSSL build): status, body (in memory or to a
// file), entity tag, the server's date and, for a redirect answer, its Location. Every HTTPS
// transfer of the daemon goes through here. Only http and https are spoken, certificates and
// host names are always checked against the trusted roots resolved once per process
// (ZEVRA_CA_BUNDLE, then resources/ca-bundle.pem beside the program, then the system files), and
// no redirect is followed: a caller that follows one does so itself. Any thread, several at
// once; fetcher_global_init runs before the daemon starts its threads.
#pragma once

#include <cstddef>
#include <cstdint>

struct fetch_request {
    const char *method;        // "POST" makes a POST; anything else a GET
    const char *url;           // required
    const char *headers_json;  // extra headers as a flat JSON object of strings
    const char *if_none_match; // sent as If-None-Match when non-empty
    int timeout_s;             // whole transfer; below 1 means 30
    const void *body;          // POST body
    uint64_t body_len;         // 0: body is a NUL-terminated text
    uint64_t max_bytes;        // answer cap; 0 means 4 MiB
    const char *save_path;     // write the body to this file instead of memory
    void (*progress)(void *user, uint64_t written);  // while saving, at most every 250 ms
    void *progress_user;
};

// Owned by the caller; released with fetcher_result_free.
struct fetch_result {
    int status;          // the final answer's HTTP status; -1 when none was obtained
    char *body;          // NUL-terminated; empty when none or saved; null when status is -1
    uint64_t body_len;   // bytes received into memory or the file
    char *etag;          // the first ETag seen, or null
    char *location;      // a 3xx answer's Location, or null
    char *error;         // why no answer was obtained; null whenever status is not -1
    int64_t server_date; // the Date header in Unix seconds; 0 when absent or unreadable
};

enum ca_bundle_kind { CA_BUNDLE_NONE = 0, CA_BUNDLE_ENV = 1, CA_BUNDLE_PACKAGED = 2, CA_BUNDLE_SYSTEM = 3 };

extern const char *const CA_BUNDLE_SYSTEM_PATHS[];
constexpr int CA_BUNDLE_SYSTEM_COUNT = 7;

// Once per process: starts libcurl and resolves the trusted roots (logged as "ca_bundle").
void fetcher_global_init();
void fetcher_global_cleanup();
// Performs one transfer; result is always filled. Returns result.
fetch_result *fetcher_do(fetch_result *result, const fetch_request *request);
void fetcher_result_free(fetch_result *result);
// The trusted-root file to use and its kind; out emptied first (0 without out or size).
int ca_bundle_resolve(const char *env_path, const char *exe_path, const char *const *candidates, int count,
                      char *out, size_t size);
const char *ca_bundle_source_name(int kind);
