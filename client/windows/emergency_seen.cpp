#include "client/windows/emergency_seen.h"

void emergency_seen_mark(client_state *, int, int) {}
