/*
 * Forwards the core's questions to a table of functions lent by the program, and gives a fixed
 * fallback where a function is not set.
 */
#include "client/core/client_seams.h"

#include "common/lent_table.h"

namespace {

lent_copy<client_seams> g_lent{.name = "client_seams"};
const client_seams &g_seams = g_lent.table;

}  // namespace

bool client_seams_install(const client_seams *seams) { return g_lent.install(seams); }

const client_seams &client_seams_get() { return g_lent.get(); }

void client_seams_toast(client_state *cs, int level, const char *tag, const char *text) {
    if (g_seams.toast) g_seams.toast(cs, level, tag, text);
}

void client_seams_notify_toast(client_state *cs, const char *kind, int level, const char *tag, const char *text) {
    if (g_seams.notify_toast) g_seams.notify_toast(cs, kind, level, tag, text);
}

int client_seams_theme_find(const char *id) { return g_seams.theme_find ? g_seams.theme_find(id) : -1; }

const char *client_seams_theme_at(int index) { return g_seams.theme_at ? g_seams.theme_at(index) : nullptr; }

// Without a settings model the ticket is 1 and the slot is cleared, so the caller can hand that
// slot to client_seams_settings_ack_answer later and the null makes it do nothing.
int32_t client_seams_settings_ack_begin(client_state *cs, void **slot) {
    if (g_seams.settings_ack_begin) return g_seams.settings_ack_begin(cs, slot);
    if (slot) *slot = nullptr;
    return 1;
}

void client_seams_settings_ack_answer(void *slot, bool accepted) {
    if (slot && g_seams.settings_ack_answer) g_seams.settings_ack_answer(slot, accepted);
}
