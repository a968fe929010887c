/*
 * Decides whether a station is worth an offer to log it and raises the toast if so.
 * qso_offer_contact tests the callsign itself, then the notification switches, then the callsigns
 * kept in s_offered, and walks the station list and the logbook last. Only an offer that passes
 * every test is remembered, so a callsign turned down now can still be offered later in the same
 * run.
 */
#include "client/models/logbook_offer.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "client/core/client_state.h"
#include "client/models/logbook_model.h"
#include "client/models/notif_kinds.h"
#include "client/models/notify.h"
#include "client/models/stations_model.h"
#include "common/platform.h"

namespace {

constexpr int OFFERED_MAX = 32;
constexpr int64_t HEARD_WITHIN_MS = 1800000;    // 30 minutes
constexpr int64_t LOGGED_WITHIN_MS = 86400000;  // 24 hours

// The callsigns offered this run; once full, further offers are still made but not remembered.
char s_offered[OFFERED_MAX][16];
// Entries from this count up are leftovers, so qso_offer_reset only has to zero it.
int s_offered_n = 0;

bool offered(const char *call) {
    for (int i = 0; i < s_offered_n; i++)
        if (strcasecmp(s_offered[i], call) == 0) return true;
    return false;
}

bool heard_directly(const client_state *cs, const char *call, int64_t now_ms) {
    if (!cs->stations) return false;
    for (int i = 0; i < cs->stations->count; i++) {
        const cs_station_row &r = cs->stations->rows[i];
        // A row with via_member set is passed over, and the search goes on because a later row may
        // hold the same callsign without one.
        if (strcasecmp(r.callsign, call) != 0 || r.via_member[0]) continue;
        if (now_ms - r.last_heard_ms <= HEARD_WITHIN_MS) return true;
    }
    return false;
}

bool logged_lately(const client_state *cs, const char *call, int64_t now_ms) {
    if (!cs->logbook) return false;
    // A contact with qso_ms 0 has the whole wall clock as its age, so it does not hold back an
    // offer.
    for (const cs_qso &q : cs->logbook->qsos)
        if (strcasecmp(q.callsign, call) == 0 && now_ms - q.qso_ms <= LOGGED_WITHIN_MS) return true;
    return false;
}

}  // namespace

bool qso_offer_contact(client_state *cs, const char *callsign) {
    if (!cs || !callsign || !callsign[0] || callsign[0] == '0') return false;
    if (strcasecmp(callsign, cs->station_callsign) == 0) return false;
    const int kind = np_kind_find("log_contact");
    if (!np_on(kind, NP_CH_POPUP | NP_CH_LIST)) return false;
    if (offered(callsign)) return false;
    const int64_t now_ms = platform_wall_ms();
    if (!heard_directly(cs, callsign, now_ms) || logged_lately(cs, callsign, now_ms)) return false;
    if (s_offered_n < OFFERED_MAX)
        std::snprintf(s_offered[s_offered_n++], sizeof s_offered[0], "%s", callsign);
    char text[120], tag[32];
    std::snprintf(text, sizeof text, "You worked %s directly. Click here to log the contact in the logbook.",
                  callsign);
    std::snprintf(tag, sizeof tag, "qso_add:%s", callsign);
    cs_notify_toast(cs, "log_contact", 0, tag, text);
    return true;
}

void qso_offer_reset() { s_offered_n = 0; }
