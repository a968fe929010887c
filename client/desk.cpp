#include "client/desk.h"

#include <cstring>

#include "client/client_app.h"
#include "client/core/client_state.h"
#include "client/desktop/vdesktop.h"
#include "client/models/nav_model.h"

namespace {

// Window ids a request may name that another window shows.
const char *resolve(const char *id) {
    if (std::strcmp(id, "compose") == 0) return "messages";
    if (std::strcmp(id, "qso_log") == 0 || std::strcmp(id, "friends") == 0) return "stations";
    return id;
}

// Stations on the left half (focused), messages and chat stacked on the right; the windows that
// exist keep their cascade places when the three cannot be tiled.
void open_defaults(vdesktop *d) {
    const char *const ids[3] = {"stations", "messages", vdesktop_current_id("chat")};
    int idx[3];
    for (int i = 0; i < 3; i++) idx[i] = client_desktop_open(ids[i]);
    if (idx[0] < 0 || idx[1] < 0 || idx[2] < 0) {
        if (idx[0] >= 0) vdesktop_focus(d, idx[0]);
        return;
    }
    float mw[3], mh[3];
    Rectangle r[3];
    for (int i = 0; i < 3; i++) {
        mw[i] = vdesktop_min_w(d->windows[idx[i]].component);
        mh[i] = vdesktop_min_h(d->windows[idx[i]].component);
    }
    if (vg_tile_first(vdesktop_work_area(d), mw, mh, r))
        for (int i = 0; i < 3; i++) {
            vd_window *w = &d->windows[idx[i]];
            w->rect = w->restore = r[i];
            w->maximized = w->snapped = false;
        }
    vdesktop_focus(d, idx[0]);
}

}  // namespace

vdesktop *client_desktop() {
    static vdesktop d;
    static bool made = false;
    if (!made) {
        vdesktop_init(&d);
        made = true;
    }
    return &d;
}

bool client_desktop_has(const char *id) { return vdesktop_lookup_component(client_desktop(), id) != nullptr; }

int client_desktop_open(const char *id) {
    vdesktop *d = client_desktop();
    return vdesktop_open(d, vdesktop_lookup_component(d, resolve(id)));
}

void client_desktop_open_start(client_app *app) {
    vdesktop *d = client_desktop();
    d->cs = app->cs;
    for (int i = 0; i < app->opt.open_n; i++) {
        const int w = client_desktop_open(app->opt.open_ids[i]);
        if (w < 0 || !app->opt.solo) continue;
        vd_window *win = &d->windows[w];
        if (app->opt.at_min) {
            win->rect.width = vdesktop_min_w(win->component);
            win->rect.height = vdesktop_min_h(win->component);
            win->restore = win->rect;
        } else if (!win->maximized) {
            vdesktop_toggle_max(d, w);
        }
    }
}

void client_desktop_serve(client_app *app) {
    client_state *cs = app->cs;
    vdesktop *d = client_desktop();
    if (cs->nav->open_request[0]) {
        client_desktop_open(cs->nav->open_request);
        cs->nav->open_request[0] = 0;
    }
    if (app->defaults_pending && !app->phone) {
        app->defaults_pending = false;
        open_defaults(d);
    }
}
