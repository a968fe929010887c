/*
 * Works out each launcher badge afresh from the models' current state and keeps nothing itself. A
 * missing model gives 0, and four of the five badges also need the badge channel of their
 * notification kind switched on.
 */
#include "client/models/attention_badges.h"

#include <cstring>

#include "client/core/client_state.h"
#include "client/models/emergency_incidents.h"
#include "client/models/mail_model.h"
#include "client/models/notif_kinds.h"
#include "client/models/notif_tray.h"
#include "client/models/notify.h"
#include "client/models/rig_settings_model.h"

static bool badge_on(const char *kind) { return np_on(np_kind_find(kind), NP_CH_BADGE); }

int attn_badge_mail(const client_state *cs) {
    if (!cs || !cs->mail || !badge_on("mail_arrived")) return 0;
    int n = 0;
    for (int i = 0; i < cs->mail->list_count; i++) {
        const cs_mail_row &r = cs->mail->list[i];
        // The comparison adds 1 for an unread inbox row and 0 for others, so read mail and other
        // folders do not count.
        n += !r.read && std::strcmp(r.folder, "inbox") == 0;
    }
    return n;
}

int attn_badge_chat(const client_state *cs, int run, int attention) {
    if (!cs || !badge_on("chat_unread")) return 0;
    // Only a running applet's own count is passed through; a stopped one ignores attention.
    if (run == 1) return attention;
    return run == 0 ? -1 : 0;
}

int attn_badge_emergency(const client_state *cs) {
    if (!cs || !cs->emergency || !badge_on("emerg_call")) return 0;
    return emergency_incidents_open_count(cs->emergency) >= 1 ? -1 : 0;
}

int attn_badge_notifications(const client_state *cs) { return cs && cs->notifs ? nt_unread(cs->notifs) : 0; }

int attn_badge_settings(const client_state *cs) {
    if (!cs || !cs->rig_settings || !cs->rig_settings->nag.raised || !badge_on("rig_proposal")) return 0;
    return -1;
}
