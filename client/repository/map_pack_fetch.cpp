// Map pack download through the station: the list, the station's download, the copy in chunks.
#include "client/repository/map_pack_fetch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "client/core/client_cmd.h"
#include "client/core/zevra_client.h"
#include "client/repository/map_packs.h"
#include "common/base64.h"
#include "common/json.h"
#include "common/payloads/crypto_keyring.h"
#include "common/text.h"

namespace {

// Downloads map packs through the station and installs them, one at a time, as a state machine on
// s_fetch. begin sends fetch_map_pack, on_fetch moves to waiting, and the tick polls until on_poll
// sees the pack ready; then ask_chunk and on_chunk alternate until the buffer is full. Verifying
// hands that buffer to a job thread, and a later tick adopts the result. Success and failure both
// end in finish, which returns the stage to idle, from where the tick begins the next waiting
// pack. List requests and file installs run beside this with busy marks of their own.
enum fetch_stage { MPF_IDLE = 0, MPF_ASKING = 1, MPF_WAITING = 2, MPF_COPYING = 3, MPF_VERIFYING = 4 };
// The order matters: ask_list keeps the larger of two pending wishes, so a refresh must rank above
// an automatic ask.
enum list_wish { LIST_NONE = 0, LIST_AUTO = 1, LIST_REFRESH = 2 };

const char QUEUE_FULL[] = "the request queue is full";
const char IMPOSSIBLE_SIZE[] = "the station reported a pack of an impossible size";
const char REPLACED[] = "a newer copy replaced the pack while it was being read; try again";
const char MISFIT[] = "the station sent a piece that does not fit the pack";
const char NO_HASH[] = "its checksum could not be computed";

struct fetch_state {
    int stage = MPF_IDLE;
    // busy marks an outstanding request of the current download and keeps the tick from polling
    // again; list_busy is separate, so the list can be asked for while a pack is being copied.
    bool busy = false, list_busy = false;
    int list_wanted = LIST_NONE;
    double next_poll = 0, next_auto_list = 0;
    char pack_id[64] = {};
    char title[128] = {};
    // Set with size by the poll that finds the pack ready; each later piece must repeat both, or
    // the copy could mix two versions.
    char sha256[65] = {};
    int64_t size = 0, copied = 0;
    int64_t station_got = 0;
    bool station_reported = false;
    // Owned from the ready poll until finish or the reset frees it; the install job reads it
    // through a bare pointer in between.
    uint8_t *buffer = nullptr;
    crypto_sha256_run *hash = nullptr;  // of the bytes copied so far
    map_packs *store = nullptr;
    char queue[MAP_PACK_QUEUE_MAX][64] = {};
    int queued = 0;
    char status[300] = {};
    char failed_id[64] = {};
    char failed_reason[300] = {};
    map_pack_done_fn done = nullptr;
    bool source_wish = false;  // the way the source was last switched
};

fetch_state s_fetch;
map_pack_catalog s_catalog;

// The checks and the write of a copied pack, on a thread of their own so that no frame waits for
// them; the store takes the file in on the UI thread once they are done. The copy's buffer stays
// until the job is joined.
struct install_job {
    std::thread thread;
    std::atomic<bool> done{false};
    bool ok = false;
    map_packs_written written;
    char msg[300] = {};
    // A std::thread destroyed while joinable ends the program, so the join comes first; it also
    // keeps msg and written alive until the work has stopped using them.
    ~install_job() {
        if (thread.joinable()) thread.join();
    }
};
std::unique_ptr<install_job> s_job;

// A pack file being installed from the operator's path, with its own job.
struct file_install {
    std::unique_ptr<install_job> job;
    map_packs *store = nullptr;
    char words[400] = {};  // "Installing <name>..." while it runs, then the result
} s_file;

// Starts an install's checks and write on a thread of their own: work fills the job's outcome.
// False with the reason in msg when no job could be started.
template <class F> bool job_start(std::unique_ptr<install_job> *slot, F work, char *msg, size_t msg_size) {
    std::unique_ptr<install_job> job(new (std::nothrow) install_job);
    if (!job) return text_copy(msg, msg_size, "out of memory"), false;
    install_job *j = job.get();
    try {
        j->thread = std::thread([j, work] {
            j->ok = work(j);
            // Set after ok, msg and written are filled: job_take reads done first, so finding it
            // true means the results are complete.
            j->done.store(true);
        });
    } catch (...) {
        return text_copy(msg, msg_size, "no thread could be started for the install"), false;
    }
    *slot = std::move(job);
    return true;
}

// The finished job of the slot, taken out of it (null while it runs or when there is none).
std::unique_ptr<install_job> job_take(std::unique_ptr<install_job> *slot) {
    if (!*slot || !(*slot)->done.load()) return nullptr;
    (*slot)->thread.join();
    return std::move(*slot);
}

void member_text(const char *text, const char *key, char *out, size_t cap) {
    char *v = json_get_string(text, key);
    text_copy(out, cap, v ? v : "", SIZE_MAX, TEXT_CUT_UTF8);
    free(v);
}

// The box: after the member name, the next "[" and up to four numbers; four, in order, or none.
void read_box(const char *obj, map_pack_offer *o) {
    const char *at = strstr(obj, "\"bbox_deg\"");
    if (!at) return;
    const char *p = strchr(at, '[');
    if (!p) return;
    p++;
    double v[4];
    int n = 0;
    while (n < 4) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == ',') p++;
        char *end = nullptr;
        const double x = strtod(p, &end);
        if (end == p) break;
        v[n++] = x;
        p = end;
    }
    // The order is south, west, north, east: [47, 8.5, 48, 9.5] passes, while [48, 8.5, 47, 9.5]
    // has its north below its south and leaves the offer without a box.
    if (n != 4 || v[2] < v[0] || v[3] < v[1]) return;
    o->has_box = true;
    memcpy(o->box, v, sizeof v);
}

void take_offer(const char *obj, void *ctx) {
    auto *cat = static_cast<map_pack_catalog *>(ctx);
    if (cat->offer_count >= MAP_PACK_OFFERS_MAX) return;
    map_pack_offer *o = &cat->offers[cat->offer_count];
    *o = map_pack_offer{};
    member_text(obj, "pack_id", o->pack_id, sizeof o->pack_id);
    // A slot counts only once offer_count grows at the end, so an object without an id leaves it
    // free and the next object overwrites it.
    if (!o->pack_id[0]) return;
    member_text(obj, "pack_title", o->pack_title, sizeof o->pack_title);
    member_text(obj, "pack_group", o->pack_group, sizeof o->pack_group);
    member_text(obj, "pack_sha256", o->pack_sha256, sizeof o->pack_sha256);
    member_text(obj, "source_date", o->source_date, sizeof o->source_date);
    member_text(obj, "pack_author", o->pack_author, sizeof o->pack_author);
    member_text(obj, "download_state", o->download_state, sizeof o->download_state);
    member_text(obj, "download_error", o->download_error, sizeof o->download_error);
    o->pack_bytes = json_get_int64(obj, "pack_bytes", 0);
    read_box(obj, o);
    cat->offer_count++;
}

// A list or fetch answer becomes the station's list.
void take_list(const char *answer) {
    // Over 160 KB with its 256 offers, so it is built on the heap. Filling a fresh one also leaves
    // the old list intact if the allocation fails.
    std::unique_ptr<map_pack_catalog> fresh(new (std::nothrow) map_pack_catalog);
    if (!fresh) return;
    fresh->arrived = true;
    fresh->source_enabled = json_get_bool(answer, "source_enabled", 0) == 1;
    member_text(answer, "manifest_state", fresh->manifest_state, sizeof fresh->manifest_state);
    member_text(answer, "manifest_error", fresh->manifest_error, sizeof fresh->manifest_error);
    member_text(answer, "manifest_url", fresh->manifest_url, sizeof fresh->manifest_url);
    fresh->manifest_unix = json_get_int64(answer, "manifest_unix", 0);
    member_text(answer, "manifest_generated", fresh->manifest_generated, sizeof fresh->manifest_generated);
    fresh->bundled = json_get_bool(answer, "bundled", 0) == 1;
    json_foreach_array_object(answer, "packs", take_offer, fresh.get());
    // The counter carries on from the old list; starting again at zero could make a viewer that
    // compares counts miss the new one.
    fresh->changes = s_catalog.changes + 1;
    s_catalog = *fresh;
}

void changed() { s_catalog.changes++; }

void finish(bool ok, const char *message) {
    // The hook runs while id, title and stage still stand: it gets the real names, and a
    // map_pack_fetch_start for another pack made inside it joins the queue instead of beginning a
    // download that the lines below would wipe.
    if (s_fetch.done && s_fetch.pack_id[0]) s_fetch.done(ok, s_fetch.pack_id, s_fetch.title, message);
    free(s_fetch.buffer);
    s_fetch.buffer = nullptr;
    crypto_sha256_run_destroy(s_fetch.hash);
    s_fetch.hash = nullptr;
    s_fetch.size = s_fetch.copied = 0;
    s_fetch.stage = MPF_IDLE;
    s_fetch.busy = false;
    text_copy(s_fetch.status, sizeof s_fetch.status, message);
    s_fetch.pack_id[0] = '\0';
    changed();
}

void fail(const char *reason) {
    const char *why = reason && reason[0] ? reason : "unknown error";
    char sentence[300];
    // The cuts keep the sentence within 300 bytes: 120 + 16 + 160 characters and the end byte make
    // 297.
    snprintf(sentence, sizeof sentence, "%.120s not installed: %.160s", s_fetch.title[0] ? s_fetch.title : s_fetch.pack_id,
             why);
    text_copy(s_fetch.failed_id, sizeof s_fetch.failed_id, s_fetch.pack_id);
    snprintf(s_fetch.failed_reason, sizeof s_fetch.failed_reason, "%.200s", why);
    finish(false, sentence);
}

std::string pack_args(int64_t offset, bool chunk) {
    char id[140];
    jesc(id, sizeof id, s_fetch.pack_id);
    char buf[220];
    // The length asked for stays 45000 even for the last piece; on_chunk goes by the count in the
    // answer. 45000 divides by three, so a full piece is 60000 base64 characters without padding.
    if (chunk)
        snprintf(buf, sizeof buf, "{\"pack_id\":\"%s\",\"offset\":%lld,\"length\":%d}", id, static_cast<long long>(offset),
                 MAP_PACK_CHUNK_BYTES);
    else snprintf(buf, sizeof buf, "{\"pack_id\":\"%s\"}", id);
    return buf;
}

void ask_list(zevra_client *link, int wish);

void on_list(const char *answer, const char *err, void *user) {
    auto *link = static_cast<zevra_client *>(user);
    s_fetch.list_busy = false;
    if (err || !answer) {
        snprintf(s_fetch.status, sizeof s_fetch.status, "Map packs: %s", err ? err : "no answer");
        changed();
    } else {
        take_list(answer);
    }
    if (s_fetch.list_wanted != LIST_NONE) {
        const int wish = s_fetch.list_wanted;
        // Cleared before asking, else each answer would find the wish again and ask without end.
        s_fetch.list_wanted = LIST_NONE;
        ask_list(link, wish);
    }
}

void ask_list(zevra_client *link, int wish) {
    if (!link) return;
    if (s_fetch.list_busy) {
        // Asks made during a request fold into one: an automatic one, then a refresh leaves 2, and
        // a later automatic ask does not lower it.
        if (wish > s_fetch.list_wanted) s_fetch.list_wanted = wish;
        return;
    }
    s_fetch.list_busy = true;
    const char *args = wish == LIST_REFRESH ? "{\"refresh\":true}" : "{\"auto_refresh\":true}";
    if (zevra_client_call(link, "list_map_packs", args, on_list, link) != 0) s_fetch.list_busy = false;
}

void ask_chunk(zevra_client *link);

void on_chunk(const char *answer, const char *err, void *user) {
    // An answer may arrive after a reset has ended the copy; the buffer is gone then and must not
    // be written.
    if (s_fetch.stage != MPF_COPYING) return;
    s_fetch.busy = false;
    if (err || !answer) return fail(err);
    char sha[80];
    member_text(answer, "pack_sha256", sha, sizeof sha);
    if (strcmp(sha, s_fetch.sha256) != 0 || json_get_int64(answer, "pack_bytes", -1) != s_fetch.size) return fail(REPLACED);
    const int64_t offset = json_get_int64(answer, "chunk_offset", -1);
    const int64_t count = json_get_int64(answer, "chunk_bytes", -1);
    // Pieces must join exactly and move forward: with 90000 of 100000 bytes copied, the answer
    // must start at 90000 and hold 1 to 10000 bytes. Accepting a count of zero would ask for the
    // same offset again and again.
    if (offset != s_fetch.copied || count <= 0 || count > s_fetch.size - s_fetch.copied) return fail(MISFIT);
    const json_value b64 = json_member(answer, "chunk_b64");
    if (b64.kind != JSON_KIND_STRING) return fail(MISFIT);
    const int64_t got = base64_decode(b64.begin, b64.len, s_fetch.buffer + s_fetch.copied,
                                      static_cast<size_t>(s_fetch.size - s_fetch.copied));
    if (got != count) return fail(MISFIT);
    // Hashed as it arrives: the check at the end is then no long frame.
    if (crypto_sha256_run_add(s_fetch.hash, s_fetch.buffer + s_fetch.copied, static_cast<size_t>(count)) != 0)
        return fail(NO_HASH);
    s_fetch.copied += count;
    if (s_fetch.copied < s_fetch.size) {
        // For 100000 bytes in full pieces the copy stands at 45000, then 90000, so the line reads
        // 45%, then 90%. The product is 64-bit, so even the largest pack times 100 does not
        // overflow.
        snprintf(s_fetch.status, sizeof s_fetch.status, "Copying %.120s from the station: %d%%", s_fetch.title,
                 static_cast<int>(s_fetch.copied * 100 / s_fetch.size));
        changed();
        ask_chunk(static_cast<zevra_client *>(user));
        return;
    }
    // The install is left to the next tick. From here no request of this download is out, so no
    // answer can free the buffer under the job.
    s_fetch.stage = MPF_VERIFYING;
    snprintf(s_fetch.status, sizeof s_fetch.status, "Verifying %.120s...", s_fetch.title);
    changed();
}

void ask_chunk(zevra_client *link) {
    s_fetch.busy = true;
    const std::string args = pack_args(s_fetch.copied, true);
    if (zevra_client_call(link, "get_map_pack", args.c_str(), on_chunk, link) != 0) {
        s_fetch.busy = false;
        fail(QUEUE_FULL);
    }
}

void on_poll(const char *answer, const char *err, void *user) {
    if (s_fetch.stage != MPF_WAITING) return;
    s_fetch.busy = false;
    if (err || !answer) return fail(err);
    char state[16];
    member_text(answer, "download_state", state, sizeof state);
    if (strcmp(state, "fetching") == 0) {
        // station_reported tells a true zero from no figure: with a known total the row then reads
        // "0.0 of" that total, and otherwise the bare word.
        if (json_field_kind(answer, "download_got") != 0) {
            s_fetch.station_got = json_get_int64(answer, "download_got", 0);
            s_fetch.station_reported = true;
            changed();
        }
        return;
    }
    if (strcmp(state, "failed") == 0) {
        char why[200];
        member_text(answer, "download_error", why, sizeof why);
        return fail(why);
    }
    if (strcmp(state, "ready") != 0) return fail("the station has not started the download");
    s_fetch.size = json_get_int64(answer, "pack_bytes", 0);
    member_text(answer, "pack_sha256", s_fetch.sha256, sizeof s_fetch.sha256);
    s_fetch.copied = 0;
    // The range is checked before the cast and malloc, so a negative or huge number never becomes
    // an allocation; the upper limit is 512 MiB.
    if (s_fetch.size <= 0 || s_fetch.size > MAP_PACK_MAX_BYTES) return fail(IMPOSSIBLE_SIZE);
    s_fetch.buffer = static_cast<uint8_t *>(malloc(static_cast<size_t>(s_fetch.size)));
    if (!s_fetch.buffer) return fail(IMPOSSIBLE_SIZE);
    crypto_sha256_run_destroy(s_fetch.hash);
    s_fetch.hash = crypto_sha256_run_create();
    if (!s_fetch.hash) return fail(NO_HASH);
    s_fetch.stage = MPF_COPYING;
    snprintf(s_fetch.status, sizeof s_fetch.status, "Copying %.120s from the station: 0%%", s_fetch.title);
    changed();
    ask_chunk(static_cast<zevra_client *>(user));
}

void on_fetch(const char *answer, const char *err, void *) {
    if (s_fetch.stage != MPF_ASKING) return;
    s_fetch.busy = false;
    if (err || !answer) return fail(err);
    take_list(answer);
    s_fetch.stage = MPF_WAITING;
    s_fetch.next_poll = 0;  // set one second ahead by the next tick
}

void begin(zevra_client *link, const char *pack_id) {
    text_copy(s_fetch.pack_id, sizeof s_fetch.pack_id, pack_id);
    const map_pack_offer *o = map_pack_fetch_offer(pack_id);
    text_copy(s_fetch.title, sizeof s_fetch.title, o && o->pack_title[0] ? o->pack_title : pack_id);
    if (strcmp(s_fetch.failed_id, pack_id) == 0) s_fetch.failed_id[0] = s_fetch.failed_reason[0] = '\0';
    s_fetch.size = s_fetch.copied = s_fetch.station_got = 0;
    s_fetch.station_reported = false;
    s_fetch.sha256[0] = '\0';
    // Set before the call, as on_fetch drops an answer that finds another stage.
    s_fetch.stage = MPF_ASKING;
    s_fetch.busy = true;
    snprintf(s_fetch.status, sizeof s_fetch.status, "Downloading %.120s on the station...", s_fetch.title);
    changed();
    const std::string args = pack_args(0, false);
    if (zevra_client_call(link, "fetch_map_pack", args.c_str(), on_fetch, link) != 0) fail(QUEUE_FULL);
}

void verify_and_install() {
    map_packs *store = s_fetch.store ? s_fetch.store : client_map_packs();
    // Entered once per tick while verifying: the first time starts the job, later ones look for
    // its end.
    if (!s_job) {
        char digest[65] = "";
        if (crypto_sha256_run_hex(s_fetch.hash, digest) != 0) digest[0] = '\0';
        // The texts are copied so that the thread does not depend on the store or s_fetch. The
        // pack bytes are not copied, which holds because finish runs only after the job is taken.
        const std::string folder = store->folder, want = s_fetch.sha256, have = digest;
        const uint8_t *bytes = s_fetch.buffer;
        const size_t len = static_cast<size_t>(s_fetch.size);
        char why[120];
        if (!job_start(
                &s_job,
                [folder, want, have, bytes, len](install_job *j) {
                    return map_packs_write_checked(folder.c_str(), bytes, len, have.c_str(), want.c_str(), &j->written,
                                                   j->msg, sizeof j->msg);
                },
                why, sizeof why))
            return fail(why);
        return;
    }
    // Held to the end of the function, since fail and finish still read job->msg.
    const std::unique_ptr<install_job> job = job_take(&s_job);
    if (!job) return;
    if (!job->ok) return fail(job->msg);
    map_packs_adopt(store, &job->written);
    finish(true, job->msg[0] ? job->msg : "installed");
}

// The file install's end: the store takes the file in, the words become the result.
void file_install_tick() {
    const std::unique_ptr<install_job> job = job_take(&s_file.job);
    if (!job) return;
    if (job->ok) map_packs_adopt(s_file.store, &job->written);
    text_copy(s_file.words, sizeof s_file.words, job->msg);
    changed();
}

void on_source(const char *, const char *err, void *user) {
    auto *link = static_cast<zevra_client *>(user);
    if (err) {
        snprintf(s_fetch.status, sizeof s_fetch.status, "Could not change the map packs source: %s", err);
        changed();
        return;
    }
    // The answer is not read for which way the switch went; the wish kept by
    // map_pack_fetch_set_source decides: on asks for a refresh, off for the automatic kind.
    ask_list(link, s_fetch.source_wish ? LIST_REFRESH : LIST_AUTO);
}

}  // namespace

void map_pack_fetch_list(zevra_client *link, bool refresh) { ask_list(link, refresh ? LIST_REFRESH : LIST_AUTO); }

void map_pack_fetch_start(zevra_client *link, const char *pack_id, map_packs *store) {
    // The queued check covers the current download too, so asking twice for one pack neither
    // restarts nor repeats it.
    if (!link || !pack_id || !pack_id[0] || !store || map_pack_fetch_is_queued(pack_id)) return;
    s_fetch.store = store;
    if (s_fetch.stage == MPF_IDLE) begin(link, pack_id);
    else if (s_fetch.queued < MAP_PACK_QUEUE_MAX)
        text_copy(s_fetch.queue[s_fetch.queued++], sizeof s_fetch.queue[0], pack_id);
}

void map_pack_fetch_set_source(zevra_client *link, bool on) {
    if (!link) return;
    s_fetch.source_wish = on;
    char args[96];
    snprintf(args, sizeof args, "{\"source_id\":\"zevra_mappacks\",\"enabled\":%d}", on ? 1 : 0);
    if (zevra_client_call(link, "set_inet_source", args, on_source, link) != 0) {
        snprintf(s_fetch.status, sizeof s_fetch.status, "Could not change the map packs source: %s", QUEUE_FULL);
        changed();
    }
}

void map_pack_fetch_tick(zevra_client *link, double now) {
    // Comes before the link check, so a file install ends even with no link to the station.
    file_install_tick();
    if (!link) return;
    // While the manifest is being fetched the list is asked for again, at most once a second and
    // not while an answer is still due.
    if (strcmp(s_catalog.manifest_state, "fetching") == 0 && !s_fetch.list_busy && now >= s_fetch.next_auto_list) {
        s_fetch.next_auto_list = now + 1.0;
        ask_list(link, LIST_AUTO);
    }
    if (s_fetch.stage == MPF_VERIFYING) {
        verify_and_install();
    } else if (s_fetch.stage == MPF_IDLE && s_fetch.queued > 0) {
        char id[64];
        // Copied out first, as the shift overwrites slot 0. With three waiting, two slots of 64
        // bytes move down; with one, nothing moves.
        text_copy(id, sizeof id, s_fetch.queue[0]);
        memmove(&s_fetch.queue[0], &s_fetch.queue[1], sizeof s_fetch.queue[0] * static_cast<size_t>(s_fetch.queued - 1));
        s_fetch.queued--;
        begin(link, id);
    } else if (s_fetch.stage == MPF_WAITING && !s_fetch.busy) {
        // on_fetch has no clock and leaves 0, so the first tick sets the time: seen at 10.2, the
        // first poll is due at 11.2. A slow answer holds the next poll back through busy.
        if (s_fetch.next_poll == 0) s_fetch.next_poll = now + 1.0;
        if (now < s_fetch.next_poll) return;
        s_fetch.busy = true;
        s_fetch.next_poll = now + 1.0;
        const std::string args = pack_args(0, false);
        if (zevra_client_call(link, "get_map_pack", args.c_str(), on_poll, link) != 0) {
            s_fetch.busy = false;
            fail(QUEUE_FULL);
        }
    }
}

void map_pack_fetch_set_done_hook(map_pack_done_fn hook) { s_fetch.done = hook; }

const map_pack_catalog *map_pack_fetch_catalog() { return &s_catalog; }

// The result points into s_catalog, and the next list overwrites that slot in place, so copy what
// must last.
const map_pack_offer *map_pack_fetch_offer(const char *pack_id) {
    if (!pack_id) return nullptr;
    for (int i = 0; i < s_catalog.offer_count; i++)
        if (strcmp(s_catalog.offers[i].pack_id, pack_id) == 0) return &s_catalog.offers[i];
    return nullptr;
}

const char *map_pack_fetch_current() { return s_fetch.stage == MPF_IDLE ? "" : s_fetch.pack_id; }

int map_pack_fetch_queued() { return s_fetch.queued; }

bool map_pack_fetch_is_queued(const char *pack_id) {
    if (!pack_id) return false;
    if (s_fetch.stage != MPF_IDLE && strcmp(s_fetch.pack_id, pack_id) == 0) return true;
    for (int i = 0; i < s_fetch.queued; i++)
        if (strcmp(s_fetch.queue[i], pack_id) == 0) return true;
    return false;
}

const char *map_pack_fetch_status() { return s_fetch.status; }

const char *map_pack_fetch_failure(const char *pack_id) {
    if (!pack_id || !s_fetch.failed_id[0] || strcmp(s_fetch.failed_id, pack_id) != 0) return nullptr;
    return s_fetch.failed_reason;
}

void map_pack_words(int stage, int64_t done, int64_t total, char *buf, size_t size) {
    if (!buf || size == 0) return;
    if (stage == 0) {
        snprintf(buf, size, "Waiting");
        return;
    }
    if (stage == 3) {
        snprintf(buf, size, "Verifying...");
        return;
    }
    const char *word = stage == 2 ? "Copying" : "Downloading";
    const double mib = 1048576.0;
    // done is capped at total, as the station's count and the list's size are separate figures:
    // 1572864 of 4194304 gives "1.5 of 4.0 MB", and a done of 5 MiB would read "4.0 of 4.0 MB".
    if (total > 0)
        snprintf(buf, size, "%s... %.1f of %.1f MB", word, static_cast<double>(done < total ? done : total) / mib,
                 static_cast<double>(total) / mib);
    else if (done < 1) snprintf(buf, size, "%s...", word);
    else snprintf(buf, size, "%s... %.1f MB", word, static_cast<double>(done) / mib);
}

bool map_pack_fetch_row_words(const char *pack_id, int64_t list_size, char *buf, size_t size) {
    if (!map_pack_fetch_is_queued(pack_id)) return false;
    // The stages of map_pack_words are not fetch_stage values: MPF_COPYING is 3 but its word is 2,
    // so the stage cannot be passed through. Asking and waiting both read as downloading.
    if (s_fetch.stage == MPF_IDLE || strcmp(s_fetch.pack_id, pack_id) != 0) map_pack_words(0, 0, 0, buf, size);
    else if (s_fetch.stage == MPF_COPYING) map_pack_words(2, s_fetch.copied, s_fetch.size, buf, size);
    else if (s_fetch.stage == MPF_VERIFYING) map_pack_words(3, 0, 0, buf, size);
    else if (s_fetch.station_reported) map_pack_words(1, s_fetch.station_got, list_size, buf, size);
    else map_pack_words(1, 0, 0, buf, size);
    return true;
}

bool map_pack_fetch_install_file(map_packs *store, const char *path) {
    // A job that has ended but was not yet taken by the tick also blocks a new one, so its result
    // is not lost.
    if (!store || !path || !path[0] || s_file.job) return false;
    const char *slash = strrchr(path, '/');
    const std::string folder = store->folder, file = path;
    char why[120];
    if (!job_start(
            &s_file.job,
            [folder, file](install_job *j) {
                return map_packs_write_file(folder.c_str(), file.c_str(), &j->written, j->msg, sizeof j->msg);
            },
            why, sizeof why)) {
        snprintf(s_file.words, sizeof s_file.words, "Not installed: %s.", why);
        changed();
        return false;
    }
    s_file.store = store;
    snprintf(s_file.words, sizeof s_file.words, "Installing %.300s...", slash ? slash + 1 : path);
    changed();
    return true;
}

bool map_pack_fetch_file_busy() { return s_file.job != nullptr; }

const char *map_pack_fetch_file_words() { return s_file.words; }

void map_pack_fetch_reset() {
    s_job.reset();  // joins a running install first
    // Replacing the struct destroys its job, which waits for a running file install; the file it
    // wrote is not adopted.
    s_file = file_install{};
    free(s_fetch.buffer);
    crypto_sha256_run_destroy(s_fetch.hash);
    const uint32_t changes = s_catalog.changes;
    s_fetch = fetch_state{};
    s_catalog = map_pack_catalog{};
    s_catalog.changes = changes + 1;
}
