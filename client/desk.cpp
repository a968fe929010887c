#include "client/desk.h"
#include "client/windows/file_pick.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "client/actions/act_release.h"
#include "client/cmdline.h"
#include "client/core/client_state.h"
#include "client/desktop/vdesktop.h"
#include "client/models/first_run.h"
#include "client/models/nav_model.h"
#include "client/nav.h"
#include "client/toolkit/vui_toast.h"
#include "client/windows/firstrun_window.h"
#include "client/windows/help_window.h"
#include "client/windows/inet_window.h"

namespace {

// A window's name as an operator writes it: letters without case, and a blank, '-' or '_' alike.
bool same_name(const char *title, const char *asked) {
    auto fold = [](char c) {
        return c == ' ' || c == '-' || c == '_' ? ' ' : char(std::tolower((unsigned char)c));
    };
    for (; *title && *asked; title++, asked++)
        if (fold(*title) != fold(*asked)) return false;
    return !*title && !*asked;
}

// Window ids a request may name that another window shows, and the names the start menu and the
// README give windows ("mail" is the Mail window, "messages").
const char *resolve(const char *id) {
    if (std::strcmp(id, "compose") == 0) return "messages";
    if (std::strcmp(id, "qso_log") == 0 || std::strcmp(id, "friends") == 0) return "stations";
    if (std::strcmp(id, "spectrum") == 0) return "waterfall";
    if (std::strcmp(id, "inet_sources") == 0) return "tracked_data";
    const vdesktop *d = client_desktop();
    if (vdesktop_lookup_component(d, id)) return id;
    for (int i = 0; i < d->n_components; i++)
        if (d->components[i]->title && same_name(d->components[i]->title, id)) return d->components[i]->id;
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

// Opens "Set up the station" sized to its content within the work area, then hands the focus to
// an emergency window that is open and showing.
void raise_first_run(client_state *cs, bool phone) {
    vdesktop *d = client_desktop();
    const int w = client_desktop_open("first_run");
    if (w < 0) return;
    vd_window *win = &d->windows[w];
    if (!phone && !win->maximized) {
        const Rectangle work = vdesktop_work_area(d);
        const int min_w = int(vdesktop_min_w(win->component)), min_h = int(vdesktop_min_h(win->component));
        int want_w = 0, want_h = 0;
        firstrun_fit_size(cs, int(work.width) - 32, &want_w, &want_h);
        if (want_w < min_w) want_w = min_w;
        if (want_h < min_h) want_h = min_h;
        const fr_rect at = fr_place({int(work.x), int(work.y), int(work.width), int(work.height)}, want_w, want_h,
                                    min_w, min_h, 16);
        win->rect = win->restore = Rectangle{float(at.x), float(at.y), float(at.w), float(at.h)};
        win->snapped = false;
    }
    const int em = vdesktop_find(d, "emergency");
    if (em >= 0 && !d->windows[em].minimized) vdesktop_focus(d, em);
}

bool defaults_due(const client_state *cs, const vdesktop *d) {
    const bool decided = cs->first_run && cs->first_run->raise_decided;
    const bool open = vdesktop_find(d, "first_run") >= 0;
    bool all_done = false;
    if (decided && open) {
        fr_row rows[FR_ROWS];
        fr_rows(cs, rows);
        all_done = fr_done_count(rows) == FR_ROWS;
    }
    return fr_defaults_due(true, !cs->host[0], decided, open, all_done);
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
    // Internet Sources is a tab of the Internet data window, opened on it (a solo run maximises it).
    if (std::strcmp(id, "inet_sources") == 0 && d->cs && d->cs->nav) nav_model_focus(d->cs->nav, "tracked_data", 1, nullptr);
    return vdesktop_open(d, vdesktop_lookup_component(d, resolve(id)));
}

void client_desktop_open_start(client_state *cs, const client_options &opt) {
    vdesktop *d = client_desktop();
    d->cs = cs;
    for (int i = 0; i < opt.open_n; i++) {
        const int w = client_desktop_open(opt.open_ids[i]);
        if (w < 0 && !vdesktop_lookup_component(d, resolve(opt.open_ids[i])))
            std::fprintf(stderr,
                         "[client] --open %s: no window has that ID, so none opened (zevra-client --help lists them).\n",
                         opt.open_ids[i]);
        if (w < 0 || !opt.solo) continue;
        vd_window *win = &d->windows[w];
        if (opt.at_min) {
            win->rect.width = vdesktop_min_w(win->component);
            win->rect.height = vdesktop_min_h(win->component);
            win->restore = win->rect;
        } else if (!win->maximized) {
            vdesktop_toggle_max(d, w);
        }
    }
}

void client_desktop_serve(client_state *cs, const client_options &opt, bool phone, bool *defaults_pending) {
    vdesktop *d = client_desktop();
    client_navigate_asked(cs);
    // A toast clicked leads to its target.
    if (const char *target = vui_toast_take_nav()) client_navigate(cs, target);
    if (cs->nav->open_request[0]) {
        // The spectrum's window is the Waterfall's strip now: one left open goes.
        if (std::strcmp(cs->nav->open_request, "spectrum") == 0) vdesktop_close_component(d, "spectrum");
        client_desktop_open(cs->nav->open_request);
        nav_model_opened(cs->nav);
    }
    // A new file pick request opens the File window, which closes itself once it answers.
    static uint32_t s_pick_seen = 0;
    const vui_file_pick *pick = file_pick();
    if (pick->token && pick->token != s_pick_seen && pick->result_token != pick->token) {
        s_pick_seen = pick->token;
        client_desktop_open("filepicker");
    }
    // Once per connection, while the station still keeps from transmitting; a solo run shows
    // only the windows it names.
    if (fr_take_raise(cs) && !opt.solo) raise_first_run(cs, phone);
    // The pre-release notice asks once per connection while unanswered; not in a solo run either.
    if (act_release_take_notice(cs) && !opt.solo) nav_model_open(cs->nav, "notice");
    // The default windows wait on the set-up window: they open once the raise is decided and the
    // window is closed or every step is done, at once when there is no station to ask.
    if (*defaults_pending && !phone && defaults_due(cs, d)) {
        *defaults_pending = false;
        open_defaults(d);
        // The windows asked for at start stay in front of the defaults opened after them.
        for (int i = 0; i < opt.open_n; i++)
            if (const int w = vdesktop_find(d, vdesktop_current_id(resolve(opt.open_ids[i]))); w >= 0)
                vdesktop_focus(d, w);
    }
}
