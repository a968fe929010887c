// Marks a distress call as seen by the operator, which stops the alert for it: the alert hooks
// count it seen only while the Emergency window has the focus and the operator is at the client.
#pragma once

struct client_state;

// focused: the Emergency window has the focus this frame; seq -1 and crc -1: this station's own
// call.
void emergency_seen_mark(client_state *cs, bool focused, int seq, int crc16);
