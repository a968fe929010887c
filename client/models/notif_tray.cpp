/*
 * Keeps the client's notices in a fixed array, newest first, and turns report codes into the
 * places a click leads to. cs_notify is the way in from the client state and either adds an entry
 * or renews the one with the same tag. Entries are then reached by id, not by position, because
 * each addition shifts them. The tag chosen by nt_nav_for or notif_nav_tag is also what the label
 * and kind words are looked up from.
 */
#include "client/models/notif_tray.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "client/core/client_state.h"
#include "client/models/clock_logic.h"
#include "client/models/station_words.h"
#include "common/text.h"

namespace {

struct go_row {
    const char *prefix, *label, *kind;
};
// The first matching prefix wins, so a longer one must stand before the shorter one it begins
// with: "station:queue" would say "Open Station" if "station" came earlier. A tag with an addition
// still matches, as "chat:ABC" does with "chat".
const go_row k_go_words[] = {
    {"messages:waiting", "Open unsent mail", "Mail"},
    {"messages:sent", "Open sent mail", "Mail"},
    {"messages", "Open the mail", "Mail"},
    {"chat", "Open the chat", "Chat"},
    {"emergency", "Open Emergency", "Emergency"},
    {"nets", "Open Nets", "Net"},
    {"station:queue", "Open the send queue", "Sending"},
    {"diagnostics:relay", "Open relay details", "Relay"},
    {"diagnostics:health", "Open the audio checks", "Audio"},
    {"organization", "Open the cluster", "Cluster"},
    {"about", "Open the update page", "Update"},
    {"settings", "Go to Settings", "Settings"},
    {"station", "Open Station", "Station"},
    {"diagnostics", "Open Diagnostics", "Station"},
};

bool starts(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }
bool is(const char *s, const char *w) { return std::strcmp(s, w) == 0; }

const go_row *go_for(const char *tag) {
    if (!tag || !tag[0]) return nullptr;
    for (const go_row &r : k_go_words)
        if (starts(tag, r.prefix)) return &r;
    return nullptr;
}

void fill(notif_tray_entry *e, uint64_t id, int level, const char *text, const char *tag, const char *code,
          int64_t time_s) {
    e->id = id;
    e->level = level;
    text_copy(e->text, sizeof e->text, text ? text : "");
    text_copy(e->tag, sizeof e->tag, tag ? tag : "");
    text_copy(e->code, sizeof e->code, code ? code : "");
    e->time_s = double(time_s);
    // Set on renewal as well, so an entry already read becomes unread again when its notice
    // returns.
    e->unread = true;
}

// The word after prefix up to a space, ':' or the end.
void word_after(const char *text, const char *prefix, char *buf, size_t len) {
    if (!buf || len == 0) return;
    buf[0] = 0;
    if (!text || !starts(text, prefix)) return;
    const char *p = text + std::strlen(prefix);
    // Stopping at n + 1 < len leaves room for the terminator, so a buffer of 24 takes at most 23
    // characters.
    size_t n = 0;
    while (p[n] && p[n] != ' ' && p[n] != ':' && n + 1 < len) n++;
    std::memcpy(buf, p, n);
    buf[n] = 0;
}

}  // namespace

// Gives null when memory runs out; the nt_ functions that take a tray accept null.
notif_tray *notif_tray_create() { return new (std::nothrow) notif_tray{}; }

void notif_tray_destroy(notif_tray *t) { delete t; }

uint64_t nt_add(notif_tray *t, int level, const char *text, const char *tag, const char *code, int64_t time_s) {
    if (!t) return 0;
    // A full list gives up its oldest entry, the last one: lowering the count first keeps the
    // shift below inside the array.
    if (t->count >= NT_ENTRIES) t->count = NT_ENTRIES - 1;
    std::memmove(&t->entries[1], &t->entries[0], sizeof t->entries[0] * size_t(t->count));
    t->count++;
    // Skips 0 when the counter wraps, because 0 means "no entry" to callers and to nt_find.
    if (++t->next_id == 0) t->next_id = 1;
    fill(&t->entries[0], t->next_id, level, text, tag, code, time_s);
    return t->next_id;
}

// An empty tag never matches, so notices without a destination are always added separately.
uint64_t nt_upsert(notif_tray *t, int level, const char *text, const char *tag, const char *code, int64_t time_s) {
    if (!t) return 0;
    if (tag && tag[0]) {
        for (int i = 0; i < t->count; i++) {
            if (std::strcmp(t->entries[i].tag, tag) != 0) continue;
            const uint64_t id = t->entries[i].id;
            // Shifts only the entries in front of the match, which overwrites its old slot: for i
            // = 2, entries 0 and 1 move to 1 and 2 and the count stays. The id was saved before
            // this and is kept.
            std::memmove(&t->entries[1], &t->entries[0], sizeof t->entries[0] * size_t(i));
            fill(&t->entries[0], id, level, text, tag, code, time_s);
            return id;
        }
    }
    return nt_add(t, level, text, tag, code, time_s);
}

int nt_find(const notif_tray *t, uint64_t id) {
    if (!t || id == 0) return -1;
    for (int i = 0; i < t->count; i++)
        if (t->entries[i].id == id) return i;
    return -1;
}

bool nt_mark_read(notif_tray *t, uint64_t id) {
    const int i = nt_find(t, id);
    if (i < 0) return false;
    t->entries[i].unread = false;
    return true;
}

// next_id goes on counting, so an id held from before the clearing does not match the next new
// entry.
void nt_clear(notif_tray *t) {
    if (t) t->count = 0;
}

void nt_read_all(notif_tray *t) {
    for (int i = 0; t && i < t->count; i++) t->entries[i].unread = false;
}

int nt_unread(const notif_tray *t) {
    int n = 0;
    for (int i = 0; t && i < t->count; i++) n += t->entries[i].unread ? 1 : 0;
    return n;
}

bool nt_has_target(const notif_tray_entry *e) { return e && e->tag[0]; }

// Marks the entry read even when it has no tag and the answer is false; buf is then left empty.
bool nt_open_target(notif_tray *t, uint64_t id, char *buf, size_t size) {
    if (buf && size) buf[0] = 0;
    const int i = nt_find(t, id);
    if (i < 0) return false;
    t->entries[i].unread = false;
    if (!t->entries[i].tag[0]) return false;
    if (buf && size) text_copy(buf, size, t->entries[i].tag);
    return true;
}

void nt_age_words(double age_s, char *buf, size_t size) {
    if (!buf || size == 0) return;
    if (age_s < 60) {
        std::snprintf(buf, size, "just now");
        return;
    }
    // Whole minutes, rounded down: 90 s is 1 min, 7200 s is 2 h. Hours run up to 2879 minutes (47
    // h), so days begin at 2.
    const long m = static_cast<long>(age_s / 60);
    if (m <= 59) std::snprintf(buf, size, "%ld min ago", m);
    else if (m <= 2879) std::snprintf(buf, size, "%ld h ago", m / 60);
    else std::snprintf(buf, size, "%ld days ago", m / 1440);
}

// A critical level is enough by itself, even without a code.
bool nt_station_error_code(const char *code, const char *level) {
    if (level && is(level, "critical")) return true;
    if (!code) return false;
    const size_t n = std::strlen(code);
    return (n >= 7 && is(code + n - 7, "_failed")) || starts(code, "tx_failed") || is(code, "tx_expired");
}

void nt_mail_sender(const char *text, char *buf, size_t len) { word_after(text, "New mail from ", buf, len); }

void nt_chat_addressee(const char *text, char *buf, size_t len) { word_after(text, "Not delivered to ", buf, len); }

// Tests run from special to general, and the first match decides. False means that no place is
// known for the code and buf is empty.
bool nt_nav_for(const char *code, const char *text, char *buf, size_t size) {
    if (!buf || size == 0) return false;
    buf[0] = 0;
    const char *c = code ? code : "";
    char who[24];
    if (starts(c, "release_")) {
        text_copy(buf, size, "about");
    } else if (is(c, "mail_received")) {
        // "New mail from ABC: hello" leads to "messages:from=ABC"; a text that begins differently
        // leads to the inbox.
        nt_mail_sender(text, who, sizeof who);
        if (who[0]) std::snprintf(buf, size, "messages:from=%.17s", who);
        else text_copy(buf, size, "messages:inbox");
    } else if (is(c, "mail_delivered") || is(c, "mail_deposited")) {
        text_copy(buf, size, "messages:sent");
    } else if (starts(c, "mail")) {
        text_copy(buf, size, std::strstr(c, "fail") ? "messages:waiting" : "messages:inbox");
    } else if ((is(c, "tx_expired") || is(c, "tx_relayed_fail")) && (nt_chat_addressee(text, who, sizeof who), who[0])) {
        // Reached only when the text names an addressee. Without one, tx_expired goes on to the
        // send queue and tx_relayed_fail to the relay details.
        std::snprintf(buf, size, "chat:%.17s", who);
    } else if (starts(c, "message")) {
        text_copy(buf, size, "station:queue");
    } else if (starts(c, "sos") || starts(c, "emerg")) {
        text_copy(buf, size, "emergency");
    } else if (starts(c, "net_")) {
        text_copy(buf, size, "nets");
    } else if (starts(c, "relay") || is(c, "tx_relayed_ok") || is(c, "tx_relayed_fail")) {
        text_copy(buf, size, "diagnostics:relay");
    } else if (starts(c, "tx_")) {
        text_copy(buf, size, "station:queue");
    } else if (starts(c, "cluster")) {
        text_copy(buf, size, "organization:cluster");
    } else if (starts(c, "rig") || starts(c, "ptt")) {
        text_copy(buf, size, "settings:rig");
    } else if (starts(c, "radio_") || starts(c, "gps_") || is(c, "own_callsign_heard") || is(c, "alone_no_peer")) {
        text_copy(buf, size, "station");
    } else if (starts(c, "audio_hw_levels")) {
        text_copy(buf, size, "settings:cardlevels");
    }
    return buf[0] != 0;
}

const char *notif_nav_tag(const char *code) {
    // The result may point into this buffer, which the next call overwrites, so a caller that
    // keeps it must copy it.
    static char tag[32];
    if (!code || !code[0]) return "";
    if (const char *known = ss_blocking_nav_known(code)) return known;
    if (is(code, "audio_health") || starts(code, "rx_lane_")) return "diagnostics:health";
    // With no text there is no sender or addressee to find, so mail_received gives
    // "messages:inbox" here.
    nt_nav_for(code, nullptr, tag, sizeof tag);
    return tag;
}

uint64_t cs_notify(client_state *cs, int level, const char *text, const char *tag, const char *code, bool update,
                   double time_s) {
    if (!cs || !cs->notifs) return 0;
    // A time of 0 or less means "now" by the device clock, brought from milliseconds to seconds.
    const int64_t now_s = time_s > 0 ? static_cast<int64_t>(time_s) : nt_device_ms() / 1000;
    return update ? nt_upsert(cs->notifs, level, text, tag, code, now_s) : nt_add(cs->notifs, level, text, tag, code, now_s);
}

const char *nt_go_label(const char *tag) {
    if (!tag || !tag[0]) return "";
    const go_row *r = go_for(tag);
    return r ? r->label : "Go there";
}

// The tag goes before the code: a code alone gives "Station report", even one that nt_nav_for
// could place.
const char *nt_kind_words(const char *code, const char *tag) {
    if (const go_row *r = go_for(tag)) return r->kind;
    return code && code[0] ? "Station report" : "Client message";
}
