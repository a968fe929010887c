/*
 * Draws the Installed and Shared forms tabs of the Standard Forms window and carries out their
 * installs, updates, removals and submissions. All state sits in one tab_state made on first use,
 * and open_files has to load the repository and catalogues before they are read, so the entry
 * points that need them call it first. forms_shared_net_frame keeps the station's list and the
 * mail answers moving, while the drawing code shows what has arrived and starts new requests. An
 * install passes through start_install, which may stop for a confirm dialog, and its outcome comes
 * back through done_hook. The dialogs keep copies of what they ask about, so a list may change
 * underneath them.
 */
#include "client/windows/forms_shared_tab.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "client/core/client_platform.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/repository/applet_cat.h"
#include "client/repository/dist_kinds.h"
#include "client/forms/forms_mine.h"
#include "client/repository/fsh_repo.h"
#include "client/repository/zvd_fetch.h"
#include "client/repository/zvd_mail.h"
#include "client/models/mail_model.h"
#include "client/models/mailserver_model.h"
#include "client/models/nav_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_form.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/forms_window.h"
#include "client/windows/notepad_window.h"
#include "common/text.h"

namespace {

enum : vui_widget_id {
    ID_BASE = 0x47000000,
    ID_TOP,
    ID_VIEW,
    ID_REFRESH,
    ID_SOURCE,
    ID_CHECK,
    ID_FILTER,
    ID_SEARCH,
    ID_CHECK_MINE,
    ID_NEXT,
    ID_LIST,
    ID_CONFIRM,
    ID_CONFIRM_OK,
    ID_CONFIRM_CANCEL,
    ID_OWN,
    ID_NOTE,
    ID_SUBMIT,
    ID_MINE,
    ID_REMOVE,
    ID_REMOVE_OK,
    ID_REMOVE_CANCEL,
    // Each row owns four ids. With at most 288 rows the range is 1152 ids long, well inside the
    // 0x2000 ids before the form rows start.
    ID_ROW = ID_BASE + 0x1000,   // + 4 * row
    // Each form owns eight ids, of which draw_mine_rows uses offsets 0 to 4 for its buttons.
    ID_MINE_ROW = ID_BASE + 0x3000,  // + 8 * form
};

constexpr float ROW_H = 22;
constexpr int ROWS_MAX = 288;

// Holds an install that start_install stopped to ask about. The row is stored by value, so the
// answer acts on the version that was offered even if the catalogue changes meanwhile.
struct confirm_dialog {
    uint8_t open = 0;
    int kind = 0;  // 2 edited, 3 own file
    char name[28] = {};
    applet_cat_row row {};
    int source = 0;  // 1 the station, 2 a mail
};

// Copies of the chosen entry's texts, since a rescan of My forms can refill the entries while the
// question is open. A non-empty shared name means the repository has to remove the form, whatever
// the kind says.
struct remove_dialog {
    uint8_t open = 0;
    int kind = 0;  // 0 own, 1 copied, 2 from a mail, 3 from the catalogue
    char path[512] = {}, title[64] = {}, origin[16] = {}, from[256] = {}, shared[32] = {};
};

struct tab_state {
    int top = 0, view = 0;
    bool opened = false;
    std::unique_ptr<fsh_repo> repo = std::make_unique<fsh_repo>();
    char status[300] = {};
    char filter[96] = {};
    vui_text_edit filter_edit {};
    char search_err[160] = {};
    char note[208] = {};
    vui_text_edit note_edit {};
    char submit_said[400] = {};
    bool submit_err = false;
    vui_dropdown_state own_pick {};
    std::vector<fsh_own_form> own = std::vector<fsh_own_form>(64);
    int own_n = 0;
    // Time of the last scan of the operator's own forms; a negative value makes draw_submit scan
    // at once.
    double own_at = -1;
    confirm_dialog confirm;
    std::vector<forms_mine_entry> mine = std::vector<forms_mine_entry>(FORMS_MINE_MAX);
    // Number of valid entries in mine; -1 asks draw_mine_rows for a fresh scan.
    int mine_n = -1;
    uint64_t mine_gen = 0;
    // Content height measured while drawing the last frame and given to the scroll area in the
    // next; 600 is only the first frame's guess.
    float mine_h = 600;
    vui_scroll mine_scroll {}, list_scroll {};
    float list_h = 600;
    remove_dialog remove;
    // The session for which the list was last asked automatically; a different id triggers a new
    // ask without waiting for next_auto.
    uint32_t session_seen = 0;
    double next_auto = 0, next_scan = 0;
};
tab_state *g = nullptr;

// Created on first call and kept for the rest of the run, so references to it stay valid.
tab_state &st() {
    if (!g) g = new tab_state();
    return *g;
}

Color col(uint32_t rgb) { return vs_rgb(rgb); }
const vs_theme *th() { return vs_theme_cur(); }
const zv_dist_kind *kind() { return dist_kind_forms(); }

// Also false for a null client state or a missing link, so code behind a true result may use
// cs->link directly.
bool linked(const client_state *cs) { return cs && cs->link && zevra_client_state(cs->link) == 3; }

// Worked out once; done_hook builds paths from it and forms_shared_status compares paths against
// it, so both must see the same text.
const std::string &shared_folder() {
    static const std::string f = client_data_subdir("forms/mine/shared");
    return f;
}

void done_hook(bool ok, const char *name, const char *title, const char *sentence);

// Loads the repository index and the cached mail catalogue once; later calls return at the flag,
// which makes it cheap to call every frame.
void open_files() {
    tab_state &s = st();
    if (s.opened) return;
    s.opened = true;
    fsh_repo_open(s.repo.get(), shared_folder().c_str(), (std::string(client_data_dir()) + "/shared_forms.json").c_str());
    // The cache path has to be set before the load, which is given only the kind.
    zvd_mail_set_cache(kind(), (std::string(client_data_dir()) + "/shared_forms_catalog.json").c_str());
    zvd_mail_load_cache(kind());
    auto shipped = std::make_unique<applet_cat>();
    for (const std::string &p : {std::string(client_exe_dir()) + "/resources/catalog/forms.json",
                                 std::string("client/resources/catalog/forms.json")}) {
        // No forms catalogue ships today: a missing one is not looked for in the log.
        struct stat st {};
        if (stat(p.c_str(), &st) != 0) continue;
        if (applet_cat_load_file(p.c_str(), true, shipped.get())) {
            // A shipped catalogue without a positive generation time is not adopted, but having
            // loaded it still ends the search.
            if (shipped->generated_unix > 0) zvd_mail_adopt(kind(), shipped.get());
            break;
        }
    }
}

// The catalogue the Available view lists: 1 the station's list, 2 the mail catalogue, 0 none.
int current_source(const applet_cat **cat) {
    const zv_dist_inet *in = zvd_fetch_inet(kind());
    const applet_cat *mail = zvd_mail_catalog(kind(), nullptr);
    const bool station_on = in->have && in->source_on;
    // An empty station list gives way to a mail catalogue when there is one. With the source on
    // and 0 rows, a mail catalogue gives 2, and no mail catalogue gives 1 with the empty list.
    if (station_on && (in->cat.count > 0 || !mail)) {
        *cat = &in->cat;
        return 1;
    }
    if (mail) {
        *cat = mail;
        return 2;
    }
    *cat = nullptr;
    return 0;
}

// Writes local time to the minute; zero or a negative time counts as not having happened.
void time_text(int64_t unix_s, char *out, size_t size) {
    if (unix_s <= 0) {
        text_copy(out, size, "never");
        return;
    }
    const std::time_t t = std::time_t(unix_s);
    std::tm tm {};
    localtime_r(&t, &tm);
    std::strftime(out, size, "%Y-%m-%d %H:%M", &tm);
}

void set_status(const char *text) { text_copy(st().status, sizeof st().status, text ? text : ""); }

// Called when an install ends, well or badly. It rebuilds the path from the name, so "net" becomes
// "net.zvform" in the shared folder, and sets that file's origin with a null sender. The hook
// receives no client state, which is why the toast is raised with a null one.
void done_hook(bool ok, const char *name, const char *, const char *sentence) {
    if (ok && name && name[0]) {
        forms_mine_origin_set(forms_mine_dir(), (shared_folder() + "/" + name + ".zvform").c_str(), nullptr);
        forms_mine_changed();
    }
    cs_toast(nullptr, ok ? TOAST_SUCCESS : TOAST_ERROR, "forms", sentence ? sentence : "");
    set_status(sentence);
}

// Starts an install or opens the question that must come first. Calls with replace false come from
// the buttons and from forms_shared_update; confirm_draw calls again with replace true once the
// operator agrees, which skips the checks.
void start_install(client_state *cs, const applet_cat_row &row, int source, bool replace) {
    tab_state &s = st();
    const bool installed = fsh_repo_find(s.repo.get(), row.name) != nullptr;
    if (!replace) {
        // An installed, unedited form is updated without asking. An installed form with edits
        // gives 2, a file of that name which the repository does not list gives 3, and a name with
        // neither goes straight on.
        const int ask = installed ? (fsh_repo_edited(s.repo.get(), row.name) ? 2 : 0)
                                  : (fsh_repo_file_exists(s.repo.get(), row.name) ? 3 : 0);
        if (ask) {
            s.confirm = confirm_dialog {};
            s.confirm.open = 1;
            s.confirm.kind = ask;
            text_copy(s.confirm.name, sizeof s.confirm.name, row.name);
            s.confirm.row = row;
            s.confirm.source = source;
            return;
        }
    }
    // Tested after the question, so an offline operator may confirm first and only then be told to
    // connect.
    if (!linked(cs)) {
        set_status("Connect to a station first: it does the downloading and the mail.");
        return;
    }
    // Carries the repository and the replace decision to the installer, as one block passed by
    // address and size.
    const fsh_install_ctx ctx {s.repo.get(), uint8_t(replace ? 1 : 0)};
    if (source == 1) {
        zvd_fetch_start(kind(), cs->link, &row, &ctx, sizeof ctx);
        set_status(zvd_fetch_status(kind()));
    } else {
        // The mail route is given only the form's name, while the station route gets the whole
        // row.
        zvd_mail_install(kind(), cs->link, row.name, &ctx, sizeof ctx);
        set_status("Installing from the mail...");
    }
}

void confirm_draw(client_state *cs) {
    tab_state &s = st();
    confirm_dialog &c = s.confirm;
    const bool edited = c.kind == 2;
    const Rectangle b = vui_modal_begin(ID_CONFIRM, 440, 180, edited ? "Replace your changes?" : "Replace your own form file?",
                                        &c.open);
    char text[400];
    if (edited)
        std::snprintf(text, sizeof text,
                      "You edited %s after installing it. Installing version %d replaces the file, so your changes "
                      "are lost. Copy it to My forms first to keep them.",
                      c.name, c.row.version);
    else
        std::snprintf(text, sizeof text,
                      "You already have a file called %s.zvform in the shared forms folder. Installing the one from "
                      "the list replaces it.",
                      c.name);
    vs_text_wrapped_r(text, int(b.x) + 12, int(b.y) + 8, int(b.width) - 24, 1, col(th()->text));
    const float h = float(vs_metrics()->control_h);
    const char *yes = edited ? "Replace and update" : "Replace";
    const float cw = float(vui_button_w("Cancel")), yw = float(vui_button_w(yes)), by = b.y + b.height - 8 - h;
    // The buttons are placed from the right edge. In a body 440 wide at x 0, a Cancel of 60 starts
    // at 368 and a confirm button of 120 at 242.
    const bool cancel = vui_button(ID_CONFIRM_CANCEL, Rectangle {b.x + b.width - 12 - cw, by, cw, h}, "Cancel");
    const bool ok = vui_button(ID_CONFIRM_OK, Rectangle {b.x + b.width - 12 - cw - 6 - yw, by, yw, h}, yes);
    vui_modal_end();
    if (ok) {
        c.open = 0;
        // c.row is passed by reference out of s.confirm. That works because replace is true: the
        // branch that resets s.confirm, and would wipe the row while it is being read, is not
        // taken.
        start_install(cs, c.row, c.source, true);
    }
    if (cancel) c.open = 0;
}

// A row of buttons from x; each as wide as its label.
struct button_row {
    float x, y;
    bool button(vui_widget_id id, const char *label, bool enabled) {
        const float w = float(vui_button_w(label));
        const bool hit = vui_button_enabled(id, Rectangle {x, y, w, ROW_H}, label, enabled);
        x += w + 6;
        return hit;
    }
    void words(const char *text, Color c) {
        vs_text_r(text, int(x), int(y + (ROW_H - float(vs_text_h(0))) / 2), 0, c);
        x += float(vs_text_w_r(text, 0)) + 8;
    }
};

// Draws wrapped text and returns the y below it with 4 pixels of gap; callers assign the result
// back to y, so optional lines push the rest down.
float hint(const char *text, float x, float y, float w, uint32_t colour) {
    return y + float(vs_text_wrapped_r(text, int(x), int(y), int(w), 0, col(colour))) + 4;
}

// Remembers which list a row came from, because merging and sorting lose that and the install
// route depends on it.
struct shown_row {
    applet_cat_row row;
    bool from_station;
};

// Lays out the controls and status lines from the top, then gives the height left over to a
// scrolling list merged from the current catalogue and the mail offers. Requests go out in the
// same pass in which their button reports a press.
void draw_available(client_state *cs, Rectangle r) {
    tab_state &s = st();
    const bool on = linked(cs);
    zevra_client *link = cs ? cs->link : nullptr;
    const zv_dist_inet *in = zvd_fetch_inet(kind());
    const bool station_on = in->have && in->source_on;
    const applet_cat *cat = nullptr;
    const int source = current_source(&cat);
    int64_t mail_date = 0;
    const applet_cat *mail = zvd_mail_catalog(kind(), &mail_date);
    const float x0 = r.x + 10, w = r.width - 20;
    float y = r.y + 6;

    button_row b {x0, y};
    if (b.button(ID_REFRESH, "Refresh", on && station_on)) zvd_fetch_list(kind(), link, true);
    // The label names the action, so the press sends the opposite of the present state.
    if (b.button(ID_SOURCE, station_on ? "Turn off the internet source" : "Turn on the internet source", on))
        zvd_fetch_set_source(kind(), link, !station_on);
    // The ask runs only on a press, and the status changes only if it could be sent. A mail list
    // with a date is asked for changes, one without for the whole list.
    if (b.button(ID_CHECK, "Check for updates", on) && zvd_mail_ask_update(kind(), link))
        set_status(mail_date > 0 ? "Asked FORMS what changed since your list. The answer arrives as mail."
                                 : "Asked FORMS for the list. The answer arrives as mail.");
    y += ROW_H + 6;

    // The edit state is pointed at the filter buffer every frame, the same buffer
    // forms_shared_set_filter writes.
    s.filter_edit.text = s.filter;
    s.filter_edit.size = sizeof s.filter;
    const float sw = float(vui_button_w("Search by mail"));
    // Editing the text clears the last search error, which belonged to the old words.
    if (vui_text_input(ID_FILTER, Rectangle {x0, y, w - sw - 6, ROW_H}, &s.filter_edit,
                       "Filter by name or words, or search by mail"))
        s.search_err[0] = '\0';
    if (vui_button_enabled(ID_SEARCH, Rectangle {x0 + w - sw, y, sw, ROW_H}, "Search by mail", on)) {
        if (zvd_mail_ask_find(kind(), link, s.filter, s.search_err, sizeof s.search_err)) {
            s.search_err[0] = '\0';
            set_status("Asked FORMS to search. The answer arrives as mail.");
        }
    }
    y += ROW_H + 6;
    if (s.search_err[0]) y = hint(s.search_err, x0, y, w, th()->tone_bad);

    const bool too_many = zvd_mail_too_many(kind());
    const char *next = zvd_mail_next_label(kind());
    // This row takes up height only when at least one of its buttons applies.
    if (too_many || next[0]) {
        button_row nb {x0, y};
        if (too_many && nb.button(ID_CHECK_MINE, "Check my installed forms", on && s.repo->count > 0) &&
            fsh_mail_ask_check(link, s.repo.get()))
            set_status("Asked FORMS about your installed shared forms. The answer arrives as mail.");
        if (next[0] && nb.button(ID_NEXT, next, on)) zvd_mail_ask_next(kind(), link);
        y += ROW_H + 6;
    }

    char line[400], when[32];
    if (source == 1 || (source == 0 && in->have && in->source_on)) {
        // The state of a running or failed fetch is shown ahead of the list's date, even while
        // rows from an earlier fetch are still listed below.
        if (std::strcmp(in->list_state, "fetching") == 0) {
            text_copy(line, sizeof line, "Fetching the list on the station...");
        } else if (std::strcmp(in->list_state, "failed") == 0) {
            std::snprintf(line, sizeof line, "The station could not fetch the list: %s", in->list_error);
        } else if (source == 1) {
            time_text(in->fetched_unix, when, sizeof when);
            std::snprintf(line, sizeof line, "From the internet source, fetched %s.", when);
        } else {
            text_copy(line, sizeof line, "Waiting for the list from the station.");
        }
    } else if (source == 2) {
        time_text(mail_date, when, sizeof when);
        if (mail_date > 0)
            std::snprintf(line, sizeof line, "Your list is complete up to %s. The internet source is off.", when);
        else
            std::snprintf(line, sizeof line,
                          "Your list is not complete yet: %d forms known so far. Check for updates asks for it by mail.",
                          mail ? mail->count : 0);
    } else {
        text_copy(line, sizeof line,
                  "No list yet. Turn on the internet source, or press Check for updates to ask FORMS by mail (the "
                  "answer arrives in your inbox).");
    }
    y = hint(line, x0, y, w, th()->text_dim);
    if (!on)
        y = hint("Not connected to a station: it does the downloading and the mail, so Install and Ask wait.", x0, y, w,
                 th()->tone_warn);
    if (too_many)
        y = hint("Too many changes since your list for one answer. Check my installed forms asks only about what you "
                 "have installed.",
                 x0, y, w, th()->tone_warn);
    const char *fs = zvd_fetch_status(kind());
    // A status from the fetcher hides the tab's own, so only one of the two is shown.
    if (fs[0] || s.status[0]) y = hint(fs[0] ? fs : s.status, x0, y, w, th()->text);
    if (zvd_mail_notice(kind())[0] && !too_many) y = hint(zvd_mail_notice(kind()), x0, y, w, th()->text);

    // The rows: the catalogue's, then the mail offers not listed yet.
    std::vector<shown_row> all;
    // Catalogue rows go in first and may fill all 288 places; with 280 of them, mail offers get
    // the remaining 8.
    for (int i = 0; cat && i < cat->count && int(all.size()) < ROWS_MAX; i++) all.push_back({cat->rows[i], source == 1});
    for (int i = 0; i < 32 && int(all.size()) < ROWS_MAX; i++) {
        const zv_dist_offer *o = zvd_mail_offer_at(kind(), i);
        if (!o) break;
        // Matching is by name alone, so a form in the catalogue keeps its catalogue row even if
        // the mail offer is newer; the button code below looks the offer up again.
        const bool listed = std::any_of(all.begin(), all.end(), [&](const shown_row &x) { return std::strcmp(x.row.name, o->row.name) == 0; });
        if (!listed) all.push_back({o->row, false});
    }
    std::vector<shown_row> shown;
    // The filter runs after the cap, so it searches only the rows that were taken in.
    for (const shown_row &x : all)
        if (applet_cat_row_matches(&x.row, s.filter)) shown.push_back(x);
    // Byte order by name, in which capitals sort before small letters.
    std::sort(shown.begin(), shown.end(), [](const shown_row &a, const shown_row &b2) { return std::strcmp(a.row.name, b2.row.name) < 0; });
    const Rectangle area {r.x, y, r.width, std::max(0.0f, r.y + r.height - y)};
    // An empty list and a filter that matches nothing get different words, since only the second
    // can be helped by a search.
    if (all.empty() || shown.empty()) {
        hint(all.empty() ? "Nothing listed yet." : "Nothing known matches. Search by mail asks FORMS.", x0, y + 4, w,
             th()->text_dim);
        return;
    }
    const float line_h = float(vs_text_h(0)) + 2;
    // Room for three text lines, the buttons and spacing. With a line_h of 14 that is 22 + 42 + 12
    // = 76; the drawing below uses 68 of it and the last 8 separate the rows. A line added to a
    // row must be added here as well.
    const float row_h = ROW_H + 3 * line_h + 12;
    const Rectangle c = vui_scroll_begin(ID_LIST, area, &s.list_scroll, row_h * float(shown.size()) + 8);
    for (size_t i = 0; i < shown.size(); i++) {
        const applet_cat_row &rw = shown[i].row;
        float ry = c.y + 4 + row_h * float(i);
        // Rows wholly outside the visible area are skipped, buttons included; the scroll height
        // above still counts them.
        if (ry > area.y + area.height || ry + row_h < area.y) continue;
        vs_text_fitted(rw.title[0] ? rw.title : rw.name, int(c.x + 10), int(ry), int(w), 1, col(th()->text));
        ry += line_h + 2;
        char size_text[32], meta[200];
        applet_repo_format_bytes(rw.bytes, size_text, sizeof size_text);
        if (rw.author[0])
            std::snprintf(meta, sizeof meta, "%s, version %d, by %s, %s", rw.name, rw.version, rw.author, size_text);
        else
            std::snprintf(meta, sizeof meta, "%s, version %d, %s", rw.name, rw.version, size_text);
        vs_text_fitted(meta, int(c.x + 10), int(ry), int(w), 0, col(th()->text_dim));
        ry += line_h;
        vs_text_fitted(rw.summary[0] ? rw.summary : "No description yet. Details asks FORMS for it.", int(c.x + 10),
                       int(ry), int(w), 0, col(rw.summary[0] ? th()->text : th()->text_hint));
        ry += line_h + 2;
        button_row rb {c.x + 10, ry};
        // Ids follow the position in the filtered list, not the form, so a row's ids can change
        // when the filter does. The main button takes offset 0 and Details offset 1.
        const vui_widget_id id = ID_ROW + 4 * vui_widget_id(i);
        // Here 1 shows as installed and 2 as an update; other values offer a plain install.
        const int state = fsh_cat_state(s.repo.get(), &rw);
        bool through_station = false;
        if (state == 1) {
            rb.button(id, "Installed", false);
        } else if (zvd_fetch_is_queued(kind(), rw.name)) {
            rb.button(id, "Installing...", false);
        } else {
            const char *label = state == 2 ? "Update" : "Install";
            const zv_dist_offer *offer = zvd_mail_offer(kind(), rw.name);
            if (shown[i].from_station && station_on) {
                // Set once the station can deliver the row, which also rules out the Details
                // button further down.
                through_station = true;
                if (rb.button(id, label, on)) start_install(cs, rw, 1, false);
                // Sorting has lost the catalogue index, so the row's download state is found again
                // by name.
                for (int k = 0; k < in->cat.count; k++) {
                    if (std::strcmp(in->cat.rows[k].name, rw.name) != 0) continue;
                    if (std::strcmp(in->row_state[k], "failed") == 0 && in->row_error[k][0]) {
                        char failed[260];
                        std::snprintf(failed, sizeof failed, "The last download failed: %s", in->row_error[k]);
                        rb.words(failed, col(th()->tone_bad));
                    }
                }
            } else if (offer && offer->row.version >= rw.version) {
                // An offer that came by mail is used only if it is at least as new as the listed
                // row. With version 4 listed and version 3 offered, the row falls through to
                // asking by mail.
                if (rb.button(id, label, on)) start_install(cs, offer->row, 2, false);
            } else if (const int64_t asked = zvd_mail_asked(kind(), rw.name)) {
                // A non-zero time means a request is already out, so the row shows when it was
                // sent and offers to repeat it.
                char t[64], w2[32];
                time_text(asked, w2, sizeof w2);
                std::snprintf(t, sizeof t, "asked by mail %s", w2);
                rb.words(t, col(th()->text_dim));
                if (rb.button(id, "Ask again", on)) zvd_mail_ask_get(kind(), link, rw.name, 0);
            } else if (rb.button(id, "Get by mail", on)) {
                zvd_mail_ask_get(kind(), link, rw.name, 0);
            }
        }
        // Descriptions are asked for only when the mail catalogue is the source and the row came
        // without one.
        if (!through_station && !rw.summary[0] && source == 2) {
            if (const int64_t asked = zvd_mail_info_asked(kind(), rw.name)) {
                char t[64], w2[32];
                time_text(asked, w2, sizeof w2);
                std::snprintf(t, sizeof t, "details asked %s", w2);
                rb.words(t, col(th()->text_dim));
                if (rb.button(id + 1, "Ask again", on)) zvd_mail_ask_info(kind(), link, rw.name, 0);
            } else if (rb.button(id + 1, "Details", on)) {
                zvd_mail_ask_info(kind(), link, rw.name, 0);
            }
        }
    }
    vui_scroll_end();
}

// Lists the operator's own forms, packs the chosen one on Submit and hands it to the mail side,
// then shows the result and the answers received so far.
void draw_submit(client_state *cs, Rectangle r) {
    tab_state &s = st();
    const bool on = linked(cs);
    const float x0 = r.x + 10, w = r.width - 20;
    const double now = GetTime();
    // The folder is read at most every 2 seconds rather than every frame, so a form made elsewhere
    // appears here after a short wait.
    if (s.own_at < 0 || now - s.own_at >= 2) {
        s.own_at = now;
        s.own_n = fsh_list_own(client_data_subdir("forms/mine"), s.own.data(), 64);
    }
    float y = hint("Send one of your own forms to the project's catalog. The maintainer looks at every one before it "
                   "is listed. The answer comes back as mail.",
                   x0, r.y + 6, w, th()->text);
    if (s.own_n == 0) {
        hint("You have no forms of your own yet. Make one with New form in My forms.", x0, y, w, th()->text_dim);
        return;
    }
    std::vector<std::string> labels;
    for (int i = 0; i < s.own_n; i++)
        labels.push_back(std::string(s.own[size_t(i)].title) + (s.own[size_t(i)].valid ? "" : " (has an error)"));
    // Pointers are taken only after labels is complete. Adding to the vector can move its strings,
    // and pointers taken earlier would then be left dangling.
    std::vector<const char *> lp;
    for (const std::string &l : labels) lp.push_back(l.c_str());
    // A rescan can shorten the list, so a selection past its end goes back to the first form
    // before it is used as an index.
    if (s.own_pick.selected < 0 || s.own_pick.selected >= s.own_n) s.own_pick.selected = 0;
    const int before = s.own_pick.selected;
    vs_text_r("Form", int(x0), int(y + 3), 1, col(th()->text));
    vui_dropdown(ID_OWN, Rectangle {x0 + 60, y, w - 60, ROW_H}, &s.own_pick, lp.data(), int(lp.size()));
    // The last result was about the previous form, so choosing another one clears it.
    if (s.own_pick.selected != before) s.submit_said[0] = '\0';
    y += ROW_H + 8;
    vs_text_r("What it is for (one line)", int(x0), int(y), 1, col(th()->text));
    y += float(vs_text_h(1)) + 4;
    s.note_edit.text = s.note;
    s.note_edit.size = sizeof s.note;
    vui_text_input(ID_NOTE, Rectangle {x0, y, w, ROW_H}, &s.note_edit, "Weekly net check-in for the Tuesday net");
    y += ROW_H + 6;
    const fsh_own_form &f = s.own[size_t(s.own_pick.selected)];
    if (!f.valid) y = hint(f.error, x0, y, w, th()->tone_bad);
    // Submit needs a connection, a non-empty description and a form without errors.
    if (vui_button_enabled(ID_SUBMIT, Rectangle {x0, y, float(vui_button_w("Submit")), ROW_H}, "Submit",
                           on && s.note[0] && f.valid)) {
        size_t len = 0;
        char title[64], name[28], err[200];
        // Returns a buffer that this function owns, or null with the reason in err.
        uint8_t *packed = fsh_pack(f.path, &len, title, sizeof title, name, sizeof name, err, sizeof err);
        if (!packed) {
            std::snprintf(s.submit_said, sizeof s.submit_said, "Not sent: %s", err);
            s.submit_err = true;
        } else if (zvd_mail_submit(kind(), cs->link, name, s.note, packed, len, err, sizeof err)) {
            char size_text[32];
            applet_repo_format_bytes(int64_t(len), size_text, sizeof size_text);
            std::snprintf(s.submit_said, sizeof s.submit_said, "Sent %s (%s) to FORMS. Watch your inbox for the answer.",
                          title, size_text);
            s.submit_err = false;
        } else {
            std::snprintf(s.submit_said, sizeof s.submit_said, "Not sent: %s.", err);
            s.submit_err = true;
        }
        // Reached on all three outcomes; after a failed pack the pointer is null, which free
        // accepts.
        std::free(packed);
    }
    y += ROW_H + 6;
    if (s.submit_said[0]) y = hint(s.submit_said, x0, y, w, s.submit_err ? th()->tone_bad : th()->tone_ok);
    if (!on) y = hint("Connect to a station to send.", x0, y, w, th()->tone_warn);
    const char *texts[8];
    // At most eight answers are shown, the size of the array.
    const int n = zvd_mail_replies(kind(), texts, 8);
    if (n > 0) {
        y = hint("Answers from FORMS", x0, y + 6, w, th()->text);
        for (int i = 0; i < n; i++) y = hint(texts[i], x0 + 8, y, w - 8, th()->text_dim);
    }
}

// ---- the Installed tab ------------------------------------------------------------------------

void remove_pressed(const forms_mine_entry &m) {
    tab_state &s = st();
    s.remove = remove_dialog {};
    forms_shared_info info {};
    const bool shared = forms_shared_status(m.full_path, &info);
    // Order matters: a mail origin wins over the catalogue, the catalogue over a Winlink copy, and
    // an entry with none of these is the operator's own. The kind only chooses the wording about
    // getting the form back.
    s.remove.kind = m.origin[0] ? 2 : shared ? 3 : m.from[0] ? 1 : 0;
    text_copy(s.remove.path, sizeof s.remove.path, m.full_path);
    text_copy(s.remove.title, sizeof s.remove.title, m.title);
    text_copy(s.remove.origin, sizeof s.remove.origin, m.origin);
    text_copy(s.remove.from, sizeof s.remove.from, m.from);
    if (shared) text_copy(s.remove.shared, sizeof s.remove.shared, info.name);
    s.remove.open = 1;
}

// The standard form a copy came from: its file name without folders and ".txt", 80 characters.
std::string from_name(const char *from) {
    const char *slash = std::strrchr(from, '/');
    std::string n = slash ? slash + 1 : from;
    // Case is ignored, so "General/Check In.TXT" gives "Check In". A name that is nothing but
    // ".txt" is kept, as the test asks for more than 4 characters.
    if (n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".txt") == 0) n.resize(n.size() - 4);
    if (n.size() > 80) n.resize(80);
    return n;
}

void remove_draw(client_state *cs) {
    tab_state &s = st();
    remove_dialog &d = s.remove;
    const Rectangle b = vui_modal_begin(ID_REMOVE, 480, 220, "Remove this form?", &d.open);
    char text[700];
    int n = 0;
    switch (d.kind) {
    case 3:
        n = std::snprintf(text, sizeof text, "Removing \"%s\" deletes its file. You can install it again from the Shared forms tab.",
                          d.title);
        break;
    case 2:
        n = std::snprintf(text, sizeof text,
                          "Removing \"%s\" deletes its file. To get it back, open the mail from %s and press Install form.",
                          d.title, d.origin);
        break;
    case 1:
        n = std::snprintf(text, sizeof text,
                          "Removing \"%s\" deletes its file. To make it again, select the Winlink form %s on the Forms "
                          "tab and press Copy as Zevra form; changes you made to the copy are lost.",
                          d.title, from_name(d.from).c_str());
        break;
    default:
        n = std::snprintf(text, sizeof text,
                          "Removing \"%s\" deletes its file. It is your own form, so this file is the only copy: it "
                          "cannot be got back.",
                          d.title);
    }
    // snprintf returns the length it wanted, so n can reach past the buffer when the text was cut.
    // Adding at text + n is allowed only below 700; at 690 there are 10 bytes left, terminator
    // included.
    if (forms_win_open_filled(d.path) && n > 0 && size_t(n) < sizeof text)
        std::snprintf(text + n, sizeof text - size_t(n), " It is open on the Forms tab with what you typed; that is lost too.");
    vs_text_wrapped_r(text, int(b.x) + 12, int(b.y) + 8, int(b.width) - 24, 1, col(th()->text));
    const float h = float(vs_metrics()->control_h);
    const float cw = float(vui_button_w("Cancel")), rw = float(vui_button_w("Remove")), by = b.y + b.height - 8 - h;
    const bool cancel = vui_button(ID_REMOVE_CANCEL, Rectangle {b.x + b.width - 12 - cw, by, cw, h}, "Cancel");
    const bool remove = vui_button(ID_REMOVE_OK, Rectangle {b.x + b.width - 12 - cw - 6 - rw, by, rw, h}, "Remove");
    vui_modal_end();
    if (cancel) d.open = 0;
    if (!remove) return;
    d.open = 0;
    char msg[400] = {};
    bool shared_removed = false;
    // A form the repository knows is removed there first. If that fails, the whole removal stops
    // with its message and the file is not tried separately.
    if (d.shared[0]) {
        if (!forms_shared_remove(d.shared, msg, sizeof msg)) {
            cs_toast(cs, TOAST_ERROR, "forms", msg);
            return;
        }
        shared_removed = true;
    }
    // forms_mine_remove runs in both cases, but after a successful repository removal its failure
    // does not count.
    if (forms_mine_remove(forms_mine_dir(), d.path, msg, sizeof msg) || shared_removed) {
        // Tells the Forms tab to let go of the path, which it may still have open.
        forms_win_forget_path(d.path);
        char done[100];
        std::snprintf(done, sizeof done, "Removed \"%.60s\".", d.title);
        cs_toast(cs, TOAST_SUCCESS, "forms", done);
    } else {
        cs_toast(cs, TOAST_ERROR, "forms", msg);
    }
    // Forces a rescan on the next draw, after a failed file removal as well.
    s.mine_n = -1;
}

// Draws the Winlink section and one block for each form, and returns the y below the last one,
// from which forms_installed_draw works out the scroll height.
float draw_mine_rows(client_state *cs, float x0, float y, float w) {
    tab_state &s = st();
    // Two change counters added together: when either moves on, the sum differs from mine_gen and
    // the folder is scanned again. Between changes the stored entries are reused every frame.
    const uint64_t gen = forms_mine_generation() + notepad_save_generation();
    if (s.mine_n < 0 || gen != s.mine_gen) {
        s.mine_gen = gen;
        s.mine_n = forms_mine_scan(forms_mine_dir(), s.mine.data(), FORMS_MINE_MAX);
    }
    y = hint("Winlink Standard Forms", x0, y, w, th()->text) + 2;
    y = forms_win_draw_winlink(cs, x0, y, w) + 10;
    char head[48];
    std::snprintf(head, sizeof head, "My forms (%d)", s.mine_n);
    y = hint(head, x0, y, w, th()->text);
    y = hint("Every form file in My forms: the ones you made or copied, and the ones installed from a mail or from "
             "the catalog. Each is a file in the data folder, in forms/mine.",
             x0, y, w, th()->text_dim);
    if (s.mine_n == 0)
        return hint("None yet. Make one with New form on the Forms tab, or install one from a mail or the Shared forms tab.",
                    x0, y, w, th()->text_dim);
    for (int i = 0; i < s.mine_n; i++) {
        const forms_mine_entry &m = s.mine[size_t(i)];
        char title[200], line[400], ver[24] = {};
        if (m.category[0])
            std::snprintf(title, sizeof title, "%s  (%s)", m.title, m.category);
        else
            text_copy(title, sizeof title, m.title);
        y = hint(title, x0, y + 6, w, th()->text);
        if (m.version >= 1) std::snprintf(ver, sizeof ver, "Version %d. ", m.version);
        // Stays blank for a form with a mail origin, because the first branch skips the lookup.
        // Such a form therefore gets no Update button below.
        forms_shared_info info {};
        if (m.origin[0]) {
            std::snprintf(line, sizeof line, "%sFrom %s by mail.", ver, m.origin);
        } else if (forms_shared_status(m.full_path, &info)) {
            char tail[80] = {};
            // The tail covers four cases: edited with a newer version listed, only edited, only a
            // newer version, and neither, which leaves it empty.
            if (info.edited && info.listed_version)
                std::snprintf(tail, sizeof tail, " You edited it; version %d is listed.", info.listed_version);
            else if (info.edited)
                std::snprintf(tail, sizeof tail, " You edited it since installing.");
            else if (info.listed_version)
                std::snprintf(tail, sizeof tail, " Version %d is listed.", info.listed_version);
            std::snprintf(line, sizeof line, "From the catalog as %s, version %d.%s", info.name, info.installed_version, tail);
        } else if (m.from[0]) {
            std::snprintf(line, sizeof line, "%sCopied from the Winlink form %s.", ver, from_name(m.from).c_str());
        } else {
            std::snprintf(line, sizeof line, "%sYour own form.", ver);
        }
        y = hint(line, x0, y, w, th()->text_dim);
        if (m.error[0]) {
            char err[260];
            std::snprintf(err, sizeof err, "It does not open: %s Edit opens the file at that line.", m.error);
            y = hint(err, x0, y, w, th()->tone_bad);
        }
        button_row b {x0, y};
        const vui_widget_id id = ID_MINE_ROW + 8 * vui_widget_id(i);
        // A form that does not parse cannot be opened or sent, but it can still be edited or
        // removed.
        if (!m.error[0] && b.button(id, "Open", true)) forms_win_open_path(cs, m.full_path);
        // A broken form opens at the line of its error; 0 is passed for a form without one.
        if (b.button(id + 1, "Edit", true)) notepad_request_open(cs, m.full_path, m.error[0] ? m.error_line : 0);
        if (!m.error[0] && b.button(id + 2, "Send form", true)) forms_win_send_path(cs, m.full_path);
        if (info.listed_version && b.button(id + 3, "Update", true)) forms_shared_update(cs, info.name);
        if (b.button(id + 4, "Remove", true)) remove_pressed(m);
        y += ROW_H + 4;
    }
    return y;
}

}  // namespace


// Returns false on the Forms tab, after cutting the strip off r so that the caller can draw in the
// rest. Returns true when it has filled the area itself.
bool forms_shared_tab_draw(client_state *cs, Rectangle *r) {
    tab_state &s = st();
    open_files();
    zvd_fetch_set_done_hook(kind(), done_hook);
    const float strip_h = float(vs_text_h(1)) + 16;
    static const char *const top[] = {"Forms", "Installed", "Shared forms"};
    s.top = vui_tab_strip(ID_TOP, Rectangle {r->x + 8, r->y + 8, r->width - 16, strip_h}, top, 3, s.top);
    float y = r->y + 8 + strip_h;
    if (s.top == 0) {
        // The height is reduced first because it needs the old r->y. With y 0, height 500 and a
        // strip ending at 38, the caller gets y 38 and height 462.
        r->height -= y - r->y;
        r->y = y;
        return false;
    }
    if (s.top == 2) {
        static const char *const views[] = {"Available", "Submit"};
        s.view = vui_tab_strip(ID_VIEW, Rectangle {r->x + 8, y + 4, r->width - 16, strip_h}, views, 2, s.view);
        y += strip_h + 4;
    }
    // A window too short for the strips gives a body of height 0 instead of a negative one.
    const Rectangle body {r->x, y, r->width, std::max(0.0f, r->y + r->height - y)};
    if (s.top == 1)
        forms_installed_draw(cs, body);
    else if (s.view == 0)
        draw_available(cs, body);
    else
        draw_submit(cs, body);
    // Drawn after the body so the dialogs lie on top. The Forms tab returns before this point, so
    // an open question waits there until another tab is chosen.
    if (s.confirm.open) confirm_draw(cs);
    if (s.remove.open) remove_draw(cs);
    return true;
}

// A number outside 0 to 2 is ignored and the current tab stays.
void forms_tab_select(int tab) {
    if (tab >= 0 && tab <= 2) st().top = tab;
}

int forms_tab_selected() { return st().top; }

void forms_shared_set_filter(const char *text) {
    text_copy(st().filter, sizeof st().filter, text ? text : "");
}

// Meant to run regularly whether or not the tabs are drawn. The fetcher's tick and the mail side's
// internet flag are updated even without a link; the rest needs one.
void forms_shared_net_frame(client_state *cs, double now) {
    tab_state &s = st();
    open_files();
    const zv_dist_kind *k = kind();
    zevra_client *link = cs ? cs->link : nullptr;
    zvd_fetch_tick(k, link, now);
    zvd_mail_set_internet(k, cs && cs->mailserver && cs->mailserver->registered);
    if (!link) return;
    // Asks at once for a new session and otherwise every 300 seconds: a list asked for at 100 is
    // asked for again at 400, unless the session id changes first.
    if (zevra_client_state(link) == 3 && (cs->session_id != s.session_seen || now >= s.next_auto)) {
        s.session_seen = cs->session_id;
        s.next_auto = now + 300;
        zvd_fetch_list_auto(k, link);
    }
    // Waits until the mail list has loaded, then scans it at most every 2 seconds for answers.
    if (now >= s.next_scan && cs->mail && cs->mail->list_loaded) {
        s.next_scan = now + 2;
        dist_mail_scan(k, cs);
    }
}

// Tells whether a path is an installed shared form. On false, out is left untouched, so callers
// should pass a blank record.
bool forms_shared_status(const char *path, forms_shared_info *out) {
    open_files();
    if (!path || !out) return false;
    const std::string &folder = shared_folder();
    // The check for the slash keeps out a sibling folder whose name merely begins the same way,
    // such as "shared2".
    if (std::strncmp(path, folder.c_str(), folder.size()) != 0 || path[folder.size()] != '/') return false;
    const char *file = path + folder.size() + 1;
    const size_t n = std::strlen(file);
    // The name needs at least one character before the 7 of ".zvform" and may have at most 31, and
    // the file must lie directly in the folder. "net.zvform" has 10 characters and gives "net".
    if (n < 8 || std::strchr(file, '/') || strcasecmp(file + n - 7, ".zvform") != 0 || n - 7 > 31) return false;
    const std::string name(file, n - 7);
    const fsh_repo *repo = st().repo.get();
    const fsh_repo_entry *e = fsh_repo_find(repo, name.c_str());
    if (!e) return false;
    *out = forms_shared_info {};
    text_copy(out->name, sizeof out->name, name.c_str());
    out->installed_version = e->version;
    out->edited = fsh_repo_edited(repo, name.c_str());
    const applet_cat *cat = nullptr;
    current_source(&cat);
    // Filled only when the catalogue is ahead: version 3 listed over an installed 2 gives 3, while
    // an equal or older listing leaves the field at its default.
    for (int i = 0; cat && i < cat->count; i++)
        if (std::strcmp(cat->rows[i].name, name.c_str()) == 0 && cat->rows[i].version > e->version)
            out->listed_version = cat->rows[i].version;
    return true;
}

// Starts an update from the current catalogue, the way a press on the row's button would, for
// callers outside the Available view.
void forms_shared_update(client_state *cs, const char *name) {
    open_files();
    const applet_cat *cat = nullptr;
    const int source = current_source(&cat);
    for (int i = 0; cat && name && i < cat->count; i++) {
        if (std::strcmp(cat->rows[i].name, name) != 0) continue;
        // Cleared first so that any text found after start_install must come from this call.
        set_status("");
        start_install(cs, cat->rows[i], source == 1 ? 1 : 2, false);
        const tab_state &s = st();
        // With a question open the dialog does the talking, so no toast is raised.
        if (s.status[0] && !s.confirm.open) cs_toast(cs, TOAST_SUCCESS, "forms", s.status);
        return;
    }
    cs_toast(cs, TOAST_ERROR, "forms", "The catalog list no longer has this form.");
}

// Signals a change to My forms only on success; on failure the reason is left in msg.
bool forms_shared_remove(const char *name, char *msg, size_t msg_size) {
    open_files();
    const bool ok = fsh_repo_remove(st().repo.get(), name, msg, msg_size);
    if (ok) forms_mine_changed();
    return ok;
}

void forms_installed_draw(client_state *cs, Rectangle r) {
    tab_state &s = st();
    const Rectangle c = vui_scroll_begin(ID_MINE, r, &s.mine_scroll, s.mine_h);
    // c.y moves with the scrolling, so subtracting it leaves the pure content height, plus 10
    // pixels at the bottom. The scroll area uses the new value from the next frame on.
    s.mine_h = draw_mine_rows(cs, c.x + 10, c.y + 6, c.width - 20) - c.y + 10;
    vui_scroll_end();
}
