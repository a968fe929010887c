// Internet sources: a stored recipe (URL template with named parameters, method, headers,
// extractor rules) refreshed for one set of parameter values into one cached data cell
// of the station database, keyed by the source and the MD5 of the parameter text. A refresh
// blocks for its fetch; it runs on the internet worker (queries drive it). The station lock is
// held only while the definition and the tag are read and while the cell is written. The
// refresh hook (installed once by the daemon) runs on the refreshing thread after every refresh
// that reached the fetch. A source's api_key is kept sealed; it fills a "{api_key}" placeholder
// of the URL template or of a header value at fetch time and never reaches a log or the hook.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct station_manager;

using inet_source_refresh_hook = void (*)(void *user, const char *source_id, const char *params_json, int status,
                                          int64_t fetched_ms, const char *payload_json, const char *error);

// Installs the hook (replacing any earlier one; a null callback removes it).
void inet_source_set_refresh_hook(inet_source_refresh_hook hook, void *user);

// Refreshes one cell (params null or empty: the source's default parameters). Returns -1 on
// failure (the text in err, cut to fit), 304 when not modified, 200 for a 2xx answer whose
// extraction succeeded, or the status of any other answer ("HTTP %d" in err).
int inet_source_refresh_sync(station_manager *sm, const char *source_id, const char *params, char *err,
                             size_t err_size);

// The MD5 of the parameter text as 32 lower-case hexadecimal characters.
void inet_source_params_hash(const char *params, char out[33]);
// Fills the URL template from the parameter text (a flat JSON object of strings): each
// {name} with a string parameter of that name becomes its value percent-encoded; others stay
// as written. api_key (may be null) fills {api_key} ahead of the parameters. False on no memory.
bool inet_source_fill_url(const char *url_template, const char *params, const char *api_key, std::string *out);

// Stores a source's api_key sealed (null or empty clears it); false when sealing fails or there
// is no such source. A key stored in clear is still read, and sealed at its next write.
bool inet_source_api_key_set(station_manager *sm, const char *source_id, const char *key);

// A header value may be a credential, as the api_key is: the header object is stored sealed under
// this computer's key, bound to the source. _seal gives the stored text (empty for an empty
// object text); false when sealing fails. _open gives the object in clear, a text stored before
// sealing as it stands, and empty when a sealed one does not open.
constexpr size_t INET_SOURCE_HEADERS_MAX = 1023;
bool inet_source_headers_seal(const char *source_id, const std::string &headers_json, std::string *stored);
std::string inet_source_headers_open(const char *source_id, const std::string &stored);

// Redirects a source follows at most; each must lead to https.
constexpr int INET_SOURCE_MAX_REDIRECTS = 5;
