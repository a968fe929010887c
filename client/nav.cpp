#include "client/nav.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/applets/window/applet_windows.h"
#include "client/desk.h"
#include "client/desktop/vdesktop.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_proto.h"
#include "client/models/messages_model.h"
#include "client/models/nav_model.h"
#include "client/models/release_model.h"
#include "client/models/station_clock.h"
#include "client/windows/people_tabs.h"
#include "common/text.h"

namespace {

constexpr int64_t PENDING_FROM_MS = 6000;

void open(client_state *cs, const char *window) { nav_model_open(cs->nav, window); }

// Opens window showing tab (-1 as it is) and detail ("" none).
void focus(client_state *cs, const char *window, int tab, const char *detail) {
    nav_model_focus(cs->nav, window, tab, detail);
}

bool is(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

bool one_of(const char *a, const char *const *list) {
    for (; *list; list++)
        if (is(a, *list)) return true;
    return false;
}

// A window kind the operator can open: registered and, for an applet, not hidden in Applets (the
// built-in kinds left out of the start menu still open when asked for).
bool component_registered(const char *id) {
    const vcomponent *c = vdesktop_lookup_component(client_desktop(), id);
    return c && !(c->hidden && std::strncmp(id, "lua-", 4) == 0);
}

void go_messages(client_state *cs, const char *arg) {
    if (is(arg, "chat")) return open(cs, "lua-chat");
    if (std::strncmp(arg, "from=", 5) == 0 && arg[5]) {
        // No mail list is held yet: show the inbox and keep the callsign until the list arrives.
        focus(cs, "messages", -1, "inbox");
        messages_model_wait_mail_from(cs->messages, arg + 5, zevra_link_now_ms() + PENDING_FROM_MS);
        return;
    }
    static const char *const k_folders[] = {"inbox", "waiting", "sent", "drafts", "carried", "mailbox", "compose", nullptr};
    focus(cs, "messages", -1, one_of(arg, k_folders) ? arg : "");
}

// The chat applet opens on the callsign given.
void go_chat(client_state *cs, const char *arg) {
    if (arg[0]) applets_open_with("chat", "to", arg);
    open(cs, "lua-chat");
}

void go_station(client_state *cs, const char *arg) {
    focus(cs, "station", (is(arg, "queue") || is(arg, "txq")) ? 1 : 0, "");
}

void go_diagnostics(client_state *cs, const char *arg) {
    if (component_registered("lua-diagnostics")) {
        // The diagnostics applet opens on the tab asked for.
        if (arg[0]) applets_open_with("diagnostics", "tab", arg);
        return open(cs, "lua-diagnostics");
    }
    cs_toast(cs, TOAST_WARNING, "applets", "Diagnostics is not on this client: the Applets window puts it back.");
    open(cs, "applets");
}

void go_organization(client_state *cs, const char *arg) {
    focus(cs, "organization", (is(arg, "people") || is(arg, "roles")) ? 1 : 0, "");
}

// "inc=" and two integers separated by a comma.
bool parse_incident(const char *arg, int out[2]) {
    if (std::strncmp(arg, "inc=", 4) != 0) return false;
    char *end = nullptr;
    const long a = std::strtol(arg + 4, &end, 10);
    if (end == arg + 4 || *end != ',') return false;
    const char *b_start = end + 1;
    const long b = std::strtol(b_start, &end, 10);
    if (end == b_start) return false;
    out[0] = int(a);
    out[1] = int(b);
    return true;
}

void go_emergency(client_state *cs, const char *arg) {
    int inc[2];
    if (is(arg, "declare")) return focus(cs, "emergency", 0, "");
    if (is(arg, "heard")) return focus(cs, "emergency", 1, "");
    if (parse_incident(arg, inc)) {
        focus(cs, "emergency", 1, "");
        nav_model_focus_incident(cs->nav, inc[0], inc[1]);
        return;
    }
    // No argument: the incident that needs attention, else the newest; none is held yet, so
    // the window opens as it is.
    focus(cs, "emergency", -1, "");
}

void go_stations(client_state *cs, const char *arg) {
    const int tab = is(arg, "heard") ? 0 : is(arg, "qso") ? 1 : is(arg, "friends") ? 2 : -1;
    focus(cs, "stations", tab, "");
}

void go_tracked(client_state *cs, const char *arg) { focus(cs, "tracked_data", is(arg, "sources") ? 1 : 0, ""); }

// The retired sources window is the Sources tab.
void go_inet_sources(client_state *cs, const char *) { focus(cs, "tracked_data", 1, ""); }

void go_waterfall(client_state *cs, const char *) { open(cs, "waterfall"); }

void go_map_objects(client_state *cs, const char *) { focus(cs, "map", -1, "objects"); }

// Up to three decimal numbers separated by commas: latitude, longitude and a span in km.
void go_map(client_state *cs, const char *arg) {
    if (is(arg, "objects") || is(arg, "maps")) return focus(cs, "map", -1, arg);
    focus(cs, "map", -1, "");
    double v[3] = {0, 0, 0};
    int n = 0;
    const char *p = arg;
    while (n < 3 && *p) {
        char *end = nullptr;
        v[n] = std::strtod(p, &end);
        if (end == p) break;
        n++;
        if (*end != ',') break;
        p = end + 1;
    }
    if (n < 2 || v[0] < -90 || v[0] > 90 || v[1] < -180 || v[1] > 180) return;
    nav_model_show_point(cs->nav, v[0], v[1], (n == 3 && v[2] > 0) ? v[2] : 0);
}

void go_same(client_state *cs, const char *id) { open(cs, id); }

void go_help(client_state *cs, const char *arg) { focus(cs, "help", -1, arg); }

void go_feedback(client_state *cs, const char *arg) { focus(cs, "feedback", -1, (is(arg, "cat") || is(arg, "mail")) ? arg : ""); }

void go_rig(client_state *cs, const char *) {
    if (component_registered("lua-rig")) return open(cs, "lua-rig");
    focus(cs, "settings", -1, "rig");
}

void go_settings(client_state *cs, const char *arg) {
    if (is(arg, "mappacks")) return focus(cs, "map", -1, "maps");
    focus(cs, "settings", -1, arg);
}

void go_alerts(client_state *cs, const char *arg) {
    if (is(arg, "allow")) {
        cs_toast(cs, TOAST_SUCCESS, "settings:alerts", "Alert sounds allowed in this browser.");
        return;
    }
    focus(cs, "settings", -1, "alerts");
}

void go_nothing(client_state *, const char *) {}

// Asked for, the notice stays until the operator closes it and starts at its question.
void go_notice(client_state *cs, const char *) {
    cs->release->notice_on_request = true;
    cs->release->notice_page = 0;
    open(cs, "notice");
}

// The station clock dialog is wanted (the frame's modal pass draws it).
void go_station_clock(client_state *cs, const char *) {
    station_time_dialog_ask(cs->clock);
}

struct nav_row {
    const char *id;
    void (*go)(client_state *cs, const char *arg);
};

const nav_row k_nav[] = {
    {.id = "messages", .go = go_messages},
    {.id = "chat", .go = go_chat},
    {.id = "station", .go = go_station},
    {.id = "diagnostics", .go = go_diagnostics},
    {.id = "organization", .go = go_organization},
    {.id = "emergency", .go = go_emergency},
    {.id = "stations", .go = go_stations},
    {.id = "internet", .go = go_tracked},
    {.id = "tracked_data", .go = go_tracked},
    {.id = "inet_sources", .go = go_inet_sources},
    {.id = "waterfall", .go = go_waterfall},
    {.id = "spectrum", .go = go_waterfall},
    {.id = "map_objects", .go = go_map_objects},
    {.id = "map", .go = go_map},
    {.id = "help", .go = go_help},
    {.id = "feedback", .go = go_feedback},
    {.id = "android_welcome", .go = go_nothing},  // a phone's window; nothing on a computer
    {.id = "notice", .go = go_notice},
    {.id = "station_clock", .go = go_station_clock},
    {.id = "rig", .go = go_rig},
    {.id = "settings", .go = go_settings},
    {.id = "alerts", .go = go_alerts},
};

}  // namespace

void client_navigate(client_state *cs, const char *tag) {
    if (!cs || !tag || !tag[0]) return;
    char id[32], arg[32] = {};
    const char *colon = std::strchr(tag, ':');
    if (colon) {
        text_copy(id, sizeof id, tag, size_t(colon - tag));
        text_copy(arg, sizeof arg, colon + 1);
    } else {
        text_copy(id, sizeof id, tag);
    }
    for (const nav_row &r : k_nav)
        if (is(r.id, id)) return r.go(cs, arg);
    static const char *const k_same[] = {"nets", "notifications", "connect", "about", "time", "first_run", nullptr};
    if (one_of(id, k_same)) return go_same(cs, id);
    if (is(id, "updates")) return open(cs, "lua-updates");
    if (is(id, "applet")) {
        // "applet:NAME" opens that applet's window; "applet:NAME:KEY" hands it the key too.
        char name[32], comp[40];
        const char *sep = std::strchr(arg, ':');
        text_copy(name, sizeof name, arg, sep ? size_t(sep - arg) : std::strlen(arg));
        std::snprintf(comp, sizeof comp, "lua-%s", name);
        if (!name[0] || !component_registered(comp)) return;
        if (sep && sep[1]) applets_open_with(name, "notify_key", sep + 1);
        open(cs, comp);
        return;
    }
    if (is(id, "qso_add")) {
        qso_log_contact(cs, arg);
        return;
    }
    if (component_registered(id)) open(cs, id);
}

void client_navigate_asked(client_state *cs) {
    if (!cs || !cs->nav) return;
    char asks[NAV_ASKS][NAV_TAG];
    const int n = nav_take_asks(cs->nav, asks, NAV_ASKS);
    for (int i = 0; i < n; i++) client_navigate(cs, asks[i]);
}
