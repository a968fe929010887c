/*
 * Owns the client's state record and its link, and copies the link's session into the record on
 * each tick so that readers need not ask the link. Creation makes both or neither; installing the
 * handlers then subscribes the streams, whose events go through cr_event to the registered rows.
 * The tick compares the session id and the posture with their previous values, and a change in
 * either drives the resets and the posture notice. The link holds the record's address for its
 * callbacks, so the record must stay in place until the link is destroyed.
 */
#include "client/core/client_state.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "client/core/client_routes.h"
#include "client/core/client_seams.h"
#include "client/core/zevra_client.h"
#include "common/json.h"
#include "common/text.h"

// Subscribing takes the stream name from each row. An entry beyond CS_EVENT_STREAMS does not
// compile, while a missing one leaves a zero-filled row that would still be subscribed.
const cs_stream_row CS_EVENT_STREAM_ROWS[CS_EVENT_STREAMS] = {
    {.stream = "messages", .handler = "cs_messages_on_event"},
    {.stream = "notifications", .handler = "cs_notifs_on_event"},
    {.stream = "tx_status", .handler = "cs_tx_status_on_event"},
    {.stream = "mac_state", .handler = "cs_mac_state_on_event"},
    {.stream = "source_data", .handler = "cs_inet_on_event"},
    {.stream = "inet_queries", .handler = "cs_inet_queries_on_event"},
    {.stream = "mail", .handler = "cs_mail_on_event"},
    {.stream = "config", .handler = "cs_config_on_event"},
    {.stream = "crypto_status", .handler = "cs_crypto_on_status_event"},
    {.stream = "stations", .handler = "cs_stations_on_event"},
    {.stream = "friends", .handler = "cs_friends_on_event"},
    {.stream = "beacons", .handler = "cs_beacons_on_event"},
    {.stream = "qso_log", .handler = "cs_qsos_on_event"},
    {.stream = "emergency", .handler = "cs_emergency_on_event"},
    {.stream = "overlay", .handler = "cs_overlay_on_event"},
    {.stream = "links", .handler = "cs_links_on_event"},
    {.stream = "net", .handler = "cs_net_on_event"},
    {.stream = "mailserver", .handler = "cs_mailserver_on_event"},
    {.stream = "fzevra", .handler = "cs_fzevra_on_event"},
    {.stream = "keying", .handler = "cs_keying_on_event"},
    {.stream = "seats", .handler = "cs_seats_on_event"},
    {.stream = "cluster", .handler = "cs_cluster_on_event"},
    {.stream = "freq_offset", .handler = "cs_freq_offset_on_event"},
    {.stream = "rig", .handler = "cs_rig_on_event"},
    {.stream = "radio_self_test", .handler = "cs_selftest_on_event"},
    {.stream = "rig_settings", .handler = "cs_rig_settings_on_event"},
    {.stream = "rig_cat_profile", .handler = "cs_catprofile_on_event"},
};

// The ids of the 27 held subscriptions; one record per process.
static uint32_t g_event_sub_ids[CS_EVENT_STREAMS];

void cs_toast(client_state *cs, int level, const char *tag, const char *text) { client_seams_toast(cs, level, tag, text); }

void cs_notify_toast(client_state *cs, const char *kind, int level, const char *tag, const char *text) {
    client_seams_notify_toast(cs, kind, level, tag, text);
}

// A null or empty tag falls back to "notifications", so the toast still carries a navigation tag.
void cs_station_error(client_state *cs, const char *kind, const char *text, const char *tag) {
    cs_notify_toast(cs, kind, TOAST_ERROR, tag && tag[0] ? tag : "notifications", text);
}

// The numbers rise from "solo" to "org", and the tick uses them to tell a step up from a step
// down. Null and unknown names give 0, which raises no notice.
int cs_posture_number(const char *posture) {
    if (!posture) return 0;
    if (std::strcmp(posture, "solo") == 0) return 1;
    if (std::strcmp(posture, "solo_split") == 0) return 2;
    if (std::strcmp(posture, "org") == 0) return 3;
    return 0;
}

// The match is exact, letter case included; null, unknown and the empty role left after a session
// ends all give 0.
int cs_role_number(const char *role) {
    if (!role) return 0;
    if (std::strcmp(role, "operator") == 0) return 1;
    if (std::strcmp(role, "technician") == 0) return 2;
    if (std::strcmp(role, "administrator") == 0) return 3;
    return 0;
}

client_state *client_state_create() {
    client_state *cs = new (std::nothrow) client_state;
    if (!cs) return nullptr;
    cs->link = zevra_client_create();
    if (!cs->link) {
        delete cs;
        return nullptr;
    }
    zevra_client_set_refusal_text_cb(cs->link, cs_refusal_text, cs);
    text_copy(cs->password, sizeof cs->password, zevra_default_password());
    return cs;
}

// Ends the link but keeps the record, so commands that fail during the teardown still find it
// alive.
void client_state_unlink(client_state *cs) {
    if (!cs) return;
    zevra_client_destroy(cs->link);  // signs out; pending commands fail with "disconnected"
    cs->link = nullptr;
}

// The link goes first because its callbacks carry this record's address; freeing the record before
// it would leave them a dangling pointer.
void client_state_destroy(client_state *cs) {
    if (!cs) return;
    zevra_client_destroy(cs->link);  // signs out; pending commands fail with "disconnected"
    std::memset(cs->password, 0, sizeof cs->password);
    std::memset(cs->trial_fallback, 0, sizeof cs->trial_fallback);
    delete cs;
}

// State 3 gives "connected"; a value outside 0 to 5 gives an empty string, never null.
const char *client_state_conn_state_name(int state) {
    static const char *const names[] = {"disconnected", "connecting", "authenticating",
                                        "connected", "auth-failed", "timed-out"};
    return state >= 0 && state <= 5 ? names[state] : "";
}

bool cs_refusal_text(const char *answer, const char *err, char *buf, size_t cap, void *user) {
    // The organization's explanation of who may run a refused command comes later: until then
    // the link's own text stands for every refusal.
    (void)answer;
    (void)err;
    (void)buf;
    (void)cap;
    (void)user;
    return false;
}

static void cs_event(const char *stream, const char *event, void *user) {
    cr_event(static_cast<client_state *>(user), stream, event);
}

void client_state_install_event_handlers(client_state *cs) {
    if (!cs) return;
    // Held subscriptions are dropped before new ones are made, otherwise a second call would
    // deliver each event twice. An id of 0 means nothing is held.
    for (uint32_t &id : g_event_sub_ids) {
        if (id > 0) zevra_client_unsubscribe(cs->link, id);
        id = 0;
    }
    for (int i = 0; i < CS_EVENT_STREAMS; i++)
        g_event_sub_ids[i] = zevra_client_subscribe(cs->link, CS_EVENT_STREAM_ROWS[i].stream, cs_event, cs);
}

// Runs whenever the session id changes, to 0 as well, so roles cached under one session are not
// read under the next.
static void session_changed(client_state *cs) {
    // The role cache is the command layer's.
    cs->role_cache_generation++;
    cs->role_cache_count = 0;
    std::memset(cs->role_cache, 0, sizeof cs->role_cache);
}

void client_state_tick(client_state *cs) {
    if (!cs) return;
    zevra_client *l = cs->link;
    zevra_client_tick(l);
    // Kept before the link's id overwrites it: 0 to 7 is a sign-in, 7 to 9 a new session, 7 to 0
    // the end of one.
    const uint32_t prev_id = cs->session_id;
    cs->link_state = zevra_client_state(l);
    cs->session_id = zevra_client_session_id(l);
    int64_t elapsed = -1;
    // -1 means no resume is under way, which keeps it apart from a resume that has lasted 0 ms.
    cs->resume_elapsed_ms = zevra_client_resuming(l, &elapsed) ? elapsed : -1;
    text_copy(cs->auth_code, sizeof cs->auth_code, zevra_client_auth_code(l));
    cs->lost_session = zevra_client_auth_lost_session(l);
    // An empty message does not overwrite the last one, so the reason stays readable until a new
    // session clears it below.
    if (zevra_client_auth_message(l)[0]) text_copy(cs->auth_message, sizeof cs->auth_message, zevra_client_auth_message(l));
    if (cs->session_id != prev_id) {
        session_changed(cs);
        if (cs->session_id != 0) {
            text_copy(cs->role, sizeof cs->role, zevra_client_role(l));
            text_copy(cs->posture, sizeof cs->posture, zevra_client_posture(l));
            cs->guest = zevra_client_guest(l);
            text_copy(cs->account, sizeof cs->account, zevra_client_account(l));
            text_copy(cs->position, sizeof cs->position, zevra_client_account_position(l));
            cs->auth_code[0] = cs->auth_message[0] = 0;
            cs->lost_session = false;
            // The new session's posture becomes the baseline, so signing in to a station already
            // at "org" raises no notice.
            text_copy(cs->prev_posture, sizeof cs->prev_posture, cs->posture);
            cs->posture_notice_suppressed = false;
            return;
        }
    }
    // Without a session the posture still follows the link, while everything tied to the account
    // is emptied.
    if (cs->session_id == 0) {
        text_copy(cs->posture, sizeof cs->posture, zevra_client_posture(l));
        cs->role[0] = cs->account[0] = cs->position[0] = cs->prev_posture[0] = 0;
        cs->guest = false;
        return;
    }
    // Within a session the tick does not copy the posture from the link, so a difference here
    // comes from a write to cs->posture made elsewhere.
    if (std::strcmp(cs->posture, cs->prev_posture) == 0) return;
    const int from = cs_posture_number(cs->prev_posture), to = cs_posture_number(cs->posture);
    // Only steps up give notice: "solo" to "org" is 1 to 3 and shows the second text. A step from
    // 3 to 2 matches neither branch and leaves an earlier notice standing; a return to 1 withdraws
    // it.
    if ((from == 1 && (to == 2 || to == 3)) || (from == 2 && to == 3)) {
        if (!cs->posture_notice_suppressed) {
            cs->posture_notice = to;
            cs_notify_toast(cs, "posture_change", TOAST_INFO, "organization:people",
                     to == 2 ? "This station now asks for separate passwords for some controls. Click to read what "
                               "changed."
                             : "This station now has people with their own accounts. Click to read what changed.");
        } else {
            // The mark covers a single step up, so the next one is announced again.
            cs->posture_notice_suppressed = false;
        }
    } else if (to == 1) {
        cs->posture_notice = 0;
    }
    // Without this the same difference would be found, and the toast repeated, on every tick.
    text_copy(cs->prev_posture, sizeof cs->prev_posture, cs->posture);
}

void cs_posture_notice_read(client_state *cs) {
    if (cs) cs->posture_notice = 0;
}

// Call it before the changed posture reaches a tick; afterwards the notice has already been
// raised, and the mark would silence the next step up instead.
void cs_posture_change_own(client_state *cs) {
    if (cs) cs->posture_notice_suppressed = true;
}
