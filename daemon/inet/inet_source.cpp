/*
 * A refresh goes through fixed stages: choose the parameters, hash them into the cell's key, open
 * the sealed api_key and headers, fill the URL and headers, fetch with redirects, extract, write
 * the cell, then call the hook. Clear copies of the credentials are wiped as soon as the next
 * stage has what it needs. The fetch loop decides at each hop whether the source's headers and tag
 * may go along. The cell update and the hook only borrow pointers into the fetch and extractor
 * results, so those are freed last.
 */
#include "daemon/inet/inet_source.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <curl/curl.h>
#include <mbedtls/platform_util.h>

#include "common/json.h"
#include "common/md5.h"
#include "common/platform.h"
#include "common/text.h"
#include "daemon/inet/extractor.h"
#include "daemon/inet/fetcher.h"
#include "daemon/inet/msc_client.h"
#include "daemon/inet/msc_config.h"
#include "daemon/stationdb/inet_queries.h"

namespace {

// Given to each hop separately: a first request and 5 redirects can take up to 6 × 30 = 180 s of
// the worker's time.
constexpr int kFetchTimeoutS = 30;
constexpr size_t kMaxApiKey = 255;

std::mutex g_hook_lock;
inet_source_refresh_hook g_hook = nullptr;
void *g_hook_user = nullptr;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char *skip_ws(const char *p) {
    while (is_ws(*p)) p++;
    return p;
}

// A quoted text at p (a backslash keeps the next character as it is), at most max characters
// kept; the position after the closing quote, or null when unterminated.
const char *read_quoted(const char *p, std::string *out, size_t max) {
    out->clear();
    // Starts past the opening quote, so p must point at one. In a text such as a\"b the escaped
    // quote is kept and does not end the text.
    for (p++; *p && *p != '"'; p++) {
        if (*p == '\\' && !*++p) return nullptr;
        // Characters beyond max are dropped but still read, so the position returned is past the
        // real closing quote and the caller's scan stays in step.
        if (out->size() < max) out->push_back(*p);
    }
    return *p == '"' ? p + 1 : nullptr;
}

// The string parameter named name in a flat JSON object; false when absent or not a string.
bool param_lookup(const char *params, const std::string &name, std::string *value) {
    if (!params) return false;
    const char *p = skip_ws(params);
    if (*p != '{') return false;
    p++;
    // Names are compared after being cut to 127 characters, and values are cut to 255.
    std::string key;
    while (true) {
        p = skip_ws(p);
        // An empty object ends here too, since a closing brace is no quote.
        if (*p != '"' || !(p = read_quoted(p, &key, 127))) return false;
        p = skip_ws(p);
        if (*p != ':') return false;
        p = skip_ws(p + 1);
        // A value that is not a string is passed over up to the next comma or brace, without
        // tracking nesting; this is why the object has to be flat.
        if (*p == '"') {
            // Written for each string on the way, not just the one asked for, so value means
            // something only when the result is true.
            if (!(p = read_quoted(p, value, 255))) return false;
            // The first string parameter of that name wins over later duplicates.
            if (key == name) return true;
        } else {
            while (*p && *p != ',' && *p != '}') p++;
        }
        p = skip_ws(p);
        if (*p != ',') return false;
        p++;
    }
}

void percent_encode(const std::string &v, std::string *out) {
    static const char hex[] = "0123456789ABCDEF";
    // Works on unsigned bytes, so those from 0x80 up index the hex table correctly and UTF-8 is
    // encoded byte by byte: a space becomes %20 and the two bytes C3 A9 become %C3%A9.
    for (unsigned char c : v) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || strchr("-._~", c)) {
            // strchr also finds the terminating zero of its list, so a zero byte passes the test
            // above; it is dropped here.
            if (c) out->push_back(static_cast<char>(c));
        } else {
            out->push_back('%');
            out->push_back(hex[c >> 4]);
            out->push_back(hex[c & 15]);
        }
    }
}

// The name a source's api_key is sealed under.
std::string api_key_name(const char *source_id) { return std::string("source_def.api_key/") + source_id; }

// The source's api_key in clear (empty when none or unreadable).
std::string api_key_open(const char *source_id, const std::string &stored) {
    std::vector<uint8_t> bytes;
    if (stored.empty() || !msc_secret_open_text(api_key_name(source_id).c_str(), stored, false, &bytes)) return "";
    std::string key(bytes.begin(), bytes.end());
    // Clears the intermediate buffer before it is released. The returned string still holds the
    // key, and the caller has to wipe it.
    mbedtls_platform_zeroize(bytes.data(), bytes.size());
    if (key.size() > kMaxApiKey) key.resize(kMaxApiKey);
    return key;
}

void wipe(std::string *s) {
    // Must come before clear, which only sets the length and leaves the bytes in the buffer.
    // mbedtls_platform_zeroize is used because a plain memset here could be optimised away.
    mbedtls_platform_zeroize(s->data(), s->size());
    s->clear();
}

std::string headers_name(const char *source_id) { return std::string("source_def.headers_json/") + source_id; }

// The header object with every "{api_key}" replaced by the key, escaped for a JSON string.
std::string headers_with_key(const std::string &headers, const std::string &key) {
    static const char kPlaceholder[] = "{api_key}";
    // Without a key the placeholder stays in the headers as written.
    if (key.empty() || headers.find(kPlaceholder) == std::string::npos) return headers;
    // A quote or backslash in the key would otherwise end or distort the JSON string around it:
    // a"b goes in as a\"b.
    char *escaped = json_escape_string(key.c_str());
    if (!escaped) return headers;
    std::string out;
    size_t from = 0, at;
    // The search goes on behind each placeholder in the original text, so a key that itself
    // contains the placeholder is not expanded again.
    while ((at = headers.find(kPlaceholder, from)) != std::string::npos) {
        out.append(headers, from, at - from);
        out += escaped;
        // sizeof counts the terminating zero: 10 - 1 skips the 9 characters of the placeholder.
        from = at + sizeof kPlaceholder - 1;
    }
    out.append(headers, from, std::string::npos);
    mbedtls_platform_zeroize(escaped, strlen(escaped));
    free(escaped);
    return out;
}

// Scheme, host and port of an address (the port made explicit); false when it does not parse.
struct origin {
    std::string scheme, host, port;
};

bool url_part(CURLU *u, CURLUPart part, unsigned flags, std::string *out) {
    char *v = nullptr;
    if (curl_url_get(u, part, &v, flags) != CURLUE_OK) return false;
    *out = v;
    // libcurl allocated the text, so it is copied first and then released with curl_free.
    curl_free(v);
    return true;
}

// CURLU_DEFAULT_PORT fills in the scheme's port when none is written, so an https address with
// :443 and one without compare as equal.
bool origin_of(CURLU *u, origin *o) {
    return url_part(u, CURLUPART_SCHEME, 0, &o->scheme) && url_part(u, CURLUPART_HOST, 0, &o->host) &&
           url_part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT, &o->port);
}

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Fetches url following at most INET_SOURCE_MAX_REDIRECTS redirects, each to https. The source's
// headers and tag go only to the source's own scheme, host and port. A refused redirect fills
// the result as a failure without an answer.
void fetch_following(fetch_result *r, std::string method, const std::string &url, const std::string &headers,
                     const std::string &etag) {
    CURLU *u = curl_url();
    origin first, here;
    if (!u || curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK || !origin_of(u, &first)) {
        // Not an address libcurl reads: let the fetcher say why.
        if (u) curl_url_cleanup(u);
        // With no origin to compare against, this request carries neither headers nor tag.
        fetch_request req{};
        req.method = method.c_str();
        req.url = url.c_str();
        req.timeout_s = kFetchTimeoutS;
        fetcher_do(r, &req);
        return;
    }
    here = first;
    std::string current = url;
    // Drops the answer of the last hop and puts a failure in its place; status -1 is what the
    // refresh treats as having no HTTP answer.
    auto refuse = [&](const char *why) {
        fetcher_result_free(r);
        *r = {};
        r->status = -1;
        r->error = strdup(why);
    };
    // Rows stored before the station checked addresses are held to the same rule.
    if (!msc_url_acceptable(url.c_str())) {
        refuse("address refused: only https (or http to this computer) is fetched");
        wipe(&current);
        curl_url_cleanup(u);
        return;
    }
    for (int hop = 0;; hop++) {
        // Compared with the first address at each hop, not with the previous one. A redirect to
        // another port of the same host counts as foreign, and one that leads back to the first
        // origin gets the headers again.
        const bool own = here.scheme == first.scheme && here.host == first.host && here.port == first.port;
        fetch_request req{};
        req.method = method.c_str();
        req.url = current.c_str();
        req.headers_json = own && !headers.empty() ? headers.c_str() : nullptr;
        req.if_none_match = own ? etag.c_str() : nullptr;
        req.timeout_s = kFetchTimeoutS;
        fetcher_do(r, &req);
        // A redirect status without a target is left as the final answer, which the refresh then
        // reports as an HTTP error.
        if (!is_redirect(r->status) || !r->location || !r->location[0]) break;
        // hop is the number of redirects already followed, so the sixth one is refused after six
        // requests.
        if (hop == INET_SOURCE_MAX_REDIRECTS) {
            refuse("too many redirects");
            break;
        }
        char *next = nullptr;
        // The handle still holds the current address, so libcurl resolves a relative target such
        // as /v2/data against it. here is updated for the origin test of the next hop.
        if (curl_url_set(u, CURLUPART_URL, r->location, 0) != CURLUE_OK || !origin_of(u, &here) ||
            curl_url_get(u, CURLUPART_URL, &next, 0) != CURLUE_OK) {
            refuse("unreadable redirect address");
            break;
        }
        current = next;
        curl_free(next);
        // Applies to the resolved address: a source on plain http to this computer is refused even
        // a relative redirect, because it keeps the http scheme.
        if (here.scheme != "https") {
            refuse("redirect to a non-https address refused");
            break;
        }
        // 303 turns any method into GET, 301 and 302 only POST, while 307 and 308 keep the method.
        // This reads r->status, so it has to come before the result is freed.
        if (r->status == 303 || ((r->status == 301 || r->status == 302) && method == "POST")) method = "GET";
        fetcher_result_free(r);
    }
    wipe(&current);
    curl_url_cleanup(u);
}

// The hook runs outside the lock, on a copied pair, so it may change the installation itself.
void run_hook(const char *source_id, const char *params, int status, int64_t fetched_ms, const char *payload,
              const char *error) {
    inet_source_refresh_hook hook;
    void *user;
    {
        std::lock_guard<std::mutex> hold(g_hook_lock);
        hook = g_hook;
        user = g_hook_user;
    }
    if (hook) hook(user, source_id, params, status, fetched_ms, payload, error);
}

int fail(char *err, size_t size, const char *why) {
    if (err && size) text_copy(err, size, why);
    return -1;
}

}  // namespace

void inet_source_set_refresh_hook(inet_source_refresh_hook hook, void *user) {
    std::lock_guard<std::mutex> hold(g_hook_lock);
    g_hook = hook;
    g_hook_user = hook ? user : nullptr;
}

// Hashes the text as it stands: the same parameters in another order or with other spacing give
// another cell. Null counts as empty text, and out needs room for 32 digits and a zero.
void inet_source_params_hash(const char *params, char out[33]) {
    uint8_t digest[16];
    md5_digest(params ? params : "", params ? strlen(params) : 0, digest);
    md5_hex(digest, out);
}

// For example q={city} with {"city":"New York"} gives q=New%20York. Encoding keeps a value from
// adding separators such as & or / to the address. Inserted values are not scanned for
// placeholders. On false, out may hold a part of the address.
bool inet_source_fill_url(const char *tmpl, const char *params, const char *api_key, std::string *out) {
    if (!tmpl || !out) return false;
    try {
        out->clear();
        for (const char *p = tmpl; *p;) {
            // An opening brace with no closing one after it is copied as an ordinary character.
            const char *close = *p == '{' ? strchr(p + 1, '}') : nullptr;
            if (!close) {
                out->push_back(*p++);
                continue;
            }
            // The name is cut to 63 characters for the lookup, while the whole placeholder is
            // still skipped or copied.
            std::string name(p + 1, std::min<size_t>(static_cast<size_t>(close - p - 1), 63));
            std::string value;
            // With no key set, {api_key} is looked up among the parameters like any other name.
            if (name == "api_key" && api_key && api_key[0]) {
                value = api_key;
                percent_encode(value, out);
                wipe(&value);
            } else if (param_lookup(params, name, &value)) {
                percent_encode(value, out);
            } else {
                out->append(p, static_cast<size_t>(close - p + 1));
            }
            p = close + 1;
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

bool inet_source_headers_seal(const char *source_id, const std::string &headers_json, std::string *stored) {
    stored->clear();
    // No headers are stored as empty text without sealing, which inet_source_headers_open gives
    // back as empty.
    if (headers_json.empty()) return true;
    return msc_secret_seal_text(headers_name(source_id).c_str(), reinterpret_cast<const uint8_t *>(headers_json.data()),
                                headers_json.size(), stored);
}

std::string inet_source_headers_open(const char *source_id, const std::string &stored) {
    std::vector<uint8_t> bytes;
    if (stored.empty() || !msc_secret_open_text(headers_name(source_id).c_str(), stored, false, &bytes)) return "";
    std::string text(bytes.begin(), bytes.end());
    mbedtls_platform_zeroize(bytes.data(), bytes.size());
    // Too long a text is given up entirely, since a cut JSON object would no longer parse.
    if (text.size() > INET_SOURCE_HEADERS_MAX) wipe(&text);
    return text;
}

bool inet_source_api_key_set(station_manager *sm, const char *source_id, const char *key) {
    if (!sm || !source_id) return false;
    if (!key || !key[0]) return station_inet_source_api_key_set(sm, source_id, nullptr);
    std::string sealed;
    if (!msc_secret_seal_text(api_key_name(source_id).c_str(), reinterpret_cast<const uint8_t *>(key), strlen(key),
                              &sealed))
        return false;
    return station_inet_source_api_key_set(sm, source_id, sealed.c_str());
}

int inet_source_refresh_sync(station_manager *sm, const char *source_id, const char *params, char *err,
                             size_t err_size) {
    if (err && err_size) err[0] = '\0';
    if (!sm || !source_id) return fail(err, err_size, "null arg");
    inet_source_def def;
    if (!station_inet_source_get(sm, source_id, &def)) return fail(err, err_size, "unknown source_id");
    if (!def.enabled) return fail(err, err_size, "source disabled");
    // The hash below is taken over the text really used, so a call without parameters and one that
    // spells out the defaults exactly share a cell.
    const std::string used = params && params[0] ? params : def.params_json;
    char hash[33];
    inet_source_params_hash(used.c_str(), hash);
    std::string key = api_key_open(source_id, def.api_key);
    // Wiped as well because a key stored before sealing is in clear here.
    wipe(&def.api_key);
    std::string url;
    // The key is needed for the URL and again for the headers, so it lives until both are built
    // and is wiped on the failure path too.
    if (!inet_source_fill_url(def.url_template.c_str(), used.c_str(), key.c_str(), &url)) {
        wipe(&key);
        return fail(err, err_size, "URL substitution failed");
    }
    std::string clear_headers = inet_source_headers_open(source_id, def.headers_json);
    std::string headers = headers_with_key(clear_headers, key);
    wipe(&clear_headers);
    wipe(&def.headers_json);
    wipe(&key);
    // Looked up by source and parameter hash, so the tag sent belongs to the very cell being
    // refreshed.
    const std::string etag = station_inet_cell_etag(sm, source_id, hash);

    fetch_result r;
    fetch_following(&r, def.http_method, url, headers, etag);
    // The filled address and headers may contain the key.
    wipe(&url);
    wipe(&headers);
    const int64_t fetched_ms = platform_real_wall_ms();

    // Holds pointers only; used, error, r and x must stay alive until the cell is written and the
    // hook has returned.
    inet_cell_update cell{.source_id = source_id,
                          .params_hash = hash,
                          .params_json = used.c_str(),
                          .fetched_ms = fetched_ms,
                          .last_status = 0,
                          .etag = nullptr,
                          .payload_json = nullptr,
                          .last_error = nullptr};
    int result;
    std::string error;
    extractor_result x{};
    if (r.status < 0) {
        error = r.error && r.error[0] ? r.error : "transport error";
        cell.last_error = error.c_str();
        result = -1;
    } else if (r.status == 304) {
        cell.last_status = 304;
        cell.last_error = "";
        result = 304;
    } else if (r.status < 200 || r.status > 299) {
        char text[32];
        snprintf(text, sizeof text, "HTTP %d", r.status);
        error = text;
        cell.last_status = r.status;
        cell.etag = r.etag;
        cell.last_error = error.c_str();
        result = r.status;
    } else {
        // Keeps the real status even if extraction fails: a 200 that does not extract is stored as
        // 200 with an error text and no payload, while the call returns -1. A 204 that does
        // extract is stored as 204 and returned as 200.
        cell.last_status = r.status;
        cell.etag = r.etag;
        extractor_apply(&x, def.extractor_json.c_str(), r.body, static_cast<size_t>(r.body_len));
        if (x.json) {
            cell.payload_json = x.json;
            cell.last_error = "";
            result = 200;
        } else {
            error = std::string("extractor: ") + x.error;
            if (error.size() > 127) error.resize(127);
            cell.last_error = error.c_str();
            result = -1;
        }
    }
    station_inet_cell_upsert(sm, cell);
    // Called after the write, so a hook that reads the cell finds the new state, and before the
    // frees below, because the payload belongs to x.
    run_hook(source_id, used.c_str(), cell.last_status, fetched_ms, cell.payload_json,
             error.empty() ? nullptr : error.c_str());
    if (!error.empty() && err && err_size) text_copy(err, err_size, error.c_str());
    extractor_result_free(&x);
    fetcher_result_free(&r);
    return result;
}
