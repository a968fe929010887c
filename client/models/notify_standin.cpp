// Today's answer to the one notification question whose part is not built yet: no callsign is a
// watched friend until the friends list comes.
#include "client/models/notify.h"

int cs_friend_find(client_state *, const char *) { return -1; }
