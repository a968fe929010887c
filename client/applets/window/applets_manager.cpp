/*
 * Draws the Applets window with its Installed and Available tabs, and decides when an applet is
 * installed, updated, removed, submitted or put back to the shipped copy. One lazily made manager
 * object, reached through st(), holds the repository, the notes and the pending question, and the
 * drawing code, the per-frame step and the install hook share it. An install passes ask_install,
 * which may park it in the confirm dialog, then start_install, and ends in on_install_done.
 * applets_manager_register opens the repository and sets the hooks, so it belongs before
 * applets_net_frame, which drives downloads, the shipped-applet pass and the mail scan.
 */
#include "client/applets/window/applets_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "client/applets/host/applet_host.h"
#include "client/applets/window/applet_windows.h"
#include "client/core/client_platform.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/desktop/vdesktop.h"
#include "client/repository/applet_cat.h"
#include "client/repository/applet_repo.h"
#include "client/repository/dist_kinds.h"
#include "client/repository/zvd_fetch.h"
#include "client/repository/zvd_mail.h"
#include "client/models/mail_model.h"
#include "client/models/mailserver_model.h"
#include "client/models/nav_model.h"
#include "client/models/updates_log.h"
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

// Widget ids of the window. An enumerator without a value counts on from the one above it, so a
// new single id belongs in the first group, and the ranges for rows must not run into each other.
enum : vui_widget_id {
    ID_BASE = 0x4D000000,
    ID_TABS,
    ID_NEW,
    ID_RESCAN,
    ID_LIST,
    ID_AVAIL,
    ID_UPDATES,
    ID_FILTER,
    ID_SOURCE,
    ID_MAIL_CHECK,
    ID_SEARCH,
    ID_CHECK_MINE,
    ID_NEXT,
    // Two ids per row, the main button and Details. With AVAIL_MAX at 288 the last one is ID_BASE
    // + 0x423F, which leaves room before ID_CONFIRM.
    ID_AVAIL_ROW = ID_BASE + 0x4000,  // + 2 * row
    ID_CONFIRM = ID_BASE + 0x5000,
    ID_CONFIRM_OK,
    ID_CONFIRM_CANCEL,
    ID_CONFIRM_DATA,
    ID_SUMMARY,
    // Each slot owns 32 ids: 0 to 6 for the fixed buttons, 8 to 23 for up to 16 permission
    // buttons. Slot 39 ends at ID_BASE + 0x14F7, well below ID_HIDDEN.
    ID_ROW = ID_BASE + 0x1000,     // + 32 * slot
    ID_HIDDEN = ID_BASE + 0x3000,  // + slot
};

// Seconds an answer about edited files is reused; rows are drawn each frame, and without this each
// frame would put the question to the repository again.
constexpr double EDITED_TTL_S = 3;
// Highest number tried in "my-applet-N" before a new applet is given up.
constexpr int NEW_MAX = 99;
// Cap on catalogue rows and mail offers together. draw_available applies the same cap when it
// works out which indexes came from the catalogue, so both places have to use this constant.
constexpr size_t AVAIL_MAX = 288;

// The confirm dialog: kind 1 remove, 2 replace the operator's changes, 3 replace the operator's
// own applet, 4 submit; an install's row and channel (1 the station's internet source, 2 a
// package received by mail) wait in it.
struct confirm {
    // A byte rather than a bool because the modal takes its address and clears it when the close
    // box is pressed.
    uint8_t open = 0;
    int kind = 0;
    // own marks an applet without a repository entry; it selects the wording that warns the
    // removal cannot be undone.
    bool with_data = false, own = false;
    char name[28] = {};
    // Held by value, so the question keeps the row it was asked about even if the catalogue is
    // replaced while the dialog stands open.
    applet_cat_row row {};
    int channel = 0;
};

// The last version of a shipped applet the pass tried to install, and when.
struct tried_version {
    // An empty name marks a free record.
    char name[28];
    int32_t version;
    double at;
};

// The last edited answer for one applet slot; a negative time means the repository has not been
// asked yet.
struct edited_cache {
    bool edited = false;
    double asked = -1;
};

struct manager {
    std::unique_ptr<applet_repo> repo = std::make_unique<applet_repo>();
    std::string applets_dir;
    int tab = 0;
    vui_scroll list_scroll {}, avail_scroll {};
    // Height of the list as the previous frame measured it, handed to the scroll area before the
    // rows are laid out; 400 stands in until the first measurement.
    float list_h = 400;
    confirm cf;
    char note[300] = {};
    char sub_summary[208] = {};
    // Its text pointer is set to sub_summary each time the submit question is drawn.
    vui_text_edit sub_edit {};
    char sub_result[400] = {};
    bool sub_result_bad = false;
    int64_t sub_bytes = 0;
    char filter[96] = {};
    vui_text_edit filter_edit {};
    char search_err[160] = {};
    // Session of the last list request; a different session asks for the list again at once.
    uint32_t session_seen = 0;
    double next_list = 0, next_scan = 0;
    // Names of installs the shipped-applet pass started, so that on_install_done can tell them
    // from the operator's. An empty entry is free.
    char auto_names[APPLET_WINDOWS_MAX][28] = {};
    std::unique_ptr<applet_cat> shipped_cat;  // catalog/applets.json beside the shipped applets
    tried_version tried[APPLET_WINDOWS_MAX] = {};
    double next_pass = 0;
    // The value of the source's changes field at the last pass. A different value lets the next
    // pass run before its 30 seconds are over; -1 is the start value.
    int32_t pass_gen = -1;  // installs the shipped-applet pass started
    std::vector<applet_cat_row> rows;
    // Indexes into rows, filtered and sorted by name. The rows themselves stay in place, because
    // their index tells where they came from.
    std::vector<int> order;
    float avail_h = 400;
    // Indexed by applet slot, not by position in the applet list.
    edited_cache edited[APPLET_WINDOWS_MAX];
};
manager *g = nullptr;

// Creates the manager on first use, so a function called before the registration finds an object,
// though its repository is not opened yet. Nothing locks the creation, which is why the calls have
// to stay on the UI thread.
manager &st() {
    if (!g) g = new manager();
    return *g;
}

// Null until the registration, and after it too when that was given no desktop; close_window_of
// checks for this.
vdesktop *s_mgr_desk = nullptr;
// Static, so the address given to the desktop stays valid after the registration returns.
vcomponent s_mgr_comp;

const vs_theme *th() { return vs_theme_cur(); }

const zv_dist_kind *kind() { return dist_kind_applets(); }

// True also guarantees that cs and cs->link are not null. Code behind this test, or behind a
// button enabled by it, reads cs->link without checking again.
bool linked(const client_state *cs) { return cs && cs->link && zevra_client_state(cs->link) == 3; }

// The station's mail goes over the internet (else over the radio).
bool by_internet(const client_state *cs) { return cs && cs->mailserver && cs->mailserver->registered; }

void set_note(const char *text) { text_copy(st().note, sizeof st().note, text ? text : ""); }

// The catalogue the Available tab lists: the internet source's while it is on and holds rows,
// else the one assembled from mail answers, else the source's empty one while it is on; kind 1
// internet, 2 mail, 0 none.
int cat_now(const applet_cat **out) {
    // The catalogue returned belongs to the internet source or the mail channel; callers borrow it
    // and do not free it.
    const zv_dist_inet *in = zvd_fetch_inet(dist_kind_applets());
    const applet_cat *mail = zvd_mail_catalog(dist_kind_applets(), nullptr);
    const bool on = in && in->have && in->source_on;
    // An internet list with rows wins over mail. An empty one is held back until the mail list is
    // ruled out, so turning the source on does not blank a list that mail already filled.
    if (on && in->cat.count > 0) return *out = &in->cat, 1;
    if (mail) return *out = mail, 2;
    if (on) return *out = &in->cat, 1;
    *out = nullptr;
    return 0;
}

// The version the current catalogue lists for the name; 0 when it lists none.
int32_t listed_version(const char *name) {
    const applet_cat *cat = nullptr;
    cat_now(&cat);
    const applet_cat_row *row = cat ? applet_cat_find(cat, name) : nullptr;
    // Callers test whether the listed version is above the installed one, so 0 for an unlisted
    // name reads as nothing newer against an installed version of 0 or more.
    return row ? row->version : 0;
}

// The index of the name's row in the catalogue, or -1.
int applet_cat_index(const applet_cat *cat, const char *name) {
    // An index is returned rather than the row because row_state and row_error of the internet
    // source are read with the same index. A null catalogue skips the loop and gives -1.
    for (int i = 0; cat && i < cat->count; i++)
        if (std::strcmp(cat->rows[i].name, name) == 0) return i;
    return -1;
}

// The version the client's own catalogue gives a shipped applet: 0 when it is not listed there,
// -1 without that catalogue.
int32_t shipped_version(const char *name) {
    const applet_cat *c = st().shipped_cat.get();
    // A catalogue without a generation time counts as no catalogue, so the answer is -1 (unknown)
    // and not 0 (known to be unlisted).
    if (!c || c->generated_unix <= 0) return -1;
    const applet_cat_row *row = applet_cat_find(c, name);
    return row ? row->version : 0;
}

// Whether a shipped applet still runs the copy that came with the client, untouched.
bool runs_untouched(const char *name) {
    const applet_rec *a = applet_find(name);
    // Either the shipped files run directly, or a copy that still equals them. A name the host
    // does not know gives false.
    return a && (applet_shipped(a) || applet_copy_untouched(a));
}

int applets_held() {
    int n = 0;
    // Adds 1 for each applet still present; a record marked gone takes no place against the limit.
    for (int i = 0; i < applet_count(); i++) n += !applet_gone(applet_at(i));
    return n;
}

void open_confirm(int kind, const char *name) {
    confirm &c = st().cf;
    // Resets the whole question, so callers have to set row, channel and own after this call; set
    // before it, they would be lost.
    c = confirm {};
    c.open = 1;
    c.kind = kind;
    text_copy(c.name, sizeof c.name, name);
}

// Starts one install through the station (channel 1) or from the package a mail brought
// (channel 2); the outcome comes back through the done hook.
void start_install(client_state *cs, const applet_cat_row &row, int channel, bool replace) {
    // Checked here even when the button was enabled, because a confirmed question reaches this
    // point some time after it was opened and the link may have dropped meanwhile.
    if (!linked(cs)) {
        set_note("Connect to a station first: it does the downloading and the mail.");
        return;
    }
    const applet_rec *known = applet_find(row.name);
    // The limit applies to names that would take a new place. With 40 applets held, an update of
    // one of them passes, while an unknown name or one whose record is gone is refused.
    if ((!known || applet_gone(known)) && applets_held() >= APPLET_WINDOWS_MAX) {
        char text[100];
        std::snprintf(text, sizeof text, "This client already holds %d applets; remove one first.", APPLET_WINDOWS_MAX);
        set_note(text);
        return;
    }
    const bool ships = applet_ships_by_name(row.name);
    // Filled by position, so the order here has to follow the fields of applet_install_ctx. The
    // fourth value needs both the shipped name and the row's builtin mark: a row marked builtin
    // under a name the client does not ship gets 0.
    const applet_install_ctx ctx {st().repo.get(),
                                  uint8_t(replace ? 1 : 0),
                                  uint8_t(ships ? 1 : 0),
                                  uint8_t(ships && row.builtin ? 1 : 0),
                                  uint8_t(channel == 2 ? APPLET_FROM_MAIL : APPLET_FROM_STATION),
                                  APPLET_API_LEVEL,
                                  runs_untouched};
    if (channel == 1) {
        zvd_fetch_start(kind(), cs->link, &row, &ctx, sizeof ctx);
        set_note(zvd_fetch_status(kind()));
    } else {
        // The mail channel is given the name alone, so the package is looked up by name and the
        // row's other fields are not passed on.
        zvd_mail_install(kind(), cs->link, row.name, &ctx, sizeof ctx);
        set_note("Installing from the mail...");
    }
}

// Asks first when the install would overwrite the operator's work; true when it asked.
bool ask_install(client_state *cs, const applet_cat_row &row, int channel) {
    // Gives the confirm kind or 0. An installed applet asks with 2 when edited and goes straight
    // on when not; a folder without a repository entry is the operator's own and asks with 3; a
    // new name does not ask. The repository is asked directly here, not through the 3-second
    // cache, so an edit saved a moment ago counts.
    const applet_repo *r = st().repo.get();
    const int ask = applet_repo_find(r, row.name) ? (applet_repo_edited(r, row.name) ? 2 : 0)
                                                  : (applet_repo_folder_exists(r, row.name) ? 3 : 0);
    if (!ask) {
        // replace is false on this path; an install gets true after the operator confirmed the
        // question in draw_confirm.
        start_install(cs, row, channel, false);
        return false;
    }
    // The row and channel are stored after open_confirm because it clears the whole question
    // first.
    open_confirm(ask, row.name);
    st().cf.row = row;
    st().cf.channel = channel;
    return true;
}

// A row of buttons from x, each as wide as its label.
struct button_row {
    float x, y;
    bool button(vui_widget_id id, const char *label, bool enabled = true) {
        const float w = float(vui_button_w(label)), h = float(vs_metrics()->control_h);
        const bool hit = vui_button_enabled(id, Rectangle {x, y, w, h}, label, enabled);
        // x moves on after each drawn button, pressed or not. Callers put their conditions before
        // the call with &&, so a button that does not apply is not drawn and leaves no gap.
        x += w + 6;
        return hit;
    }
};

// Whether the applet's files were changed since it was installed, as shown on rows and used by the
// passes. The answer may be up to 3 seconds old.
bool edited(const applet_rec *a) {
    manager &s = st();
    const int slot = applet_slot(a);
    // Applets without a slot have no cache entry, so they ask the repository each time.
    if (slot < 0 || slot >= APPLET_WINDOWS_MAX) return applet_repo_edited(s.repo.get(), applet_name(a));
    edited_cache &c = s.edited[slot];
    const double now = applet_now();
    // With a 3-second life, an answer taken at 10.0 serves until just before 13.0, when the
    // repository is asked again.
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
    // An installed package is described first, even for an applet that also ships; next the
    // shipped copy, and what remains is the operator's own.
    const applet_repo_entry *e = applet_repo_find(st().repo.get(), applet_name(a));
    char out[300];
    if (e) {
        const bool ed = edited(a);
        // Empty when the current catalogue does not list the applet, since listed_version gives 0
        // then.
        const char *newer = listed_version(applet_name(a)) > e->version ? "; a newer version is listed" : "";
        if (applet_has_shipped(a)) {
            char host[128];
            std::snprintf(out, sizeof out, "from Zevra, version %d (updated from %s)%s%s", int(e->version),
                          zevra_build_web_host(host, sizeof host),
                          ed ? "; you edited it since, so it is not updated by itself" : "", newer);
        } else {
            char maker[64];
            // A name-less author leaves the buffer empty and the line says "from the repository".
            // An edited version 3 with version 5 listed then reads "from the repository, version
            // 3; you edited it since; a newer version is listed".
            applet_repo_maker_words(e->author, maker, sizeof maker);
            std::snprintf(out, sizeof out, "%s, version %d%s%s", maker[0] ? maker : "from the repository",
                          int(e->version), ed ? "; you edited it since" : "", newer);
        }
        // The return type is std::string, so the local buffer is copied before it goes out of
        // scope.
        return out;
    }
    if (applet_has_shipped(a)) return applet_shipped(a) ? "from Zevra" : "from Zevra; your edited copy runs";
    return "your own";
}

std::string info_line(const applet_rec *a) {
    std::string line = origin_words(a) + ", " + run_words(a);
    if (applet_cpu_high(a)) line += "; declared: uses a lot of CPU";
    const uint32_t asks = applet_asks(a);
    // Walks the known permissions and adds those whose bit the applet asks for, such as "; "
    // followed by the label and ": not allowed". Bits without a known permission add nothing.
    for (int i = 0; i < applet_ask_count(); i++) {
        const applet_ask *k = applet_ask_at(i);
        if (!(asks & k->bit)) continue;
        line += std::string("; ") + k->label + ": " + (applet_allowed(a, k->bit) ? "allowed" : "not allowed");
    }
    // Concerns an applet whose own copy runs while the one that came with the client is newer; the
    // copy is left in place, so the line is the only hint here.
    if (!applet_shipped(a) && applet_shipped_newer(a)) line += "; a newer version came with Zevra (yours is kept)";
    return line;
}

// Falls back to a letter tile when the applet names no icon or the icon cannot be drawn, so a row
// has a picture either way.
void draw_icon(const applet_rec *a, Rectangle r) {
    const char *icon = applet_icon_text(a);
    if (icon && icon[0] && applet_icon_draw(icon, r)) return;
    // The buffer starts as zeros, so setting the first byte leaves a terminated one-letter string.
    char letter[8] = {};
    const char *t = applet_title(a);
    letter[0] = t && t[0] ? t[0] : '?';
    icon_letter_tile(r, vs_rgb(th()->select), letter, 0, 0);
}

// Whether the row is the project's package with that checksum.
bool zevra_row_matches(const applet_cat *cat, const char *name, const char *sha256, bool author_needed) {
    const applet_cat_row *row = cat ? applet_cat_find(cat, name) : nullptr;
    // An empty checksum in the row is ruled out first; otherwise it would equal an empty one
    // passed in and count as a match.
    return row && row->sha256[0] && std::strcmp(row->sha256, sha256) == 0 &&
           (!author_needed || std::strcmp(row->author, "Zevra") == 0);
}

// Whether an installed copy counts as the project's: installed through the station (a package that
// came by mail crossed the air unauthenticated), naming the project or no author, untouched, and
// its package is the one the shipped catalogue or the internet source's list gives the project.
// A row assembled from mail answers never counts.
bool judge_uncached(const char *name) {
    const applet_repo *r = st().repo.get();
    const applet_repo_entry *e = applet_repo_find(r, name);
    // The entry's own fields are tested before the folder is looked at, so mail packages, missing
    // checksums and other authors are turned down early. An empty author passes here, and the
    // checksum has to decide.
    if (!e || e->source == APPLET_FROM_MAIL || !e->sha256[0] || (e->author[0] && std::strcmp(e->author, "Zevra") != 0))
        return false;
    // A missing or edited folder fails although the recorded checksum would still match, since
    // that checksum describes the package and not the files there now.
    if (!applet_repo_folder_exists(r, name) || applet_repo_edited(r, name)) return false;
    const zv_dist_inet *in = zvd_fetch_inet(kind());
    // The live list needs three things: the source is on, the list is not the station's copy, and
    // the row names the project as author. Failing that, the shipped catalogue is tried by
    // checksum alone, and it may be absent.
    if (in->have && in->source_on && !in->station_copy && zevra_row_matches(&in->cat, name, e->sha256, true)) return true;
    return zevra_row_matches(st().shipped_cat.get(), name, e->sha256, false);
}

// The judge's answers, each reused for 2 seconds.
struct judged {
    // One remembered answer; an empty name marks a free entry.
    char name[28];
    double at;
    bool yes;
};

bool judge_from_zevra(const char *name) {
    static judged cache[APPLET_WINDOWS_MAX] = {};
    if (!name || !name[0]) return false;
    const double now = applet_now();
    judged *slot = nullptr;
    for (judged &j : cache)
        if (std::strcmp(j.name, name) == 0) slot = &j;
    // An answer from 50.0 is reused until just before 52.0. The first comparison makes a clock
    // that went backwards lead to a new judgement instead of keeping an old answer for long.
    if (slot && now >= slot->at && now - slot->at < 2) return slot->yes;
    // The name has no entry yet, so it takes the first free one; the !slot test keeps an entry
    // found above from being replaced.
    for (judged &j : cache)
        if (!slot && !j.name[0]) slot = &j;
    // With all entries taken, the first one is given up. That costs repeated judging and does not
    // change an answer.
    if (!slot) slot = &cache[0];
    text_copy(slot->name, sizeof slot->name, name);
    slot->at = now;
    slot->yes = judge_uncached(name);
    return slot->yes;
}

// Copies the hidden marks from the repository, where they are kept, to the applet records. Hiding,
// bringing back and a rescan each call this, or the records would go on showing the old state.
void after_hide_change() {
    for (int i = 0; i < applet_count(); i++) {
        applet_rec *a = applet_at(i);
        applet_set_hidden(a, applet_repo_is_hidden(st().repo.get(), applet_name(a)));
    }
    // Comes after the loop, so the slots are refreshed with the new marks already set.
    applets_refresh_slots();
}

void close_window_of(const applet_rec *a) {
    if (!s_mgr_desk) return;
    char id[40];
    // The id has to match the one the applet's window was registered under and the one the Open
    // button asks for: an applet called clock has the window "lua-clock".
    std::snprintf(id, sizeof id, "lua-%s", applet_name(a));
    vdesktop_close_component(s_mgr_desk, id);
}

void edit_applet(client_state *cs, applet_rec *a) {
    // A shipped applet still running its shipped files gets an editable copy first. If that fails
    // nothing opens, so the operator does not end up editing the shipped files.
    if (applet_has_shipped(a) && applet_shipped(a) && !applet_make_editable(a)) {
        vui_toast_push_nav(3, "Could not make an editable copy of this applet.", "applets");
        return;
    }
    applets_open_beside_notepad(applet_name(a));
    // The main file's path is asked for here, after the copy was made, not before it.
    notepad_request_open(cs, applet_main(a), 0);
}

// Opens the submit question, its line and last result cleared, with the package's size.
void open_submit(const applet_rec *a) {
    manager &s = st();
    s.sub_summary[0] = '\0';
    s.sub_result[0] = '\0';
    s.sub_result_bad = false;
    // This clears the confirm record but not the sub_ fields, which is why they are reset
    // separately above.
    open_confirm(4, applet_name(a));
    size_t len = 0;
    char msg[300];
    // Packs the applet just to learn its size for the question and frees the result;
    // submit_confirmed packs again, so the files sent are those present at that moment. A failed
    // pack leaves the size at 0.
    uint8_t *pkg = applet_repo_pack(s.repo.get(), applet_name(a), &len, msg, sizeof msg);
    s.sub_bytes = pkg ? int64_t(len) : 0;
    std::free(pkg);
}

// One applet's row; its height.
float draw_row(client_state *cs, applet_rec *a, float x, float y, float w, const Rectangle &view) {
    // The height is worked out before anything is drawn because the caller needs it for rows
    // outside the view too. With an icon of 40, text lines of 44 together and a control height of
    // 24, it is 44 + 24 + 12 = 80.
    const float icon = 2.0f * float(vs_metrics()->list_row_h);
    const float bh = float(vs_metrics()->control_h);
    const float h = std::max(icon, float(vs_line_h(VS_BOLD) + vs_line_h(VS_SMALL) * 2)) + bh + 12;
    // Rows outside the view still return their full height, or the scroll length would change as
    // rows move in and out.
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
    // The limit of 16 keeps the ids within id + 8 to id + 23, inside the slot's own 32.
    for (int i = 0; i < applet_ask_count() && i < 16; i++) {
        const applet_ask *k = applet_ask_at(i);
        if (!(asks & k->bit)) continue;
        // The button shows the action, not the state: "Stop" while allowed, "Allow" while not.
        // Pressing it stores the opposite of this value.
        const bool on = applet_allowed(a, k->bit);
        char label[64];
        std::snprintf(label, sizeof label, "%s %s", on ? "Stop" : "Allow", k->label);
        // The grant is changed only after a press, as && stops before it otherwise; the message
        // appears when the answer could not be stored.
        if (b.button(id + 8 + vui_widget_id(i), label) && !applet_grant_set(a, k->bit, !on))
            vui_toast_push_nav(2,
                               "Could not keep that answer: this client holds too many. Remove applets you no longer "
                               "use.",
                               "applets");
    }
    const applet_repo_entry *e = applet_repo_find(st().repo.get(), applet_name(a));
    // Leads to the Updates window instead of starting the install here.
    if (e && listed_version(applet_name(a)) > e->version && b.button(id + 5, "Update...")) nav_ask(cs, "updates");
    // An applet with a shipped version is hidden rather than removed, so an installed update over
    // a shipped applet gets Hide as well.
    if (!applet_has_shipped(a)) {
        if (b.button(id + 3, "Remove")) {
            open_confirm(1, applet_name(a));
            // Set after open_confirm, which would have cleared it.
            st().cf.own = !e;
        }
    } else if (b.button(id + 4, "Hide")) {
        // The mark is stored before after_hide_change reads it back from the repository. The
        // applet is stopped and its window closed in between, so a hidden applet does not go on
        // running.
        applet_repo_hide(st().repo.get(), applet_name(a));
        if (applet_run(a) == APPLET_RUNNING) applet_stop(a);
        close_window_of(a);
        after_hide_change();
    }
    // Submitting is for the operator's own work: an applet with neither entry nor shipped version,
    // or an installed one that was edited. applet_submit_allowed then decides from the author and
    // the station's callsign.
    const bool own = !e && !applet_has_shipped(a);
    if ((own || (e && edited(a))) && applet_submit_allowed(e != nullptr, e ? e->author : "", cs ? cs->station_callsign : "") &&
        b.button(id + 6, "Submit"))
        open_submit(a);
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
        // The rescan may bring in new records, so the hidden marks are copied to them again.
        after_hide_change();
    }
    y += float(vs_metrics()->control_h) + 6;
    char where[1200];
    std::snprintf(where, sizeof where, "Your applets are in %s.", s.applets_dir.c_str());
    y += float(vui_hint(int(x0), int(y), int(w), where, VS_SMALL, 0)) + 6;
    if (s.sub_result[0])
        y += float(vui_hint(int(x0), int(y), int(w), s.sub_result, VS_SMALL, s.sub_result_bad ? VUI_TONE_BAD : VUI_TONE_OK)) + 6;
    const char *replies[8];
    const int n_replies = zvd_mail_replies(kind(), replies, 8);
    if (n_replies > 0) {
        vs_text_r("Answers from APPLETS", int(x0), int(y), VS_BOLD, vs_rgb(th()->text));
        y += float(vs_line_h(VS_BOLD)) + 2;
        for (int i = 0; i < n_replies; i++) y += float(vui_hint(int(x0), int(y), int(w), replies[i], VS_SMALL, 0)) + 2;
        y += 4;
    }
    // The height stops at 0 when the hints and answers above fill the tab, so the scroll area does
    // not get a negative one.
    const Rectangle area {r.x, y, r.width, std::max(0.0f, r.y + r.height - y)};
    int shown = 0, hidden = 0;
    for (int i = 0; i < applet_count(); i++) {
        const applet_rec *a = applet_at(i);
        if (applet_gone(a)) continue;
        if (applet_hidden(a)) hidden++;
        else shown++;
    }
    // Returns before vui_scroll_begin, so there is no vui_scroll_end to pair with it.
    if (shown + hidden == 0) {
        vui_empty_state(area, "No applets found.");
        return;
    }
    // Uses the height measured by the previous frame; the rows below measure it anew.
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
            // The id comes from the position in the applet list, not from the slot, so it stays
            // distinct between hidden applets within a frame.
            if (b.button(ID_HIDDEN + vui_widget_id(i), "Bring back")) {
                applet_repo_unhide(s.repo.get(), applet_name(a));
                after_hide_change();
            }
            cy += bh + 6;
        }
    }
    // Stored for the next frame's scroll range, with 8 pixels of space below the last row.
    s.list_h = cy - c.y + 8;
    vui_scroll_end();
}

void draw_cat_icon(const applet_cat_row &row, Rectangle r) {
    const char *icon = applet_cat_icon(&row);
    if (icon && icon[0] && applet_icon_draw(icon, r)) return;
    char letter[8] = {};
    // The title's first letter, else the name's, else a question mark when both are empty.
    letter[0] = row.title[0] ? row.title[0] : (row.name[0] ? row.name[0] : '?');
    icon_letter_tile(r, vs_rgb(th()->select), letter, 0, 0);
}

void time_words(int64_t unix_s, char *out, size_t size) {
    // Zero or less means there is no time to show; without this test it would print as a date
    // around 1970.
    if (unix_s <= 0) {
        text_copy(out, size, "never");
        return;
    }
    const time_t t = time_t(unix_s);
    struct tm tm {};
    localtime_r(&t, &tm);
    std::strftime(out, size, "%Y-%m-%d %H:%M", &tm);
}

// Words after a row's buttons ("asked by mail ...", a failed download).
void row_words(button_row *b, const char *text, uint32_t colour) {
    const float bh = float(vs_metrics()->control_h);
    vs_text_r(text, int(b->x), int(b->y + (bh - float(vs_text_h(VS_SMALL))) / 2), VS_SMALL, vs_rgb(colour));
    // Moves the row's position past the words, so a button drawn next follows them.
    b->x += float(vs_text_w_r(text, VS_SMALL)) + 8;
}

// A mail ask of a row, or when it was asked and "Ask again".
void mail_ask_button(button_row *b, vui_widget_id id, const char *label, const char *asked_words, int64_t asked,
                     bool on, bool (*ask)(const zv_dist_kind *, zevra_client *, const char *, int64_t),
                     client_state *cs, const char *name) {
    // A time above 0 means the question was sent before: the words and time are drawn and the
    // label changes, but the button stays usable for another ask.
    if (asked > 0) {
        char when[40], text[80];
        time_words(asked, when, sizeof when);
        std::snprintf(text, sizeof text, "%s %s", asked_words, when);
        row_words(b, text, th()->text_dim);
        label = "Ask again";
    }
    // A press reads cs->link, so callers have to pass linked(cs) as on.
    if (b->button(id, label, on)) ask(kind(), cs->link, name, 0);
}

// One row of the Available list; from_inet: the row is from the internet source's catalogue.
float draw_avail_row(client_state *cs, const applet_cat_row &row, int index, bool from_inet, int cat_kind, float x,
                     float y, const Rectangle &view) {
    const float icon = 2.0f * float(vs_metrics()->list_row_h), bh = float(vs_metrics()->control_h);
    const float text_h = float(vs_line_h(VS_BOLD) + 2 * vs_line_h(VS_SMALL));
    const float h = std::max(icon, text_h) + bh + 12;
    // The same rule as for installed rows: draw nothing outside the view but return the full
    // height.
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
    // index is the position in the merged, unsorted rows, so a row keeps its ids when the filter
    // changes which rows are shown.
    const vui_widget_id id = ID_AVAIL_ROW + 2 * vui_widget_id(index);
    const applet_repo_entry *e = applet_repo_find(st().repo.get(), row.name);
    const zv_dist_inet *in = zvd_fetch_inet(kind());
    const bool on = linked(cs), source_on = in && in->have && in->source_on;
    // The cases run in order and the first that fits sets the button: a shipped name, a copy as
    // new as the row, an install already queued, and then whichever channel can deliver the
    // package.
    if (applet_ships_by_name(row.name)) {
        // A shipped applet without a repository entry has no installed version to compare, so it
        // shows the disabled "Comes with Zevra" whatever the row says.
        const bool newer = e ? row.version > e->version : false;
        if (newer && row.builtin) {
            if (b.button(id, "Update...")) nav_ask(cs, "updates");
        } else {
            b.button(id, e ? "Updated, comes with Zevra" : "Comes with Zevra", false);
        }
    } else if (e && e->version >= row.version) {
        // Installed version 4 against a listed 4 or 3 stops here; a listed 5 goes on to the cases
        // below.
        b.button(id, "Installed", false);
    } else if (zvd_fetch_is_queued(kind(), row.name)) {
        b.button(id, "Installing...", false);
    } else {
        const char *label = e ? "Update" : "Install";
        const zv_dist_offer *offer = zvd_mail_offer(kind(), row.name);
        // Reaching this with an entry means the copy is older than the row, so with the internet
        // list in use the update is handled in the Updates window.
        if (cat_kind == 1 && e) {
            if (b.button(id, "Update...")) nav_ask(cs, "updates");
        } else if (source_on && from_inet) {
            if (b.button(id, label, on)) ask_install(cs, row, 1);
            // The row's state is found by name, because the arrays follow the source's catalogue
            // and not the merged rows.
            for (int k = 0; k < in->cat.count; k++) {
                if (std::strcmp(in->cat.rows[k].name, row.name) != 0 || std::strcmp(in->row_state[k], "failed") != 0)
                    continue;
                char failed[260];
                std::snprintf(failed, sizeof failed, "The last download failed: %s", in->row_error[k]);
                row_words(&b, failed, th()->tone_bad);
            }
        } else if (offer && offer->row.version >= row.version) {
            // Installs the offer's own row, not the listed one, so a question that follows names
            // the version of the package that arrived. Offers older than the row do not get here.
            if (b.button(id, label, on)) ask_install(cs, offer->row, 2);
        } else {
            mail_ask_button(&b, id, "Get by mail", "asked by mail", zvd_mail_asked(kind(), row.name), on,
                            zvd_mail_ask_get, cs, row.name);
        }
    }
    // Asking for a description applies to the list assembled from mail, and there to rows that
    // still lack a summary.
    if (cat_kind == 2 && !from_inet && !row.summary[0])
        mail_ask_button(&b, id + 1, "Details", "details asked", zvd_mail_info_asked(kind(), row.name), on,
                        zvd_mail_ask_info, cs, row.name);
    return h;
}

void draw_available(client_state *cs, Rectangle r) {
    manager &s = st();
    const bool on = linked(cs);
    zevra_client *link = cs ? cs->link : nullptr;
    const zv_dist_inet *in = zvd_fetch_inet(kind());
    const bool source_on = in && in->have && in->source_on;
    int64_t mail_date = 0;
    // mail_date above 0 is taken below as the mark of a complete mail list; an incomplete one has
    // rows but no date.
    const applet_cat *mail = zvd_mail_catalog(kind(), &mail_date);
    const float x0 = r.x + 8, w = r.width - 16;
    const float ch = float(vs_metrics()->control_h);
    float y = r.y + 8;
    button_row top {x0, y};
    if (top.button(ID_UPDATES, "Updates...")) nav_ask(cs, "updates");
    if (top.button(ID_SOURCE, source_on ? "Turn off the internet source" : "Turn on the internet source", on))
        zvd_fetch_set_source(kind(), link, !source_on);
    // The note is set only when the request was accepted, and the date decides whether it speaks
    // of changes or of the whole list.
    if (top.button(ID_MAIL_CHECK, "Check for updates by mail", on) && zvd_mail_ask_update(kind(), link))
        set_note(mail_date > 0 ? "Asked APPLETS what changed since your list. The answer arrives as mail."
                               : "Asked APPLETS for the list. The answer arrives as mail.");
    y += ch + 6;
    char hint[300];
    applet_check_hint(by_internet(cs), mail_date > 0, hint, sizeof hint);
    y += float(vui_hint(int(x0), int(y), int(w), hint, VS_SMALL, VUI_TONE_DIM)) + 4;

    // The field edits s.filter in place; pointer and size are set again each frame before the
    // input runs.
    s.filter_edit.text = s.filter;
    s.filter_edit.size = sizeof s.filter;
    const float sw = float(vui_button_w("Search by mail"));
    // Typing clears the last search error, which belonged to the earlier words.
    if (vui_text_input(ID_FILTER, Rectangle {x0, y, w - sw - 6, ch}, &s.filter_edit,
                       "Filter by name or words, or search by mail"))
        s.search_err[0] = '\0';
    if (vui_button_enabled(ID_SEARCH, Rectangle {x0 + w - sw, y, sw, ch}, "Search by mail", on)) {
        if (zvd_mail_ask_find(kind(), link, s.filter, s.search_err, sizeof s.search_err)) {
            s.search_err[0] = '\0';
            set_note("Asked APPLETS to search. The answer arrives as mail.");
        }
    }
    y += ch + 6;
    if (s.search_err[0]) y += float(vui_hint(int(x0), int(y), int(w), s.search_err, VS_SMALL, VUI_TONE_BAD)) + 4;

    const bool too_many = zvd_mail_too_many(kind());
    const char *next = zvd_mail_next_label(kind());
    // This row takes up height only when at least one of its two buttons is wanted, so the list
    // below moves up without it.
    if (too_many || next[0]) {
        button_row nb {x0, y};
        // Needs at least one installed package; the operator's own applets are not in the
        // repository and do not count.
        if (too_many && nb.button(ID_CHECK_MINE, "Check my installed applets", on && s.repo->count > 0) &&
            applet_mail_ask_check(link, s.repo.get()))
            set_note("Asked APPLETS about your installed applets. The answer arrives as mail.");
        if (next[0] && nb.button(ID_NEXT, next, on)) zvd_mail_ask_next(kind(), link);
        y += ch + 6;
    }

    const applet_cat *cat = nullptr;
    const int cat_kind = cat_now(&cat);
    char src[300], when[40];
    // cat_now gives 1 only after it checked in, so the branches for kind 1 can read in without a
    // null test.
    if (cat_kind == 1 && std::strcmp(in->list_state, "fetching") == 0) {
        text_copy(src, sizeof src, "Fetching the list on the station...");
    } else if (cat_kind == 1 && std::strcmp(in->list_state, "failed") == 0) {
        std::snprintf(src, sizeof src, "The station could not fetch the list: %s", in->list_error);
    } else if (cat_kind == 1) {
        time_words(in->fetched_unix, when, sizeof when);
        std::snprintf(src, sizeof src, "From the internet source, fetched %s.", when);
    } else if (cat_kind == 2 && mail_date > 0) {
        // A dated list is shown as complete up to that date; the next branch handles one without a
        // date and gives the number of applets known so far.
        time_words(mail_date, when, sizeof when);
        std::snprintf(src, sizeof src, "Your list is complete up to %s. The internet source is off.", when);
    } else if (cat_kind == 2) {
        std::snprintf(src, sizeof src,
                      "Your list is not complete yet: %d applets known so far. Check for updates asks for it by mail.",
                      mail ? mail->count : 0);
    } else if (source_on) {
        text_copy(src, sizeof src, "Waiting for the list from the station.");
    } else {
        text_copy(src, sizeof src,
                  "No list yet. Turn on the internet source, or press Check for updates to ask APPLETS by mail (the "
                  "answer arrives in your inbox).");
    }
    y += float(vui_hint(int(x0), int(y), int(w), src, VS_SMALL, 0)) + 4;
    if (!on)
        y += float(vui_hint(int(x0), int(y), int(w),
                            "Not connected to a station: it does the downloading and the mail, so Install and Ask wait.",
                            VS_SMALL, VUI_TONE_WARN)) + 4;
    if (too_many)
        y += float(vui_hint(int(x0), int(y), int(w),
                            "Too many changes since your list for one answer. Check my installed applets asks only "
                            "about what you have installed.",
                            VS_SMALL, VUI_TONE_WARN)) + 4;
    // While a download is under way its status is shown in place of the last note, which comes
    // back afterwards.
    const char *said = zvd_fetch_current(kind())[0] ? zvd_fetch_status(kind()) : s.note;
    if (said[0]) y += float(vui_hint(int(x0), int(y), int(w), said, VS_SMALL, 0)) + 4;
    if (!too_many && zvd_mail_notice(kind())[0])
        y += float(vui_hint(int(x0), int(y), int(w), zvd_mail_notice(kind()), VS_SMALL, 0)) + 4;

    // Offers are read from the first place up to the first empty one.
    std::vector<applet_cat_row> offers;
    for (int i = 0; i < ZVD_OFFERS_MAX; i++) {
        const zv_dist_offer *o = zvd_mail_offer_at(kind(), i);
        if (!o) break;
        offers.push_back(o->row);
    }
    applets_avail_rows(cat, offers.data(), int(offers.size()), s.filter, &s.rows, &s.order);
    // applets_avail_rows puts catalogue rows first, so an index below this number is a catalogue
    // row. With 3 listed rows and 2 further offers, 0 to 2 are listed and 3 and 4 are offers,
    // which take the mail path even while the internet list is shown.
    const int n_cat = cat ? std::min(cat->count, int(AVAIL_MAX)) : 0;
    const Rectangle area {r.x, y, r.width, std::max(0.0f, r.y + r.height - y)};
    if (s.order.empty()) {
        // Rows without a match mean the filter hid them all; with no rows at all the text explains
        // why the list is empty.
        vui_empty_state(area, !s.rows.empty() ? "Nothing known matches. Search by mail asks APPLETS."
                                              : applet_avail_empty_text(cat_kind, in ? in->list_state : "", mail_date > 0));
        return;
    }
    const Rectangle c = vui_scroll_begin(ID_AVAIL, area, &s.avail_scroll, s.avail_h);
    float cy = c.y;
    for (int i : s.order)
        cy += draw_avail_row(cs, s.rows[size_t(i)], i, cat_kind == 1 && i < n_cat, cat_kind, c.x + 8, cy, area) + 6;
    s.avail_h = cy - c.y + 8;
    vui_scroll_end();
}

void remove_confirmed(const confirm &c) {
    manager &s = st();
    applet_rec *a = applet_find(c.name);
    // Stopped before its folder is deleted, so it does not run on while its files go away.
    if (a && applet_run(a) == APPLET_RUNNING) applet_stop(a);
    char msg[300] = {};
    const bool ok = applet_repo_remove(s.repo.get(), c.name, c.with_data, msg, sizeof msg);
    if (ok) {
        // Forgets the permission answers, so a later applet under the same name does not inherit
        // them.
        applet_grant_forget(c.name);
        // A package can be in the repository without the host knowing an applet of that name, so a
        // may be null.
        if (a) {
            applet_host_forget_user_dir(a);
            close_window_of(a);
        }
        // Comes after the last use of a, since the rescan works on the applet records.
        applets_rescan_and_register();
    }
    vui_toast_push_nav(ok ? 1 : 3, msg, "applets");
    set_note(msg);
}

void submit_confirmed(client_state *cs, const confirm &c) {
    manager &s = st();
    size_t len = 0;
    char err[300] = {};
    uint8_t *pkg = applet_repo_pack(s.repo.get(), c.name, &len, err, sizeof err);
    // Both the packing and the sending write their reason into err, so one message covers either
    // failure. A failed pack skips the sending.
    if (pkg && zvd_mail_submit(kind(), cs->link, c.name, s.sub_summary, pkg, len, err, sizeof err)) {
        char size[32];
        applet_repo_format_bytes(int64_t(len), size, sizeof size);
        std::snprintf(s.sub_result, sizeof s.sub_result, "Sent %s (%s) to APPLETS. Watch your inbox for the answer.",
                      c.name, size);
        s.sub_result_bad = false;
    } else {
        std::snprintf(s.sub_result, sizeof s.sub_result, "Not sent: %s.", err);
        s.sub_result_bad = true;
    }
    // Freed on both paths, as the buffer still belongs to this function after the submit; a null
    // pointer is allowed.
    std::free(pkg);
}

void draw_confirm(client_state *cs) {
    manager &s = st();
    confirm &c = s.cf;
    const bool on = linked(cs);
    // The texts are indexed by kind, which starts at 1, so entry 0 is an unused blank.
    static const char *const titles[] = {"", "Remove this applet?", "Replace your changes?", "Replace your own applet?",
                                         "Submit this applet?"};
    static const char *const yes[] = {"", "Remove", "Replace and update", "Replace", "Submit"};
    const int k = c.kind >= 1 && c.kind <= 4 ? c.kind : 1;
    char text[700];
    if (k == 1 && c.own)
        std::snprintf(text, sizeof text,
                      "%s is your own applet. Removing it deletes its folder in %s. This cannot be undone.", c.name,
                      s.applets_dir.c_str());
    else if (k == 1)
        std::snprintf(text, sizeof text, "Removing %s deletes its folder. You can install it again from the Available tab.",
                      c.name);
    else if (k == 2)
        std::snprintf(text, sizeof text,
                      "You edited %s after installing it. Installing version %d replaces its whole folder, so your "
                      "changes are lost. Its saved data is kept.",
                      c.name, int(c.row.version));
    else if (k == 3)
        std::snprintf(text, sizeof text,
                      "You already have an applet of your own called %s. Installing the one from the list replaces its "
                      "folder, and your files in it are lost.",
                      c.name);
    else
        applet_submit_text(c.name, by_internet(cs), s.sub_bytes, text, sizeof text);
    const Rectangle b = vui_modal_begin(ID_CONFIRM, 440, k == 4 ? 330 : 200, titles[k], &c.open);
    const float x = b.x + 12, w = b.width - 24, h = float(vs_metrics()->control_h);
    float y = b.y + 8;
    y += float(vs_text_wrapped_r(text, int(x), int(y), int(w), VS_BODY, vs_rgb(th()->text))) + 8;
    // Ticking this deletes the saved data along with the folder; a fresh question starts unticked
    // because open_confirm resets it.
    if (k == 1) vui_checkbox(ID_CONFIRM_DATA, Rectangle {x, y, w, h}, "and its saved data", &c.with_data);
    if (k == 4) {
        vs_text_r("What it does (one line)", int(x), int(y), VS_BODY, vs_rgb(th()->text));
        y += float(vs_line_h(VS_BODY)) + 4;
        s.sub_edit.text = s.sub_summary;
        s.sub_edit.size = sizeof s.sub_summary;
        vui_text_input(ID_SUMMARY, Rectangle {x, y, w, h}, &s.sub_edit, "Tanks on a hillside, two to six stations");
        y += h + 6;
        if (!on)
            vui_hint(int(x), int(y), int(w), "Submit is unavailable: connect to a station first, it sends the mail.",
                     VS_SMALL, VUI_TONE_WARN);
        else if (!s.sub_summary[0])
            vui_hint(int(x), int(y), int(w), "Type a line about what it does to enable Submit.", VS_SMALL, VUI_TONE_DIM);
    }
    // Submit waits for a link and a one-line description, and since linked(cs) is part of it,
    // submit_confirmed can read cs->link. The other kinds stay enabled; start_install checks the
    // link itself.
    const bool enabled = k != 4 || (on && s.sub_summary[0]);
    const float cw = float(vui_button_w("Cancel")), rw = float(vui_button_w(yes[k]));
    const float by = b.y + b.height - 8 - h;
    const bool cancel = vui_button(ID_CONFIRM_CANCEL, Rectangle {b.x + b.width - 12 - cw, by, cw, h}, "Cancel");
    const bool ok =
        vui_button_enabled(ID_CONFIRM_OK, Rectangle {b.x + b.width - 12 - cw - 6 - rw, by, rw, h}, yes[k], enabled);
    vui_modal_end();  // the close box clears open here
    if (cancel) c.open = 0;
    if (!ok) return;
    // Clears the flag alone, since c refers to the stored question and its name, row and channel
    // are still needed by the calls below.
    c.open = 0;
    if (k == 1) remove_confirmed(c);
    else if (k == 4) submit_confirmed(cs, c);
    else start_install(cs, c.row, c.channel, true);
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
    // Drawn last, so the question lies over the tab's contents.
    if (s.cf.open) draw_confirm(cs);
}

// Takes the name out of the pass's installs; true when it was one of them.
bool take_auto_name(const char *name) {
    for (auto &n : st().auto_names)
        if (n[0] && std::strcmp(n, name) == 0) {
            // Freed when taken, so the mark counts for one outcome and a later install by the
            // operator is not reported as automatic.
            n[0] = '\0';
            return true;
        }
    return false;
}

// The end of every install, told once by the fetch engine or the mail channel.
void on_install_done(bool ok, const char *name, const char *, const char *msg) {
    msg = msg ? msg : "";
    const int64_t now = int64_t(std::time(nullptr));
    // An outcome without a name cannot be tied to an applet, so it is logged with empty names and
    // no permission answers are dropped.
    if (!name || !name[0]) {
        updates_log_add(updates_log(), now, "applet", "", "", ok ? "updated" : "failed", "internet", msg);
        if (ok) applets_rescan_and_register();
        vui_toast_push_nav(ok ? 1 : 3, msg, "applets");
        set_note(msg);
        return;
    }
    // Taken for a failed install too, otherwise the entry would stay in use.
    const bool automatic = take_auto_name(name);
    // Looked up before the rescan, so an applet installed for the first time is logged under its
    // name when the host has no title for it yet.
    const applet_rec *a = applet_find(name);
    updates_log_add(updates_log(), now, "applet", name, a ? applet_title(a) : name,
                    !ok ? "failed" : automatic ? "updated_automatically" : "updated", "internet", msg);
    if (ok) {
        // Permission answers are dropped after each successful install under a name, so the new
        // files have to ask again.
        applet_grant_forget(name);
        applets_rescan_and_register();
    }
    vui_toast_push_nav(ok ? 1 : 3, msg, automatic ? "updates" : "applets");
    set_note(msg);
}

// Whether the pass may start this install now, noting the try: not the same version within the
// hour (a name not seen takes the first free record; without one it goes unrecorded).
bool may_try(const char *name, int32_t version, double now) {
    manager &s = st();
    tried_version *rec = nullptr;
    for (tried_version &t : s.tried)
        if (!rec && std::strcmp(t.name, name) == 0) rec = &t;
    // Version 7 tried at 1000 is refused until 4600, while version 8 may start at once. A time
    // before the record's, after a clock change, does not block.
    if (rec && rec->version == version && now >= rec->at && now - rec->at < 3600) return false;
    for (tried_version &t : s.tried)
        if (!rec && !t.name[0]) rec = &t;
    if (rec) {
        *rec = tried_version {{}, version, now};
        text_copy(rec->name, sizeof rec->name, name);
    }
    return true;
}

void note_auto_name(const char *name) {
    // Takes the first free entry. With none free the install still runs, but its outcome is then
    // reported like one the operator started.
    for (auto &n : st().auto_names)
        if (!n[0]) {
            text_copy(n, sizeof n, name);
            return;
        }
}

// The shipped-applet pass: shipped applets the internet list has newer install by themselves,
// and an installed copy the client itself ships at the same version or newer goes back to the
// shipped one.
void builtin_frame(client_state *cs, double now) {
    manager &s = st();
    const zv_dist_inet *in = zvd_fetch_inet(kind());
    // Runs at once when the source's changes value moved, else every 30 seconds. After a pass at
    // 100, a call at 115 returns here, and so does each one before 130; a call at 50 falls outside
    // the window, so a clock set back does not hold up the pass.
    if (in->changes == s.pass_gen && now >= s.next_pass - 30 && now < s.next_pass) return;
    s.pass_gen = in->changes;
    s.next_pass = now + 30;
    // Says whether the internet list may be used. Without it row stays null below, but the pass
    // still goes on, since going back to the shipped copy does not need the list.
    const bool may = applet_builtin_list_ok(linked(cs), in->have, in->source_on, in->station_copy, in->automatic,
                                            in->list_state) &&
                     !kind()->state->list_busy;
    std::string titles;
    int back = 0;
    for (int i = 0; i < applet_count(); i++) {
        applet_rec *a = applet_at(i);
        if (applet_gone(a) || !applet_has_shipped(a)) continue;
        const char *name = applet_name(a);
        const applet_repo_entry *e = applet_repo_find(s.repo.get(), name);
        const bool ed = e && edited(a);
        // An operator's folder over a shipped applet, without a repository entry and with changed
        // files; an untouched copy does not count as changed.
        const bool own_changed = !e && applet_repo_folder_exists(s.repo.get(), name) && !runs_untouched(name);
        const applet_cat_row *row = may ? applet_cat_find(&in->cat, name) : nullptr;
        const int decision =
            applet_builtin_decide(e, ed, own_changed, shipped_version(name), row, APPLET_API_LEVEL);
        // 1 installs the listed version and 2 returns to the shipped one; other values leave the
        // applet alone. The branch reads row, so applet_builtin_decide may answer 1 only when it
        // was given one.
        if (decision == 1) {
            // The queue is checked first, so an install already waiting does not record a new try.
            if (zvd_fetch_is_queued(kind(), name) || !may_try(name, row->version, now)) continue;
            // Noted before the start, so an outcome reported from within the start would still be
            // recognised as automatic.
            note_auto_name(name);
            start_install(cs, *row, 1, false);
        } else if (decision == 2) {
            char msg[300] = {};
            // Passing false keeps the applet's saved data. If the removal fails the installed copy
            // stays and a later pass tries again.
            if (!applet_repo_remove(s.repo.get(), name, false, msg, sizeof msg)) continue;
            applet_host_back_to_shipped(a);
            updates_log_add(updates_log(), int64_t(std::time(nullptr)), "applet", name, applet_title(a),
                            "back_to_shipped", "bundled",
                            "This Zevra came with the same version or a newer one, so that one runs.");
            const std::string more = std::string(titles.empty() ? "" : ", ") + applet_title(a);
            // Keeps the joined titles under 320 characters, so the sentence fits its 600-byte
            // buffer; applets beyond that are still counted in back.
            if (titles.size() + more.size() < 320) titles += more;
            back++;
        }
    }
    if (back == 0) return;
    applets_refresh_slots();
    char text[600];
    // For one applet titled Clock this reads "Clock: this Zevra came with the same version or
    // newer, so it runs as the one that came with it."
    std::snprintf(text, sizeof text, "%s: this Zevra came with the same %s or newer, so %s that came with it.",
                  titles.c_str(), back == 1 ? "version" : "versions", back == 1 ? "it runs as the one" : "they run as the ones");
    vui_toast_push_nav(1, text, "updates");
}

bool file_exists(const std::string &path) {
    struct stat sb;
    // True for a folder of that name as well; a path that cannot be looked up for whatever reason
    // reads as absent.
    return stat(path.c_str(), &sb) == 0;
}

// Used as a printf format with one argument, the title, so a literal percent sign added to the Lua
// text has to be doubled. The filled text must also stay below the 1200 bytes
// applets_manager_new_applet sets aside.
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
    // The repository works on the applets folder, while saved data and its index file go under the
    // client's data folder.
    applet_repo_open(s.repo.get(), s.applets_dir.c_str(), (data + "/applet_data").c_str(),
                     (data + "/applets.json").c_str());
    // Has to follow the opening, because the hidden marks come from the repository.
    after_hide_change();
    applet_host_set_from_zevra(judge_from_zevra);
    zvd_fetch_set_done_hook(kind(), on_install_done);
    s.shipped_cat = std::make_unique<applet_cat>();
    // Beside the shipped applets' folder, found by its name (a ".." would follow a linked folder).
    std::string catalog = applet_host_shipped_root();
    // Cuts after the last slash: a root of "/opt/z/applets" gives "/opt/z/catalog/applets.json".
    // Without a slash the cut leaves nothing and the path is relative.
    catalog = catalog.substr(0, catalog.find_last_of('/') + 1) + "catalog/applets.json";
    // A catalogue that does not load is dropped entirely, so shipped_version answers -1 instead of
    // treating each applet as unlisted.
    if (!applet_cat_load_file(catalog.c_str(), false, s.shipped_cat.get())) s.shipped_cat.reset();
    // The path is set before the load, which takes no path of its own.
    zvd_mail_set_cache(kind(), (data + "/applets_catalog.json").c_str());
    zvd_mail_load_cache(kind());
    s_mgr_comp = vcomponent {};
    s_mgr_comp.id = "applets";
    s_mgr_comp.title = "Applets";
    s_mgr_comp.menu_group = "Tools";
    s_mgr_comp.default_w = 560;
    s_mgr_comp.default_h = 480;
    s_mgr_comp.min_w = 320;
    s_mgr_comp.min_h = 240;
    s_mgr_comp.draw = draw_list;
    // Without a desktop the rest of the registration still holds; just the window is left out.
    if (d) vdesktop_register_component(d, &s_mgr_comp);
}

// Borrowed: the manager keeps ownership, so callers must not delete it.
applet_repo *applets_manager_store() { return st().repo.get(); }

void applets_avail_rows(const applet_cat *cat, const applet_cat_row *offers, int n_offers, const char *filter,
                        std::vector<applet_cat_row> *rows, std::vector<int> *order) {
    rows->clear();
    order->clear();
    // Catalogue rows go in first and unsorted. draw_available relies on this to tell them from
    // offers by index.
    for (int i = 0; cat && i < cat->count && rows->size() < AVAIL_MAX; i++) rows->push_back(cat->rows[i]);
    for (int i = 0; i < n_offers && rows->size() < AVAIL_MAX; i++) {
        bool listed = false;
        // rows already holds the offers added before, so a second offer with the same name is
        // dropped as well as one the catalogue lists.
        for (const applet_cat_row &r : *rows) listed = listed || std::strcmp(r.name, offers[i].name) == 0;
        if (!listed) rows->push_back(offers[i]);
    }
    for (size_t i = 0; i < rows->size(); i++)
        if (applet_cat_row_matches(&(*rows)[i], filter)) order->push_back(int(i));
    // Sorts the indexes and leaves rows alone. strcmp goes by bytes, so capitals come before small
    // letters.
    std::sort(order->begin(), order->end(),
              [&](int a, int b) { return std::strcmp((*rows)[size_t(a)].name, (*rows)[size_t(b)].name) < 0; });
}

bool applets_manager_new_applet(client_state *cs) {
    manager &s = st();
    for (int n = 1; n <= NEW_MAX; n++) {
        char name[28];
        std::snprintf(name, sizeof name, "my-applet-%d", n);
        const std::string folder = s.applets_dir + "/" + name, main = folder + "/main.lua";
        // A number is taken if the host still holds an applet of that name or, by the next test,
        // if a main.lua lies on disk that the host may not know of. The first number free on both
        // counts is used.
        if (applet_find(name) && !applet_gone(applet_find(name))) continue;
        if (file_exists(main)) continue;
        char title[32], text[1200];
        std::snprintf(title, sizeof title, "My applet %d", n);
        const int len = std::snprintf(text, sizeof text, k_template, title);
        // The folder has to exist before the file and its temporary neighbour can be written. A
        // failure ends the search, since the next number would go into the same applets folder.
        if (client_make_dirs(folder.c_str()) != 0 || len <= 0 ||
            client_write_atomic(main.c_str(), (main + ".tmp").c_str(), text, size_t(len), 0644) != 0)
            break;
        // The rescan comes before the request to open, so the new applet is known by the time its
        // window is asked for.
        applets_rescan_and_register();
        applets_open_beside_notepad(name);
        notepad_request_open(cs, main.c_str(), 0);
        return true;
    }
    // Reached after a failed write and also when all 99 numbers are taken.
    vui_toast_push_nav(3, "Could not make a new applet in the applets folder.", "applets");
    return false;
}

void applets_net_frame(client_state *cs, double now_s) {
    manager &s = st();
    zevra_client *link = cs ? cs->link : nullptr;
    // This and the two calls after it run without a connection too, and link may be null here;
    // what needs a link comes after the linked test.
    zvd_fetch_tick(kind(), link, now_s);
    builtin_frame(cs, now_s);
    zvd_mail_set_internet(kind(), by_internet(cs));
    if (!linked(cs)) return;
    const zv_dist_inet *in = zvd_fetch_inet(kind());
    // A new session asks for the list right away; after that it is asked for every 300 seconds.
    if (cs->session_id != s.session_seen || now_s >= s.next_list) {
        s.session_seen = cs->session_id;
        s.next_list = now_s + 300;
        // Until the first answer the source's switch is not known: ask once to learn it.
        if (!in->have || in->source_on) zvd_fetch_list_auto(kind(), link);
    }
    // The next time is not moved until the mail list has loaded, so the first scan happens on the
    // first frame it is there and then about every 2 seconds.
    if (now_s >= s.next_scan && cs->mail && cs->mail->list_loaded) {
        s.next_scan = now_s + 2;
        dist_mail_scan(kind(), cs);
    }
}

int applets_update_rows(client_state *, updates_row *rows, int max) {
    manager &s = st();
    const zv_dist_inet *in = zvd_fetch_inet(kind());
    // An empty internet list is treated like none, so the applets are still reported, just without
    // a listed version.
    const bool inet = in->have && in->source_on && in->cat.count > 0;
    int n = 0;
    for (int i = 0; i < applet_count() && n < max; i++) {
        const applet_rec *a = applet_at(i);
        if (applet_gone(a)) continue;
        const char *name = applet_name(a);
        const applet_repo_entry *e = applet_repo_find(s.repo.get(), name);
        // The operator's own applets have no source to update from, so they get no row.
        if (!e && !applet_has_shipped(a)) continue;
        updates_row &r = rows[n++];
        r = updates_row {};
        text_copy(r.kind, sizeof r.kind, "applet");
        text_copy(r.name, sizeof r.name, name);
        text_copy(r.title, sizeof r.title, applet_title(a));
        const bool ed = e && edited(a);
        // A shipped applet that runs a changed copy without a repository entry; with an entry, ed
        // covers the changes instead, so the two are not true together.
        const bool own_copy = !e && !runs_untouched(name);
        int32_t have = 0;
        if (e) {
            have = e->version;
            text_copy(r.have_from, sizeof r.have_from, "internet");
            // Shows the project as maker when the judge confirms the package; otherwise the author
            // recorded at the install stands.
            text_copy(r.author, sizeof r.author, judge_from_zevra(name) ? "Zevra" : e->author);
        } else {
            have = shipped_version(name);
            text_copy(r.have_from, sizeof r.have_from, own_copy ? "own" : "bundled");
            if (!own_copy) text_copy(r.author, sizeof r.author, "Zevra");
        }
        // shipped_version may answer 0 or -1 here, and neither is a version to show, so the words
        // are used instead.
        if (have >= 1) std::snprintf(r.have, sizeof r.have, "version %d", int(have));
        else text_copy(r.have, sizeof r.have, "as it came with Zevra");
        const int k = inet ? applet_cat_index(&in->cat, name) : -1;
        // Not listed: the state is worked out with 0 for the listed version, and the available,
        // note and error fields stay empty.
        if (k < 0) {
            r.state = updates_state_applet(have, 0, 0, APPLET_API_LEVEL, false, false, ed, own_copy);
            continue;
        }
        const applet_cat_row &row = in->cat.rows[k];
        // k addresses the source's state and error arrays as well as its rows, so it has to come
        // from this same catalogue.
        const bool failed = std::strcmp(in->row_state[k], "failed") == 0;
        r.state = updates_state_applet(have, row.version, row.needs, APPLET_API_LEVEL,
                                       zvd_fetch_is_queued(kind(), name), failed, ed, own_copy);
        // Left empty unless something newer is listed: 3 installed and 5 listed gives "version 5",
        // while 5 and 5 gives nothing.
        if (row.version > have) std::snprintf(r.available, sizeof r.available, "version %d", int(row.version));
        text_copy(r.note, sizeof r.note, row.summary);
        if (failed) text_copy(r.error, sizeof r.error, in->row_error[k]);
        // Marks the rows the shipped-applet pass may update by itself; an edited or own copy takes
        // the applet out of that.
        r.automatic = applet_has_shipped(a) && row.builtin && !own_copy && !ed;
        r.bytes = row.bytes;
    }
    return n;
}

bool applets_update(client_state *cs, const char *name, char *msg, size_t cap) {
    if (!linked(cs)) {
        text_copy(msg, cap, "Connect to a station first: it does the downloading.");
        return false;
    }
    const zv_dist_inet *in = zvd_fetch_inet(kind());
    // A null name, a source that is off and a list not yet received all end as -1, so one message
    // answers them together.
    const int k = in->have && in->source_on && name ? applet_cat_index(&in->cat, name) : -1;
    if (k < 0) {
        text_copy(msg, cap, "It is not on the list. Check for updates first.");
        return false;
    }
    if (zvd_fetch_is_queued(kind(), name)) {
        text_copy(msg, cap, "It is being updated already.");
        return false;
    }
    // The question is already open in the Applets window, so the operator is sent there. This
    // returns true although the install still waits for the answer.
    if (ask_install(cs, in->cat.rows[k], 1)) {
        nav_ask(cs, "applets");
        text_copy(msg, cap, "You changed your copy, so the Applets window asks first.");
        return true;
    }
    // start_install left its message in the note, including the one about a full client, and the
    // caller gets that text.
    text_copy(msg, cap, st().note);
    return true;
}

void applets_update_check(client_state *cs) {
    if (linked(cs)) zvd_fetch_list(kind(), cs->link, true);
}

void applets_update_list_state(updates_list_state *out) {
    const zv_dist_inet *in = zvd_fetch_inet(kind());
    *out = updates_list_state {};
    // Without an address for the list there is no fetch to report: "off" when the source is known
    // to be switched off, else "none".
    if (!in->have || !in->list_url[0]) {
        text_copy(out->state, sizeof out->state, in->have && !in->source_on ? "off" : "none");
        return;
    }
    text_copy(out->state, sizeof out->state, in->source_on ? in->list_state : "off");
    out->fetched = in->fetched_unix;
    out->next_auto = in->next_auto_unix;
    // Tested on the state written above, so an old failure is not reported while the source is
    // off.
    if (std::strcmp(out->state, "failed") == 0) text_copy(out->error, sizeof out->error, in->list_error);
}
