#include "client/core/client_cmd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "client/core/client_routes.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "common/base64.h"
#include "common/json.h"
#include "common/text.h"

// ---- argument texts ----------------------------------------------------------------------------

char *jesc(char *dst, size_t size, const char *src) {
    if (!dst || size == 0) return dst;
    dst[0] = 0;
    if (!src || size <= 7) return dst;
    size_t o = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(src); *p && o + 7 < size; p++) {
        const unsigned char ch = *p;
        const char *esc = nullptr;
        switch (ch) {
        case '\t': esc = "\\t"; break;
        case '\n': esc = "\\n"; break;
        case '\r': esc = "\\r"; break;
        case '"': esc = "\\\""; break;
        case '\\': esc = "\\\\"; break;
        default: break;
        }
        // A multi-byte character goes whole or not at all: a cut never splits one.
        const size_t seq = ch >= 0xF0 ? 4 : ch >= 0xE0 ? 3 : ch >= 0xC0 ? 2 : 1;
        if (seq > 1 && o + seq - 1 + 7 >= size) break;
        if (esc) {
            dst[o++] = esc[0];
            dst[o++] = esc[1];
        } else if (ch < 0x20) {
            o += static_cast<size_t>(std::snprintf(dst + o, size - o, "\\u%04x", ch));
        } else {
            dst[o++] = static_cast<char>(ch);
        }
    }
    dst[o] = 0;
    return dst;
}

std::string jesc_text(const char *src, size_t n) {
    std::string buf(n, '\0');
    jesc(buf.data(), n, src);
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

std::string jesc_whole(const char *src) {
    const char *s = src ? src : "";
    return jesc_text(s, std::strlen(s) * 6 + 16);
}

bool dstr_append(dstr *d, const char *text) {
    if (!d || d->failed) return false;
    try {
        d->s += text ? text : "";
    } catch (...) {
        std::string().swap(d->s);
        d->failed = true;
        return false;
    }
    return true;
}

bool dstr_append_json_str(dstr *d, const char *text) {
    char *e = json_escape_string(text ? text : "");
    if (!e) {
        std::string().swap(d->s);
        d->failed = true;
        return false;
    }
    const bool ok = dstr_append(d, "\"") && dstr_append(d, e) && dstr_append(d, "\"");
    std::free(e);
    return ok;
}

bool dstr_append_attachment(dstr *d, const char *name, const char *mime, const void *bytes, size_t len) {
    if (!d || d->failed) return false;
    std::string b64;
    int64_t n = -1;
    try {
        b64.assign(base64_encoded_size(len), '\0');
        n = len ? base64_encode(bytes, len, b64.data(), b64.size()) : 0;
    } catch (...) {
    }
    if (n < 0) {
        std::string().swap(d->s);
        d->failed = true;
        return false;
    }
    b64.resize(static_cast<size_t>(n));
    return dstr_append(d, "{\"name\":") && dstr_append_json_str(d, name) &&
           dstr_append(d, ",\"mime_name\":") && dstr_append_json_str(d, mime) &&
           dstr_append(d, ",\"data_b64\":\"") && dstr_append(d, b64.c_str()) && dstr_append(d, "\"}");
}

int body_append(char *buf, size_t cap, int len, const char *fmt, ...) {
    if (len < 0) len = 0;
    if (!buf || cap == 0 || static_cast<size_t>(len) >= cap) return cap ? static_cast<int>(cap - 1) : 0;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, cap - static_cast<size_t>(len), fmt, ap);
    va_end(ap);
    if (n < 0) {
        buf[len] = 0;
        return len;
    }
    if (static_cast<size_t>(len) + static_cast<size_t>(n) >= cap) return static_cast<int>(cap - 1);
    return len + n;
}

bool str_fmt(char *buf, size_t size, const char *fmt, ...) {
    if (!buf || size == 0) return false;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n >= 0 && static_cast<size_t>(n) < size;
}

// ---- shared answer handlers --------------------------------------------------------------------

static void log_refusal(const char *err) {
    if (!zevra_client_err_is_sign_out(err)) std::fprintf(stderr, "[action] error: %s\n", err);
}

static std::string member_text(const char *json, const char *key) {
    char *v = json ? json_get_string(json, key) : nullptr;
    std::string s = v ? v : "";
    std::free(v);
    return s;
}

void toast_refusal_kind(const char *answer, const char *err, client_state *cs, const char *kind) {
    const bool role = member_text(answer, "code") == "insufficient_role" && cs && cs_posture_number(cs->posture) == 2;
    const char *tag = role ? "organization:people" : "notifications";
    if (kind)
        cs_notify_toast(cs, kind, TOAST_ERROR, tag, err);
    else
        cs_toast(cs, TOAST_ERROR, tag, err);
}

void log_error_handler(const char *, const char *err, void *) {
    if (err) log_refusal(err);
}

void toast_error_handler(const char *answer, const char *err, void *user) {
    if (!err) return;
    log_refusal(err);
    toast_refusal_kind(answer, err, static_cast<client_state *>(user), nullptr);
}

void toast_result_handler(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (err) {
        log_refusal(err);
        toast_refusal_kind(answer, err, cs, nullptr);
        return;
    }
    if (!answer) return;
    const std::string msg = member_text(answer, "message");
    cs_toast(cs, TOAST_SUCCESS, "notifications", msg.empty() ? "Done" : msg.c_str());
}

void cluster_op_done(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (err) {
        log_refusal(err);
        toast_refusal_kind(answer, err, cs, nullptr);
    }
    act_call_model(cs, "cluster_status", nullptr, "cs_cluster_on_status_resp");
}

int act_call(client_state *cs, const char *name, const char *args, void (*cb)(const char *, const char *, void *)) {
    if (!cs) return -1;
    return zevra_client_call(cs->link, name, args, cb, cs);
}

// A model handler named by a row: the answer goes to the model that registered the name.
struct model_call {
    client_state *cs;
    const char *handler;
};

static void model_answer_cb(const char *answer, const char *err, void *user) {
    model_call *m = static_cast<model_call *>(user);
    if (err) log_refusal(err);
    if (answer || err) cr_answer(m->cs, m->handler, answer, err);
    delete m;
}

int act_call_model(client_state *cs, const char *name, const char *args, const char *handler) {
    if (!cs) return -1;
    model_call *m = new (std::nothrow) model_call{cs, handler};
    if (!m) return -1;
    const int rc = zevra_client_call(cs->link, name, args, model_answer_cb, m);
    if (rc != 0) delete m;
    return rc;
}

// ---- tracked settings commands -----------------------------------------------------------------

struct ack_call {
    client_state *cs;
    void *slot;  // the settings model's ticket slot, or null
    bool say;
};

static void settings_ack_cb(const char *answer, const char *err, void *user) {
    ack_call *a = static_cast<ack_call *>(user);
    if (err) {
        log_refusal(err);
        toast_refusal_kind(answer, err, a->cs, nullptr);
    } else if (a->say && answer) {
        const std::string msg = member_text(answer, "message");
        cs_toast(a->cs, TOAST_SUCCESS, "settings", msg.empty() ? "Done" : msg.c_str());
    }
    if (answer || err) client_seams_settings_ack_answer(a->slot, err == nullptr);
    delete a;
}

uint32_t act_call_tracked(client_state *cs, const char *name, const char *args, bool say) {
    if (!cs) return 0;
    void *slot = nullptr;
    const int32_t ticket = client_seams_settings_ack_begin(cs, &slot);
    ack_call *a = new (std::nothrow) ack_call{cs, slot, say};
    if (a && zevra_client_call(cs->link, name, args, settings_ack_cb, a) == 0) return static_cast<uint32_t>(ticket);
    delete a;
    client_seams_settings_ack_answer(slot, false);
    return 0;
}

// ---- role cache --------------------------------------------------------------------------------

struct role_call {
    client_state *cs;
    int index;
    uint32_t generation;
};

// The role a help answer gives the named command (its "commands" list, or the answer itself when
// flat); 0 when the answer does not name it. A public command ("none") is every operator's.
static int help_role(const char *answer, const char *name) {
    auto role_of = [](const char *text, const char *end) {
        char *r = json_get_string_in(text, end, "role_required");
        const int n = cs_role_number(r ? r : "");
        std::free(r);
        return n > 0 ? n : 1;
    };
    auto names = [&](const char *text, const char *end) {
        char *n = json_get_string_in(text, end, "name");
        const bool same = n && std::strcmp(n, name) == 0;
        std::free(n);
        return same;
    };
    if (!answer) return 0;
    json_walk w;
    json_value el;
    if (json_array_open(&w, json_member(answer, "commands"))) {
        while (json_array_next(&w, &el))
            if (el.kind == JSON_KIND_OBJECT && names(el.begin, el.begin + el.len))
                return role_of(el.begin, el.begin + el.len);
        return 0;
    }
    return names(answer, nullptr) ? role_of(answer, nullptr) : 0;
}

static void cmd_role_resp(const char *answer, const char *err, void *user) {
    role_call *r = static_cast<role_call *>(user);
    client_state *cs = r->cs;
    if (r->generation == cs->role_cache_generation && r->index >= 0 && r->index < cs->role_cache_count) {
        cs_role_entry &e = cs->role_cache[r->index];
        // A failed ask leaves the role unknown (treated as the highest) rather than open to all.
        const int role = err ? 0 : help_role(answer, e.name);
        if (role == 0 && e.failed < 255) e.failed++;
        e.role = role;
        e.waiting = false;
    }
    delete r;
}

int act_command_role(client_state *cs, const char *command) {
    if (!cs || !command || !command[0]) return 0;
    int index = -1;
    for (int i = 0; i < cs->role_cache_count && index < 0; i++) {
        const cs_role_entry &e = cs->role_cache[i];
        if (std::strcmp(e.name, command) != 0) continue;
        if (e.role != 0 || e.waiting || e.failed >= 3) return e.role;
        index = i;
    }
    if (zevra_client_state(cs->link) != 3) return 0;
    if (index < 0) {
        if (cs->role_cache_count >= CS_ROLE_CACHE) return 0;
        index = cs->role_cache_count++;
        cs->role_cache[index] = cs_role_entry{};
    }
    cs_role_entry &e = cs->role_cache[index];
    text_copy(e.name, sizeof e.name, command);
    e.role = 0;
    e.waiting = true;
    role_call *r = new (std::nothrow) role_call{cs, index, cs->role_cache_generation};
    if (!r) return 0;
    const std::string args = "{\"command_name\":\"" + jesc_text(e.name, 64) + "\"}";
    if (zevra_client_call(cs->link, "help", args.c_str(), cmd_role_resp, r) != 0) delete r;
    return 0;
}

// ---- refresh and subscriptions -----------------------------------------------------------------

struct refresh_row {
    const char *command;
    const char *args;  // null: none
    const char *handler;
};

// Every command whose answer rebuilds the client's picture of the station, in order.
static const refresh_row k_refresh[] = {
    {.command = "get_status", .args = nullptr, .handler = "cs_radio_on_get_status_resp"},
    {.command = "get_audio_backends", .args = nullptr, .handler = "cs_audio_on_get_backends_resp"},
    {.command = "get_outbox", .args = nullptr, .handler = "cs_outbox_on_get_outbox_resp"},
    {.command = "get_recent_stations", .args = "{\"max_age_seconds\":86400}", .handler = "cs_stations_on_resp"},
    {.command = "get_links", .args = "{}", .handler = "cs_links_on_resp"},
    {.command = "get_net", .args = "{}", .handler = "cs_net_on_resp"},
    {.command = "get_messages", .args = "{\"mine\":false}", .handler = "cs_messages_on_get_messages_resp"},
    {.command = "get_outbox", .args = "{\"include_body\":true,\"limit\":200}", .handler = "cs_messages_on_sent_chat_resp"},
    {.command = "list_mail", .args = "{\"limit\":200,\"addressee_filter\":\"ours\"}", .handler = "cs_mail_on_list_resp"},
    {.command = "list_mail", .args = "{\"limit\":128,\"addressee_filter\":\"others\"}", .handler = "cs_mail_on_carried_resp"},
    {.command = "get_pois", .args = nullptr, .handler = "cs_poi_on_get_pois_resp"},
    {.command = "get_config", .args = nullptr, .handler = "cs_radio_on_get_config_resp"},
    {.command = "get_fzevra_config", .args = nullptr, .handler = "cs_radio_on_get_fzevra_resp"},
    {.command = "get_keying_config", .args = nullptr, .handler = "cs_radio_on_get_keying_resp"},
    {.command = "get_crypto_status", .args = nullptr, .handler = "cs_crypto_on_status_resp"},
    {.command = "get_mailserver_status", .args = nullptr, .handler = "cs_mailserver_on_status_resp"},
    {.command = "get_messages", .args = "{\"emergency_only\":true,\"limit\":32}", .handler = "cs_emergency_backfill"},
    {.command = "get_emergency_codes", .args = nullptr, .handler = "cs_emergency_on_codes_resp"},
    {.command = "list_overlay", .args = nullptr, .handler = "cs_overlay_on_list_resp"},
    {.command = "get_compose_claims", .args = nullptr, .handler = "cs_seats_on_claims_resp"},
    {.command = "cluster_status", .args = nullptr, .handler = "cs_cluster_on_status_resp"},
    {.command = "get_rig_settings", .args = nullptr, .handler = "on_rig_settings"},
    {.command = "get_rig", .args = nullptr, .handler = "on_rig_state_resp"},
};

// The emergency backfill takes successful answers only.
static void emergency_backfill_cb(const char *answer, const char *err, void *user) {
    client_state *cs = static_cast<client_state *>(user);
    if (err) {
        log_refusal(err);
        return;
    }
    if (answer) cr_answer(cs, "cs_emergency_backfill", answer, nullptr);
}

int act_refresh_all(client_state *cs) {
    int rc = -1;
    for (const refresh_row &r : k_refresh) {
        if (std::strcmp(r.handler, "cs_emergency_backfill") == 0)
            rc = act_call(cs, r.command, r.args, emergency_backfill_cb);
        else
            rc = act_call_model(cs, r.command, r.args, r.handler);
    }
    return rc;
}

void act_install_event_subs(client_state *cs) { client_state_install_event_handlers(cs); }

struct optional_stream {
    const char *stream;
    const char *handler;
};
static const optional_stream k_optional[5] = {
    {.stream = "audio_rx", .handler = "cs_audio_rx_on_event"},
    {.stream = "audio_tx", .handler = "cs_audio_tx_on_event"},
    {.stream = "spectrum", .handler = "cs_spectrum_on_event"},
    {.stream = "audio_devices", .handler = "cs_audio_on_devices_event"},
    {.stream = "audio_levels", .handler = "cs_audio_levels_on_event"},
};

static void optional_event(const char *stream, const char *event, void *user) {
    cr_event(static_cast<client_state *>(user), stream, event);
}

static void toggle(client_state *cs, int i, bool on) {
    if (!cs) return;
    uint32_t &id = cs->audio_sub_ids[i];
    if (on && id == 0)
        id = zevra_client_subscribe(cs->link, k_optional[i].stream, optional_event, cs);
    else if (!on && id != 0) {
        zevra_client_unsubscribe(cs->link, id);
        id = 0;
    }
}

void act_subscribe_audio_rx(client_state *cs, bool on) { toggle(cs, 0, on); }
void act_subscribe_audio_tx(client_state *cs, bool on) { toggle(cs, 1, on); }
void act_subscribe_spectrum(client_state *cs, bool on) { toggle(cs, 2, on); }
void act_subscribe_audio_devices(client_state *cs, bool on) { toggle(cs, 3, on); }
void act_subscribe_audio_levels(client_state *cs, bool on) { toggle(cs, 4, on); }

void act_audio_subs_reset(client_state *cs) {
    if (cs) std::memset(cs->audio_sub_ids, 0, sizeof cs->audio_sub_ids);
}
