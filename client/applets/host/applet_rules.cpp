// The allow lists, refusal texts, rate takes, text cleaning and names of applet_rules.h.
#include "client/applets/host/applet_rules.h"

#include <cstdio>
#include <cstring>

#include "common/text.h"

// Answers the questions a host asks before it carries out an applet's request: null, or a pair of
// nulls, lets it through, and anything else says why not. Command names are matched byte for byte
// against fixed tables. The listing, radio grant and keying checks stand apart, so a caller has to
// combine them. Checks that record an action write their time stamps only once every test in them
// has passed, so a refused attempt uses up no quota. Refusals and notices that quote a name sit in
// a static buffer of their function and last until its next call.
static const char *const s_reads[] = {
    "get_status", "get_config", "get_statistics", "get_protocol_stats", "get_stations", "get_station_detail",
    "get_recent_stations", "get_links", "get_snr_history", "get_messages", "get_message", "get_message_thread",
    "get_station_chat", "list_mail", "get_mail", "get_mail_attachment", "estimate_mail", "get_mailserver_status",
    "get_outbox", "get_outbox_item", "get_send_queue", "get_beacons", "list_beacons", "get_aprs_track",
    "get_map_objects", "list_map_objects", "list_overlay", "get_pois", "get_notes", "get_note", "get_net",
    "get_emergency_stations", "get_relays", "get_relay_routes", "get_qso_log", "list_qsos", "get_friends",
    "list_friends", "get_inet_source_data", "list_inet_sources", "get_form_library", "get_recent_forms", "get_log",
    "get_diagnostics", "get_audio_health", "get_relay_candidates", "get_rig", "rig_status", "get_rig_file",
    "list_rigs", "get_band_table", "get_fzevra_config", "get_rig_controls", "get_meshcore_status",
    "get_meshcore_contacts", "get_meshcore_ble_devices", "list_serial_ports", "chat_fetch", "get_markers",
    "get_meshcore_messages", "get_release_status", "list_rig_updates"};

// A radio command needs a row in s_rig_writes as well: listed only here, it would pass
// applet_rig_refusal without the operator's grant.
static const char *const s_acts[] = {
    "send", "send_mail", "mark_read", "move_mail", "set_tx_inhibit", "set_operator_presence", "set_status",
    "set_relay_policy", "set_aprs_beacon", "set_position", "set_grid", "set_presence_grid_chars",
    "set_meshcore_name", "set_meshcore_radio", "set_meshcore_tx_power", "set_meshcore_position",
    "set_meshcore_options", "set_meshcore_channel", "send_meshcore_advert", "reboot_meshcore", "refresh_meshcore",
    "set_meshcore", "scan_meshcore_ble", "chat_post", "set_marker", "clear_markers", "send_meshcore_text",
    "cancel_meshcore_text", "send_station_chat", "set_rig_freq", "set_rig_mode", "set_rig_power",
    "set_rig_stated_freq", "set_fzevra_config", "set_rig_control", "press_rig_control", "stop_rig_control",
    "release_check_now", "rig_update"};

// Each name is also in s_acts; this table adds the demand for the grant and for an operator's
// press.
static const char *const s_rig_writes[] = {"set_rig_freq",       "set_rig_mode",      "set_rig_power",
                                           "set_rig_stated_freq", "set_fzevra_config", "set_rig_control",
                                           "press_rig_control",   "stop_rig_control"};

// Commands that lift a guard on transmitting: radio writes when they do.
static const char *const s_guard_lifts[] = {"set_tx_inhibit", "set_aprs_beacon", "set_relay_policy"};

// place is the word an applet gives, tag the navigation tag it stands for.
struct place_row {
    const char *place;
    const char *tag;
};
static const place_row s_places[] = {
    {.place = "mailbox", .tag = "messages:mailbox"},
    {.place = "radio", .tag = "settings:radio"},
    {.place = "nets", .tag = "nets"},
    {.place = "friends", .tag = "stations:friends"},
    {.place = "notifications", .tag = "notifications"},
    {.place = "updates", .tag = "updates"},
    {.place = "about", .tag = "about"},
    {.place = "waiting", .tag = "messages:waiting"},
    {.place = "sent", .tag = "messages:sent"},
    {.place = "drafts", .tag = "messages:drafts"},
    {.place = "sound_devices", .tag = "settings:devices"},
    {.place = "self_test", .tag = "diagnostics:selftest"},
    {.place = "cat_profile", .tag = "diagnostics:catprofile"},
};

// N is deduced from the array, so a table needs neither a count nor an end marker. Null is turned
// away first because strcmp must not see it.
template <size_t N>
static bool in_list(const char *const (&list)[N], const char *cmd) {
    if (!cmd) return false;
    for (const char *c : list)
        if (std::strcmp(c, cmd) == 0) return true;
    return false;
}

// Exact and case-sensitive: "Send" is not listed, and null is not either.
bool applet_cmd_listed(const char *cmd) { return in_list(s_reads, cmd) || in_list(s_acts, cmd); }

// send_mail gives null although it carries text, in line with applet_cmd_refusal, which has no
// length cap for it.
const char *applet_cmd_text_key(const char *cmd) {
    if (!cmd) return nullptr;
    if (std::strcmp(cmd, "send") == 0) return "message";
    if (std::strcmp(cmd, "send_meshcore_text") == 0 || std::strcmp(cmd, "chat_post") == 0 ||
        std::strcmp(cmd, "send_station_chat") == 0)
        return "text";
    return nullptr;
}

// Shared by the reading and the writing command, so both are refused in the same words.
static const char *const k_chat_agreement =
    "the station chat needs the operator's agreement: the applet asks for it with applet.asks = { \"station_chat\" } "
    "and the operator allows it in the Applets window";

// Fills a table where d[i][j] is the cost of turning the first i bytes of a into the first j bytes
// of b. Both texts must be non-null.
int applet_edit_distance(const char *a, const char *b) {
    const size_t la = std::strlen(a), lb = std::strlen(b);
    // Keeps the indexes inside the 49 by 49 table, whose extra row and column stand for the empty
    // prefix. 99 lies far above the suggestion cutoff, so an overlong name never gets a
    // suggestion.
    if (la > 48 || lb > 48) return 99;
    int d[49][49];
    for (size_t i = 0; i <= la; i++) d[i][0] = static_cast<int>(i);
    for (size_t j = 0; j <= lb; j++) d[0][j] = static_cast<int>(j);
    for (size_t i = 1; i <= la; i++)
        for (size_t j = 1; j <= lb; j++) {
            // The comparison adds 0 for equal bytes and 1 for a substitution.
            const int sub = d[i - 1][j - 1] + (a[i - 1] != b[j - 1]);
            const int del = d[i - 1][j] + 1, ins = d[i][j - 1] + 1;
            // For "ab" against "b", d[1][1] is 1 (substitute), then d[2][1] is the least of 1 (b
            // matches b), 2 and 3, so the distance is 1.
            d[i][j] = sub < del ? (sub < ins ? sub : ins) : (del < ins ? del : ins);
        }
    return d[la][lb];
}

// A listed command goes through the length caps and the chat grant; an unlisted one is always
// refused, with the nearest listed name when one is close enough.
const char *applet_cmd_refusal(const char *cmd, long text_len, bool station_chat_granted) {
    static char buf[200];
    // An empty name is not listed, and its distance to the shortest entry, "send", is 4, so it
    // gets the refusal without a suggestion.
    if (!cmd) cmd = "";
    if (applet_cmd_listed(cmd)) {
        struct cap_row {
            const char *cmd, *text;
        };
        static const cap_row caps[] = {
            {"send", "a send from an applet carries at most 255 bytes (send_mail for longer text)"},
            {"send_meshcore_text", "a MeshCore text from an applet carries at most 255 bytes"},
            {"chat_post", "an internet chat line from an applet carries at most 255 bytes"},
        };
        // 255 bytes pass and 256 do not; the -1 of a request without text passes too.
        for (const cap_row &r : caps)
            if (std::strcmp(cmd, r.cmd) == 0 && text_len > 255) return r.text;
        // The grant is tested before the length, so an applet without it hears about the agreement
        // first.
        if (std::strcmp(cmd, "send_station_chat") == 0) {
            if (!station_chat_granted) return k_chat_agreement;
            if (text_len > 255) return "a station chat line from an applet carries at most 255 bytes";
        }
        if (std::strcmp(cmd, "get_station_chat") == 0 && !station_chat_granted) return k_chat_agreement;
        return nullptr;
    }
    const char *best = nullptr;
    // With the strict comparison below, only a distance of 3 or less counts. "set_rig_frq" is 1
    // away from "set_rig_freq" and gets that name suggested.
    int best_d = 4;
    for (const char *c : s_reads) {
        const int d = applet_edit_distance(cmd, c);
        if (d < best_d) {
            best_d = d;
            best = c;
        }
    }
    // best_d carries over from the first table, so on a tie the reading command stays: "set_rig"
    // is answered with "get_rig".
    for (const char *c : s_acts) {
        const int d = applet_edit_distance(cmd, c);
        if (d < best_d) {
            best_d = d;
            best = c;
        }
    }
    // The applet's own word is quoted, so its length is open; snprintf cuts the text at 199 bytes.
    if (best)
        std::snprintf(buf, sizeof buf, "\"%s\" is not open to applets; did you mean \"%s\"?", cmd, best);
    else
        std::snprintf(buf, sizeof buf, "\"%s\" is not open to applets (the Writing Applets appendix lists the ones that are)",
                      cmd);
    return buf;
}

// set_relay_policy is tested before lifts_guard is looked at, so it needs the grant even with
// false. set_tx_inhibit and set_aprs_beacon need it only with true.
bool applet_cmd_is_rig_write(const char *cmd, bool lifts_guard) {
    if (in_list(s_rig_writes, cmd)) return true;
    if (!cmd) return false;
    if (std::strcmp(cmd, "set_relay_policy") == 0) return true;
    return lifts_guard && in_list(s_guard_lifts, cmd);
}

bool applet_is_marker_cmd(const char *cmd) {
    return cmd && (std::strcmp(cmd, "set_marker") == 0 || std::strcmp(cmd, "clear_markers") == 0);
}
bool applet_cmd_is_stop(const char *cmd) { return cmd && std::strcmp(cmd, "stop_rig_control") == 0; }
// The refusal for a bad key in applet_rig_refusal names these two keys, so a change here has to be
// made there too.
bool applet_fzevra_key_ok(const char *key) {
    return key && (std::strcmp(key, "enabled") == 0 || std::strcmp(key, "from_rig") == 0);
}

// The first failing test decides the answer: grant, then key, then the operator's press. An applet
// without the grant thus learns nothing about its key.
applet_refusal applet_rig_refusal(const char *cmd, bool lifts_guard, bool rig_granted, bool operator_acting,
                                  const char *bad_key) {
    static char buf[160];
    if (!applet_cmd_is_rig_write(cmd, lifts_guard)) return {nullptr, nullptr};
    if (!rig_granted)
        return {"the radio needs the operator's agreement: the applet asks for it with applet.asks = { \"rig_control\" } "
                "and the operator allows it in the Applets window",
                "denied"};
    // Any non-null key refuses, whichever radio command it came with. The 60 byte limit leaves the
    // closing quote room in buf.
    if (bad_key) {
        std::snprintf(buf, sizeof buf, "an applet sets only the FM mode (enabled) and its Auto (from_rig), not \"%.60s\"",
                      bad_key);
        return {buf, "bad_param"};
    }
    if (!operator_acting)
        return {"a change to the radio is sent only from the applet's window, as the operator presses something there "
                "(a button, Enter in a field): not from a timer, a task, the background or on opening",
                "not_acting"};
    return {nullptr, nullptr};
}

// Takes no grant as input: press_rig_control has to pass this test in addition to
// applet_rig_refusal. Other commands and null pass.
applet_refusal applet_keying_refusal(const char *cmd, bool shipped_unchanged) {
    if (cmd && std::strcmp(cmd, "press_rig_control") == 0 && !shipped_unchanged)
        return {"only an applet that comes with Zevra, unchanged, may make the radio transmit (the antenna tuner's "
                "tune); the operator's agreement to change the radio does not cover it",
                "denied"};
    return {nullptr, nullptr};
}

// Both a check and a take: success stamps *last_time, so call it only when the update will really
// be started.
applet_refusal applet_update_refusal(bool shipped_unchanged, bool acting_required, bool operator_acting, double now,
                                     double *last_time, double min_interval) {
    if (!shipped_unchanged) return {"only an applet from Zevra, unchanged, may update things", "denied"};
    if (acting_required && !operator_acting)
        return {"an update starts only from the applet's window, as the operator presses something there", "not_acting"};
    // A stamp of 0 means never. With a stamp of 100 and an interval of 30, 129 is refused and 130
    // passes. A null last_time or an interval of 0 switches the limit off.
    if (min_interval > 0 && last_time && *last_time > 0 && now - *last_time < min_interval)
        return {"asked a moment ago", "rate"};
    if (last_time) *last_time = now;
    return {nullptr, nullptr};
}

// Records nothing, so it may be asked repeatedly. With acting_required false, an unchanged shipped
// applet passes without a press.
applet_refusal applet_radio_test_refusal(bool shipped_unchanged, bool acting_required, bool operator_acting) {
    if (!shipped_unchanged)
        return {"only an applet that comes with Zevra, unchanged, may run the radio's tests: the self test makes the "
                "radio transmit, and the CAT profile may",
                "denied"};
    if (acting_required && !operator_acting)
        return {"a radio test starts only from the applet's window, as the operator presses something there",
                "not_acting"};
    return {nullptr, nullptr};
}

// ---- rate takes ----------------------------------------------------------------------------------

const char *applet_send_take(applet_rate *r, double now, bool in_view) {
    // The one second gap holds for in-view sends too; only the hourly cap spares them.
    if (r->last > 0 && now - r->last < 1) return "an applet sends at most once a second";
    const bool window_open = now - r->window_start < 3600;
    // The sixtieth send arrives with count at 59 and passes, the next is refused until the window
    // ends. The window is fixed, not sliding: opened at 1000, it ends at 4600.
    if (!in_view && window_open && r->count > 59) return "an applet whose window is not in view sends at most 60 times an hour";
    // Reached only after both refusals, so a refused send neither opens a window nor moves the
    // stamp.
    if (!window_open) {
        r->window_start = now;
        r->count = 0;
    }
    // In-view sends leave the count alone and so do not use up the quota for sends out of view.
    if (!in_view) r->count++;
    r->last = now;
    return nullptr;
}

// An unknown or null cmd falls back to "a message", and an empty or null dst drops the "to" part.
// title must be non-null.
const char *applet_send_notice(const char *cmd, const char *title, const char *dst) {
    static char buf[320];
    const char *thing = "a message";
    struct row {
        const char *cmd, *thing;
    };
    static const row rows[] = {{"send", "a chat message"},
                               {"send_chat", "a chat message"},
                               {"send_mail", "a mail"},
                               {"chat_post", "a message to the internet chat"},
                               {"send_station_chat", "a message to the station's other operators"},
                               {"send_meshcore_text", "a MeshCore text"}};
    for (const row &r : rows)
        if (cmd && std::strcmp(cmd, r.cmd) == 0) thing = r.thing;
    if (dst && dst[0])
        std::snprintf(buf, sizeof buf, "The applet %s sent %s to %s.", title, thing, dst);
    else
        std::snprintf(buf, sizeof buf, "The applet %s sent %s.", title, thing);
    return buf;
}

// Only the gap counts here; window_start and count stay untouched.
const char *applet_rig_take(applet_rate *r, double now) {
    if (r->last > 0 && now - r->last < 0.25) return "an applet changes the radio at most 4 times a second";
    r->last = now;
    return nullptr;
}

// All three limits are tested before either record is written, so a refusal by the shared limit
// does not cost the applet one of its own 60.
const char *applet_notify_take(applet_rate *mine, applet_rate *all, double now) {
    if (mine->last > 0 && now - mine->last < 2) return "an applet notifies at most once every 2 seconds";
    if (now - mine->window_start < 3600 && mine->count > 59) return "an applet notifies at most 60 times an hour";
    if (now - all->window_start < 60 && all->count > 9) return "applets together notify at most 10 times a minute";
    if (now - mine->window_start >= 3600) {
        mine->window_start = now;
        // Starts at 1, not 0, because the notification being accepted is the first of the new
        // window.
        mine->count = 1;
    } else {
        mine->count++;
    }
    if (now - all->window_start >= 60) {
        all->window_start = now;
        all->count = 1;
    } else {
        all->count++;
    }
    mine->last = now;
    // applet_open_take reads and writes last as well, so notifications and window openings need
    // separate records or they would hold each other up.
    all->last = now;
    return nullptr;
}

applet_refusal applet_open_take(applet_rate *mine, applet_rate *all, double now, bool caller_in_view,
                                bool target_visible) {
    if (!caller_in_view)
        return {"an applet opens another window only while the operator is looking at its own", "not_in_view"};
    if (!target_visible) return {"that applet is hidden or removed", "gone"};
    // If applet A opens a window at 10, another applet has to wait until 11 and A itself until 12.
    if ((mine->last > 0 && now - mine->last < 2) || (all->last > 0 && now - all->last < 1))
        return {"applets open windows at most once a second, and one applet once every 2 seconds", "rate"};
    mine->last = now;
    all->last = now;
    return {nullptr, nullptr};
}

// Only looks; the caller records the action with applet_rate_note afterwards, passing the same
// window to both. A window or max of 0 leaves only the gap test.
bool applet_rate_ok(const applet_rate *r, double now, double min_gap, double window, int max) {
    if (r->last > 0 && now - r->last < min_gap) return false;
    // An expired window passes whatever its count says; the reset is left to applet_rate_note.
    if (window > 0 && max > 0 && now - r->window_start < window && r->count >= max) return false;
    return true;
}

void applet_rate_note(applet_rate *r, double now, double window, bool count_it) {
    if (window > 0 && now - r->window_start >= window) {
        r->window_start = now;
        r->count = 0;
    }
    // Without count_it the action still moves last, so it holds back the next one by the gap but
    // does not use the quota.
    if (count_it) r->count++;
    r->last = now;
}

// Input alone is not enough: the window must also have the focus and be in view.
bool applet_operator_acted(bool focused, bool in_view, bool released_inside, bool key_pressed, bool wheel_inside) {
    return focused && in_view && (released_inside || key_pressed || wheel_inside);
}

// ---- texts and names ------------------------------------------------------------------------------

size_t applet_text_clean(char *dst, size_t size, const char *src, size_t len, bool keep_tabs_newlines) {
    // Not even a terminator fits here. For every other size dst ends up terminated.
    if (size == 0) return 0;
    if (!src || len == 0 || size <= 1) {
        dst[0] = 0;
        return 0;
    }
    // Unsigned, because with a signed char the bytes from 0x80 up would be negative and fail the
    // range tests below.
    const unsigned char *s = reinterpret_cast<const unsigned char *>(src);
    size_t i = 0, o = 0;
    while (i < len && o + 1 < size) {
        const unsigned char c = s[i];
        // A zero byte ends the text even when len goes further.
        if (c == 0) break;
        if (c < 0x20 || c == 0x7F) {
            // One byte replaces one byte, so the result is never longer than the source. CR
            // becomes a space even when tabs and newlines are kept.
            dst[o++] = keep_tabs_newlines && (c == 0x09 || c == 0x0A) ? static_cast<char>(c) : ' ';
            i++;
            continue;
        }
        if (c < 0x80) {
            dst[o++] = static_cast<char>(c);
            i++;
            continue;
        }
        // Stays 0 for bytes that cannot start a sequence: stray continuation bytes, 0xC0, 0xC1 and
        // everything above 0xF4.
        size_t n = 0;
        if (c >= 0xC2 && c <= 0xDF) n = 2;
        else if (c >= 0xE0 && c <= 0xEF) n = 3;
        else if (c >= 0xF0 && c <= 0xF4) n = 4;
        // The length test comes first so that the loop never reads past len when a sequence is cut
        // off at the end.
        bool valid = n > 0 && i + n <= len;
        for (size_t k = 1; valid && k < n; k++) valid = (s[i + k] & 0xC0) == 0x80;
        // The second byte rules out what the lead byte alone allows: overlong forms after E0 and
        // F0, surrogates after ED, and values above U+10FFFF after F4.
        if (valid && n >= 3) {
            const unsigned char c1 = s[i + 1];
            if (c == 0xE0 && c1 <= 0x9F) valid = false;
            if (c == 0xED && c1 >= 0xA0) valid = false;
            if (c == 0xF0 && c1 <= 0x8F) valid = false;
            if (c == 0xF4 && c1 >= 0x90) valid = false;
        }
        if (!valid) {
            dst[o++] = '?';
            i++;
            continue;
        }
        if (o + n >= size) break;  // a whole sequence or nothing
        std::memcpy(dst + o, s + i, n);
        o += n;
        i += n;
    }
    dst[o] = 0;
    return o;
}

// A key is good when cleaning leaves it unchanged. A zero byte inside makes the cleaned text
// shorter and is caught by the length comparison.
const char *applet_key_check(const char *key, size_t len, size_t max) {
    if (len == 0) return "is empty";
    // max counts the terminator: with a max of 32 the longest key is 31 bytes.
    if (len >= max) return "is too long";
    char buf[1024];
    if (len + 1 > sizeof buf) return "is too long";
    const size_t n = applet_text_clean(buf, sizeof buf, key, len, false);
    if (n != len || std::memcmp(buf, key, len) != 0) return "has control characters or is not valid UTF-8";
    return nullptr;
}

bool applet_call_normalize(const char *text, size_t len, char *dst) {
    // Emptied before any test, and the capitals are collected in out, so a failure halfway leaves
    // no partial callsign behind.
    dst[0] = 0;
    if (!text || len < 1 || len > 15) return false;
    if (text[0] == '/' || text[0] == '-' || text[0] == '0') return false;
    bool letter = false, digit = false;
    char out[16];
    for (size_t i = 0; i < len; i++) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z') letter = true;
        else if (c >= '0' && c <= '9') digit = true;
        else if (c != '-' && c != '/') return false;
        out[i] = c;
    }
    // "dl1abc-7" becomes "DL1ABC-7", while "CQ" fails for want of a digit.
    if (!letter || !digit) return false;
    std::memcpy(dst, out, len);
    dst[len] = 0;
    return true;
}

// An unknown or null place gives null. The tags are literals, so the result stays valid.
const char *applet_place_tag(const char *place) {
    for (const place_row &r : s_places)
        if (place && std::strcmp(place, r.place) == 0) return r.tag;
    return nullptr;
}

// A tag holds 31 bytes, and "applet:" plus the second colon take 8, which leaves 23 for name and
// key together. A 5 byte name leaves 18.
int applet_nav_key_room(const char *name) {
    const int room = 23 - static_cast<int>(name ? std::strlen(name) : 0);
    return room < 0 ? 0 : room;
}

bool applet_nav_make(const char *name, const char *key, char *out, size_t size) {
    if (!name || !name[0]) return false;
    if (!key) key = "";
    // An empty key passes even with no room left, so a name without a key may reach 24 bytes (7 +
    // 24 = 31).
    if (static_cast<int>(std::strlen(key)) > applet_nav_key_room(name)) return false;
    char tag[64];
    const int n = key[0] ? std::snprintf(tag, sizeof tag, "applet:%s:%s", name, key)
                         : std::snprintf(tag, sizeof tag, "applet:%s", name);
    // snprintf returns the full length even when it cuts, so an overlong name is caught here too.
    // out is not written on failure.
    if (n < 1 || n > 31 || static_cast<size_t>(n) >= size) return false;
    std::memcpy(out, tag, static_cast<size_t>(n) + 1);
    return true;
}

// Splits at the first colon only, so later ones stay in the rest: "notes:a:b" gives "notes" and
// "a:b". Without a colon the rest is empty.
bool applet_nav_parse(const char *target, char *name, size_t name_size, char *rest, size_t rest_size) {
    if (!target) return false;
    const char *colon = std::strchr(target, ':');
    const size_t nlen = colon ? static_cast<size_t>(colon - target) : std::strlen(target);
    const char *r = colon ? colon + 1 : "";
    // Every length is tested before the first write, with room for the terminators, so a false
    // result leaves both buffers as they were.
    if (nlen < 1 || nlen > 28 || nlen >= name_size || std::strlen(r) > 31 || std::strlen(r) >= rest_size) return false;
    std::memcpy(name, target, nlen);
    name[nlen] = 0;
    text_copy(rest, rest_size, r);
    return true;
}

// Folds ASCII letters only, independent of the locale. When one text ends first, its zero differs
// from the other's byte, so the loop cannot run past either end.
static bool fold_equal(const char *a, const char *b) {
    for (;; a++, b++) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
        if (!x) return true;
    }
}

const char *applet_stop_notice(const char *title, const char *dst) {
    static char buf[256];
    // No destination and "0CQCQCQ" in any letter case both read as everyone.
    if (!dst || !dst[0] || fold_equal(dst, "0CQCQCQ"))
        std::snprintf(buf, sizeof buf, "The applet %s stopped your chat message to everyone.", title);
    else
        std::snprintf(buf, sizeof buf, "The applet %s stopped your chat message to %s.", title, dst);
    return buf;
}

// Apart from the one alias, id itself comes back, null included, so the result lives only as long
// as the caller's text.
const char *applet_core_alias(const char *id, bool want_alias) {
    if (want_alias && id && std::strcmp(id, "chat") == 0) return "lua-chat";
    return id;
}
