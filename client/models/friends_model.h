// The friends list's model: whether a local change waits to be saved, and since when. UI thread
// only.
#pragma once

#include <cstdint>

struct cs_friends {
    bool unsaved = false;
    int64_t changed_ms = 0;
};

cs_friends *friends_model_create();
void friends_model_destroy(cs_friends *m);
