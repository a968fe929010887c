#include "client/core/client_seams.h"

#include <cstring>
#include <iterator>

#include "common/log.h"

namespace {

client_seams g_seams{};
bool g_registered = false;

bool same(const client_seams &a, const client_seams &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

bool client_seams_install(const client_seams *seams) {
    if (!seams) {
        g_seams = client_seams{};
        g_registered = false;
        return true;
    }
    if (g_registered && !same(g_seams, *seams)) {
        const log_kv kv[] = {log_kv_str("table", "client_seams"), log_kv_str("why", "another table is installed")};
        log_write_kv(LOG_ERROR, LOG_CAT_GENERAL, "lent_table_refused", kv, std::size(kv));
        return false;
    }
    g_seams = *seams;
    g_registered = true;
    return true;
}

const client_seams &client_seams_get() { return g_seams; }

void client_seams_toast(client_state *cs, int level, const char *tag, const char *text) {
    if (g_seams.toast) g_seams.toast(cs, level, tag, text);
}

void client_seams_notify_toast(client_state *cs, const char *kind, int level, const char *tag, const char *text) {
    if (g_seams.notify_toast) g_seams.notify_toast(cs, kind, level, tag, text);
}

int client_seams_theme_find(const char *id) { return g_seams.theme_find ? g_seams.theme_find(id) : -1; }

const char *client_seams_theme_at(int index) { return g_seams.theme_at ? g_seams.theme_at(index) : nullptr; }

int32_t client_seams_settings_ack_begin(client_state *cs, void **slot) {
    if (g_seams.settings_ack_begin) return g_seams.settings_ack_begin(cs, slot);
    if (slot) *slot = nullptr;
    return 1;
}

void client_seams_settings_ack_answer(void *slot, bool accepted) {
    if (slot && g_seams.settings_ack_answer) g_seams.settings_ack_answer(slot, accepted);
}
