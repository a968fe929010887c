// The messages model: the count of the last get_messages answer, whether the mail list wants a
// reload, and the mail of one station waited for (shown once the mail list arrives, dropped at
// its deadline). UI thread only.
#pragma once

#include <cstdint>

struct cs_messages {
    int count = 0;
    bool mail_list_stale = false;  // served by the frame loop at most once a second
    char pending_from[17] = {};
    int64_t pending_from_deadline_ms = 0;
};

cs_messages *messages_model_create();
void messages_model_destroy(cs_messages *m);
bool messages_model_register();
