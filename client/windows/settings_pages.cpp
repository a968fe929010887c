/*
 * Keeps the edit state of the Settings pages and carries out Apply and Discard. sp_sync_fields
 * feeds current values into the fields and settles answered tickets, so it has to run regularly
 * for waiting fields to finish. The page functions turn a tree row into its sections and ask
 * sp_sec_state which of them changed. sp_page_apply checks everything first, then sends section by
 * section, with the address and port last. A password change is parked in g_pw until its answer
 * arrives, and sp_sync_fields then completes it.
 */
#include "client/windows/settings_pages.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/actions/act_mailserver.h"
#include "client/actions/act_position.h"
#include "client/actions/act_rig.h"
#include "client/actions/act_setup.h"
#include "client/core/act_connect.h"
#include "client/core/client_prefs.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/models/clock_logic.h"
#include "client/models/clock_text.h"
#include "client/models/audio_model.h"
#include "client/models/mailserver_model.h"
#include "client/models/rig_model.h"
#include "client/models/station_model.h"
#include "client/toolkit/vui_text_input.h"
#include "client/windows/settings_rig_page.h"
#include "client/windows/settings_tree.h"
#include "common/text.h"

const char *const SP_DEFAULT_MAIL_URL = "https://zevra.org/mail";

namespace {

// The one set of fields that all functions here share. Its kinds and the -1 beacon marks are set
// by the first sp_state call, so entry points call that before relying on them.
sp_fields g_f;

// A new password waits for the station's answer before the client signs in with it; a changed
// address or port applied with it waits too, so the reconnect comes once, after the password.
struct password_change {
    // Above 0 while an answer is awaited; 0 when no change is pending.
    int32_t ticket = 0;
    char password[64] = {};
    // Says whether host and port below are meant to be applied; they carry no meaning while it is
    // false.
    bool target = false;
    char host[64] = {};
    int port = 0;
};
password_change g_pw;

// Written through a volatile pointer so that the clearing is not optimised away. It also ends the
// wait, so the new password must be copied out before this is called.
void wipe_password() {
    volatile char *p = g_pw.password;
    for (size_t i = 0; i < sizeof g_pw.password; i++) p[i] = 0;
    g_pw.ticket = 0;
    g_pw.target = false;
}

constexpr int LINK_CONNECTED = 3;

// Needed again after each reset, because assigning a fresh sp_fields drops the kinds.
void init_kinds(sp_fields *f) {
    f->grid.kind = SE_NOCASE;
    f->lat.kind = f->lon.kind = f->alt.kind = SE_NUMBER;
    f->gps_port.kind = f->port.kind = SE_NUMBER;
    f->newpass.kind = SE_WRITE_ONLY;
}

// Returns a value only so that it can initialise the static in sp_state.
bool init_once() {
    init_kinds(&g_f);
    g_f.beacon_seen = g_f.beacon_sent = -1;
    return true;
}

bool gps_on(const client_state *cs) { return cs && cs->station && cs->station->gps_enabled; }

// Starts from unchanged and folds with se_worse, so one changed or waiting field is enough to mark
// the whole section.
int worst(std::initializer_list<const se_field *> fields) {
    int s = SE_UNCHANGED;
    for (const se_field *f : fields) s = se_worse(s, se_state(f));
    return s;
}

// Leading digits of the text (a text that does not start with a number reads as 0).
long leading_number(const char *text) { return std::strtol(text, nullptr, 10); }

// One number and nothing after it (leading blanks allowed, trailing ones not).
bool whole_number(const char *text, double *out) {
    const size_t n = std::strlen(text);
    // The length is tested first, because text[n - 1] would lie before the string when it is
    // empty.
    if (n == 0 || text[n - 1] == ' ' || text[n - 1] == '\t') return false;
    return parse_number(text, out);
}

// True only for an edit not yet sent. A field waiting on its ticket does not count, so it does not
// trigger a second send.
bool changed(const se_field &f) { return se_state(&f) == SE_NOT_APPLIED; }

// A null value means that nothing is known yet: the field keeps what it has, but its ticket is
// still settled.
void sync_one(client_state *cs, se_field *f, const char *value) {
    if (value) se_sync(f, value);
    se_settle(f, cs->settings ? &cs->settings->ring : nullptr);
}

// The sections of a page, in tree order.
int page_sections(int page_row, int *out) {
    // The tree is a flat list, and a page's sections are the rows of depth 1 right after it. With
    // depths 0, 1, 1, 0 from row 4 on, page 4 yields rows 5 and 6. The results are tree rows, not
    // section numbers, and out needs room for ST_ROWS entries.
    int n = 0;
    for (int r = page_row + 1; r < ST_ROWS && st_row_at(r)->depth == 1; r++) out[n++] = r;
    return n;
}

// These numbers recur in sec_check, sec_apply, sp_sec_state and sp_page_discard. A section added
// here has to be handled there as well, or it shows an apply bar that does nothing for it.
bool applied_with_page(int section) {
    switch (section) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 10: case 11: case 12: case 15: case 25: case 31:
    case 32:
        return true;
    default:
        return false;
    }
}

void warn(client_state *cs, const char *text) { cs_toast(cs, TOAST_WARNING, "settings", text); }

// Returns "" when the section passes and never null, so callers can test the first character
// directly.
const char *sec_check(const client_state *cs, int section) {
    const sp_fields &f = g_f;
    switch (section) {
    case 3: {
        // The three go out in one call, so a change to one of them has all three checked.
        if (changed(f.lat) || changed(f.lon) || changed(f.alt)) {
            double lat = 0, lon = 0, alt = 0;
            // Latitude and longitude must be given; an empty altitude is accepted and goes out as
            // 0.
            const bool ok = whole_number(f.lat.edit, &lat) && whole_number(f.lon.edit, &lon) &&
                            (!f.alt.edit[0] || whole_number(f.alt.edit, &alt));
            if (!ok || lat < -90 || lat > 90 || lon < -180 || lon > 180)
                return "Position: latitude must be -90 to 90 and longitude -180 to 180.";
        }
        // Tested only while gpsd is in use, matching sec_apply, which sends the gpsd fields only
        // then.
        if (gps_on(cs) && changed(f.gps_port)) {
            const long p = leading_number(f.gps_port.edit);
            if (p < 1 || p > 65535) return "gpsd port: 1 to 65535.";
        }
        return "";
    }
    case 4:
        return f.host.edit[0] ? "" : "Host: type the station's address.";
    case 5: {
        const long p = leading_number(f.port.edit);
        return p >= 1 && p <= 65535 ? "" : "Port: 1 to 65535.";
    }
    case 11: {
        // The rig choice is checked by its own page.
        const char *why = srig_check(srig_page_shared(), const_cast<client_state *>(cs));
        return why ? why : "";
    }
    case 31:
        // A named zone needs a name; this computer has no zone database, so any name is taken.
        if (std::strcmp(f.tz_mode.edit, "zone") != 0) return "";
        if (!f.tz_name.edit[0]) return "Time zone: type a zone name such as America/Denver.";
        if (ct_zone_named_supported() && !ct_zone_name_ok(f.tz_name.edit))
            return "Time zone: this computer has no zone with that name.";
        return "";
    default:
        return "";
    }
}

// Expects that sec_check has passed. Each case hands the action's ticket to the fields it sent.
// Sections 4 and 5 have no case because sp_page_apply applies them itself at the end.
void sec_apply(client_state *cs, int section) {
    sp_fields &f = g_f;
    switch (section) {
    case 11:
        srig_apply(srig_page_shared(), cs);
        break;
    case 1:
        se_sent(&f.call, int32_t(act_set_callsign(cs, f.call.edit)));
        break;
    case 2:
        se_sent(&f.grid, int32_t(act_set_grid(cs, f.grid.edit)));
        break;
    case 3: {
        if (changed(f.lat) || changed(f.lon) || changed(f.alt)) {
            double lat = 0, lon = 0, alt = 0;
            // The results are not tested, since sec_check has already accepted these texts.
            parse_number(f.lat.edit, &lat);
            parse_number(f.lon.edit, &lon);
            if (f.alt.edit[0]) parse_number(f.alt.edit, &alt);
            // The altitude is rounded to single precision first, so 0.1 goes out as about
            // 0.100000001.
            const int32_t t = int32_t(act_set_position(cs, lat, lon, double(float(alt))));
            // Each field keeps its own state: an unchanged one stays unchanged.
            se_sent(&f.lat, t);
            se_sent(&f.lon, t);
            se_sent(&f.alt, t);
        }
        if (gps_on(cs) && (changed(f.gps_host) || changed(f.gps_port))) {
            const int32_t t = int32_t(act_set_gps(cs, true, f.gps_host.edit, int(leading_number(f.gps_port.edit))));
            se_sent(&f.gps_host, t);
            se_sent(&f.gps_port, t);
        }
        break;
    }
    case 6: {
        // The copy has to be taken before the field is emptied below; sp_sync_fields signs in with
        // it once the station accepts.
        text_copy(g_pw.password, sizeof g_pw.password, f.newpass.edit);
        g_pw.ticket = int32_t(act_set_password_role(cs, f.newpass.edit, "operator"));
        g_pw.target = false;
        // Without a ticket no answer will come, so the copy is dropped at once.
        if (g_pw.ticket <= 0) wipe_password();
        se_sent(&f.newpass, 0);  // the write-only field is emptied at once
        std::memset(f.newpass.edit, 0, sizeof f.newpass.edit);
        break;
    }
    case 32:
        se_sent(&f.dbg_wire, int32_t(act_set_cat_wire_log(cs, std::strcmp(f.dbg_wire.edit, "1") == 0)));
        break;
    case 10:
        se_sent(&f.hub, int32_t(act_set_audio_backend(cs, "null", f.hub.edit)));
        break;
    case 31: {
        // Any text other than "local" or "zone" means UTC.
        const int mode = std::strcmp(f.tz_mode.edit, "local") == 0 ? TZ_LOCAL
                         : std::strcmp(f.tz_mode.edit, "zone") == 0 ? TZ_NAMED
                                                                     : TZ_UTC;
        act_time_zone_set(mode, f.tz_name.edit);
        // A setting of this client with no station ticket to wait for, hence 0.
        se_sent(&f.tz_mode, 0);
        se_sent(&f.tz_name, 0);
        break;
    }
    case 25: {
        // The four go out together on one ticket.
        const int32_t t = int32_t(act_mailserver_apply(cs, f.ms_url.edit, std::strcmp(f.ms_dep.edit, "1") == 0,
                                                       std::strcmp(f.ms_srv.edit, "1") == 0,
                                                       std::strcmp(f.ms_rc.edit, "1") == 0));
        for (se_field *x : {&f.ms_url, &f.ms_dep, &f.ms_srv, &f.ms_rc}) se_sent(x, t);
        break;
    }
    default:
        break;
    }
}

// The input ids of the fields whose cursors follow a replaced text (kept by the window).
void discard_one(se_field *f) { se_discard(f); }

}  // namespace

sp_fields *sp_state() {
    // The static runs init_once on the first call only. That is why sp_reset has to repeat the
    // setup itself.
    static const bool once = init_once();
    (void)once;
    return &g_f;
}

void sp_reset() {
    // A pending password change is dropped too, so a late answer can no longer cause a reconnect.
    wipe_password();
    g_f = sp_fields{};
    init_kinds(&g_f);
    g_f.beacon_seen = g_f.beacon_sent = -1;
}


void sp_sync_fields(client_state *cs) {
    sp_state();
    if (!cs) return;
    if (g_pw.ticket > 0) {
        // 0 means not answered yet, above 0 accepted and below 0 refused.
        const int r = se_ack_result(cs->settings ? &cs->settings->ring : nullptr, g_pw.ticket);
        if (r != 0) {
            // Accepted: sign in again with the new password (on the new address and port when they
            // changed with it). Refused: the old password stays; a changed target still applies.
            if (r > 0) text_copy(cs->password, sizeof cs->password, g_pw.password);
            // An accepted password alone reconnects to the present address; a refused one without
            // a new target leaves the connection as it is.
            if (r > 0 || g_pw.target)
                act_set_connect_target(cs, g_pw.target ? g_pw.host : cs->host, g_pw.target ? g_pw.port : int(cs->port));
            // Comes last because the host and password are read from g_pw above. Clearing the
            // ticket keeps the same answer from being handled again on the next call.
            wipe_password();
        }
    }
    const cs_station *st = cs->station;
    // Until the configuration has arrived, station fields are given null and not empty text, so
    // they are not overwritten with blanks.
    const bool known = st && st->config_known;
    char buf[3][32];
    sync_one(cs, &g_f.call, known ? st->callsign : nullptr);
    sync_one(cs, &g_f.grid, known ? st->grid : nullptr);
    if (known && cs->own_position_set) {
        // Six decimals for degrees and whole metres for altitude: 39.7392358 becomes "39.739236"
        // and 1609.34 becomes "1609".
        std::snprintf(buf[0], sizeof buf[0], "%.6f", cs->own_lat);
        std::snprintf(buf[1], sizeof buf[1], "%.6f", cs->own_lon);
        std::snprintf(buf[2], sizeof buf[2], "%.0f", cs->own_alt_m);
    } else {
        // A known station without a position gives empty texts, which do clear the fields.
        buf[0][0] = buf[1][0] = buf[2][0] = 0;
    }
    sync_one(cs, &g_f.lat, known ? buf[0] : nullptr);
    sync_one(cs, &g_f.lon, known ? buf[1] : nullptr);
    sync_one(cs, &g_f.alt, known ? buf[2] : nullptr);
    // gps_on has tested the station pointer, so st is not read when it is null.
    se_geo_link(&g_f.geo, &g_f.grid, &g_f.lat, &g_f.lon, gps_on(cs) && st->gps_fix);
    char port[16];
    // A station that reports no port of at least 1 shows gpsd's usual 2947.
    std::snprintf(port, sizeof port, "%d", known && st->gps_port >= 1 ? int(st->gps_port) : 2947);
    sync_one(cs, &g_f.gps_host, known ? (st->gps_host[0] ? st->gps_host : "127.0.0.1") : nullptr);
    sync_one(cs, &g_f.gps_port, known ? port : nullptr);
    // The buffer is used again for the client's own port, so the gpsd port has to be synced before
    // this line.
    std::snprintf(port, sizeof port, "%u", unsigned(cs->port));
    // Host and port come from the client and not from the station, so they are synced even when
    // nothing is known about the station.
    sync_one(cs, &g_f.host, cs->host);
    sync_one(cs, &g_f.port, port);
    if (known && st->aprs_beacon_interval_s != g_f.beacon_seen) {
        g_f.beacon_seen = st->aprs_beacon_interval_s;
        g_f.beacon_sent = -1;  // a new station value forgets what was sent
    }
    const display_cfg *dc = act_display_cfg();
    sync_one(cs, &g_f.tz_mode, dc->time_zone == TZ_LOCAL ? "local" : dc->time_zone == TZ_NAMED ? "zone" : "utc");
    sync_one(cs, &g_f.tz_name, dc->time_zone_name);
    sync_one(cs, &g_f.dbg_wire, cs->rig && cs->rig->received ? (cs->rig->cat_wire_log ? "1" : "0") : nullptr);
    sync_one(cs, &g_f.hub, cs->audio ? cs->audio->loopback_addr : nullptr);
    const cs_mailserver *ms = cs->mailserver;
    // The mail server fields wait for their own status, which is separate from the station's
    // configuration.
    const bool ms_known = ms && ms->status_loaded;
    sync_one(cs, &g_f.ms_url, ms_known ? ms->url : nullptr);
    sync_one(cs, &g_f.ms_dep, ms_known ? (ms->deposit_overheard ? "1" : "0") : nullptr);
    sync_one(cs, &g_f.ms_srv, ms_known ? (ms->serve_heard ? "1" : "0") : nullptr);
    sync_one(cs, &g_f.ms_rc, ms_known ? (ms->relay_check ? "1" : "0") : nullptr);
}

int sp_sec_state(const client_state *cs, int section) {
    const sp_fields &f = *sp_state();
    switch (section) {
    case 1: return se_state(&f.call);
    case 2: return se_state(&f.grid);
    case 3:
        // The gpsd fields count only while gpsd is in use; edits to them otherwise leave the
        // section unchanged.
        return gps_on(cs) ? worst({&f.lat, &f.lon, &f.alt, &f.gps_host, &f.gps_port}) : worst({&f.lat, &f.lon, &f.alt});
    case 4: return se_state(&f.host);
    case 5: return se_state(&f.port);
    case 6: return se_state(&f.newpass);
    case 25: return worst({&f.ms_url, &f.ms_dep, &f.ms_srv, &f.ms_rc});
    case 32: return se_state(&f.dbg_wire);
    case 10: return se_state(&f.hub);
    case 11: return srig_edit_state(srig_page_shared(), const_cast<client_state *>(cs));
    case 31:
        // The zone name matters only in "zone" mode. A name typed before switching back to an
        // unchanged "utc" does not mark the section.
        return std::strcmp(f.tz_mode.edit, "zone") == 0 ? worst({&f.tz_mode, &f.tz_name}) : se_state(&f.tz_mode);
    default: return SE_UNCHANGED;
    }
}

int sp_page_state(const client_state *cs, int page_row) {
    int rows[ST_ROWS];
    const int n = page_sections(page_row, rows);
    int s = SE_UNCHANGED;
    for (int i = 0; i < n; i++) s = se_worse(s, sp_sec_state(cs, st_row_at(rows[i])->section));
    return s;
}

bool sp_page_has_apply(int page_row) {
    int rows[ST_ROWS];
    const int n = page_sections(page_row, rows);
    for (int i = 0; i < n; i++)
        if (applied_with_page(st_row_at(rows[i])->section)) return true;
    return false;
}

void sp_page_status(const client_state *cs, int page_row, char *buf, size_t size) {
    int rows[ST_ROWS], states[ST_ROWS];
    const char *labels[ST_ROWS];
    const int n = page_sections(page_row, rows);
    for (int i = 0; i < n; i++) {
        labels[i] = st_row_at(rows[i])->label;
        states[i] = sp_sec_state(cs, st_row_at(rows[i])->section);
    }
    se_status_text(labels, states, n, buf, size);
}

int sp_page_changed_list(const client_state *cs, int page_row, char *buf, size_t size) {
    int rows[ST_ROWS], states[ST_ROWS];
    const char *labels[ST_ROWS];
    const int n = page_sections(page_row, rows);
    int count = 0;
    for (int i = 0; i < n; i++) {
        labels[i] = st_row_at(rows[i])->label;
        states[i] = sp_sec_state(cs, st_row_at(rows[i])->section);
        // Waiting sections are not counted; their change has already been sent.
        if (states[i] == SE_NOT_APPLIED) count++;
    }
    size_t pos = 0;
    if (size) buf[0] = 0;
    list_of(labels, states, n, SE_NOT_APPLIED, buf, size, &pos);
    return count;
}

const char *sp_page_check(const client_state *cs, int page_row) {
    int rows[ST_ROWS];
    const int n = page_sections(page_row, rows);
    for (int i = 0; i < n; i++) {
        const int sec = st_row_at(rows[i])->section;
        // Unchanged and waiting sections are passed over, so a bad value that came from the
        // station does not block the rest of the page.
        if (sp_sec_state(cs, sec) != SE_NOT_APPLIED) continue;
        const char *why = sec_check(cs, sec);
        if (why[0]) return why;
    }
    return "";
}

bool sp_page_apply(client_state *cs, int page_row) {
    if (!cs) return false;
    // The whole page is checked before anything is sent, so a bad value in the last section also
    // holds back the first.
    const char *why = sp_page_check(cs, page_row);
    if (why[0]) {
        warn(cs, why);
        return false;
    }
    int rows[ST_ROWS];
    const int n = page_sections(page_row, rows);
    bool needs_link = false, target = false;
    for (int i = 0; i < n; i++) {
        const int sec = st_row_at(rows[i])->section;
        if (sp_sec_state(cs, sec) != SE_NOT_APPLIED) continue;
        // Address, port and time zone can be applied without a connection; every other changed
        // section needs the station.
        if (sec == 4 || sec == 5) target = true;
        else if (sec != 31) needs_link = true;
    }
    // One section that needs the link stops the whole page. With a changed callsign and time zone
    // while offline, the time zone is not applied either.
    if (needs_link && cs->link_state != LINK_CONNECTED) {
        warn(cs, "Not connected to the station: nothing was applied. Your changes stay on the page.");
        return false;
    }
    for (int i = 0; i < n; i++) {
        const int sec = st_row_at(rows[i])->section;
        if (sec == 4 || sec == 5) continue;
        if (sp_sec_state(cs, sec) == SE_NOT_APPLIED) sec_apply(cs, sec);
    }
    if (target) {
        // The address and port change together, once, after everything else went out; after the
        // station's answer to a new password when one was sent.
        const int port = int(leading_number(g_f.port.edit));
        // The ticket may come from this Apply or from an earlier one still unanswered. In both
        // cases the target is parked, and sp_sync_fields applies it whether the password is
        // accepted or refused.
        if (g_pw.ticket > 0) {
            g_pw.target = true;
            text_copy(g_pw.host, sizeof g_pw.host, g_f.host.edit);
            g_pw.port = port;
        } else {
            act_set_connect_target(cs, g_f.host.edit, port);
        }
        se_sent(&g_f.host, 0);
        se_sent(&g_f.port, 0);
    }
    return true;
}

// Touches only edits not yet sent; a section waiting for the station keeps its ticket.
void sp_page_discard(client_state *cs, int page_row) {
    int rows[ST_ROWS];
    const int n = page_sections(page_row, rows);
    sp_fields &f = g_f;
    for (int i = 0; i < n; i++) {
        const int sec = st_row_at(rows[i])->section;
        if (sp_sec_state(cs, sec) != SE_NOT_APPLIED) continue;
        switch (sec) {
        case 1: discard_one(&f.call); break;
        case 2: discard_one(&f.grid); break;
        case 3:
            // The section's state is the worst of several fields, so each is tested again and only
            // the edited ones are put back.
            for (se_field *x : {&f.lat, &f.lon, &f.alt, &f.gps_host, &f.gps_port})
                if (se_state(x) == SE_NOT_APPLIED) discard_one(x);
            break;
        case 4: discard_one(&f.host); break;
        case 5: discard_one(&f.port); break;
        case 32: discard_one(&f.dbg_wire); break;
        case 10: discard_one(&f.hub); break;
        case 11: srig_discard(srig_page_shared(), cs); break;
        case 31:
            for (se_field *x : {&f.tz_mode, &f.tz_name})
                if (se_state(x) == SE_NOT_APPLIED) discard_one(x);
            break;
        case 25:
            for (se_field *x : {&f.ms_url, &f.ms_dep, &f.ms_srv, &f.ms_rc})
                if (se_state(x) == SE_NOT_APPLIED) discard_one(x);
            break;
        case 6:
            discard_one(&f.newpass);
            // Clears the entire buffer, so that no typed characters remain after the end of the
            // text.
            std::memset(f.newpass.edit, 0, sizeof f.newpass.edit);
            break;
        default: break;
        }
    }
}

void sp_gps_toggle(client_state *cs, bool on) {
    if (!cs) return;
    // One call carries the switch, host and port, so both fields wait on the same ticket. It goes
    // out directly, without the page's checks or its Apply.
    const int32_t t = int32_t(act_set_gps(cs, on, g_f.gps_host.edit, int(leading_number(g_f.gps_port.edit))));
    se_sent(&g_f.gps_host, t);
    se_sent(&g_f.gps_port, t);
}

bool sp_beacon_pick(client_state *cs, int interval_s) {
    sp_state();
    // With the station at 600, picking 1200 sends once and repeated picks of 1200 are ignored.
    // When the station reports 1200, sp_sync_fields makes that the seen value and clears the sent
    // one.
    if (!cs || interval_s == g_f.beacon_seen || interval_s == g_f.beacon_sent) return false;
    // A nonzero result leaves beacon_sent as it was, so the same interval can be picked again.
    if (act_set_aprs_beacon(cs, interval_s) != 0) return false;
    g_f.beacon_sent = interval_s;
    return true;
}

void sp_clock_difference(int64_t diff_ms, char *buf, size_t size, bool *good) {
    // Compares the size of the difference only. Exactly 2000 ms still counts as good, 2001 does
    // not.
    const int64_t span = diff_ms < 0 ? -diff_ms : diff_ms;
    *good = span <= 2000;
    if (*good) {
        std::snprintf(buf, size, "none to speak of (within 2 seconds)");
        return;
    }
    char words[64];
    stl_span_text(span, words, sizeof words);
    // A positive difference means the station is ahead and needs the extra "of": 3000 gives "3
    // seconds ahead of this device". A negative one joins its direction word straight to "this
    // device".
    std::snprintf(buf, size, "the station is %s %s%s this device", words, stl_direction_word(diff_ms),
                  diff_ms > 0 ? " of" : "");
}
