// The journal of log lines (early ring, line buffer, file), the 30-second tick, the upload passes
// and the stop of telemetry.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "common/version.h"
#include "daemon/audio/capture_file.h"
#include "daemon/control/zevrad_daemon.h"
#include "daemon/inet/fetcher.h"
#include "daemon/inet/inet_worker.h"
#include "daemon/release/tel_internal.h"

// While this is null, telemetry_log_sink tries the early ring instead. telemetry_shutdown sets it
// back to null after its last snapshot, so later lines no longer reach the record's buffer.
std::atomic<telemetry_state *> g_tel_sink{nullptr};

// ---- early ring ----

struct tel_ring {
    // Guards the fields below. The early ring functions take g_early_lock first and this lock
    // second; keep that order in new code.
    std::mutex lock;
    std::vector<char> area;
    // read is the offset of the oldest record and used counts the occupied bytes, headers
    // included, so the next write goes to (read + used) modulo the area size. A record is a 4-byte
    // length, low byte first, then the text without a line feed.
    size_t read = 0, used = 0;
    uint32_t lines = 0, max_lines = 0;
    uint64_t evicted = 0;
    // Set once and not cleared again: a closed ring has given its memory back and takes no more
    // lines. A new ring has to be created instead.
    bool closed = false;
};

namespace {

// Reads the header byte by byte with a wrap, because a record may begin near the end of the area
// and continue at its start. A length of 300 is stored as 44, 1, 0, 0 and read back as 44 + 256.
uint32_t ring_len_at(const tel_ring *r, size_t pos) {
    uint8_t b[4];
    for (int k = 0; k < 4; ++k) b[k] = static_cast<uint8_t>(r->area[(pos + k) % r->area.size()]);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
}

void ring_put(tel_ring *r, size_t pos, const void *src, size_t n) {
    const char *p = static_cast<const char *>(src);
    for (size_t k = 0; k < n; ++k) r->area[(pos + k) % r->area.size()] = p[k];
}

// Needs at least one line in the ring and the ring's lock held. The step is the header plus the
// text, so read lands exactly on the next record's header.
void ring_drop_oldest(tel_ring *r) {
    uint32_t len = ring_len_at(r, r->read);
    r->read = (r->read + 4 + len) % r->area.size();
    r->used -= 4 + len;
    r->lines--;
    r->evicted++;
}

// Guards the g_early pointer itself, so the ring can't be destroyed by tel_early_make while
// another thread is adding a line to it.
std::mutex g_early_lock;
tel_ring *g_early = nullptr;

}  // namespace

tel_ring *tel_ring_create(size_t capacity, uint32_t max_lines) {
    if (capacity < 16 || max_lines == 0) return nullptr;
    auto *r = new (std::nothrow) tel_ring;
    if (!r) return nullptr;
    // resize throws when memory is short. Catching it here turns that into a null result, so
    // callers have one failure value to check.
    try {
        r->area.resize(capacity);
    } catch (...) {
        delete r;
        return nullptr;
    }
    r->max_lines = max_lines;
    return r;
}

bool tel_ring_add(tel_ring *r, const char *bytes, size_t len) {
    if (!r) return false;
    std::lock_guard<std::mutex> hold(r->lock);
    // A line that would not fit even into an empty ring is refused before anything is evicted, so
    // one oversized line can't cost the lines already held. The closed test also keeps the code
    // below from a modulo by zero, since a closed ring's area is empty.
    if (r->closed || len + 4 > r->area.size()) return false;
    while (r->lines > 0 && (r->area.size() - r->used < len + 4 || r->lines >= r->max_lines)) ring_drop_oldest(r);
    uint8_t hdr[4] = {uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), uint8_t(len >> 24)};
    // Computed after the evictions, which move read and shrink used. With a capacity of 16, a
    // 5-byte line takes 9 bytes and leaves 7 free, so a second 5-byte line first drops the first
    // one and is then written at offset 9.
    size_t pos = (r->read + r->used) % r->area.size();
    ring_put(r, pos, hdr, 4);
    ring_put(r, pos + 4, bytes, len);
    r->used += 4 + len;
    r->lines++;
    return true;
}

char *tel_ring_take(tel_ring *r, size_t *total, uint64_t *evicted) {
    if (total) *total = 0;
    if (evicted) *evicted = 0;
    if (!r) return nullptr;
    std::lock_guard<std::mutex> hold(r->lock);
    if (r->closed) return nullptr;
    // Closing comes before the allocation, so the ring ends here even when malloc fails; the
    // result is then null and *total stays 0. The caller frees a non-null result with free.
    r->closed = true;
    if (evicted) *evicted = r->evicted;
    // Trades each 4-byte header for one line feed: three lines of 10 bytes use 42 bytes in the
    // ring and give 42 - 12 + 3 = 33 bytes of text. One more byte is allocated for the terminator.
    size_t out_len = r->used - 4 * r->lines + r->lines;
    char *out = static_cast<char *>(malloc(out_len + 1));
    size_t pos = r->read, w = 0;
    if (out) {
        for (uint32_t i = 0; i < r->lines; ++i) {
            uint32_t len = ring_len_at(r, pos);
            for (uint32_t k = 0; k < len; ++k) out[w++] = r->area[(pos + 4 + k) % r->area.size()];
            out[w++] = '\n';
            pos = (pos + 4 + len) % r->area.size();
        }
        out[w] = '\0';
        if (total) *total = w;
    }
    // Swapping with an empty vector releases the memory, which clear() would not have to do. The
    // ring object itself stays until tel_ring_destroy.
    std::vector<char>().swap(r->area);
    r->used = r->lines = 0;
    return out;
}

size_t tel_ring_resolve(tel_ring *r, bool keep, char *buf, size_t *used, size_t cap, uint64_t *evicted,
                        bool *did_not_fit) {
    if (did_not_fit) *did_not_fit = false;
    if (!keep) {
        tel_ring_discard(r);
        return 0;
    }
    size_t n = 0;
    char *lines = tel_ring_take(r, &n, evicted);
    if (!lines) return 0;
    size_t moved = 0;
    // All lines move or none do; the block is not split to fill the remaining room.
    if (n > 0 && buf && used && *used + n <= cap) {
        // The early lines are older than what the buffer holds, so the content is shifted up to
        // make room in front. With 100 bytes used and 40 early bytes, the old content goes to
        // offset 40 and used becomes 140. The regions overlap, hence memmove.
        memmove(buf + n, buf, *used);
        memcpy(buf, lines, n);
        *used += n;
        moved = n;
    } else if (n > 0 && did_not_fit) {
        *did_not_fit = true;
    }
    free(lines);
    return moved;
}

void tel_ring_discard(tel_ring *r) {
    if (!r) return;
    std::lock_guard<std::mutex> hold(r->lock);
    r->closed = true;
    std::vector<char>().swap(r->area);
    r->used = r->lines = 0;
}

bool tel_ring_closed(tel_ring *r) {
    if (!r) return true;
    std::lock_guard<std::mutex> hold(r->lock);
    return r->closed;
}

void tel_ring_destroy(tel_ring *r) { delete r; }

bool tel_early_make(void) {
    std::lock_guard<std::mutex> hold(g_early_lock);
    // A closed ring can't be opened again, so it is replaced. One that is still open is kept with
    // its lines, which makes a second call harmless.
    if (g_early && tel_ring_closed(g_early)) {  // a daemon made before in this process used it
        tel_ring_destroy(g_early);
        g_early = nullptr;
    }
    // The ring holds at most 500 lines or 65536 bytes with headers, whichever is reached first;
    // after that the oldest lines give way.
    if (!g_early) g_early = tel_ring_create(65536, 500);
    return g_early != nullptr;
}

void tel_early_discard(void) {
    std::lock_guard<std::mutex> hold(g_early_lock);
    tel_ring_discard(g_early);
}

size_t tel_early_resolve(telemetry_state *t) {
    std::lock_guard<std::mutex> hold(g_early_lock);
    if (!g_early) return 0;
    // Taken inside g_early_lock. Code that holds journal_lock must therefore not ask for
    // g_early_lock, or two threads could wait for each other.
    platform_lock jl(t->journal_lock);
    uint64_t evicted = 0;
    bool missed = false;
    size_t moved = tel_ring_resolve(g_early, true, t->journal_buf, &t->journal_used, TEL_JOURNAL_BYTES, &evicted,
                                    &missed);
    t->early_lines_evicted = evicted;
    // Early lines that did not fit add one to the counter as a block, not one for each line.
    if (missed) t->journal_lines_dropped++;
    return moved;
}

// ---- sink ----

namespace {

bool append_line(telemetry_state *t, const char *prefix, size_t plen, const char *json, size_t len) {
    // Log lines can come from several threads. The lock keeps each line whole and keeps the flush
    // from swapping the buffer in the middle of a copy.
    platform_lock hold(t->journal_lock);
    // prefix, the record after its brace, a line feed
    if (t->journal_used + plen + (len - 1) + 1 > TEL_JOURNAL_BYTES) {
        t->journal_lines_dropped++;
        return false;
    }
    memcpy(t->journal_buf + t->journal_used, prefix, plen);
    // The prefix already opened the object, so the record's own brace is skipped: {"a":1} becomes
    // {"wall_ms":5,"a":1}.
    memcpy(t->journal_buf + t->journal_used + plen, json + 1, len - 1);
    t->journal_used += plen + len - 1;
    t->journal_buf[t->journal_used++] = '\n';
    return true;
}

}  // namespace

void telemetry_log_sink(const char *json, size_t len) {
    // The splice in append_line depends on an opening brace with something after it, so other
    // input is ignored without a count.
    if (!json || len <= 1 || json[0] != '{') return;
    char prefix[40];
    int plen = snprintf(prefix, sizeof prefix, "{\"wall_ms\":%lld,", static_cast<long long>(platform_wall_ms()));
    if (plen <= 0) return;
    // A published record takes the line directly, and the early ring is left alone. A full buffer
    // drops the line and counts it.
    if (telemetry_state *t = g_tel_sink.load()) {
        append_line(t, prefix, static_cast<size_t>(plen), json, len);
        return;
    }
    tel_ring *early;
    {
        std::lock_guard<std::mutex> hold(g_early_lock);
        early = g_early;
        if (!early || tel_ring_closed(early)) early = nullptr;
        if (early) {
            // Lines too long for the stack buffer are left out of the early ring. With a 13-digit
            // time the prefix is 25 bytes, so a record of up to 6183 bytes still passes.
            if (static_cast<size_t>(plen) + len > 6208) return;
            char line[6208];
            memcpy(line, prefix, plen);
            memcpy(line + plen, json + 1, len - 1);
            if (tel_ring_add(early, line, plen + len - 1)) return;
        }
    }
    // The ring may have been resolved after the first load found no record. Looking again lets a
    // line from that gap reach a record published meanwhile; if there is still none, the line is
    // dropped.
    if (telemetry_state *t = g_tel_sink.load()) append_line(t, prefix, static_cast<size_t>(plen), json, len);
}

// ---- journal file ----

void tel_journal_flush_locked(telemetry_state *t) {
    char *full;
    size_t n;
    {
        // The lock covers just the swap of the two buffers, so logging threads don't wait for the
        // disk. The caller's t->lock is what keeps a second flush from swapping the full buffer
        // back into use while it is being written.
        platform_lock hold(t->journal_lock);
        full = t->journal_buf;
        n = t->journal_used;
        t->journal_buf = t->journal_spare;
        t->journal_spare = full;
        t->journal_used = 0;
    }
    if (n == 0) return;
    FILE *f = fopen(t->journal_path.c_str(), "ab");
    if (!f) return;
    // The journal can hold message text, so the file is made readable and writable by its owner
    // alone.
    fchmod(fileno(f), 0600);
    size_t w = fwrite(full, 1, n, f);
    // fclose is checked too, because buffered data may first fail to reach the disk there.
    // journal_bytes, which triggers the "journal_full" snapshot in tick_job, grows only after a
    // complete write.
    if (fclose(f) == 0 && w == n) t->journal_bytes += static_cast<int64_t>(n);
}

// ---- uploads ----

namespace {

int64_t wall_s() { return platform_wall_ms() / 1000; }

std::string upload_url(const telemetry_state *t) {
    return std::string(zevra_build_update_base_url()) + tel_upload_path(t->dev);
}

std::string version_header() {
    if (zevra_build_is_release()) return zevra_build_version();
    const char *dev = zevra_build_dev_git();
    return std::string("dev ") + (dev[0] ? dev : "nohash");
}

// Reads a spool file whole: 1 when read, 0 when missing, -1 when unusable (to be removed).
int read_spool_file(const std::string &path, std::vector<char> *out) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    // An empty or oversized file will not become sendable later, so it gets the answer that makes
    // callers remove it instead of trying it in each pass.
    if (st.st_size <= 0 || st.st_size > TEL_MAX_UPLOAD_BYTES) return -1;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return -1;
    try {
        out->resize(static_cast<size_t>(st.st_size));
    } catch (...) {
        fclose(f);
        return -1;
    }
    size_t r = fread(out->data(), 1, out->size(), f);
    fclose(f);
    // A short read counts as unusable, so a partial body is not posted.
    return r == out->size() ? 1 : -1;
}

struct post_answer {
    int status;
    std::string error;
    int64_t server_date;
};

// One POST, without any lock held.
post_answer post_file(const std::string &url, const std::string &headers, const std::vector<char> &body,
                      int timeout_s) {
    fetch_request req{};
    req.method = "POST";
    // The request borrows pointers into url, headers and body, which must outlive fetcher_do; the
    // references held by the caller see to that.
    req.url = url.c_str();
    req.headers_json = headers.c_str();
    req.timeout_s = timeout_s;
    req.body = body.data();
    req.body_len = body.size();
    req.max_bytes = 4096;
    fetch_result res{};
    fetcher_do(&res, &req);
    // The error text is copied into a string before the result that owns it is freed.
    post_answer a{res.status, res.error ? res.error : "", res.server_date};
    fetcher_result_free(&res);
    return a;
}

// Reads the record's identity fields, so the caller holds t->lock. It returns a finished string,
// which lets the transfer run without the lock. A null side_header means the snapshot itself;
// otherwise index tells which sidecar this is.
std::string headers_for(const telemetry_state *t, int64_t n, const char *side_header, int index) {
    std::string h = "{\"Content-Type\":\"application/zstd\",\"Authorization\":\"Bearer ";
    h += t->upload_secret;
    h += "\",\"X-Zevra-Install\":\"";
    h += t->install_id;
    h += "\",\"X-Zevra-Snapshot\":\"" + std::to_string(n) + "\"";
    if (side_header) h += std::string(",\"") + side_header + "\":\"" + std::to_string(index) + "\"";
    h += ",\"X-Zevra-Version\":\"" + version_header() + "\"}";
    return h;
}

void note_date(telemetry_state *t, int64_t server_date) {
    // An answer without a usable date keeps the offset learned earlier.
    if (server_date <= 0) return;
    t->server_offset_known = true;
    // Positive when the server's clock is ahead: a server date of 1000 against a local 990 gives
    // 10.
    t->server_offset_s = server_date - wall_s();
}

void fail_locked(telemetry_state *t, int64_t n, int status, const char *error) {
    snprintf(t->upload_error, sizeof t->upload_error, "%s", error);
    // The wait doubles with each failure in a row: 300 s, 600 s, 1200 s and so on to 19200 s, then
    // it stays at 21600 s (6 hours). A successful upload in tel_upload_pass sets it back to 0.
    t->backoff_s = t->backoff_s == 0 ? 300 : (t->backoff_s * 2 > 21600 ? 21600 : t->backoff_s * 2);
    t->retry_after_s = wall_s() + t->backoff_s;
    const log_kv kv[] = {log_kv_i64("seq", n), log_kv_i32("http_status", status), log_kv_str("error", error)};
    log_write_kv(LOG_WARN, LOG_CAT_INET, "telemetry_upload_failed", kv, 3);
}

// Maps one running number to a file kind and index: 0 to 2 are captures, 3 is clip 0 and 18 is
// clip 15.
const char *side_kind(int k) { return k < 3 ? "cap" : "clip"; }
int side_index(int k) { return k < 3 ? k : k - 3; }

// The sidecars of snapshot n, "cap" 0 then "clip" 0 to 15; true when every one is done.
bool upload_sidecars(telemetry_state *t, int64_t n) {
    static const int order[] = {0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    for (int k : order) {
        std::string url, headers, path;
        {
            platform_lock hold(t->lock);
            if (t->shut) return false;
            path = tel_sidecar_path(t, n, side_kind(k), side_index(k));
            url = upload_url(t);
            headers = headers_for(t, n, k < 3 ? "X-Zevra-Capture" : "X-Zevra-Clip", side_index(k));
        }
        std::vector<char> body;
        int got = read_spool_file(path, &body);
        // A missing file is normal: the snapshot had no such sidecar, or an earlier pass sent and
        // removed it. This is what lets a pass that stopped halfway start the same snapshot again
        // without sending anything twice.
        if (got == 0) continue;
        if (got < 0) {
            unlink(path.c_str());
            continue;
        }
        const int64_t bytes = static_cast<int64_t>(body.size());
        const char *kind = k < 3 ? "capture" : "clip";
        {
            platform_lock hold(t->lock);
            ac_ledger ledger{t->audio_day, t->audio_day_bytes};
            // The bytes are booked before the transfer and saved at once, so a restart during a
            // long upload still finds them counted against today's budget.
            const bool ok = ac_ledger_spend(&ledger, ac_day_of(platform_wall_ms()), bytes, TEL_AUDIO_DAY_CAP);
            t->audio_day = ledger.day;
            t->audio_day_bytes = ledger.spent;
            tel_setting_set_i64(t, "telemetry.audio_day", t->audio_day);
            tel_setting_set_i64(t, "telemetry.audio_day_bytes", t->audio_day_bytes);
            if (!ok) {
                const log_kv kv[] = {log_kv_i64("snapshot", n), log_kv_str("kind", kind),
                                     log_kv_i32("index", side_index(k)), log_kv_i64("bytes", bytes)};
                log_write_kv(LOG_INFO, LOG_CAT_INET, "audio_upload_deferred_daily_cap", kv, 4);
                // Stops at this snapshot with the file still in place. The caller keeps its
                // position, so a later pass tries the same sidecar again.
                return false;
            }
        }
        post_answer a = post_file(url, headers, body, 300);
        platform_lock hold(t->lock);
        note_date(t, a.server_date);
        if (a.status >= 200 && a.status <= 299) {
            unlink(path.c_str());
            const log_kv kv[] = {log_kv_i64("snapshot", n), log_kv_str("kind", kind),
                                 log_kv_i32("index", side_index(k)), log_kv_i64("bytes", bytes)};
            log_write_kv(LOG_INFO, LOG_CAT_INET, "audio_capture_uploaded", kv, 4);
        } else if (a.status == 400 || a.status == 413) {
            unlink(path.c_str());
        } else {
            // A failed transfer gets its bytes back, but only while the ledger is still on the
            // same day. After a change of day the count belongs to the new day, and taking bytes
            // off it would enlarge that day's budget.
            if (t->audio_day == ac_day_of(platform_wall_ms())) {
                t->audio_day_bytes = t->audio_day_bytes >= bytes ? t->audio_day_bytes - bytes : 0;
                tel_setting_set_i64(t, "telemetry.audio_day_bytes", t->audio_day_bytes);
            }
            return false;
        }
    }
    return true;
}

}  // namespace

int tel_post_snapshot(telemetry_state *t, int64_t n, std::string *error) {
    std::string url, headers, path;
    {
        platform_lock hold(t->lock);
        if (t->shut) return 0;
        url = upload_url(t);
        headers = headers_for(t, n, nullptr, 0);
        path = tel_snapshot_path(t, n);
    }
    std::vector<char> body;
    const int got = read_spool_file(path, &body);
    if (got < 0) unlink(path.c_str());
    // Covers both the missing file and the unusable one removed above. The caller learns of either
    // through status 0, with *error untouched.
    if (got <= 0) return 0;
    post_answer a = post_file(url, headers, body, 120);
    platform_lock hold(t->lock);
    note_date(t, a.server_date);
    // This path leaves next_upload and the back-off alone; hand_job moves next_upload on by itself
    // afterwards.
    if (a.status >= 200 && a.status <= 299) {
        unlink(path.c_str());
        t->snapshots_uploaded_this_run++;
        t->last_upload_utc = wall_s();
    } else if (a.status == 400 || a.status == 413) {
        unlink(path.c_str());
        *error = "server error";
    } else if (a.status == 401 || a.status == 403) {
        *error = "server refused this installation";
    } else if (a.status < 0) {
        *error = a.error.empty() ? "no connection" : a.error;
    } else {
        *error = "server error";
    }
    return a.status;
}

// Gives the report code access to the file-local function above.
bool tel_upload_sidecars(telemetry_state *t, int64_t n) { return upload_sidecars(t, n); }

void tel_upload_pass(telemetry_state *t) {
    int sent = 0;
    bool failed = false;
    for (;;) {
        int64_t n;
        std::string url, headers, path;
        {
            platform_lock hold(t->lock);
            // The pass ends at shutdown, when nothing is waiting, or after 8 accepted snapshots.
            // Skipped numbers don't count towards the 8.
            if (t->shut || t->next_upload >= t->seq || sent >= 8) break;
            n = t->next_upload;
            url = upload_url(t);
            headers = headers_for(t, n, nullptr, 0);
            path = tel_snapshot_path(t, n);
        }
        std::vector<char> body;
        int got = read_spool_file(path, &body);
        // Status 0 stands for "nothing was posted". It stays so for a missing or unusable file,
        // and the loop then steps over that number.
        post_answer a{0, "", 0};
        if (got < 0) unlink(path.c_str());
        if (got > 0) a = post_file(url, headers, body, 120);
        platform_lock hold(t->lock);
        note_date(t, a.server_date);
        // A snapshot pruned meanwhile moved next_upload on; only this one's own step is taken.
        auto step = [&] {
            if (t->next_upload == n) t->next_upload = static_cast<int32_t>(n + 1);
        };
        if (a.status == 0) {
            step();
            continue;
        }
        if (a.status >= 200 && a.status <= 299) {
            unlink(path.c_str());
            t->upload_error[0] = '\0';
            t->backoff_s = 0;
            step();
            ++sent;
            t->snapshots_uploaded_this_run++;
            t->last_upload_utc = wall_s();
            continue;
        }
        if (a.status == 400 || a.status == 413) {
            unlink(path.c_str());
            // The server will not take this snapshot, so the queue moves past it, yet the back-off
            // still starts. The other failures below leave next_upload in place, so the same
            // snapshot is tried again later.
            step();
            fail_locked(t, n, a.status, "server error");
        } else if (a.status == 401 || a.status == 403) {
            fail_locked(t, n, a.status, "server refused this installation");
        } else if (a.status < 0) {
            fail_locked(t, n, a.status, a.error.empty() ? "no connection" : a.error.c_str());
        } else {
            fail_locked(t, n, a.status, "server error");
        }
        failed = true;
        break;
    }
    {
        platform_lock hold(t->lock);
        tel_setting_set_i64(t, "telemetry.next_upload", t->next_upload);
        if (sent > 0) {
            const log_kv kv[] = {log_kv_i32("count", sent), log_kv_i32("next", t->next_upload)};
            log_write_kv(LOG_INFO, LOG_CAT_INET, "telemetry_uploaded", kv, 2);
        }
        // Sidecars follow only when the snapshots went through; an error still on record holds
        // them back as well.
        if (failed || t->upload_error[0] || t->shut) return;
    }
    for (;;) {
        int64_t n;
        {
            platform_lock hold(t->lock);
            int64_t from = t->cap_up_next < 0 ? 0 : t->cap_up_next;
            // Looks back at most 200 snapshots: with next_upload at 500 and cap_up_next at 120,
            // the search starts at 300 and older sidecars are passed over.
            if (from < t->next_upload - 200) from = t->next_upload - 200;
            if (from >= t->next_upload) return;
            n = from;
        }
        bool done = upload_sidecars(t, n);
        platform_lock hold(t->lock);
        // Saved after each snapshot, so a restart continues here. When something is left over the
        // position stays at n and the pass ends.
        t->cap_up_next = static_cast<int32_t>(done ? n + 1 : n);
        tel_setting_set_i64(t, "telemetry.cap_up_next", t->cap_up_next);
        if (!done) return;
    }
}

// ---- tick and stop ----

namespace {

uint32_t tick_ms() {
    // Tests shorten the tick; the station ticks every 30 s.
    const char *v = getenv("ZEVRA_TELEMETRY_TICK_MS");
    // Text that is not a number gives 0, which is outside 50 to 600000 and so falls back to the
    // default.
    long ms = v ? strtol(v, nullptr, 10) : 0;
    return ms >= 50 && ms <= 600000 ? static_cast<uint32_t>(ms) : TEL_TICK_MS;
}

void tick_job(void *data) {
    auto *t = static_cast<telemetry_state *>(data);
    bool upload = false;
    {
        platform_lock hold(t->lock);
        // Returning without posting the next tick is what ends the chain after shutdown.
        if (t->shut) return;
        if (tel_recording_locked(t)) {
            // The flush comes first, so the file and journal_bytes include the lines buffered
            // until now when the snapshot is decided on.
            tel_journal_flush_locked(t);
            // At most one snapshot per tick, and the periodic one wins when both are due. The size
            // limit is reached from 2097152 bytes (2 MiB) on.
            if (wall_s() >= t->next_periodic_s) snapshot_locked(t, "periodic", nullptr, SNAP_AUTO);
            else if (t->journal_bytes > 2097151) snapshot_locked(t, "journal_full", nullptr, SNAP_AUTO);
            upload = tel_auto_upload_allowed(t->local_only, t->enabled, t->acknowledged) &&
                     wall_s() >= t->retry_after_s;
        }
    }
    // Uploads and the feedback report run after t->lock is released, because both take it
    // themselves. The next tick is posted last, so a slow upload delays it and ticks don't pile
    // up.
    if (upload) tel_upload_pass(t);
    feedback_flush(t, false);
    tel_post_tick(t, tick_ms());
}

}  // namespace

void tel_post_tick(telemetry_state *t, uint32_t delay_ms) {
    if (!t || !t->daemon || !t->daemon->inet) return;
    // Lets the first tick follow the test setting too when it is posted with the default delay.
    if (delay_ms == TEL_TICK_MS) delay_ms = tick_ms();
    inet_worker_post_delayed(t->daemon->inet, delay_ms, tick_job, nullptr, t);
}

void telemetry_shutdown(telemetry_state *t) {
    if (!t || t->exempt) return;
    // Runs before shut is set and without t->lock, since the report it makes takes that lock
    // itself. A waiting text is sent now even if its time has not come.
    feedback_flush(t, true);
    {
        platform_lock hold(t->lock);
        if (!t->started || t->shut) return;
        // Jobs and passes that take the lock from here on see shut and stop. The last snapshot is
        // still written under this same hold.
        t->shut = true;
        if (tel_recording_locked(t)) snapshot_locked(t, "shutdown", nullptr, SNAP_AUTO);
    }
    g_tel_sink.store(nullptr);
    // Removed as the last step, so the file remains when the process ends before getting here.
    unlink(t->running_path.c_str());
}
