/*
 * Runs single HTTP transfers with libcurl's easy interface and returns the answer in malloc'd
 * texts. fetcher_do sets up a handle and a transfer record on its own stack; while
 * curl_easy_perform blocks, libcurl calls cb_header for header lines and cb_body or cb_file for
 * body data, which gather into that record. Afterwards the gathered values move into the result,
 * or an error with status -1 takes their place. Threads share the ready flag and the trusted-root
 * path, both set under call_once before a transfer reads them.
 */
#include "daemon/inet/fetcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <curl/curl.h>

#include "common/log.h"
#include "common/platform.h"
#include "common/text.h"

// Tried in this order, the first usable file winning. The array size comes from the header, so
// adding a path means raising CA_BUNDLE_SYSTEM_COUNT too.
const char *const CA_BUNDLE_SYSTEM_PATHS[CA_BUNDLE_SYSTEM_COUNT] = {
    "/etc/ssl/certs/ca-certificates.crt",   "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",               "/etc/ssl/cert.pem",
    "/usr/local/share/certs/ca-root-nss.crt", "/usr/local/etc/ssl/cert.pem",
    "/etc/openssl/certs/ca-certificates.crt",
};

namespace {

constexpr uint64_t kDefaultCap = 4194304;
constexpr char kUserAgent[] = "Zevra/0.1 (+https://zevra.radio)";

std::once_flag g_curl_once;
std::once_flag g_ca_once;
// Stays false when libcurl could not start; call_once does not try again, so later fetches fail as
// well.
bool g_curl_ready = false;
// Read without a lock, which works because fetcher_do passes through call_once first.
char s_ca_path[1024];

void curl_init_impl() {
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "fetcher: curl_global_init failed");
        return;
    }
    g_curl_ready = true;
}

void ca_init_impl() {
    const char *env = getenv("ZEVRA_CA_BUNDLE");
    char exe[1024];
    // With an empty program path ca_bundle_resolve finds no separator and passes over the packaged
    // file.
    if (platform_exe_path(exe, sizeof exe, "") != 0) exe[0] = '\0';
    int kind = ca_bundle_resolve(env, exe, CA_BUNDLE_SYSTEM_PATHS, CA_BUNDLE_SYSTEM_COUNT, s_ca_path, sizeof s_ca_path);
    if (kind != CA_BUNDLE_NONE) {
        log_kv kv[] = {log_kv_str("source", ca_bundle_source_name(kind)), log_kv_str("path", s_ca_path),
                       log_kv_str("env_path", env ? env : ""), log_kv_str("note", "")};
        log_write_kv(LOG_INFO, LOG_CAT_INET, "ca_bundle", kv, 4);
        return;
    }
    bool have_env = env && env[0];
    // A named file that will not do is still handed to libcurl, which then fails with its own
    // certificate error rather than trusting something else.
    if (have_env) text_copy(s_ca_path, sizeof s_ca_path, env);
    log_kv kv[] = {log_kv_str("source", "none"), log_kv_str("path", ""), log_kv_str("env_path", env ? env : ""),
                   log_kv_str("note", have_env ? "ZEVRA_CA_BUNDLE is not a readable file: HTTPS fetches will fail"
                                               : "no trusted-root file found: HTTPS fetches will fail; set "
                                                 "ZEVRA_CA_BUNDLE to a PEM bundle")};
    log_write_kv(LOG_WARN, LOG_CAT_INET, "ca_bundle", kv, 4);
}

bool usable_file(const char *path) {
    struct stat st;
    // Opening a directory for reading can succeed on some systems, so the type is tested first.
    // The trial fopen then shows that this process may read the file.
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    FILE *f = fopen(path, "rb");
    if (!f) return false;
    fclose(f);
    return true;
}

char *dup_text(const char *s, size_t n) {
    char *out = static_cast<char *>(malloc(n + 1));
    if (!out) return nullptr;
    memcpy(out, s, n);
    out[n] = '\0';
    return out;
}

// What the callbacks gather during one transfer. In memory mode buf holds len bytes of size
// allocated and belongs here until fetcher_do frees it or passes it on; in file mode it stays null
// and written counts.
struct transfer {
    const fetch_request *req;
    uint64_t cap;
    char *buf = nullptr;
    size_t len = 0, size = 0;
    FILE *file = nullptr;
    uint64_t written = 0;
    bool reported = false;
    uint64_t last_report_ms = 0;
    std::string etag, location, date;
    bool have_etag = false, have_location = false;
    int64_t server_date = 0;
};

size_t cb_body(char *data, size_t one, size_t n, void *user) {
    auto *t = static_cast<transfer *>(user);
    size_t chunk = one * n;
    // A return value other than chunk makes libcurl abort, so an answer over the cap fails as a
    // whole instead of being cut. Exactly cap bytes still pass.
    if (t->len + chunk > t->cap) return 0;
    if (t->len + chunk + 1 > t->size) {
        // One extra byte is kept for the NUL. A first chunk of 16384 bytes starts want at 8192 and
        // doubles it to 32768, as 16384 would be one byte short.
        size_t want = t->size ? t->size : (chunk + 1 > 4096 ? 8192 : 4096);
        while (want < t->len + chunk + 1) want *= 2;
        char *grown = static_cast<char *>(realloc(t->buf, want));
        // A failed realloc leaves the old block in place, still held by t->buf for fetcher_do to
        // free.
        if (!grown) return 0;
        t->buf = grown;
        t->size = want;
    }
    memcpy(t->buf + t->len, data, chunk);
    t->len += chunk;
    t->buf[t->len] = '\0';
    return chunk;
}

size_t cb_file(char *data, size_t one, size_t n, void *user) {
    auto *t = static_cast<transfer *>(user);
    size_t chunk = one * n;
    if (t->written + chunk > t->cap || fwrite(data, 1, chunk, t->file) != chunk) return 0;
    t->written += chunk;
    uint64_t now = platform_raw_ms();
    // The first chunk reports at once. There is no closing report, so the last figure can be below
    // the final body_len.
    if (t->req->progress && (!t->reported || now - t->last_report_ms >= 250)) {
        t->reported = true;
        t->last_report_ms = now;
        t->req->progress(t->req->progress_user, t->written);
    }
    return chunk;
}

// The value of a "Name: value" header line when its name is name (any case), else null.
const char *header_value(const char *line, size_t len, const char *name, size_t *value_len) {
    size_t nl = strlen(name);
    // Header lines from libcurl carry no NUL, so the length is tested before the name and the
    // colon are read.
    if (len <= nl || strncasecmp(line, name, nl) != 0 || line[nl] != ':') return nullptr;
    size_t i = nl + 1;
    while (i < len && (line[i] == ' ' || line[i] == '\t')) i++;
    *value_len = len - i;
    return line + i;
}

size_t cb_header(char *data, size_t one, size_t n, void *user) {
    auto *t = static_cast<transfer *>(user);
    // total must be returned even for ignored lines, since another count aborts the transfer; len
    // drops the line break and trailing blanks.
    size_t total = one * n, len = total;
    while (len > 0 && strchr(" \t\r\n", data[len - 1])) len--;
    // "date:" is already five characters, so a shorter or equal line has no value for the names
    // sought here.
    if (len <= 5) return total;
    size_t vlen = 0;
    const char *v;
    if ((v = header_value(data, len, "etag", &vlen)) && !t->have_etag) {
        t->etag.assign(v, vlen);
        t->have_etag = true;
    } else if ((v = header_value(data, len, "location", &vlen))) {
        // Unlike the ETag, a later Location replaces an earlier one.
        t->location.assign(v, vlen);
        t->have_location = true;
    } else if ((v = header_value(data, len, "date", &vlen)) && vlen <= 63) {
        // curl_getdate needs a NUL-terminated text. It gives -1 for a date it cannot read, and
        // server_date then stays unchanged.
        std::string text(v, vlen);
        time_t when = curl_getdate(text.c_str(), nullptr);
        if (when > 0) t->server_date = when;
    }
    return total;
}

// One JSON string at *p into out (at most max characters kept); false when unterminated.
bool read_jstr(const char **p, std::string *out, size_t max) {
    // *p moves only on success. Text beyond max is read but dropped, so the scan still ends at the
    // right closing quote.
    const char *s = *p;
    if (*s != '"') return false;
    s++;
    out->clear();
    while (*s && *s != '"') {
        char c = *s++;
        if (c == '\\') {
            // Stepping over the NUL after a final backslash would run past the text.
            if (!*s) return false;
            c = *s++;
            c = c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        }
        if (out->size() < max) out->push_back(c);
    }
    if (*s != '"') return false;
    *p = s + 1;
    return true;
}

const char *skip_ws(const char *p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
    return p;
}

// The extra header lines of a flat JSON object of strings; null (no extra header) when it is not
// one. Members read before stray text after a complete member are kept.
curl_slist *headers_from_json(const char *json) {
    if (!json) return nullptr;
    const char *p = skip_ws(json);
    if (*p != '{') return nullptr;
    p++;
    curl_slist *list = nullptr;
    while (true) {
        p = skip_ws(p);
        if (*p == '}') break;
        std::string name, value;
        bool ok = read_jstr(&p, &name, 127);
        if (ok) {
            p = skip_ws(p);
            ok = *p == ':';
        }
        if (ok) {
            p = skip_ws(p + 1);
            ok = read_jstr(&p, &value, 511);
        }
        // A header line must be one line: a value holding a line break would forge another.
        if (ok) ok = name.find_first_of("\r\n") == std::string::npos && value.find_first_of("\r\n") == std::string::npos;
        curl_slist *grown = nullptr;
        if (ok) {
            char line[768];
            snprintf(line, sizeof line, "%s: %s", name.c_str(), value.c_str());
            grown = curl_slist_append(list, line);
        }
        // A bad member or a failed append discards the headers gathered before it too. A failed
        // append does not free the old list, so that happens here.
        if (!grown) {
            curl_slist_free_all(list);
            return nullptr;
        }
        list = grown;
        p = skip_ws(p);
        if (*p != ',') break;
        p++;
    }
    return list;
}

void fail(fetch_result *r, const char *why) {
    r->status = -1;
    r->error = dup_text(why, strlen(why));
}

}  // namespace

void fetcher_global_init() {
    // A thread arriving during the first call waits until it has finished; later calls do nothing,
    // so fetcher_do can repeat this for each transfer.
    std::call_once(g_curl_once, curl_init_impl);
    std::call_once(g_ca_once, ca_init_impl);
}

void fetcher_global_cleanup() {
    // No transfer may be running. The once flag stays spent, so a later fetcher_do reports an
    // error instead of starting libcurl again.
    if (g_curl_ready) curl_global_cleanup();
    g_curl_ready = false;
}

fetch_result *fetcher_do(fetch_result *r, const fetch_request *req) {
    if (!r) return r;
    // Old texts are not freed here, so a used result must be released first.
    memset(r, 0, sizeof *r);
    r->status = -1;
    if (!req || !req->url) {
        fail(r, "null request/url");
        return r;
    }
    fetcher_global_init();
    if (!g_curl_ready) {
        fail(r, "curl init failed");
        return r;
    }
    CURL *c = curl_easy_init();
    if (!c) {
        fail(r, "curl_easy_init failed");
        return r;
    }
    transfer t;
    t.req = req;
    t.cap = req->max_bytes ? req->max_bytes : kDefaultCap;
    if (req->save_path) {
        // Opening empties an existing file, and a transfer that fails later leaves what it had
        // written by then.
        t.file = fopen(req->save_path, "wb");
        if (!t.file) {
            curl_easy_cleanup(c);
            fail(r, "cannot open save_path");
            return r;
        }
    }
    char errbuf[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(c, CURLOPT_URL, req->url);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(req->timeout_s < 1 ? 30 : req->timeout_s));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
    // Without this, libcurl may use signals for timeouts, which does not suit several threads
    // fetching at once.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, t.file ? cb_file : cb_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, cb_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    if (s_ca_path[0]) curl_easy_setopt(c, CURLOPT_CAINFO, s_ca_path);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Refuses early when the server announces a length over the cap; the counts in cb_body and
    // cb_file cover answers without one.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.cap));
    if (req->method && strcmp(req->method, "POST") == 0) {
        uint64_t n = req->body_len ? req->body_len : (req->body ? strlen(static_cast<const char *>(req->body)) : 0);
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(n));
        // libcurl does not copy this data, so the caller's body must last until the transfer ends.
        // A null here would make libcurl ask its read callback for the body.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, req->body ? req->body : "");
    }
    curl_slist *headers = headers_from_json(req->headers_json);
    if (req->if_none_match && req->if_none_match[0]) {
        char line[256];
        snprintf(line, sizeof line, "If-None-Match: %s", req->if_none_match);
        // A tag with a line break would start another header, so the request then goes out without
        // the condition.
        if (!strpbrk(line, "\r\n")) {
            curl_slist *grown = curl_slist_append(headers, line);
            if (grown) headers = grown;
        }
    }
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

    CURLcode rc = curl_easy_perform(c);
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    if (t.file) fclose(t.file);
    // libcurl keeps only a pointer to the list, so it is freed after the transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    // An HTTP error is not a failure here: a 404 comes back with its status and body.
    if (rc != CURLE_OK) {
        free(t.buf);
        const char *why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        fail(r, why && why[0] ? why : "(curl error)");
        return r;
    }
    r->status = static_cast<int>(code);
    // The buffer changes owner without a copy, so t.buf must not be freed after this.
    r->body = t.buf ? t.buf : dup_text("", 0);
    r->body_len = t.file ? t.written : t.len;
    if (t.have_etag) r->etag = dup_text(t.etag.data(), t.etag.size());
    // A Location outside 300 to 399, as on a 201, is dropped.
    if (t.have_location && code >= 300 && code < 400) r->location = dup_text(t.location.data(), t.location.size());
    r->server_date = t.server_date;
    return r;
}

void fetcher_result_free(fetch_result *r) {
    if (!r) return;
    free(r->body);
    free(r->etag);
    free(r->location);
    free(r->error);
    r->body = r->etag = r->location = r->error = nullptr;
}

int ca_bundle_resolve(const char *env_path, const char *exe_path, const char *const *candidates, int count,
                      char *out, size_t size) {
    if (!out || size == 0) return CA_BUNDLE_NONE;
    out[0] = '\0';
    // Gives -1 when the path and its NUL do not fit out, 0 when the file will not do, otherwise
    // kind, which is 1 or more. out is written only on success.
    auto take = [&](const std::string &path, int kind) {
        if (path.size() >= size) return -1;
        if (!usable_file(path.c_str())) return 0;
        memcpy(out, path.c_str(), path.size() + 1);
        return kind;
    };
    // A named file is final: if it fails, nothing else is tried, and max turns -1 into
    // CA_BUNDLE_NONE.
    if (env_path && env_path[0]) return std::max(0, take(env_path, CA_BUNDLE_ENV));
    if (exe_path) {
        const char *sep = strrchr(exe_path, '/');
        const char *bsep = strrchr(exe_path, '\\');
        // The later separator ends the directory: /opt/app/daemon gives
        // /opt/app/resources/ca-bundle.pem.
        if (bsep && (!sep || bsep > sep)) sep = bsep;
        if (sep) {
            std::string path(exe_path, static_cast<size_t>(sep - exe_path + 1));
            path += "resources/ca-bundle.pem";
            int k = take(path, CA_BUNDLE_PACKAGED);
            // Only an unusable packaged file lets the search go on; a path too long for out ends
            // it, as it does for the candidates below.
            if (k != 0) return std::max(0, k);
        }
    }
    for (int i = 0; candidates && i < count; i++) {
        if (!candidates[i]) continue;
        int k = take(candidates[i], CA_BUNDLE_SYSTEM);
        if (k < 0) return CA_BUNDLE_NONE;
        if (k > 0) return k;
    }
    return CA_BUNDLE_NONE;
}

const char *ca_bundle_source_name(int kind) {
    switch (kind) {
        case CA_BUNDLE_ENV: return "env";
        case CA_BUNDLE_PACKAGED: return "packaged";
        case CA_BUNDLE_SYSTEM: return "system";
        default: return "none";
    }
}
