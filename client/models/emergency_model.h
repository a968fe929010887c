// The emergency model: the last distress call, all-clear or acknowledgement, kept word for word
// for a resend, and the message the station aborted to send an emergency broadcast. UI thread
// only.
#pragma once

#include <cstdint>

struct cs_emergency {
    char last_args[2304] = {};
    char last_command[32] = {};
    int last_kind = 0;
    bool resending = false;       // the operator agreed to lift the inhibit: keep the first request
    bool hard_question = false;   // the inhibit question came from a hard inhibit
    int64_t abort_pending_id = 0, abort_shown_id = 0;  // waiting and shown ids
};

cs_emergency *emergency_model_create();
void emergency_model_destroy(cs_emergency *m);
// Keeps a request word for word for a resend, with the call's kind (0 for an all-clear); a
// resend under way keeps the first request.
void emergency_model_remember(cs_emergency *m, const char *command, const char *args, int kind);
// The aborted message waiting to be shown becomes the shown one; false when none waits.
bool emergency_model_take_abort(cs_emergency *m);
