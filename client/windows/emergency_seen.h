// Marks a distress call as seen by the operator, which stops the alert for it. The alert
// settings' part that keeps these marks comes later; until then nothing is marked.
#pragma once

struct client_state;

// seq -1 and crc -1: this station's own call.
void emergency_seen_mark(client_state *cs, int seq, int crc16);
