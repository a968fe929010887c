/*
 * Decides from the link's state, step by step, whether to start another sign-in, and picks the
 * connection light. rc_step keeps its memory in the caller's record: a signed-in link arms it, a
 * loss opens an episode, and an attempt that ends without signing in is followed by a wait from
 * rc_backoff_ms. Signing in, an operator change or a refusal during an episode resets the record.
 */
#include "client/core/reconnect.h"

#include <cstring>

#include "client/core/zevra_client.h"

int rc_step(reconnect_state *rc, int link_state, bool lost_session, const char *auth_code, bool operator_change,
            bool password_trial, int64_t now_ms) {
    if (operator_change) {
        *rc = reconnect_state{};
        rc->armed = link_state == ZC_CONNECTED;
        return RC_NOTHING;
    }
    if (link_state == ZC_CONNECTED) {
        const bool again = rc->reconnecting;
        *rc = reconnect_state{};
        rc->armed = true;
        return again ? RC_CONNECTED_AGAIN : RC_NOTHING;
    }
    // Without a signed-in link before it there is nothing to restore, and a password trial holds
    // the controller still.
    if (!rc->armed || password_trial) return RC_NOTHING;
    if (link_state == ZC_AUTHENTICATING) return RC_NOTHING;  // an attempt is under way
    const bool unauthorized = lost_session && auth_code && std::strcmp(auth_code, "unauthorized") == 0;
    if (link_state == ZC_AUTH_FAILED && !unauthorized) {
        if (!rc->reconnecting) {
            rc->armed = false;  // refused outside an episode: this link is not tried again
            return RC_NOTHING;
        }
        *rc = reconnect_state{};
        return RC_GAVE_UP;
    }
    // Disconnected, timed out, or the session was lost as unauthorized: try again.
    if (!rc->reconnecting) {
        rc->reconnecting = true;
        rc->attempts = 0;
        // A session lost as unauthorized is signed in again in this same step, since now_ms is not
        // below next_ms; other losses wait a second.
        rc->next_ms = unauthorized ? now_ms : now_ms + 1000;
        rc->attempt_out = false;
    }
    if (rc->attempt_out) {
        // The attempt ended without signing in: the next one follows later.
        rc->attempt_out = false;
        // attempts already counts the one that just ended: after the first failure it is 1, so the
        // wait is rc_backoff_ms(2), 2000 ms.
        rc->next_ms = now_ms + rc_backoff_ms(rc->attempts + 1);
    }
    if (now_ms < rc->next_ms) return RC_NOTHING;
    rc->attempts++;
    rc->attempt_out = true;
    return RC_CONNECT;
}

int rc_light(int link_state, int64_t resuming_ms, bool reconnecting, const char **words) {
    int light = RC_LIGHT_RED;
    const char *w = "offline";
    if (link_state == ZC_CONNECTED) {
        const bool stale = resuming_ms >= 3000;
        light = stale ? RC_LIGHT_AMBER : RC_LIGHT_GREEN;
        w = stale ? "reconnecting..." : "connected";
    } else if (reconnecting) {
        light = RC_LIGHT_AMBER;
        w = "reconnecting...";
    } else if (link_state == ZC_CONNECTING || link_state == ZC_AUTHENTICATING) {
        light = RC_LIGHT_AMBER;
        w = "connecting";
    }
    if (words) *words = w;
    return light;
}

int64_t rc_backoff_ms(int attempt) {
    if (attempt < 1) return 1000;
    if (attempt > 4) return 5000;
    return attempt * 1000;
}
