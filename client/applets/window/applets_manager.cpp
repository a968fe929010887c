#include "client/applets/window/applets_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "client/applets/host/applet_host.h"
#include "client/applets/window/applet_windows.h"
#include "client/core/client_platform.h"
#include "client/core/client_state.h"
#include "client/desktop/vdesktop.h"
#include "client/forms/applet_cat.h"
#include "client/forms/applet_repo.h"
#include "client/forms/dist_kinds.h"
#include "client/forms/zvd_fetch.h"
#include "client/forms/zvd_mail.h"
#include "client/models/nav_model.h"
#include "client/toolkit/icons.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_applet_icon.h"
#include "client/toolkit/vui_form.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_toast.h"
#include "client/toolkit/vui_widgets.h"
#include "common/text.h"
#include "common/version.h"

// Named, not anonymous: the folder is built as one unit with the applet windows.
namespace {

enum : vui_widget_id {
    ID_BASE = 0x4D000000,
    ID_TABS,
    ID_NEW,
    ID_RESCAN,
    ID_LIST,
    ID_AVAIL,
    ID_UPDATES,
    ID_FILTER,
    ID_AVAIL_ROW = ID_BASE + 0x4000,  // + row
    ID_CONFIRM,
    ID_CONFIRM_OK,
    ID_CONFIRM_CANCEL,
    ID_CONFIRM_DATA,
    ID_ROW = ID_BASE + 0x1000,     // + 32 * slot
    ID_HIDDEN = ID_BASE + 0x3000,  // + slot
};

constexpr double EDITED_TTL_S = 3;
constexpr int NEW_MAX = 99;
constexpr size_t AVAIL_MAX = 288;

// The confirm dialog of the Installed tab.
struct confirm {
    uint8_t open = 0;
    int kind = 0;  // 1 remove
    bool with_data = false, own = false;
    char name[28] = {};
};

struct edited_cache {
    bool edited = false;
    double asked = -1;
};

struct manager {
    std::unique_ptr<applet_repo> repo = std::make_unique<applet_repo>();
    std::string applets_dir;
    int tab = 0;
    vui_scroll list_scroll {}, avail_scroll {};
    float list_h = 400;
    confirm cf;
    char note[300] = {};
    char filter[96] = {};
    vui_text_edit filter_edit {};
    std::vector<applet_cat_row> rows;
    std::vector<int> order;
    float avail_h = 400;
    edited_cache edited[APPLET_WINDOWS_MAX];
};
manager *g = nullptr;

manager &st() {
    if (!g) g = new manager();
    return *g;
}

vdesktop *s_mgr_desk = nullptr;
vcomponent s_mgr_comp;

const vs_theme *th() { return vs_theme_cur(); }

// A row of buttons from x, each as wide as its label.
struct button_row {
    float x, y;
    bool button(vui_widget_id id, const char *label, bool enabled = true) {
        const float w = float(vui_button_w(label)), h = float(vs_metrics()->control_h);
        const bool hit = vui_button_enabled(id, Rectangle {x, y, w, h}, label, enabled);
        x += w + 6;
        return hit;
    }
};

bool edited(const applet_rec *a) {
    manager &s = st();
    const int slot = applet_slot(a);
    if (slot < 0 || slot >= APPLET_WINDOWS_MAX) return applet_repo_edited(s.repo.get(), applet_name(a));
    edited_cache &c = s.edited[slot];
    const double now = applet_now();
    if (c.asked < 0 || now - c.asked >= EDITED_TTL_S) {
        c.edited = applet_repo_edited(s.repo.get(), applet_name(a));
        c.asked = now;
    }
    return c.edited;
}

const char *run_words(const applet_rec *a) {
    switch (applet_run(a)) {
    case APPLET_RUNNING: return "running";
    case APPLET_FAILED: return "stopped on an error";
    default: return "not running";
    }
}

// Where the applet came from, as its row says it.
std::string origin_words(const applet_rec *a) {
    const applet_repo_entry *e = applet_repo_find(st().repo.get(), applet_name(a));
    char out[300];
    if (e) {
        const bool ed = edited(a);
        if (applet_has_shipped(a)) {
            char host[128];
            std::snprintf(out, sizeof out, "from Zevra, version %d (updated from %s)%s", int(e->version),
                          zevra_build_web_host(host, sizeof host), ed ? "; you edited it since, so it is not updated by itself" : "");
        } else {
            char maker[64];
            applet_repo_maker_words(e->author, maker, sizeof maker);
            std::snprintf(out, sizeof out, "%s, version %d%s", maker[0] ? maker : "from the repository",
                          int(e->version), ed ? "; you edited it since" : "");
        }
        return out;
    }
    if (applet_has_shipped(a)) return applet_shipped(a) ? "from Zevra" : "from Zevra; your edited copy runs";
    return "your own";
}

std::string info_line(const applet_rec *a) {
    std::string line = origin_words(a) + ", " + run_words(a);
    if (applet_cpu_high(a)) line += "; declared: uses a lot of CPU";
    const uint32_t asks = applet_asks(a);
    for (int i = 0; i < applet_ask_count(); i++) {
        const applet_ask *k = applet_ask_at(i);
        if (!(asks & k->bit)) continue;
        line += std::string("; ") + k->label + ": " + (applet_allowed(a, k->bit) ? "allowed" : "not allowed");
    }
    if (!applet_shipped(a) && applet_shipped_newer(a)) line += "; a newer version came with Zevra (yours is kept)";
    return line;
}

void draw_icon(const applet_rec *a, Rectangle r) {
    const char *icon = applet_icon_text(a);
    if (icon && icon[0] && applet_icon_draw(icon, r)) return;
    char letter[8] = {};
    const char *t = applet_title(a);
    letter[0] = t && t[0] ? t[0] : '?';
    icon_letter_tile(r, vs_rgb(th()->select), letter, 0, 0);
}

// Whether an installed copy counts as the project's: the store's rule (installed from the
// station, naming the project, folder present and untouched) and its package is the one a row of
// the internet source's catalogue lists with the project as author. A row assembled from mail
// answers never counts.
bool judge_from_zevra(const char *name) {
    const applet_repo *r = st().repo.get();
    const applet_repo_entry *e = applet_repo_find(r, name);
    const applet_rec *a = applet_find(name);
    if (!e || !a || e->source == APPLET_FROM_MAIL || std::strcmp(e->author, "Zevra") != 0 || edited(a) ||
        !applet_repo_folder_exists(r, name) || !e->sha256[0])
        return false;
    const zv_dist_inet *in = zvd_fetch_inet(dist_kind_applets());
    for (int i = 0; in && i < in->cat.count; i++) {
        const applet_cat_row &row = in->cat.rows[i];
        if (std::strcmp(row.name, name) == 0 && std::strcmp(row.author, "Zevra") == 0 &&
            std::strcmp(row.sha256, e->sha256) == 0)
            return true;
    }
    return false;
}

void after_hide_change() {
    for (int i = 0; i < applet_count(); i++) {
        applet_rec *a = applet_at(i);
        applet_set_hidden(a, applet_repo_is_hidden(st().repo.get(), applet_name(a)));
    }
    applets_refresh_slots();
}

void close_window_of(const applet_rec *a) {
    if (!s_mgr_desk) return;
    char id[40];
    std::snprintf(id, sizeof id, "lua-%s", applet_name(a));
    vdesktop_close_component(s_mgr_desk, id);
}

void edit_applet(client_state *cs, applet_rec *a) {
    if (applet_has_shipped(a) && applet_shipped(a) && !applet_make_editable(a)) {
        vui_toast_push_nav(3, "Could not make an editable copy of this applet.", "applets");
        return;
    }
    applets_open_beside_notepad(applet_name(a));
    notepad_request_open(cs, applet_main(a), 0);
}

// One applet's row; its height.
float draw_row(client_state *cs, applet_rec *a, float x, float y, float w, const Rectangle &view) {
    const float icon = 2.0f * float(vs_metrics()->list_row_h);
    const float bh = float(vs_metrics()->control_h);
    const float h = std::max(icon, float(vs_line_h(VS_BOLD) + vs_line_h(VS_SMALL) * 2)) + bh + 12;
    if (y + h < view.y || y > view.y + view.height) return h;  // off the visible area
    const Rectangle ir {x, y, icon, icon};
    draw_icon(a, ir);
    const float tx = x + icon + 6;
    vs_text_r(applet_title(a), int(tx), int(y), VS_BOLD, vs_rgb(th()->text));
    vs_text_wrapped_r(info_line(a).c_str(), int(tx), int(y) + vs_line_h(VS_BOLD), int(w - icon - 6), VS_SMALL,
                      vs_rgb(th()->text_dim));
    const int slot = applet_slot(a);
    const vui_widget_id id = ID_ROW + 32 * vui_widget_id(slot < 0 ? 0 : slot);
    button_row b {x, y + std::max(icon, float(vs_line_h(VS_BOLD) + vs_line_h(VS_SMALL) * 2)) + 6};
    char comp[40];
    std::snprintf(comp, sizeof comp, "lua-%s", applet_name(a));
    if (b.button(id, "Open")) nav_ask(cs, comp);
    if (b.button(id + 1, "Edit")) edit_applet(cs, a);
    if (b.button(id + 2, "Run again", applet_generation(a) > 0)) applet_reload(a);
    const uint32_t asks = applet_asks(a);
    for (int i = 0; i < applet_ask_count() && i < 16; i++) {
        const applet_ask *k = applet_ask_at(i);
        if (!(asks & k->bit)) continue;
        const bool on = applet_allowed(a, k->bit);
        char label[64];
        std::snprintf(label, sizeof label, "%s %s", on ? "Stop" : "Allow", k->label);
        if (b.button(id + 8 + vui_widget_id(i), label) && !applet_grant_set(a, k->bit, !on))
            vui_toast_push_nav(2,
                               "Could not keep that answer: this client holds too many. Remove applets you no longer "
                               "use.",
                               "applets");
    }
    if (!applet_has_shipped(a)) {
        if (b.button(id + 3, "Remove")) {
            confirm &c = st().cf;
            c = confirm {};
            c.open = 1;
            c.kind = 1;
            c.own = !applet_repo_find(st().repo.get(), applet_name(a));
            text_copy(c.name, sizeof c.name, applet_name(a));
        }
    } else if (b.button(id + 4, "Hide")) {
        applet_repo_hide(st().repo.get(), applet_name(a));
        if (applet_run(a) == APPLET_RUNNING) applet_stop(a);
        close_window_of(a);
        after_hide_change();
    }
    return h;
}

void draw_installed(client_state *cs, Rectangle r) {
    manager &s = st();
    const float x0 = r.x + 8, w = r.width - 16;
    float y = r.y + 8;
    button_row top {x0, y};
    if (top.button(ID_NEW, "New applet")) applets_manager_new_applet(cs);
    if (top.button(ID_RESCAN, "Look again")) {
        applets_rescan_and_register();
        after_hide_change();
    }
    y += float(vs_metrics()->control_h) + 6;
    char where[1200];
    std::snprintf(where, sizeof where, "Your applets are in %s.", s.applets_dir.c_str());
    y += float(vui_hint(int(x0), int(y), int(w), where, VS_SMALL, 0)) + 6;
    const Rectangle area {r.x, y, r.width, std::max(0.0f, r.y + r.height - y)};
    int shown = 0, hidden = 0;
    for (int i = 0; i < applet_count(); i++) {
        const applet_rec *a = applet_at(i);
        if (applet_gone(a)) continue;
        if (applet_hidden(a)) hidden++;
        else shown++;
    }
    if (shown + hidden == 0) {
        vui_empty_state(area, "No applets found.");
        return;
    }
    const Rectangle c = vui_scroll_begin(ID_LIST, area, &s.list_scroll, s.list_h);
    float cy = c.y;
    for (int i = 0; i < applet_count(); i++) {
        applet_rec *a = applet_at(i);
        if (applet_gone(a) || applet_hidden(a)) continue;
        cy += draw_row(cs, a, c.x + 8, cy, c.width - 16, area) + 6;
    }
    if (hidden > 0) {
        cy += 6;
        vs_text_r("Hidden", int(c.x) + 8, int(cy), VS_BOLD, vs_rgb(th()->text));
        cy += float(vs_line_h(VS_BOLD)) + 4;
        const float bh = float(vs_metrics()->control_h);
        for (int i = 0; i < applet_count(); i++) {
            applet_rec *a = applet_at(i);
            if (applet_gone(a) || !applet_hidden(a)) continue;
            char line[120];
            std::snprintf(line, sizeof line, "%s (came with Zevra)", applet_title(a));
            vs_text_r(line, int(c.x) + 8, int(cy + (bh - float(vs_text_h(VS_BODY))) / 2), VS_BODY,
                      vs_rgb(th()->text));
            button_row b {c.x + 16 + float(vs_text_w_r(line, VS_BODY)), cy};
            if (b.button(ID_HIDDEN + vui_widget_id(i), "Bring back")) {
                applet_repo_unhide(s.repo.get(), applet_name(a));
                after_hide_change();
            }
            cy += bh + 6;
        }
    }
    s.list_h = cy - c.y + 8;
    vui_scroll_end();
}

// The catalogue the Available tab lists: the internet source's while it is on and holds rows,
// else the one assembled from mail answers, else the source's empty one while it is on; kind 1
// internet, 2 mail, 0 none.
int cat_now(const applet_cat **out) {
    const zv_dist_inet *in = zvd_fetch_inet(dist_kind_applets());
    const applet_cat *mail = zvd_mail_catalog(dist_kind_applets(), nullptr);
    const bool on = in && in->have && in->source_on;
    if (on && in->cat.count > 0) return *out = &in->cat, 1;
    if (mail) return *out = mail, 2;
    if (on) return *out = &in->cat, 1;
    *out = nullptr;
    return 0;
}

void draw_cat_icon(const applet_cat_row &row, Rectangle r) {
    const char *icon = applet_cat_icon(&row);
    if (icon && icon[0] && applet_icon_draw(icon, r)) return;
    char letter[8] = {};
    letter[0] = row.title[0] ? row.title[0] : (row.name[0] ? row.name[0] : '?');
    icon_letter_tile(r, vs_rgb(th()->select), letter, 0, 0);
}

float draw_avail_row(client_state *cs, const applet_cat_row &row, int index, float x, float y,
                     const Rectangle &view) {
    const float icon = 2.0f * float(vs_metrics()->list_row_h), bh = float(vs_metrics()->control_h);
    const float text_h = float(vs_line_h(VS_BOLD) + 2 * vs_line_h(VS_SMALL));
    const float h = std::max(icon, text_h) + bh + 12;
    if (y + h < view.y || y > view.y + view.height) return h;
    draw_cat_icon(row, Rectangle {x, y, icon, icon});
    const int tx = int(x + icon + 6);
    vs_text_r(row.title[0] ? row.title : row.name, tx, int(y), VS_BOLD, vs_rgb(th()->text));
    char size[32], line[200];
    applet_repo_format_bytes(row.bytes, size, sizeof size);
    if (row.author[0])
        std::snprintf(line, sizeof line, "%s, version %d, by %s, %s", row.name, int(row.version), row.author, size);
    else
        std::snprintf(line, sizeof line, "%s, version %d, %s", row.name, int(row.version), size);
    vs_text_r(line, tx, int(y) + vs_line_h(VS_BOLD), VS_SMALL, vs_rgb(th()->text_dim));
    vs_text_r(row.summary[0] ? row.summary : "No description yet. Details asks APPLETS for it.", tx,
              int(y) + vs_line_h(VS_BOLD) + vs_line_h(VS_SMALL), VS_SMALL, vs_rgb(th()->text_dim));
    button_row b {x, y + std::max(icon, text_h) + 6};
    const vui_widget_id id = ID_AVAIL_ROW + 2 * vui_widget_id(index);
    const applet_repo_entry *e = applet_repo_find(st().repo.get(), row.name);
    if (applet_ships_by_name(row.name)) {
        const bool newer = e ? row.version > e->version : false;
        if (newer && row.builtin) {
            if (b.button(id, "Update...")) nav_ask(cs, "updates");
        } else {
            b.button(id, e ? "Updated, comes with Zevra" : "Comes with Zevra", false);
        }
    } else if (e && e->version >= row.version) {
        b.button(id, "Installed", false);
    } else if (zvd_fetch_is_queued(dist_kind_applets(), row.name)) {
        b.button(id, "Installing...", false);
    } else if (e && b.button(id, "Update...")) {
        nav_ask(cs, "updates");
    }
    return h;
}

void draw_available(client_state *cs, Rectangle r) {
    manager &s = st();
    const float x0 = r.x + 8, w = r.width - 16;
    float y = r.y + 8;
    button_row top {x0, y};
    if (top.button(ID_UPDATES, "Updates...")) nav_ask(cs, "updates");
    const float ch = float(vs_metrics()->control_h);
    y += ch + 6;
    s.filter_edit.text = s.filter;
    s.filter_edit.size = sizeof s.filter;
    vui_text_input(ID_FILTER, Rectangle {x0, y, w, ch}, &s.filter_edit, "Filter by name or words, or search by mail");
    y += ch + 6;
    const applet_cat *cat = nullptr;
    const int kind = cat_now(&cat);
    const zv_dist_inet *in = zvd_fetch_inet(dist_kind_applets());
    char src[300];
    if (kind == 1 && in && std::strcmp(in->list_state, "fetching") == 0) {
        std::snprintf(src, sizeof src, "Fetching the list on the station...");
    } else if (kind == 1 && in && std::strcmp(in->list_state, "failed") == 0) {
        std::snprintf(src, sizeof src, "The station could not fetch the list: %s", in->list_error);
    } else if (kind == 1) {
        char when[40] = "never";
        if (in && in->fetched_unix > 0) {
            const time_t t = time_t(in->fetched_unix);
            struct tm tm {};
            localtime_r(&t, &tm);
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tm);
        }
        std::snprintf(src, sizeof src, "From the internet source, fetched %s.", when);
    } else if (kind == 2) {
        std::snprintf(src, sizeof src, "Your list is not complete yet: %d applets known so far. Check for updates asks "
                      "for it by mail.", cat->count);
    } else {
        std::snprintf(src, sizeof src, "%s",
                      "No list yet. Turn on the internet source, or press Check for updates to ask APPLETS by mail "
                      "(the answer arrives in your inbox).");
    }
    y += float(vui_hint(int(x0), int(y), int(w), src, VS_SMALL, 0)) + 4;
    if (s.note[0]) y += float(vui_hint(int(x0), int(y), int(w), s.note, VS_SMALL, 0)) + 4;
    std::vector<applet_cat_row> offers;
    for (int i = 0; i < 32; i++) {
        const zv_dist_offer *o = zvd_mail_offer_at(dist_kind_applets(), i);
        if (!o) break;
        offers.push_back(o->row);
    }
    applets_avail_rows(cat, offers.data(), int(offers.size()), s.filter, &s.rows, &s.order);
    const Rectangle area {r.x, y, r.width, std::max(0.0f, r.y + r.height - y)};
    if (s.order.empty()) {
        int64_t complete = 0;
        if (kind == 2) zvd_mail_catalog(dist_kind_applets(), &complete);
        vui_empty_state(area, !s.rows.empty() ? "Nothing known matches. Search by mail asks APPLETS."
                                              : applet_avail_empty_text(kind, in ? in->list_state : "", complete > 0));
        return;
    }
    const Rectangle c = vui_scroll_begin(ID_AVAIL, area, &s.avail_scroll, s.avail_h);
    float cy = c.y;
    for (int i : s.order) cy += draw_avail_row(cs, s.rows[size_t(i)], i, c.x + 8, cy, area) + 6;
    s.avail_h = cy - c.y + 8;
    vui_scroll_end();
}

void confirm_done(const confirm &c) {
    manager &s = st();
    applet_rec *a = applet_find(c.name);
    if (a && applet_run(a) == APPLET_RUNNING) applet_stop(a);
    char msg[300] = {};
    const bool ok = applet_repo_remove(s.repo.get(), c.name, c.with_data, msg, sizeof msg);
    if (ok) {
        applet_grant_forget(c.name);
        if (a) {
            applet_host_forget_user_dir(a);
            close_window_of(a);
        }
        applets_rescan_and_register();
    }
    vui_toast_push_nav(ok ? 1 : 3, msg, "applets");
    text_copy(s.note, sizeof s.note, msg);
}

void draw_confirm() {
    confirm &c = st().cf;
    const char *title = "Remove this applet?";
    char text[600];
    if (c.own)
        std::snprintf(text, sizeof text,
                      "%s is your own applet. Removing it deletes its folder in %s. This cannot be undone.", c.name,
                      st().applets_dir.c_str());
    else
        std::snprintf(text, sizeof text, "Removing %s deletes its folder. You can install it again from the Available tab.",
                      c.name);
    const Rectangle b = vui_modal_begin(ID_CONFIRM, 440, 200, title, &c.open);
    const float x = b.x + 12, w = b.width - 24;
    float y = b.y + 8;
    y += float(vs_text_wrapped_r(text, int(x), int(y), int(w), VS_BODY, vs_rgb(th()->text))) + 8;
    const float h = float(vs_metrics()->control_h);
    vui_checkbox(ID_CONFIRM_DATA, Rectangle {x, y, w, h}, "and its saved data", &c.with_data);
    const float cw = float(vui_button_w("Cancel")), rw = float(vui_button_w("Remove"));
    const float by = b.y + b.height - 8 - h;
    const bool cancel = vui_button(ID_CONFIRM_CANCEL, Rectangle {b.x + b.width - 12 - cw, by, cw, h}, "Cancel");
    const bool ok = vui_button(ID_CONFIRM_OK, Rectangle {b.x + b.width - 12 - cw - 6 - rw, by, rw, h}, "Remove");
    vui_modal_end();  // the close box clears open here
    if (cancel) c.open = 0;
    if (!ok) return;
    c.open = 0;
    confirm_done(c);
}

void draw_list(vd_window *, client_state *cs, Rectangle content) {
    manager &s = st();
    DrawRectangleRec(content, vs_rgb(th()->face));
    static const char *const tabs[] = {"Installed", "Available"};
    const float strip_h = float(vs_line_h(VS_BODY)) + 16;
    s.tab = vui_tab_strip(ID_TABS, Rectangle {content.x + 8, content.y + 8, content.width - 16, strip_h}, tabs, 2, s.tab);
    const float y = content.y + 8 + strip_h;
    const Rectangle body {content.x, y, content.width, std::max(0.0f, content.y + content.height - y)};
    if (s.tab == 0) draw_installed(cs, body);
    else draw_available(cs, body);
    if (s.cf.open) draw_confirm();
}

bool file_exists(const std::string &path) {
    struct stat sb;
    return stat(path.c_str(), &sb) == 0;
}

const char *const k_template =
    "-- A new applet. Save this file and the window shows the change.\n"
    "applet.title = \"%s\"\n"
    "applet.width, applet.height = 420, 260\n"
    "\n"
    "local clicks = 0\n"
    "\n"
    "function applet.draw(w, h)\n"
    "  ui.section(8, 8, w - 16, \"Hello from Lua\")\n"
    "  if ui.button(8, 40, 160, 28, \"Click me\") then\n"
    "    clicks = clicks + 1\n"
    "  end\n"
    "  ui.label(180, 44, \"Clicks: \" .. clicks)\n"
    "end\n"
    "\n"
    "-- Kept when the applet runs again after an edit.\n"
    "function applet.save() return { clicks = clicks } end\n"
    "function applet.load(saved) if saved then clicks = saved.clicks end end\n";

}  // namespace


void applets_manager_register(vdesktop *d, const char *data_dir, const char *applets_dir) {
    manager &s = st();
    s_mgr_desk = d;
    s.applets_dir = applets_dir ? applets_dir : "applets";
    const std::string data = data_dir ? data_dir : ".";
    applet_repo_open(s.repo.get(), s.applets_dir.c_str(), (data + "/applet_data").c_str(),
                     (data + "/applets.json").c_str());
    after_hide_change();
    applet_host_set_from_zevra(judge_from_zevra);
    s_mgr_comp = vcomponent {};
    s_mgr_comp.id = "applets";
    s_mgr_comp.title = "Applets";
    s_mgr_comp.menu_group = "Tools";
    s_mgr_comp.default_w = 560;
    s_mgr_comp.default_h = 480;
    s_mgr_comp.min_w = 320;
    s_mgr_comp.min_h = 240;
    s_mgr_comp.draw = draw_list;
    if (d) vdesktop_register_component(d, &s_mgr_comp);
}

applet_repo *applets_manager_store() { return st().repo.get(); }

void applets_avail_rows(const applet_cat *cat, const applet_cat_row *offers, int n_offers, const char *filter,
                        std::vector<applet_cat_row> *rows, std::vector<int> *order) {
    rows->clear();
    order->clear();
    for (int i = 0; cat && i < cat->count && rows->size() < AVAIL_MAX; i++) rows->push_back(cat->rows[i]);
    for (int i = 0; i < n_offers && rows->size() < AVAIL_MAX; i++) {
        bool listed = false;
        for (const applet_cat_row &r : *rows) listed = listed || std::strcmp(r.name, offers[i].name) == 0;
        if (!listed) rows->push_back(offers[i]);
    }
    for (size_t i = 0; i < rows->size(); i++)
        if (applet_cat_row_matches(&(*rows)[i], filter)) order->push_back(int(i));
    std::sort(order->begin(), order->end(),
              [&](int a, int b) { return std::strcmp((*rows)[size_t(a)].name, (*rows)[size_t(b)].name) < 0; });
}

bool applets_manager_new_applet(client_state *cs) {
    manager &s = st();
    for (int n = 1; n <= NEW_MAX; n++) {
        char name[28];
        std::snprintf(name, sizeof name, "my-applet-%d", n);
        const std::string folder = s.applets_dir + "/" + name, main = folder + "/main.lua";
        if (applet_find(name) && !applet_gone(applet_find(name))) continue;
        if (file_exists(main)) continue;
        char title[32], text[1200];
        std::snprintf(title, sizeof title, "My applet %d", n);
        const int len = std::snprintf(text, sizeof text, k_template, title);
        if (client_make_dirs(folder.c_str()) != 0 || len <= 0 ||
            client_write_atomic(main.c_str(), (main + ".tmp").c_str(), text, size_t(len), 0644) != 0)
            break;
        applets_rescan_and_register();
        applets_open_beside_notepad(name);
        notepad_request_open(cs, main.c_str(), 0);
        return true;
    }
    vui_toast_push_nav(3, "Could not make a new applet in the applets folder.", "applets");
    return false;
}
