#include "client/core/client_seams.h"

static client_seams g_seams{};

void client_seams_install(const client_seams *seams) { g_seams = seams ? *seams : client_seams{}; }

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

void client_seams_navigate(client_state *cs, const char *tag) {
    if (g_seams.navigate && tag) g_seams.navigate(cs, tag);
}

void client_seams_share_hook_set(void (*hook)(const char *text, const char *second)) {
    if (g_seams.share_hook_set) g_seams.share_hook_set(hook);
}

bool client_seams_compose_mail(client_state *cs, const char *to, const char *subject, const char *body) {
    if (!g_seams.compose_mail || !cs || !to) return false;
    g_seams.compose_mail(cs, to, subject ? subject : "", body ? body : "");
    return true;
}

bool client_seams_applet_open_with(const char *applet, const char *arg, const char *value) {
    if (!g_seams.applet_open_with || !applet || !arg || !value) return false;
    g_seams.applet_open_with(applet, arg, value);
    return true;
}

bool client_seams_reconnecting(client_state *cs) { return g_seams.reconnecting && g_seams.reconnecting(cs); }

int client_seams_self_test_ask(client_state *cs) { return g_seams.self_test_ask && cs ? g_seams.self_test_ask(cs) : -1; }

int client_seams_audio_levels_ask(client_state *cs) {
    return g_seams.audio_levels_ask && cs ? g_seams.audio_levels_ask(cs) : -1;
}

int client_seams_self_test_start(client_state *cs, bool manual, bool lower_power) {
    return g_seams.self_test_start && cs ? g_seams.self_test_start(cs, manual, lower_power) : -1;
}

int client_seams_self_test_cancel(client_state *cs) {
    return g_seams.self_test_cancel && cs ? g_seams.self_test_cancel(cs) : -1;
}

int client_seams_self_test_readings(client_state *cs, const char *text) {
    return g_seams.self_test_readings && cs && text ? g_seams.self_test_readings(cs, text) : -1;
}

int client_seams_cat_profile_ask(client_state *cs) {
    return g_seams.cat_profile_ask && cs ? g_seams.cat_profile_ask(cs) : -1;
}

int client_seams_cat_profile_start(client_state *cs, bool key_test, bool usb_serial) {
    return g_seams.cat_profile_start && cs ? g_seams.cat_profile_start(cs, key_test, usb_serial) : -1;
}

int client_seams_cat_profile_cancel(client_state *cs) {
    return g_seams.cat_profile_cancel && cs ? g_seams.cat_profile_cancel(cs) : -1;
}
