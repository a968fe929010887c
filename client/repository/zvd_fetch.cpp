// The distribution fetch engine: lists, downloads on the station and the copy in pieces.
#include "client/repository/zvd_fetch.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include <cstring>
#include <string>

#include "client/core/client_cmd.h"
#include "client/core/zevra_client.h"
#include "client/repository/zvd_mail.h"
#include "common/base64.h"
#include "common/json.h"
#include "common/log.h"
#include "common/payloads/crypto_keyring.h"
#include "common/text.h"

namespace {

const char QUEUE_FULL[] = "the request queue is full";
const char NOT_LISTED[] = "the station's copy is not the one in the list; ask for the list again";

// A SHA-256 text names the row's package: its whole sha256, or its hash8 when the list gave no more.
bool same_package(const applet_cat_row &row, const char *sha) {
    if (row.sha256[0]) return strcasecmp(sha, row.sha256) == 0;
    return strlen(sha) == 64 && strncasecmp(sha, row.hash8, 8) == 0;
}

zv_dist_state *state_of(const zv_dist_kind *kind) {
    zv_dist_state *st = kind->state;
    st->kind = kind;
    return st;
}

void take_link(zv_dist_state *st, zevra_client *link) { st->link = link; }

int64_t member_int(const char *text, const char *key, int64_t def) {
    const json_value v = json_member(text, key);
    int64_t out = def;
    if (v.kind == JSON_KIND_NUMBER && json_value_int64(v, &out)) return out;
    return def;
}

bool member_bool(const char *text, const char *key, bool def) {
    const json_value v = json_member(text, key);
    return v.kind == JSON_KIND_BOOL ? v.len == 4 : def;
}

void member_text(const char *text, const char *key, char *out, size_t cap) {
    const json_value v = json_member(text, key);
    if (v.kind != JSON_KIND_STRING) {
        out[0] = '\0';
        return;
    }
    const std::string s = json_string_text(v);
    text_copy(out, cap, s.c_str(), SIZE_MAX, TEXT_CUT_UTF8);
}

const char *title_of(const zv_dist_item &it) { return it.row.title[0] ? it.row.title : it.row.name; }

// {"name":"...","version":N} with optional "offset" and "len" behind.
std::string name_version_args(const applet_cat_row &row, int64_t offset, bool piece) {
    char name[64];
    jesc(name, sizeof name, row.name);
    char buf[160];
    if (piece)
        snprintf(buf, sizeof buf, "{\"name\":\"%s\",\"version\":%d,\"offset\":%lld,\"len\":%d}", name, row.version,
                 static_cast<long long>(offset), ZVD_PIECE_BYTES);
    else snprintf(buf, sizeof buf, "{\"name\":\"%s\",\"version\":%d}", name, row.version);
    return buf;
}

void finish(zv_dist_state *st, bool ok, const char *sentence) {
    char name[28];
    text_copy(name, sizeof name, st->current.row.name);
    free(st->buffer);
    st->buffer = nullptr;
    st->busy = false;
    st->fetch_state = ZVD_IDLE;
    st->total = 0;
    st->received = 0;
    text_copy(st->status, sizeof st->status, sentence);
    st->inet.changes++;
    log_write(ok ? LOG_INFO : LOG_WARN, LOG_CAT_GENERAL, "[%s] %s", st->kind->plural, sentence);
    if (st->done) st->done(ok, name, st->status);
}

void fail(zv_dist_state *st, const char *reason) {
    char sentence[300];
    snprintf(sentence, sizeof sentence, "%.120s not installed: %.160s", title_of(st->current),
             reason && reason[0] ? reason : "unknown error");
    finish(st, false, sentence);
}

// Takes a list or fetch answer as the station's list.
void take_list(zv_dist_state *st, const char *answer) {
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
    fresh->station_copy = member_bool(answer, "bundled", false);
    fresh->automatic = member_bool(answer, "manifest_auto", true);
    fresh->next_auto_unix = member_int(answer, "next_auto_unix", 0);
    fresh->cat.generated_unix = member_int(answer, "generated_unix", 0);
    json_walk w;
    json_value e;
    if (json_array_open(&w, json_member(answer, kind->array_key))) {
        while (fresh->cat.count < APPLET_CAT_MAX_ROWS && json_array_next(&w, &e)) {
            if (e.kind != JSON_KIND_OBJECT) continue;
            const int i = fresh->cat.count;
            if (!applet_cat_row_from_json(e.begin, e.len, kind->forms, &fresh->cat.rows[i])) continue;
            const std::string obj(e.begin, e.len);
            member_text(obj.c_str(), "download_state", fresh->row_state[i], sizeof fresh->row_state[i]);
            member_text(obj.c_str(), "download_error", fresh->row_error[i], sizeof fresh->row_error[i]);
            fresh->cat.count++;
        }
    }
    memset(&fresh->cat.rows[fresh->cat.count], 0,
           sizeof fresh->cat.rows[0] * static_cast<size_t>(APPLET_CAT_MAX_ROWS - fresh->cat.count));
    fresh->changes = st->inet.changes + 1;
    if (fresh->fetched_unix > 0 && fresh->cat.generated_unix > 0) zvd_mail_adopt(kind, &fresh->cat);
    st->inet = *fresh;
    free(fresh);
}

void ask_list(zv_dist_state *st, const char *args);

void on_list(const char *answer, const char *err, void *user) {
    zv_dist_state *st = state_of(static_cast<const zv_dist_kind *>(user));
    st->list_busy = false;
    if (err) {
        snprintf(st->status, sizeof st->status, "%s: %s", st->kind->title, err);
        st->inet.changes++;
    } else if (answer) {
        take_list(st, answer);
    }
    if (st->list_wanted) {
        const bool refresh = st->list_wanted == 2;
        st->list_wanted = 0;
        ask_list(st, refresh ? "{\"refresh\":true}" : nullptr);
    }
}

void ask_list(zv_dist_state *st, const char *args) {
    if (!st->link) return;
    if (st->list_busy) {
        const int want = args && strstr(args, "\"refresh\"") ? 2 : 1;
        if (want > st->list_wanted) st->list_wanted = want;
        return;
    }
    st->list_busy = true;
    if (zevra_client_call(st->link, st->kind->list_command, args, on_list,
                          const_cast<zv_dist_kind *>(st->kind)) != 0)
        st->list_busy = false;
}

void ask_piece(zv_dist_state *st);

void on_piece(const char *answer, const char *err, void *user) {
    zv_dist_state *st = state_of(static_cast<const zv_dist_kind *>(user));
    if (st->fetch_state != ZVD_COPYING) return;
    st->busy = false;
    if (err || !answer) return fail(st, err);
    char sha[80];
    member_text(answer, "sha256", sha, sizeof sha);
    if (!same_package(st->current.row, sha) || member_int(answer, "bytes", -1) != st->total)
        return fail(st, NOT_LISTED);
    const char *misfit = "the station sent a piece that does not fit the package";
    const int64_t offset = member_int(answer, "chunk_offset", -1);
    const int64_t count = member_int(answer, "chunk_bytes", -1);
    if (offset != st->received || count <= 0 || count > st->total - st->received) return fail(st, misfit);
    const json_value b64 = json_member(answer, "chunk_b64");
    if (b64.kind != JSON_KIND_STRING) return fail(st, misfit);
    const int64_t got = base64_decode(b64.begin, b64.len, st->buffer + st->received,
                                      static_cast<size_t>(st->total - st->received));
    if (got != count) return fail(st, misfit);
    st->received += count;
    if (st->received < st->total) {
        snprintf(st->status, sizeof st->status, "Copying %.120s from the station: %d%%", title_of(st->current),
                 static_cast<int>(st->received * 100 / st->total));
        ask_piece(st);
        return;
    }
    // The package is run as code later: its bytes must be the ones the list names.
    char have[65];
    if (map_packs_sha256_hex(st->buffer, static_cast<size_t>(st->total), have) != 0 || !same_package(st->current.row, have))
        return fail(st, NOT_LISTED);
    char msg[ZVD_INSTALL_MSG] = "";
    const bool ok = st->kind->install && st->kind->install(st->current.context, st->buffer,
                                                           static_cast<size_t>(st->total), &st->current.row, msg,
                                                           sizeof msg);
    finish(st, ok, msg[0] ? msg : (ok ? "installed" : "not installed"));
}

void ask_piece(zv_dist_state *st) {
    st->busy = true;
    const std::string args = name_version_args(st->current.row, st->received, true);
    if (zevra_client_call(st->link, st->kind->get_command, args.c_str(), on_piece,
                          const_cast<zv_dist_kind *>(st->kind)) != 0) {
        st->busy = false;
        fail(st, QUEUE_FULL);
    }
}

void on_state(const char *answer, const char *err, void *user) {
    zv_dist_state *st = state_of(static_cast<const zv_dist_kind *>(user));
    if (st->fetch_state != ZVD_WAITING) return;
    st->busy = false;
    if (err || !answer) return fail(st, err);
    char state[16];
    member_text(answer, "download_state", state, sizeof state);
    if (strcmp(state, "fetching") == 0) return;
    if (strcmp(state, "failed") == 0) {
        char why[200];
        member_text(answer, "download_error", why, sizeof why);
        return fail(st, why);
    }
    if (strcmp(state, "ready") != 0) return fail(st, "the station has not started the download");
    st->total = member_int(answer, "bytes", 0);
    st->received = 0;
    if (st->total <= 0 || st->total > st->kind->max_bytes)
        return fail(st, "the station reported a package of an impossible size");
    st->buffer = static_cast<uint8_t *>(malloc(static_cast<size_t>(st->total)));
    if (!st->buffer) return fail(st, "the station reported a package of an impossible size");
    st->fetch_state = ZVD_COPYING;
    snprintf(st->status, sizeof st->status, "Copying %.120s from the station: 0%%", title_of(st->current));
    ask_piece(st);
}

void on_fetch(const char *answer, const char *err, void *user) {
    zv_dist_state *st = state_of(static_cast<const zv_dist_kind *>(user));
    if (st->fetch_state != ZVD_FETCH_ASKED) return;
    st->busy = false;
    if (err || !answer) return fail(st, err);
    take_list(st, answer);
    st->fetch_state = ZVD_WAITING;
    st->next_poll = 0;
}

void begin(zv_dist_state *st, const zv_dist_item &item) {
    st->current = item;
    if (!st->current.row.title[0]) text_copy(st->current.row.title, sizeof st->current.row.title, item.row.name);
    st->busy = true;
    st->fetch_state = ZVD_FETCH_ASKED;
    snprintf(st->status, sizeof st->status, "Downloading %.120s on the station...", st->current.row.title);
    const std::string args = name_version_args(st->current.row, 0, false);
    if (!st->link || zevra_client_call(st->link, st->kind->fetch_command, args.c_str(), on_fetch,
                                       const_cast<zv_dist_kind *>(st->kind)) != 0)
        fail(st, QUEUE_FULL);
}

void on_source(const char *answer, const char *err, void *user) {
    zv_dist_state *st = state_of(static_cast<const zv_dist_kind *>(user));
    (void)answer;
    if (err) {
        snprintf(st->status, sizeof st->status, "Could not change the %s source: %s", st->kind->plural, err);
        st->inet.changes++;
        return;
    }
    ask_list(st, st->source_wish ? "{\"refresh\":true}" : nullptr);
}

}  // namespace

const zv_dist_inet *zvd_fetch_inet(const zv_dist_kind *kind) { return &state_of(kind)->inet; }

void zvd_fetch_list(const zv_dist_kind *kind, zevra_client *link, bool refresh) {
    zv_dist_state *st = state_of(kind);
    take_link(st, link);
    ask_list(st, refresh ? "{\"refresh\":true}" : nullptr);
}

void zvd_fetch_list_auto(const zv_dist_kind *kind, zevra_client *link) {
    zv_dist_state *st = state_of(kind);
    take_link(st, link);
    if (!link || st->list_busy) return;
    ask_list(st, "{\"auto_refresh\":true}");
}

void zvd_fetch_set_source(const zv_dist_kind *kind, zevra_client *link, bool enabled) {
    zv_dist_state *st = state_of(kind);
    take_link(st, link);
    if (!link) return;
    st->source_wish = enabled;
    char id[64], args[128];
    jesc(id, sizeof id, kind->source_id);
    snprintf(args, sizeof args, "{\"source_id\":\"%s\",\"enabled\":%d}", id, enabled ? 1 : 0);
    if (zevra_client_call(link, "set_inet_source", args, on_source, const_cast<zv_dist_kind *>(kind)) != 0) {
        snprintf(st->status, sizeof st->status, "Could not change the %s source: %s", kind->plural, QUEUE_FULL);
        st->inet.changes++;
    }
}

void zvd_fetch_start(const zv_dist_kind *kind, zevra_client *link, const applet_cat_row *row, const void *context,
                     size_t context_len) {
    zv_dist_state *st = state_of(kind);
    take_link(st, link);
    if (!link || !row || !context || context_len > ZVD_CONTEXT_MAX || zvd_fetch_is_queued(kind, row->name)) return;
    zv_dist_item item;
    memset(&item, 0, sizeof item);
    item.row = *row;
    memcpy(item.context, context, context_len);
    if (st->fetch_state == ZVD_IDLE) begin(st, item);
    else if (st->queued < ZVD_QUEUE_MAX) st->queue[st->queued++] = item;
}

void zvd_fetch_tick(const zv_dist_kind *kind, zevra_client *link, double now) {
    zv_dist_state *st = state_of(kind);
    take_link(st, link);
    if (!link) return;
    if (strcmp(st->inet.list_state, "fetching") == 0 && !st->list_busy && now >= st->next_list_poll) {
        st->next_list_poll = now + 1.0;
        ask_list(st, nullptr);
    }
    if (st->fetch_state == ZVD_IDLE && st->queued > 0) {
        const zv_dist_item item = st->queue[0];
        memmove(&st->queue[0], &st->queue[1], sizeof st->queue[0] * static_cast<size_t>(st->queued - 1));
        st->queued--;
        begin(st, item);
    } else if (st->fetch_state == ZVD_WAITING && !st->busy) {
        if (st->next_poll == 0) st->next_poll = now + 1.0;
        if (now < st->next_poll) return;
        st->busy = true;
        st->next_poll = now + 1.0;
        const std::string args = name_version_args(st->current.row, 0, false);
        if (zevra_client_call(link, kind->get_command, args.c_str(), on_state, const_cast<zv_dist_kind *>(kind)) != 0) {
            st->busy = false;
            fail(st, QUEUE_FULL);
        }
    }
}

const char *zvd_fetch_current(const zv_dist_kind *kind) {
    const zv_dist_state *st = state_of(kind);
    return st->fetch_state == ZVD_IDLE ? "" : st->current.row.name;
}

bool zvd_fetch_is_queued(const zv_dist_kind *kind, const char *name) {
    const zv_dist_state *st = state_of(kind);
    if (!name) return false;
    if (st->fetch_state != ZVD_IDLE && strcmp(st->current.row.name, name) == 0) return true;
    for (int i = 0; i < st->queued; i++)
        if (strcmp(st->queue[i].row.name, name) == 0) return true;
    return false;
}

const char *zvd_fetch_status(const zv_dist_kind *kind) { return state_of(kind)->status; }

void zvd_fetch_set_done_hook(const zv_dist_kind *kind, zvd_done_fn done) { state_of(kind)->done = done; }

void zvd_fetch_reset(const zv_dist_kind *kind) {
    zv_dist_state *st = state_of(kind);
    free(st->buffer);
    st->buffer = nullptr;
    const int32_t changes = st->inet.changes;
    memset(&st->inet, 0, sizeof st->inet);
    st->inet.changes = changes;
    st->fetch_state = ZVD_IDLE;
    st->busy = st->list_busy = false;
    st->list_wanted = 0;
    st->next_poll = st->next_list_poll = 0;
    memset(&st->current, 0, sizeof st->current);
    st->total = st->received = 0;
    st->queued = 0;
    st->status[0] = '\0';
    st->done = nullptr;
}
