/*
 * Holds the few operations that change the emergency record itself: making and freeing it, keeping
 * a request for a resend, turning the waiting abort id into the shown one, and rewording an
 * unknown relay in a text buffer.
 */
#include "client/models/emergency_model.h"

#include <cstring>
#include <new>

#include "common/text.h"

cs_emergency *emergency_model_create() { return new (std::nothrow) cs_emergency; }

void emergency_model_destroy(cs_emergency *m) { delete m; }

void emergency_model_remember(cs_emergency *m, const char *command, const char *args, int kind) {
    if (!m) return;
    // Stored ahead of the early return below, so a resend or an open question still updates it;
    // drill_back and cs_emergency_resent read it later.
    if (command && std::strcmp(command, "send_emergency") == 0) m->last_send_kind = kind;
    // A resend repeats the first request unchanged; a request made while the inhibit question is
    // open does not replace the one it asks about.
    if (m->resending || m->question_state != 0) return;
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

void emerg_via_text_fix(char *text, size_t cap) {
    if (!text || cap == 0) return;
    static const char k_from[] = "(via ?)";
    static const char k_to[] = "(via an unidentified station)";
    const size_t from = sizeof k_from - 1, to = sizeof k_to - 1;
    char *p = text;
    while ((p = std::strstr(p, k_from)) != nullptr) {
        const size_t len = std::strlen(text);
        // Each replacement adds 22 characters: a 9-character text needs cap 32 (9 + 22 + the
        // ending NUL).
        if (len + (to - from) + 1 > cap) return;
        std::memmove(p + to, p + from, std::strlen(p + from) + 1);
        std::memcpy(p, k_to, to);
        p += to;
    }
}
