// The reconnect controller: after a signed-in link is lost (or its session refused with
// "unauthorized"), it connects again, first 1 s later, then min(attempts + 1, 5) s after each
// failed attempt, without limit, until the link signs in or the operator changes the connection.
// UI thread; driven once a frame by the frame loop.
#pragma once

#include <cstdint>

enum { RC_NOTHING = 0, RC_CONNECT = 1, RC_CONNECTED_AGAIN = 2, RC_GAVE_UP = 3 };

struct reconnect_state {
    bool armed = false;
    bool reconnecting = false;
    bool attempt_out = false;  // an attempt was started and has not ended yet
    int attempts = 0;
    int64_t next_ms = 0;
};

enum { RC_LIGHT_GREEN = 0, RC_LIGHT_AMBER = 1, RC_LIGHT_RED = 2 };

// The connection light for link_state, with its words when words is given: "connected" (green)
// until the link has been resuming for 3000 ms (resuming_ms -1: not resuming), then
// "reconnecting..." (amber), as while reconnecting; "connecting" (amber) while connecting or
// signing in; else "offline" (red).
int rc_light(int link_state, int64_t resuming_ms, bool reconnecting, const char **words);
// The wait before attempt number attempt: 1 s, 2 s, 3 s, 4 s, then 5 s.
int64_t rc_backoff_ms(int attempt);

// One step: RC_CONNECT asks for a connect now; RC_CONNECTED_AGAIN once a reconnection signed in;
// RC_GAVE_UP when the daemon refused the sign-in while reconnecting.
int rc_step(reconnect_state *rc, int link_state, bool lost_session, const char *auth_code, bool operator_change,
            bool password_trial, int64_t now_ms);
