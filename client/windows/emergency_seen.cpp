/*
 * Hands a seen call to the alert model, -1/-1 meaning own call.
 */
#include "client/windows/emergency_seen.h"

#include "client/models/alerts_run.h"

void emergency_seen_mark(client_state *cs, bool focused, int seq, int crc16) {
    alerts_emergency_seen(cs, focused, seq == -1 && crc16 == -1, seq, crc16);
}
