#include "client/models/emergency_model.h"

#include <new>

#include "common/text.h"

cs_emergency *emergency_model_create() { return new (std::nothrow) cs_emergency; }

void emergency_model_destroy(cs_emergency *m) { delete m; }

void emergency_model_remember(cs_emergency *m, const char *command, const char *args, int kind) {
    if (!m || m->resending) return;  // a resend repeats the first request unchanged
    text_copy(m->last_args, sizeof m->last_args, args ? args : "");
    text_copy(m->last_command, sizeof m->last_command, command ? command : "");
    m->last_kind = kind;
}

bool emergency_model_take_abort(cs_emergency *m) {
    if (!m || m->abort_pending_id == 0) return false;
    m->abort_shown_id = m->abort_pending_id;
    m->abort_pending_id = 0;
    return true;
}
