#include "client/windows/emergency_seen.h"

#include "client/models/alerts_run.h"

namespace {

bool s_focused = false;

}  // namespace

void emergency_seen_focus(bool focused) { s_focused = focused; }

void emergency_seen_mark(client_state *cs, int seq, int crc16) {
    alerts_emergency_seen(cs, s_focused, seq == -1 && crc16 == -1, seq, crc16);
}
