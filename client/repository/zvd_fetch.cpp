// The distribution fetch engine: lists, downloads on the station and the copy in pieces.
#include "client/repository/zvd_fetch.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include <cstring>
#include <string>

#include "client/core/client_cmd.h"
#include "client/core/zevra_client.h"
#include "client/repository/install_job.h"
#include "client/repository/zvd_mail.h"
#include "common/base64.h"
#include "common/json.h"
#include "common/log.h"
#include "common/payloads/crypto_keyring.h"
#include "common/text.h"

namespace {

// What the commands and answers of each kind of list row name, and the words of a copy gone wrong.
struct row_wire {
    const char *id;          // the member naming the package in the commands
    bool versioned;          // the commands name its version too
    const char *length;      // a piece's length in get_command
    const char *sha;         // the copy's checksum in the answers
    const char *bytes;       // the copy's size in the answers
    const char *list_args;   // the plain list ask's arguments (null: none)
    // Counts the waiting items only; the one being downloaded has already left the queue.
    int queue_max;
    const char *not_listed;  // the copy's checksum or size changed on the way
    const char *impossible;
    const char *misfit;
};

// The order matters: wire_of takes entry 0 for the catalogue kinds and entry 1 for map packs. The
// member names must match what the station reads and answers, since item_args, on_state and
// on_piece take them from here.
constexpr row_wire k_wire[2] = {
    {.id = "name",
     .versioned = true,
     .length = "len",
     .sha = "sha256",
     .bytes = "bytes",
     .list_args = nullptr,
     .queue_max = ZVD_QUEUE_MAX,
     .not_listed = "the station's copy is not the one in the list; ask for the list again",
     .impossible = "the station reported a package of an impossible size",
     .misfit = "the station sent a piece that does not fit the package"},
    {.id = "pack_id",
     .versioned = false,
     .length = "length",
     .sha = "pack_sha256",
     .bytes = "pack_bytes",
     .list_args = "{\"auto_refresh\":true}",
     .queue_max = ZVD_PACK_QUEUE_MAX,
     .not_listed = "a newer copy replaced the pack while it was being read; try again",
     .impossible = "the station reported a pack of an impossible size",
     .misfit = "the station sent a piece that does not fit the pack"},
};

const row_wire &wire_of(const zv_dist_kind *kind) { return k_wire[kind->packs ? 1 : 0]; }

const char QUEUE_FULL[] = "the request queue is full";
const char NO_HASH[] = "its checksum could not be computed";
// ask_list recognises a refresh by the quoted key in this text, so a change of the key must be
// made there too.
const char REFRESH_ARGS[] = "{\"refresh\":true}";

// A SHA-256 text names the row's package: its whole sha256, or its hash8 when the list gave no more.
bool same_package(const applet_cat_row &row, const char *sha) {
    // Case is ignored because this compares hex digits, which may come in either case.
    if (row.sha256[0]) return strcasecmp(sha, row.sha256) == 0;
    // The length is checked first: with eight characters compared, a cut or empty checksum must
    // not pass for a whole one.
    return strlen(sha) == 64 && strncasecmp(sha, row.hash8, 8) == 0;
}

// The copy is the one the download began with: the list's row, or the checksum the station gave.
bool same_copy(const zv_dist_state *st, const char *sha) {
    // A pack is held to the checksum of the "ready" answer (copy_sha), so a pack replaced between
    // two pieces is noticed. A catalogue package is held to the row the user started from.
    return st->kind->packs ? strcmp(sha, st->copy_sha) == 0 : same_package(st->current.row, sha);
}

// Each kind has one state, so one download runs at a time per kind. The client callbacks are
// handed the kind as their user pointer and come back to the state through here; storing the kind
// lets the helpers work from the state alone.
zv_dist_state *state_of(const zv_dist_kind *kind) {
    zv_dist_state *st = kind->state;
    st->kind = kind;
    return st;
}

void take_link(zv_dist_state *st, zevra_client *link) { st->link = link; }

// Called after a change of the status or progress as well as of the list, so whoever compares the
// counter with the value last seen knows when to redraw.
void changed(zv_dist_state *st) { st->inet.changes++; }

// Gives def for a missing member, a member that is no number, and a number that does not convert
// to 64 bits. Callers choose a def that fails their next check, such as -1 for a piece's offset.
int64_t member_int(const char *text, const char *key, int64_t def) {
    const json_value v = json_member(text, key);
    int64_t out = def;
    if (v.kind == JSON_KIND_NUMBER && json_value_int64(v, &out)) return out;
    return def;
}

bool member_bool(const char *text, const char *key, bool def) {
    const json_value v = json_member(text, key);
    // Told apart by length: "true" has four characters, "false" five.
    return v.kind == JSON_KIND_BOOL ? v.len == 4 : def;
}

// The buffer ends up terminated in every case: a missing member or one that is no string gives an
// empty text, and a long one is cut between UTF-8 characters. cap must be at least 1.
void member_text(const char *text, const char *key, char *out, size_t cap) {
    const json_value v = json_member(text, key);
    if (v.kind != JSON_KIND_STRING) {
        out[0] = '\0';
        return;
    }
    const std::string s = json_string_text(v);
    text_copy(out, cap, s.c_str(), SIZE_MAX, TEXT_CUT_UTF8);
}

// {"name":"...","version":N} or {"pack_id":"..."}, with the piece's "offset" and length behind.
std::string item_args(const zv_dist_state *st, int64_t offset, bool piece) {
    // For a pack the piece ask reads {"pack_id":"x","offset":0,"length":N}, with N being
    // ZVD_PIECE_BYTES; without piece it stops after the id. The same short form serves the fetch
    // command and the state poll.
    const row_wire &w = wire_of(st->kind);
    char id[140];
    // The id goes between quotes in the JSON, so it is escaped first.
    jesc(id, sizeof id, st->current.id);
    char buf[260];
    int n = snprintf(buf, sizeof buf, "{\"%s\":\"%s\"", w.id, id);
    if (w.versioned) n += snprintf(buf + n, sizeof buf - size_t(n), ",\"version\":%d", st->current.row.version);
    if (piece)
        n += snprintf(buf + n, sizeof buf - size_t(n), ",\"offset\":%lld,\"%s\":%d", static_cast<long long>(offset),
                      w.length, ZVD_PIECE_BYTES);
    snprintf(buf + n, sizeof buf - size_t(n), "}");
    return buf;
}

void drop_copy(zv_dist_state *st) {
    install_job_free(st->job);  // joined first: the work reads the buffer
    st->job = nullptr;
    free(st->buffer);
    st->buffer = nullptr;
    crypto_sha256_run_destroy(st->hash);
    st->hash = nullptr;
}

void finish(zv_dist_state *st, bool ok, const char *sentence) {
    // The one way a started download ends, good or bad, apart from zvd_fetch_reset. The state is
    // idle before the done hook runs, so a download started from the hook begins at once instead
    // of being queued. Items already waiting are left to the next tick.
    drop_copy(st);
    st->busy = false;
    st->fetch_state = ZVD_IDLE;
    st->total = 0;
    st->received = 0;
    text_copy(st->status, sizeof st->status, sentence);
    changed(st);
    log_write(ok ? LOG_INFO : LOG_WARN, LOG_CAT_GENERAL, "[%s] %s", st->kind->plural, sentence);
    if (st->done) st->done(ok, st->current.id, st->current.title, st->status);
}

void fail(zv_dist_state *st, const char *reason) {
    // A null or empty reason becomes "unknown error", so callers can pass on a client error
    // unchecked. The sentence fits its buffer: 120 of title, 16 of fixed words, 160 of reason and
    // the terminator make 297 of 300 bytes.
    const char *why = reason && reason[0] ? reason : "unknown error";
    char sentence[300];
    snprintf(sentence, sizeof sentence, "%.120s not installed: %.160s", st->current.title, why);
    // One failure is remembered per kind, the latest. zvd_fetch_failure shows it on its row until
    // the same item is begun again or the state is reset.
    text_copy(st->failed_id, sizeof st->failed_id, st->current.id);
    snprintf(st->failed_reason, sizeof st->failed_reason, "%.200s", why);
    finish(st, false, sentence);
}

// A map pack offer of the list; false for one without a pack id.
void read_box(const char *obj, zvd_pack_offer *o) {
    // The box is optional: when it is missing or malformed the offer stays in the list with
    // has_box false. The four numbers are accepted only if the third is not below the first and
    // the fourth not below the second.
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
        // strtod consumed nothing, as at the closing bracket. For [50, 3.5, 53] the loop stops
        // here with n at 3, and the check below refuses the box.
        if (end == p) break;
        v[n++] = x;
        p = end;
    }
    if (n != 4 || v[2] < v[0] || v[3] < v[1]) return;
    o->has_box = true;
    memcpy(o->box, v, sizeof v);
}

bool read_offer(const char *obj, zvd_pack_offer *o) {
    // The slot may hold the remains of an offer refused just before, since take_list counts a slot
    // only when this returns true.
    memset(o, 0, sizeof *o);
    member_text(obj, "pack_id", o->pack_id, sizeof o->pack_id);
    if (!o->pack_id[0]) return false;
    member_text(obj, "pack_title", o->pack_title, sizeof o->pack_title);
    member_text(obj, "pack_group", o->pack_group, sizeof o->pack_group);
    member_text(obj, "pack_sha256", o->pack_sha256, sizeof o->pack_sha256);
    member_text(obj, "source_date", o->source_date, sizeof o->source_date);
    member_text(obj, "pack_author", o->pack_author, sizeof o->pack_author);
    member_text(obj, "download_state", o->download_state, sizeof o->download_state);
    member_text(obj, "download_error", o->download_error, sizeof o->download_error);
    o->pack_bytes = member_int(obj, "pack_bytes", 0);
    read_box(obj, o);
    return true;
}

// Takes a list or fetch answer as the station's list.
void take_list(zv_dist_state *st, const char *answer) {
    // The answer is read into a separate record that replaces st->inet in one assignment at the
    // end, so no half-read list is ever in the state. If the memory is missing, the old list
    // stays.
    const zv_dist_kind *kind = st->kind;
    zv_dist_inet *fresh = static_cast<zv_dist_inet *>(calloc(1, sizeof(zv_dist_inet)));
    if (!fresh) {
        log_write(LOG_ERROR, LOG_CAT_GENERAL, "[%s] no memory for the station's list", kind->plural);
        return;
    }
    fresh->have = true;
    fresh->cat.forms = kind->forms;
    fresh->source_on = member_bool(answer, "source_enabled", false);
    member_text(answer, "manifest_state", fresh->list_state, sizeof fresh->list_state);
    member_text(answer, "manifest_error", fresh->list_error, sizeof fresh->list_error);
    member_text(answer, "manifest_url", fresh->list_url, sizeof fresh->list_url);
    fresh->fetched_unix = member_int(answer, "manifest_unix", 0);
    member_text(answer, "manifest_generated", fresh->generated, sizeof fresh->generated);
    fresh->station_copy = member_bool(answer, "bundled", false);
    // Defaults to true, unlike the flags around it: an answer without the member counts as an
    // automatic list.
    fresh->automatic = member_bool(answer, "manifest_auto", true);
    fresh->next_auto_unix = member_int(answer, "next_auto_unix", 0);
    fresh->cat.generated_unix = member_int(answer, "generated_unix", 0);
    json_walk w;
    json_value e;
    if (json_array_open(&w, json_member(answer, kind->array_key))) {
        while (json_array_next(&w, &e)) {
            if (e.kind != JSON_KIND_OBJECT) continue;
            // An element is a span inside the answer, with no terminator of its own. The copy
            // gives the member lookups a terminated text that ends with this object.
            const std::string obj(e.begin, e.len);
            if (kind->packs) {
                if (fresh->pack_count >= ZVD_PACKS_MAX) break;
                if (read_offer(obj.c_str(), &fresh->packs[fresh->pack_count])) fresh->pack_count++;
                continue;
            }
            if (fresh->cat.count >= APPLET_CAT_MAX_ROWS) break;
            const int i = fresh->cat.count;
            // A row that does not parse is skipped without counting it, so the next row takes
            // index i and the states and errors stay in step with the rows.
            if (!applet_cat_row_from_json(e.begin, e.len, kind->forms, &fresh->cat.rows[i])) continue;
            member_text(obj.c_str(), "download_state", fresh->row_state[i], sizeof fresh->row_state[i]);
            member_text(obj.c_str(), "download_error", fresh->row_error[i], sizeof fresh->row_error[i]);
            fresh->cat.count++;
        }
    }
    // Wipes the rows behind the counted ones, including anything a refused last row left in its
    // slot. With a full table the size is zero and nothing is written.
    memset(&fresh->cat.rows[fresh->cat.count], 0,
           sizeof fresh->cat.rows[0] * static_cast<size_t>(APPLET_CAT_MAX_ROWS - fresh->cat.count));
    // The counter goes on from the old list's value. Starting again at zero could make a new list
    // look like one already seen.
    fresh->changes = st->inet.changes + 1;
    // Done for catalogue kinds whose list has both a fetch time and a generation time, and before
    // the new list replaces the one in the state.
    if (!kind->packs && fresh->fetched_unix > 0 && fresh->cat.generated_unix > 0) zvd_mail_adopt(kind, &fresh->cat);
    st->inet = *fresh;
    free(fresh);
}

void ask_list(zv_dist_state *st, const char *args);

void on_list(const char *answer, const char *err, void *user) {
    zv_dist_state *st = state_of(static_cast<const zv_dist_kind *>(user));
    // Cleared before anything else, because the ask at the end would otherwise only be noted as
    // wanted again.
    st->list_busy = false;
    if (err || !answer) {
        snprintf(st->status, sizeof st->status, "%s: %s", st->kind->title, err ? err : "no answer");
        changed(st);
    } else {
        take_list(st, answer);
    }
    // Asks made while this one was on its way are folded into a single follow-up. The wish is
    // cleared first, so the follow-up does not repeat itself.
    if (st->list_wanted) {
        const bool refresh = st->list_wanted == 2;
        st->list_wanted = 0;
        ask_list(st, refresh ? REFRESH_ARGS : wire_of(st->kind).list_args);
    }
}

void ask_list(zv_dist_state *st, const char *args) {
    if (!st->link) return;
    if (st->list_busy) {
        // 2 stands for a refresh, 1 for a plain ask, and the larger wish wins. The search includes
        // the opening quote, so {"auto_refresh":true} does not match and counts as 1.
        const int want = args && strstr(args, "\"refresh\"") ? 2 : 1;
        if (want > st->list_wanted) st->list_wanted = want;
        return;
    }
    // Set before the call, so that a second ask cannot slip in. A nonzero result means the request
    // was not taken, and the flag is dropped again.
    st->list_busy = true;
    if (zevra_client_call(st->link, st->kind->list_command, args, on_list,
                          const_cast<zv_dist_kind *>(st->kind)) != 0)
        st->list_busy = false;
}

// The copy is whole: a catalogue kind's is checked against the list and installed at once; a map
// pack is checked and written by its store on a thread of its own, which the tick starts.
void copied(zv_dist_state *st) {
    // A kind with an adopt function takes the threaded way. The state change is all that happens
    // here; the buffer and the hash stay for verify_step.
    if (st->kind->adopt) {
        st->fetch_state = ZVD_VERIFYING;
        snprintf(st->status, sizeof st->status, "Verifying %.120s...", st->current.title);
        changed(st);
        return;
    }
    char digest[65] = "";
    if (crypto_sha256_run_hex(st->hash, digest) != 0) return fail(st, NO_HASH);
    // The package is run as code later: its bytes must be the ones the list names.
    if (!same_package(st->current.row, digest)) return fail(st, wire_of(st->kind).not_listed);
    // The record points at the state's own buffer, row and context, and finish frees the buffer
    // right after the install. An install function must therefore not hold on to in.bytes.
    zvd_install in {};
    in.context = st->current.context;
    in.bytes = st->buffer;
    in.len = static_cast<size_t>(st->total);
    in.row = &st->current.row;
    text_copy(in.digest, sizeof in.digest, digest);
    const bool ok = st->kind->install && st->kind->install(&in);
    // The install's own message is used when it left one, and the general words stand in
    // otherwise. A kind without an install function ends here as "not installed".
    finish(st, ok, in.msg[0] ? in.msg : (ok ? "installed" : "not installed"));
}

// The threaded install: started at the first tick after the copy, ended at the tick after it is done.
void verify_step(zv_dist_state *st) {
    // The job pointer tells the two phases apart: none yet means start it, otherwise look whether
    // it is done.
    if (!st->job) {
        zvd_install in {};
        in.context = st->current.context;
        in.bytes = st->buffer;
        in.len = static_cast<size_t>(st->total);
        // A failed hash is handed on as an empty digest rather than ending the download here; the
        // install receives it beside the checksum the station gave.
        if (crypto_sha256_run_hex(st->hash, in.digest) != 0) in.digest[0] = '\0';
        text_copy(in.checksum, sizeof in.checksum, st->copy_sha);
        const zvd_install_fn install = st->kind->install;
        char why[120];
        // The lambda carries its own copy of the record, as this function returns while the work
        // still runs. The bytes and the context are only pointed at, so st->buffer and st->current
        // must stay as they are until the job is joined.
        st->job = install_job_start(
            [in, install](void *kept, char *msg, size_t msg_size) mutable {
                const bool ok = install && install(&in);
                // What the install leaves in in.kept is moved into the job's storage, since the
                // lambda's record is private to it. install_job_outcome brings it back below for
                // adopt.
                memcpy(kept, in.kept, sizeof in.kept);
                text_copy(msg, msg_size, in.msg);
                return ok;
            },
            why, sizeof why);
        if (!st->job) fail(st, why);
        return;
    }
    // Polled once a tick and never waited for, so a long check does not hold up the caller.
    if (!install_job_done(st->job)) return;
    // A new record: adopt finds the context, the message and the kept result in it, but no bytes,
    // length or digest.
    zvd_install in {};
    in.context = st->current.context;
    const bool ok = install_job_outcome(st->job, in.msg, sizeof in.msg, in.kept, sizeof in.kept);
    install_job_free(st->job);
    st->job = nullptr;
    if (!ok) return fail(st, in.msg);
    st->kind->adopt(&in);
    finish(st, true, in.msg[0] ? in.msg : "installed");
}

void ask_piece(zv_dist_state *st);

void on_piece(const char *answer, const char *err, void *user) {
    zv_dist_state *st = state_of(static_cast<const zv_dist_kind *>(user));
    // An answer that comes in after the copy ended, for instance through a reset, finds another
    // state and is dropped. Without this it could write through a freed buffer.
    if (st->fetch_state != ZVD_COPYING) return;
    st->busy = false;
    if (err || !answer) return fail(st, err);
    const row_wire &w = wire_of(st->kind);
    char sha[80];
    member_text(answer, w.sha, sha, sizeof sha);
    // Checked for every piece, not just the first, so that pieces of two different copies are
    // never joined.
    if (!same_copy(st, sha) || member_int(answer, w.bytes, -1) != st->total) return fail(st, w.not_listed);
    const int64_t offset = member_int(answer, "chunk_offset", -1);
    const int64_t count = member_int(answer, "chunk_bytes", -1);
    // Pieces must follow on without gap or overlap and stay inside the buffer. With a total of 100
    // and 60 received, offset 60 with 40 bytes passes; 41 bytes, no bytes or offset 50 fail.
    if (offset != st->received || count <= 0 || count > st->total - st->received) return fail(st, w.misfit);
    const json_value b64 = json_member(answer, "chunk_b64");
    if (b64.kind != JSON_KIND_STRING) return fail(st, w.misfit);
    // The decoder is given the room that is left, and its result must equal the stated count, so a
    // text that disagrees with chunk_bytes ends the download before it is hashed.
    const int64_t got = base64_decode(b64.begin, b64.len, st->buffer + st->received,
                                      static_cast<size_t>(st->total - st->received));
    if (got != count) return fail(st, w.misfit);
    // Hashed as it arrives: the check at the end is then no long frame.
    if (crypto_sha256_run_add(st->hash, st->buffer + st->received, static_cast<size_t>(count)) != 0)
        return fail(st, NO_HASH);
    st->received += count;
    // The next piece is asked for from the answer to the last, so one piece request is open at a
    // time and the ticks play no part in copying.
    if (st->received < st->total) {
        snprintf(st->status, sizeof st->status, "Copying %.120s from the station: %d%%", st->current.title,
                 static_cast<int>(st->received * 100 / st->total));
        changed(st);
        ask_piece(st);
        return;
    }
    copied(st);
}

void ask_piece(zv_dist_state *st) {
    st->busy = true;
    // The offset is the count of bytes already in the buffer. The last piece is asked for at full
    // length too; on_piece goes by the count the station reports.
    const std::string args = item_args(st, st->received, true);
    if (zevra_client_call(st->link, st->kind->get_command, args.c_str(), on_piece,
                          const_cast<zv_dist_kind *>(st->kind)) != 0) {
        st->busy = false;
        fail(st, QUEUE_FULL);
    }
}

void on_state(const char *answer, const char *err, void *user) {
    zv_dist_state *st = state_of(static_cast<const zv_dist_kind *>(user));
    // Polls are answered later, so the download may have ended in between; such an answer is
    // ignored.
    if (st->fetch_state != ZVD_WAITING) return;
    st->busy = false;
    if (err || !answer) return fail(st, err);
    const row_wire &w = wire_of(st->kind);
    char state[16];
    member_text(answer, "download_state", state, sizeof state);
    // Still downloading on the station: the state stays ZVD_WAITING, and the tick asks again once
    // its second has passed.
    if (strcmp(state, "fetching") == 0) {
        // Progress is optional. Until one answer has carried it, station_reported stays false and
        // the row shows no figures.
        if (json_field_kind(answer, "download_got") != 0) {
            st->station_got = member_int(answer, "download_got", 0);
            st->station_reported = true;
            changed(st);
        }
        return;
    }
    if (strcmp(state, "failed") == 0) {
        char why[200];
        member_text(answer, "download_error", why, sizeof why);
        return fail(st, why);
    }
    // Any other state, including an empty one, ends the download here instead of polling on.
    if (strcmp(state, "ready") != 0) return fail(st, "the station has not started the download");
    st->total = member_int(answer, w.bytes, 0);
    member_text(answer, w.sha, st->copy_sha, sizeof st->copy_sha);
    st->received = 0;
    // The size comes from the station and sets the allocation and every later bounds check, so it
    // must be positive and within the kind's limit before malloc.
    if (st->total <= 0 || st->total > st->kind->max_bytes) return fail(st, w.impossible);
    st->buffer = static_cast<uint8_t *>(malloc(static_cast<size_t>(st->total)));
    if (!st->buffer) return fail(st, w.impossible);
    // The hash runs along with the pieces from offset 0, so each copy needs a fresh one.
    crypto_sha256_run_destroy(st->hash);
    st->hash = crypto_sha256_run_create();
    if (!st->hash) return fail(st, NO_HASH);
    st->fetch_state = ZVD_COPYING;
    snprintf(st->status, sizeof st->status, "Copying %.120s from the station: 0%%", st->current.title);
    changed(st);
    ask_piece(st);
}

void on_fetch(const char *answer, const char *err, void *user) {
    zv_dist_state *st = state_of(static_cast<const zv_dist_kind *>(user));
    if (st->fetch_state != ZVD_FETCH_ASKED) return;
    st->busy = false;
    if (err || !answer) return fail(st, err);
    // The fetch command answers with the whole list, so the rows' download states are brought up
    // to date at the same time.
    take_list(st, answer);
    st->fetch_state = ZVD_WAITING;
    st->next_poll = 0;  // set one second ahead by the next tick
}

void begin(zv_dist_state *st, const zv_dist_item &item) {
    // The item is copied whole, row and context included, because the list it came from may be
    // replaced while the download runs.
    st->current = item;
    if (!st->kind->packs && !st->current.row.title[0])
        text_copy(st->current.row.title, sizeof st->current.row.title, item.row.name);
    if (!st->current.title[0]) {
        // A pack item arrives without a title. It is looked up here, when the item's turn comes,
        // in the list as it is by then; if there is none, the id stands in.
        const zvd_pack_offer *o = st->kind->packs ? zvd_fetch_offer(st->kind, item.id) : nullptr;
        const char *title = o ? o->pack_title : item.row.title;
        text_copy(st->current.title, sizeof st->current.title, title[0] ? title : item.id);
    }
    // Trying an item again takes its old failure off the row; a failure of another item stays.
    if (strcmp(st->failed_id, item.id) == 0) st->failed_id[0] = st->failed_reason[0] = '\0';
    st->total = st->received = st->station_got = 0;
    st->station_reported = false;
    st->copy_sha[0] = '\0';
    st->busy = true;
    st->fetch_state = ZVD_FETCH_ASKED;
    snprintf(st->status, sizeof st->status, "Downloading %.120s on the station...", st->current.title);
    changed(st);
    const std::string args = item_args(st, 0, false);
    if (!st->link || zevra_client_call(st->link, st->kind->fetch_command, args.c_str(), on_fetch,
                                       const_cast<zv_dist_kind *>(st->kind)) != 0)
        fail(st, QUEUE_FULL);
}

void on_source(const char *answer, const char *err, void *user) {
    zv_dist_state *st = state_of(static_cast<const zv_dist_kind *>(user));
    (void)answer;
    if (err) {
        snprintf(st->status, sizeof st->status, "Could not change the %s source: %s", st->kind->plural, err);
        changed(st);
        return;
    }
    // Switched on, the station is asked to refresh; switched off, a plain ask is enough to show
    // the new setting.
    ask_list(st, st->source_wish ? REFRESH_ARGS : wire_of(st->kind).list_args);
}

void enqueue(const zv_dist_kind *kind, zevra_client *link, const zv_dist_item &item) {
    zv_dist_state *st = state_of(kind);
    take_link(st, link);
    // An id already running or waiting is ignored, so pressing a button twice does not download
    // twice.
    if (!link || !item.id[0] || zvd_fetch_is_queued(kind, item.id)) return;
    // Between the end of one download and the next tick the state is idle, so an item added then
    // starts ahead of those waiting. Items beyond the kind's queue_max are dropped.
    if (st->fetch_state == ZVD_IDLE) begin(st, item);
    else if (st->queued < wire_of(kind).queue_max) st->queue[st->queued++] = item;
}

}  // namespace

// The pointer stays the same for the kind, but what it shows changes with each list taken in.
const zv_dist_inet *zvd_fetch_inet(const zv_dist_kind *kind) { return &state_of(kind)->inet; }

// The result points into the current list. The next list may put another offer in that slot, so
// look it up again rather than keep it.
const zvd_pack_offer *zvd_fetch_offer(const zv_dist_kind *kind, const char *pack_id) {
    const zv_dist_inet &in = state_of(kind)->inet;
    if (!pack_id) return nullptr;
    for (int i = 0; i < in.pack_count; i++)
        if (strcmp(in.packs[i].pack_id, pack_id) == 0) return &in.packs[i];
    return nullptr;
}

void zvd_fetch_list(const zv_dist_kind *kind, zevra_client *link, bool refresh) {
    zv_dist_state *st = state_of(kind);
    take_link(st, link);
    ask_list(st, refresh ? REFRESH_ARGS : wire_of(kind).list_args);
}

void zvd_fetch_list_auto(const zv_dist_kind *kind, zevra_client *link) {
    zv_dist_state *st = state_of(kind);
    take_link(st, link);
    // An automatic ask is skipped while another is open, where zvd_fetch_list would have it follow
    // as a second one.
    if (!link || st->list_busy) return;
    ask_list(st, "{\"auto_refresh\":true}");
}

void zvd_fetch_set_source(const zv_dist_kind *kind, zevra_client *link, bool enabled) {
    zv_dist_state *st = state_of(kind);
    take_link(st, link);
    if (!link) return;
    // Kept for on_source, whose answer does not tell which way the switch went.
    st->source_wish = enabled;
    char id[64], args[128];
    jesc(id, sizeof id, kind->source_id);
    snprintf(args, sizeof args, "{\"source_id\":\"%s\",\"enabled\":%d}", id, enabled ? 1 : 0);
    if (zevra_client_call(link, "set_inet_source", args, on_source, const_cast<zv_dist_kind *>(kind)) != 0) {
        snprintf(st->status, sizeof st->status, "Could not change the %s source: %s", kind->plural, QUEUE_FULL);
        changed(st);
    }
}

void zvd_fetch_start(const zv_dist_kind *kind, zevra_client *link, const applet_cat_row *row, const void *context,
                     size_t context_len) {
    // The context is an opaque block copied into a fixed field of the item. One that is too large
    // is refused whole, as a cut one would be useless to the install.
    if (!row || !context || context_len > ZVD_CONTEXT_MAX) return;
    zv_dist_item item;
    memset(&item, 0, sizeof item);
    item.row = *row;
    // The name serves as the id of a catalogue item: the queue, the failure and the row words are
    // all matched by it.
    text_copy(item.id, sizeof item.id, row->name);
    text_copy(item.title, sizeof item.title, row->title[0] ? row->title : row->name);
    memcpy(item.context, context, context_len);
    enqueue(kind, link, item);
}

void zvd_fetch_start_pack(const zv_dist_kind *kind, zevra_client *link, const char *pack_id, const void *context,
                          size_t context_len) {
    if (!pack_id || !context || context_len > ZVD_CONTEXT_MAX) return;
    zv_dist_item item;
    memset(&item, 0, sizeof item);
    text_copy(item.id, sizeof item.id, pack_id);
    memcpy(item.context, context, context_len);
    enqueue(kind, link, item);
}

void zvd_fetch_tick(const zv_dist_kind *kind, zevra_client *link, double now) {
    zv_dist_state *st = state_of(kind);
    take_link(st, link);
    if (!link) return;
    // While the station itself is still fetching its list, the list is asked for about once a
    // second, so that the outcome shows up without the user asking.
    if (strcmp(st->inet.list_state, "fetching") == 0 && !st->list_busy && now >= st->next_list_poll) {
        st->next_list_poll = now + 1.0;
        ask_list(st, wire_of(kind).list_args);
    }
    // One step per tick for whichever stage applies. ZVD_FETCH_ASKED and ZVD_COPYING need none, as
    // their answers drive them.
    if (st->fetch_state == ZVD_VERIFYING) {
        verify_step(st);
    } else if (st->fetch_state == ZVD_IDLE && st->queued > 0) {
        // Copied out first, because the shift below overwrites the front slot. With three waiting,
        // two move down and two remain.
        const zv_dist_item item = st->queue[0];
        memmove(&st->queue[0], &st->queue[1], sizeof st->queue[0] * static_cast<size_t>(st->queued - 1));
        st->queued--;
        begin(st, item);
    } else if (st->fetch_state == ZVD_WAITING && !st->busy) {
        // Zero means no poll is planned yet. Reached first at now = 10.0, it plans 11.0; the first
        // tick from then on asks, and the next ask follows a second later at the earliest, once
        // the answer is in.
        if (st->next_poll == 0) st->next_poll = now + 1.0;
        if (now < st->next_poll) return;
        st->busy = true;
        st->next_poll = now + 1.0;
        const std::string args = item_args(st, 0, false);
        if (zevra_client_call(link, kind->get_command, args.c_str(), on_state, const_cast<zv_dist_kind *>(kind)) != 0) {
            st->busy = false;
            fail(st, QUEUE_FULL);
        }
    }
}

const char *zvd_fetch_current(const zv_dist_kind *kind) {
    const zv_dist_state *st = state_of(kind);
    return st->fetch_state == ZVD_IDLE ? "" : st->current.id;
}

int zvd_fetch_queued(const zv_dist_kind *kind) { return state_of(kind)->queued; }

bool zvd_fetch_is_queued(const zv_dist_kind *kind, const char *name) {
    const zv_dist_state *st = state_of(kind);
    if (!name) return false;
    // current keeps its id after a download ends, so it counts only while the state is not idle.
    if (st->fetch_state != ZVD_IDLE && strcmp(st->current.id, name) == 0) return true;
    for (int i = 0; i < st->queued; i++)
        if (strcmp(st->queue[i].id, name) == 0) return true;
    return false;
}

const char *zvd_fetch_status(const zv_dist_kind *kind) { return state_of(kind)->status; }

const char *zvd_fetch_failure(const zv_dist_kind *kind, const char *name) {
    const zv_dist_state *st = state_of(kind);
    // Null means no failure is known for this name, which differs from a failure with an empty
    // reason.
    if (!name || !st->failed_id[0] || strcmp(st->failed_id, name) != 0) return nullptr;
    return st->failed_reason;
}

// Stage 0 is waiting, 1 the station's download, 2 the copy to this client and 3 the check. A total
// of 0 or less means unknown and leaves out the "of" part. Stage 2 with 1572864 of 3145728 bytes
// gives "Copying... 1.5 of 3.0 MB"; a done above the total is shown as the total.
void zvd_fetch_words(int stage, int64_t done, int64_t total, char *buf, size_t size) {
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
    if (total > 0)
        snprintf(buf, size, "%s... %.1f of %.1f MB", word, static_cast<double>(done < total ? done : total) / mib,
                 static_cast<double>(total) / mib);
    else if (done < 1) snprintf(buf, size, "%s...", word);
    else snprintf(buf, size, "%s... %.1f MB", word, static_cast<double>(done) / mib);
}

// Returns false, with buf untouched, for a row that is neither running nor waiting. list_size is
// the size the caller knows from the list: it serves as the total during the station's download,
// when st->total is not known yet.
bool zvd_fetch_row_words(const zv_dist_kind *kind, const char *name, int64_t list_size, char *buf, size_t size) {
    const zv_dist_state *st = state_of(kind);
    if (!zvd_fetch_is_queued(kind, name)) return false;
    if (st->fetch_state == ZVD_IDLE || strcmp(st->current.id, name) != 0) zvd_fetch_words(0, 0, 0, buf, size);
    else if (st->fetch_state == ZVD_COPYING) zvd_fetch_words(2, st->received, st->total, buf, size);
    else if (st->fetch_state == ZVD_VERIFYING) zvd_fetch_words(3, 0, 0, buf, size);
    else if (st->station_reported) zvd_fetch_words(1, st->station_got, list_size, buf, size);
    else zvd_fetch_words(1, 0, 0, buf, size);
    return true;
}

void zvd_fetch_set_done_hook(const zv_dist_kind *kind, zvd_done_fn done) { state_of(kind)->done = done; }

void zvd_fetch_reset(const zv_dist_kind *kind) {
    zv_dist_state *st = state_of(kind);
    // First of all, since a running install still reads the buffer and current.context, which are
    // cleared further down.
    drop_copy(st);
    // The counter outlives the wipe and goes up by one, so a view that drew the old list notices
    // that it is gone.
    const int32_t changes = st->inet.changes;
    memset(&st->inet, 0, sizeof st->inet);
    st->inet.changes = changes + 1;
    st->fetch_state = ZVD_IDLE;
    st->busy = st->list_busy = false;
    st->list_wanted = 0;
    st->next_poll = st->next_list_poll = 0;
    memset(&st->current, 0, sizeof st->current);
    st->total = st->received = st->station_got = 0;
    st->station_reported = false;
    st->copy_sha[0] = '\0';
    st->queued = 0;
    st->status[0] = '\0';
    st->failed_id[0] = st->failed_reason[0] = '\0';
    // The hook goes too, without being called for a download cut off here; it has to be set again
    // after a reset.
    st->done = nullptr;
    st->source_wish = false;
}
