/*
 * Draws the Forms tab of the Standard Forms window: a tree to pick a form from, and a page where
 * the open form is filled in, saved as a draft, exported to PDF or turned into a mail. The
 * long-lived state sits behind g and survives the window closing, while the window's own record
 * holds just widget states. A load parses into scratch and replaces doc after it has succeeded,
 * then raises widgets_gen so that the page starts with fresh widgets. forms_window_draw drives
 * each frame: it brings the lists up to date, draws the selector or the page, then handles the
 * file dialog's answer and any open question. Unsaved work is found by comparing the form's digest
 * with fill_base, so code that loads or saves values has to set fill_base too.
 */
#include "client/windows/forms_window.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "client/actions/act_compose.h"
#include "client/actions/act_documents.h"
#include "client/core/client_platform.h"
#include "client/core/client_seams.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/desktop/vdesktop.h"
#include "client/forms/form_data.h"
#include "client/forms/form_draft.h"
#include "client/forms/form_fill.h"
#include "client/forms/form_pdf.h"
#include "client/forms/form_viewer.h"
#include "client/forms/forms_mine.h"
#include "client/forms/forms_tree.h"
#include "client/forms/puff.h"
#include "client/forms/zvform.h"
#include "client/models/compose_model.h"
#include "client/models/forms_library.h"
#include "client/models/nav_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_form.h"
#include "client/toolkit/vui_list.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_scroll.h"
#include "client/toolkit/vui_text_area.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_time.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/file_pick.h"
#include "client/windows/forms_shared_tab.h"
#include "client/windows/notepad_window.h"
#include "common/maidenhead.h"
#include "common/text.h"

namespace {

// The nine ids from ID_FILTER to ID_SHOW_HIDDEN take offsets 1 to 9, so they stay below ID_ACTIONS
// at 0x10. Button numbers are added to ID_ACTIONS and ID_TOOLBAR, and each has 16 ids before the
// next range starts. ID_NODE is last because it grows with the form: node 3 has the id 0x46001003.
enum : vui_widget_id {
    ID_BASE = 0x46000000,
    ID_FILTER = ID_BASE + 1,
    ID_TREE,
    ID_FETCH,
    ID_BACK,
    ID_SCROLL,
    ID_ASK,
    ID_ASK_KEEP,
    ID_ASK_DO,
    ID_SHOW_HIDDEN,
    ID_ACTIONS = ID_BASE + 0x10,  // + the button
    ID_TOOLBAR = ID_BASE + 0x20,  // + the button
    ID_NODE = ID_BASE + 0x1000,   // + node index
};

// The height of buttons, inputs and page rows. The literal 29 used as a row pitch in this code is
// this height plus a 7 px gap, so the two have to change together.
constexpr float ROW_H = 22;
constexpr int ATTACH_MAX = 16;
// The size handed to a one-line input, which edits the node's value in place. It must not be
// larger than that value's buffer; text areas are given FORM_VALUE_MAX instead.
constexpr size_t FIELD_CAP = 512;

// Which question ask_dialog puts; 0 in window_state::ask means none.
enum { ASK_CLEAR = 1, ASK_OTHER = 2 };
// What poll_file_result does with the chosen path. The value waits in fd_action while the dialog
// is open, and 0 means no request.
enum { PICK_SAVE_DRAFT = 1, PICK_LOAD_DRAFT = 2, PICK_ATTACH = 3, PICK_PDF = 4 };

// The window's record: the page's widget states, made and freed with the window; a form loaded
// since it last drew (widgets_gen) gives them fresh.
struct forms_window {
    // Compared with the count of the same name in window_state. A new record starts at 0 and a
    // load has made the other at least 1, so a reopened window sets up its widgets, dropdown
    // choices included, at its first draw of the form.
    uint32_t widgets_gen = 0;
    // The three arrays are indexed by node number, not packed by kind: a text area that is node 7
    // uses areas[7], while fields[7] and choices[7] lie idle.
    vui_text_edit fields[FORM_MAX_NODES];
    vui_text_area_edit areas[FORM_MAX_NODES];
    vui_dropdown_state choices[FORM_MAX_NODES];
};

// What the window keeps for the run, made on first use: the forms listed, the open form with what
// the operator filled in (it outlives the window, and the other windows' calls reach it while the
// window is closed), the tree's open folders and selection and the page's questions.
struct window_state {
    // Standard forms (-1: scan at the next frame) and My forms (-1: not scanned yet).
    std::vector<forms_std_entry> std_forms = std::vector<forms_std_entry>(FORMS_STD_MAX);
    int std_n = -1;
    std::vector<forms_mine_entry> my = std::vector<forms_mine_entry>(FORMS_MINE_MAX);
    int my_n = -1;
    std::string root, my_dir, hidden_path;
    forms_hidden_list hidden{};
    bool hidden_loaded = false;
    // Indexes into std_forms, so they have a meaning only against the current scan; what gets
    // stored is made from them by forms_recent_json.
    int recent[FORMS_RECENT_MAX] = {};
    int recent_n = 0;
    bool recent_loaded = false;
    uint32_t lib_gen = 0;
    uint64_t my_gen = 0;

    // The tree, rebuilt each frame; open folders and the selection kept by their keys.
    std::vector<forms_tree_row> rows = std::vector<forms_tree_row>(FORMS_TREE_MAX);
    // Runs parallel to rows: the tree widget reads and changes the flags by row index. Because
    // rows are rebuilt each frame, the lasting record is open_keys, and this array is filled from
    // it before the tree is drawn.
    uint8_t expanded[FORMS_TREE_MAX] = {};
    vui_tree_state tree{};
    std::vector<uint32_t> open_keys;
    // The key of the selected row, with 0 for no selection. A row's index can change when the
    // filter or the lists change, and the key finds it again.
    uint32_t sel_key = 0;
    bool first_selector = true;
    char filter[64] = {};
    vui_text_edit filter_edit{};

    // The open form (form_doc is large: here, not on the stack), the scratch a load parses into and
    // the fields' first values; widgets_gen counts the loads that give the page fresh widgets.
    form_doc doc, scratch;
    // A hash for each node of a My forms file as it was when freshly parsed. form_fill_carry is
    // given these with the old form when the file is reloaded.
    uint32_t node_base[FORM_MAX_NODES] = {};
    uint32_t widgets_gen = 0;
    bool has_doc = false;
    // Indexes into std_forms and my. A load sets one and puts the other at -1; a received form
    // leaves both at -1.
    int loaded_idx = -1, my_loaded = -1;
    // The open My forms file by relative path, which my_rescan uses to find its index again. It
    // has to be cleared when another kind of form is opened.
    char my_loaded_rel[256] = {};
    char my_loaded_hash[9] = {};
    // The digest that counts as unchanged: set at a load, at a confirmed clear, and when a draft
    // is saved or loaded.
    uint64_t fill_base = 0;
    bool selector_open = true;
    std::string received;  // the title of a received form shown in its viewer page, else ""
    uint8_t ask_open = 0;
    int ask = 0, ask_idx = -1;

    // The page.
    std::vector<std::string> attach;
    bool show_required = false;
    // The pending file dialog's token, 0 when none is awaited. Dropped files are not taken while
    // it is set.
    uint32_t fd_token = 0;
    int fd_action = 0;
    vui_scroll form_scroll{};
    // The page height measured by the last draw, which the scroll view needs before the page is
    // laid out again.
    float content_h = 2000;
    std::string whose;
    uint32_t whose_gen = 0;
};
window_state *g = nullptr;

// Makes the state at the first call, so the entry points that other windows use work before this
// window has ever been drawn. References taken from it die with forms_window_reset.
window_state &st() {
    if (!g) g = new window_state();
    return *g;
}

Color col(uint32_t rgb) { return vs_rgb(rgb); }
const vs_theme *th() { return vs_theme_cur(); }

void toast(client_state *cs, int level, const char *text) { cs_toast(cs, level, "forms", text); }

const std::string &forms_folder() {
    static std::string f;
    if (f.empty()) f = client_data_subdir("forms");
    return f;
}

const std::string &my_dir() {
    if (st().my_dir.empty()) st().my_dir = forms_mine_dir();
    return st().my_dir;
}

bool linked(const client_state *cs) { return cs && cs->link && zevra_client_state(cs->link) == 3; }

// ---- lists ------------------------------------------------------------------------------------

void my_rescan() {
    window_state &s = st();
    s.my_n = forms_mine_scan(my_dir().c_str(), s.my.data(), FORMS_MINE_MAX);
    s.my_loaded = -1;
    if (!s.my_loaded_rel[0]) return;
    for (int i = 0; i < s.my_n; i++)
        if (std::strcmp(s.my[size_t(i)].rel_path, s.my_loaded_rel) == 0) s.my_loaded = i;
}

void load_my_form(client_state *cs, int i, bool keep);

// Notices when a form file was written and, if the open form's own file has other content than
// when it was loaded, reloads it with the typed values carried over. Comparing hashes keeps a
// change to some other form from reloading this one.
void my_sync(client_state *cs) {
    window_state &s = st();
    // The two counters are added into one change mark, so a rise in either of them starts a
    // rescan.
    const uint64_t gen = uint64_t(notepad_save_generation()) + forms_mine_generation();
    if (s.my_n < 0) {
        s.my_gen = gen;
        my_rescan();
        return;
    }
    if (gen == s.my_gen) return;
    // Stored before the reload is tried. A file that does not parse keeps its old hash in
    // my_loaded_hash, and without this the same error message would come at each frame.
    s.my_gen = gen;
    my_rescan();
    if (s.has_doc && s.my_loaded >= 0 && std::strcmp(s.my[size_t(s.my_loaded)].hash, s.my_loaded_hash) != 0)
        load_my_form(cs, s.my_loaded, true);
}

// Reads the hidden list once per run, then finds the collection's folder and lists it. Setting
// std_n to -1 is how other code asks for this scan to run again.
void scan_forms() {
    window_state &s = st();
    if (!s.hidden_loaded) {
        s.hidden_path = forms_folder() + "/hidden.txt";
        forms_hidden_load(&s.hidden, s.hidden_path.c_str());
        s.hidden_loaded = true;
    }
    s.root = forms_std_root((forms_folder() + "/winlink").c_str(), client_exe_dir());
    s.std_n = forms_std_scan(s.root.c_str(), s.std_forms.data(), FORMS_STD_MAX);
    // Forgets a press begun on a tree row, as that row number may stand for another form after the
    // scan.
    s.tree.press_row = -1;
}

// Matches the stored text to indexes of std_forms, which is why forms_window_draw asks for it
// after a scan has found forms. A std_n of -1 is treated as an empty list.
void recent_loaded_cb(const std::string &text, void *) {
    window_state &s = st();
    s.recent_loaded = true;
    s.recent_n = forms_recent_parse(text.c_str(), s.std_forms.data(), std::max(0, s.std_n), s.recent);
}

// Puts form p into the recent list and stores the list when there is a client state. Without one
// the new order lasts for the run.
void recent_record(client_state *cs, int p) {
    window_state &s = st();
    s.recent_n = forms_recent_push(s.recent, s.recent_n, p);
    if (cs)
        act_set_recent_forms(cs,
                             forms_recent_json(s.recent, s.recent_n, s.std_forms.data(), s.std_n).c_str());
}

// Reports a failed write itself and returns false, so that callers can leave without showing their
// success message.
bool save_hidden(client_state *cs) {
    if (forms_hidden_save(&st().hidden, st().hidden_path.c_str())) return true;
    toast(cs, TOAST_ERROR, "Could not save the list of hidden forms in the data folder.");
    return false;
}

// ---- the open form ----------------------------------------------------------------------------

uint64_t digest() { return form_fill_digest(&st().doc); }
// True when what is filled in differs from fill_base. Putting a value back to what it was makes
// the digest match again, so the form then counts as unchanged.
bool changed() { return st().has_doc && digest() != st().fill_base; }

// A form loaded or reset: the page's widgets start afresh at its next frame.
void widgets_clear() { st().widgets_gen++; }

// Does nothing while the two counts agree, so cursors and open dropdowns last from frame to frame.
// After a load it clears the whole arrays, also past the new form's last node, and takes the
// dropdown choices from the nodes.
void widgets_take(forms_window &rec) {
    const window_state &s = st();
    if (rec.widgets_gen == s.widgets_gen) return;
    rec.widgets_gen = s.widgets_gen;
    for (int i = 0; i < FORM_MAX_NODES; i++) {
        rec.fields[i] = vui_text_edit{};
        rec.areas[i] = vui_text_area_edit{};
        rec.choices[i] = vui_dropdown_state{};
        if (i < s.doc.count) rec.choices[i].selected = s.doc.nodes[i].selected;
    }
}

// The open form's name for file names and dialogs. The index tests matter because a rescan can
// leave fewer entries than before; a received form has neither index and gives "form".
const char *form_name() {
    window_state &s = st();
    if (s.my_loaded >= 0 && s.my_loaded < s.my_n) return s.my[size_t(s.my_loaded)].title;
    if (s.loaded_idx >= 0 && s.loaded_idx < s.std_n) return s.std_forms[size_t(s.loaded_idx)].name;
    return "form";
}

// Writes the date like 2031-04-09 and the time like 17:05, in UTC unless local is true. The
// buffers need at least 11 and 6 bytes.
void utc_now(char *date, size_t dsz, char *time_s, size_t tsz, bool local = false) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    if (local)
        localtime_r(&t, &tm);
    else
        gmtime_r(&t, &tm);
    std::strftime(date, dsz, "%Y-%m-%d", &tm);
    std::strftime(time_s, tsz, "%H:%M", &tm);
}

// The last step shared by the loads: doc must already hold the new form, as the page is shown and
// its widgets are renewed from it at the next draw.
void show_loaded() {
    window_state &s = st();
    s.has_doc = true;
    s.selector_open = false;
    widgets_clear();
}

// Opens standard form p, which must be a valid index of std_forms. The context's strings point
// into buffers on this function's stack, so they last for the form_doc_load call below and not
// beyond it.
void load_form(client_state *cs, int p) {
    window_state &s = st();
    char date[16], hm[8], datetime[32], lat[24], lon[24], latlon[48], grid[16] = {};
    utc_now(date, sizeof date, hm, sizeof hm);
    std::snprintf(datetime, sizeof datetime, "%s %sZ", date, hm);
    form_msg_ctx ctx{};
    ctx.datetime = datetime;
    ctx.date = date;
    ctx.time = hm;
    if (cs) {
        if (cs->station_callsign[0]) ctx.sender = cs->station_callsign;
        double la = 0, lo = 0;
        const char *source = nullptr;
        // A set position wins over the grid square. With it, the station's own grid is kept if
        // there is one, else a six-character grid is worked out from the coordinates. Without it,
        // the coordinates come from the grid square, and if that does not convert either, source
        // stays null and the position values are left unset.
        if (cs->own_position_set) {
            la = cs->own_lat, lo = cs->own_lon;
            if (cs->station_grid[0])
                text_copy(grid, sizeof grid, cs->station_grid);
            else
                latlon_to_grid(la, lo, 6, grid);
            source = "GPS";
        } else if (cs->station_grid[0] && grid_to_latlon(cs->station_grid, &la, &lo) == 0) {
            text_copy(grid, sizeof grid, cs->station_grid);
            source = "Grid square";
        }
        if (source) {
            std::snprintf(lat, sizeof lat, "%.4f", la);
            std::snprintf(lon, sizeof lon, "%.4f", lo);
            std::snprintf(latlon, sizeof latlon, "%.4f, %.4f", la, lo);
            ctx.lat = lat, ctx.lon = lon, ctx.latlon = latlon, ctx.grid = grid, ctx.source = source;
        }
    }
    // Parsed into scratch, so a form that fails to load leaves the open one and its typed values
    // as they were.
    if (!form_doc_load(s.std_forms[size_t(p)].full_path, &ctx, &st().scratch)) {
        toast(cs, TOAST_ERROR, "Failed to load form");
        return;
    }
    std::memcpy(&st().doc, &st().scratch, sizeof st().doc);
    // Taken after the copy because digest reads doc. The values filled in from the context are
    // part of it, so a form just opened does not count as changed.
    s.fill_base = digest();
    s.received.clear();
    s.loaded_idx = p;
    s.my_loaded = -1;
    // Cleared along with my_loaded; otherwise the next my_rescan would find the old path and mark
    // that file as the open form again.
    s.my_loaded_rel[0] = '\0';
    show_loaded();
    s.form_scroll = vui_scroll{};
    s.attach.clear();
    s.show_required = false;
    recent_record(cs, p);
}

// Opens entry i of My forms, which must be a valid index. With keep set it is a reload: values
// typed so far are carried to the new nodes, and the scroll position, attachments and required
// marks stay.
void load_my_form(client_state *cs, int i, bool keep) {
    window_state &s = st();
    const forms_mine_entry &m = s.my[size_t(i)];
    // Room for 16385 bytes at most; a longer file reaches the parser cut off there. The string is
    // then shortened to the number of bytes read, and that length is passed on.
    std::string text(16385, '\0');
    FILE *f = std::fopen(m.full_path, "rb");
    if (!f) {
        toast(cs, TOAST_ERROR, "The form file cannot be read.");
        return;
    }
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    char date[16], hm[8], ldate[16], lhm[8];
    utc_now(date, sizeof date, hm, sizeof hm);
    utc_now(ldate, sizeof ldate, lhm, sizeof lhm, true);
    zvform_fill fill{};
    fill.mycall = cs ? cs->station_callsign : nullptr;
    fill.grid = cs ? cs->station_grid : nullptr;
    fill.utcdate = date, fill.utctime = hm, fill.date = ldate, fill.time = lhm;
    // The matching forms_mine_seq_used call is made in harvest, when the form goes to Compose, and
    // not here at opening.
    fill.seq = forms_mine_seq_next(my_dir().c_str(), m.rel_path);
    zvform_error err{};
    if (!zvform_parse(text.data(), text.size(), &fill, &st().scratch, nullptr, &err)) {
        char msg[220];
        std::snprintf(msg, sizeof msg, "This form does not open: %s", err.message);
        toast(cs, TOAST_ERROR, msg);
        return;
    }
    // The new form's digest and node hashes before anything is carried over, so carried values
    // count as changes.
    const uint64_t fresh_digest = form_fill_digest(&st().scratch);
    // Static, so an array with an entry for each possible node stays off the stack. Its old
    // content does not matter, since it is refilled at each load on the one UI thread.
    static uint32_t fresh_base[FORM_MAX_NODES];
    form_fill_bases(&st().scratch, fresh_base);
    // Has to come before the two copies below: it reads the old form from doc and its hashes from
    // node_base, and both are then overwritten.
    if (keep && s.has_doc) form_fill_carry(&st().doc, st().node_base, &st().scratch);
    std::memcpy(st().node_base, fresh_base, sizeof st().node_base);
    std::memcpy(&st().doc, &st().scratch, sizeof st().doc);
    s.received.clear();
    s.loaded_idx = -1;
    s.my_loaded = i;
    text_copy(s.my_loaded_rel, sizeof s.my_loaded_rel, m.rel_path);
    // my_sync compares this hash with the one from the next scan to tell whether the file has
    // changed under the open form.
    text_copy(s.my_loaded_hash, sizeof s.my_loaded_hash, m.hash);
    show_loaded();
    // Not digest(), which would include the carried values. With the fresh digest, a form reloaded
    // with typed text still counts as changed, so opening another form asks first.
    s.fill_base = fresh_digest;
    if (keep) {
        char msg[200];
        std::snprintf(
            msg, sizeof msg,
            "Reloaded \"%.60s\" from the file. What you typed is kept where the field is still there.",
            m.title);
        toast(cs, TOAST_SUCCESS, msg);
    } else {
        s.form_scroll = vui_scroll{};
        s.attach.clear();
        s.show_required = false;
    }
}

// Opens the form a tree row stands for. Values from FORMS_MY_VALUE up are My forms, so
// FORMS_MY_VALUE + 2 is entry 2; values from 0 to std_n - 1 are standard forms. Anything else,
// such as the -1 for no form, does nothing.
void open_tag(client_state *cs, int v) {
    window_state &s = st();
    if (v >= FORMS_MY_VALUE && v - FORMS_MY_VALUE < s.my_n) {
        const forms_mine_entry &m = s.my[size_t(v - FORMS_MY_VALUE)];
        if (m.error[0]) {
            char msg[260];
            std::snprintf(msg, sizeof msg, "This form does not open: %s Press Edit to fix it.", m.error);
            toast(cs, TOAST_ERROR, msg);
            return;
        }
        load_my_form(cs, v - FORMS_MY_VALUE, false);
    } else if (v >= 0 && v < s.std_n) {
        if (s.std_forms[size_t(v)].missing_layout) {
            toast(cs, TOAST_ERROR, "This form is missing its layout file (.html) and can't be filled");
            return;
        }
        load_form(cs, v);
    }
}

// A chosen row opens at once unless another form with changes would be lost.
void choose(client_state *cs, int v) {
    window_state &s = st();
    const bool same = v == s.loaded_idx || (s.my_loaded >= 0 && v == FORMS_MY_VALUE + s.my_loaded);
    if (!s.has_doc || !changed() || same) {
        open_tag(cs, v);
        return;
    }
    // Nothing is loaded yet: the wanted value waits in ask_idx, and ask_dialog opens it if the
    // operator agrees.
    s.ask_open = 1;
    s.ask = ASK_OTHER;
    s.ask_idx = v;
}

// Starts a new mail with the form file itself, not the filled-in values, as its sole attachment.
// Callers check first that the entry has no parse error. The title is cut at 80 bytes in both the
// subject and the text.
void send_my_form(client_state *cs, int i) {
    const forms_mine_entry &m = st().my[size_t(i)];
    act_compose_new(cs);
    if (!cs->compose) return;
    cs->compose->attachments = {m.full_path};
    std::snprintf(cs->compose->subject, sizeof cs->compose->subject, "Form: %.80s (version %d)", m.title,
                  m.version);
    char body[400];
    std::snprintf(
        body, sizeof body,
        "The Zevra form \"%.80s\", version %d, is attached. In the message view press Install form; it "
        "then shows under My forms in Standard Forms.",
        m.title, m.version);
    act_compose_set_body(cs, nullptr, body, "The text");
    cs_toast(cs, TOAST_SUCCESS, "messages:compose",
             "The form is attached to a new mail. Address it and press Send.");
}

// Writes text as a new form called name in My forms and opens it in the Notepad.
bool new_my_form(client_state *cs, const char *name, const std::string &text) {
    // The file is written once a path has been found, and either failure gives the same message
    // and returns false. Callers show their own success message, as the wording differs.
    char path[512];
    if (!forms_mine_new_path(my_dir().c_str(), name, path, sizeof path) ||
        !forms_mine_write(path, text.data(), text.size())) {
        toast(cs, TOAST_ERROR, "Could not make the form file in the data folder.");
        return false;
    }
    // Lists the new file at once, so it is in My forms before Notepad has saved anything.
    my_rescan();
    notepad_request_open(cs, path, 0);
    return true;
}

// Converts standard form p into the text of a form file. It works in scratch, so the form open on
// the page is not disturbed. A result that does not fit the fixed buffer is refused instead of
// being written in part.
void copy_as_zevra(client_state *cs, int p) {
    const forms_std_entry &f = st().std_forms[size_t(p)];
    if (f.missing_layout) {
        toast(cs, TOAST_ERROR, "This form is missing its layout file, so it cannot be copied.");
        return;
    }
    form_msg_ctx ctx{};
    ctx.sender = cs ? cs->station_callsign : nullptr;
    ctx.grid = cs ? cs->station_grid : nullptr;
    std::string out(16385, '\0');
    int dropped = 0;
    if (!form_doc_load(f.full_path, &ctx, &st().scratch) ||
        !zvform_from_winlink(&st().scratch, f.rel_path, ctx.sender, ctx.grid, out.data(), out.size(),
                             &dropped)) {
        toast(cs, TOAST_ERROR, "This form is too large or too complex to copy.");
        return;
    }
    // Cuts the buffer at the text's end, as its remaining zero bytes would otherwise be written to
    // the file.
    out.resize(std::strlen(out.c_str()));
    if (!new_my_form(cs, f.name, out)) return;
    char msg[160];
    std::snprintf(msg, sizeof msg,
                  "Copied to My forms and open in Notepad. Layout and scripts are not copied.%s",
                  dropped ? " Placeholders with no field were removed." : "");
    toast(cs, TOAST_SUCCESS, msg);
}

// Flips whether form p is hidden. The list holds relative paths, not indexes, so a form stays
// hidden when a later scan numbers the forms differently.
void hide_toggle(client_state *cs, int p) {
    window_state &s = st();
    const forms_std_entry &f = s.std_forms[size_t(p)];
    const bool hide = !forms_hidden_has(&s.hidden, f.rel_path);
    if (!forms_hidden_set(&s.hidden, f.rel_path, hide)) {
        toast(cs, TOAST_ERROR, "Could not save the list of hidden forms in the data folder.");
        return;
    }
    if (!save_hidden(cs)) return;
    char msg[200];
    if (hide)
        std::snprintf(msg, sizeof msg,
                      "Hid \"%.60s\". It is listed under Hidden Winlink forms at the end of the list.",
                      f.name);
    else
        std::snprintf(msg, sizeof msg, "\"%.60s\" is back in its folder.", f.name);
    toast(cs, TOAST_SUCCESS, msg);
}

// Hides a folder's forms with one write of the list at the end. The count for the message comes
// back in n, which gives "1 form" but "4 forms".
void hide_folder(client_state *cs, const char *folder) {
    window_state &s = st();
    int n = 0;
    if (!forms_hide_folder(&s.hidden, s.std_forms.data(), s.std_n, folder, &n)) {
        toast(cs, TOAST_ERROR, "Could not save the list of hidden forms in the data folder.");
        return;
    }
    if (!save_hidden(cs)) return;
    char msg[220];
    std::snprintf(
        msg, sizeof msg,
        "Hid %d form%s in %.80s. They are listed under Hidden Winlink forms at the end of the list.", n,
        n == 1 ? "" : "s", folder);
    toast(cs, TOAST_SUCCESS, msg);
}

// ---- the selector -----------------------------------------------------------------------------

struct action_row {
    // Where the next button goes and the limit on the right. Buttons are placed from left to right
    // with a gap of 6 px.
    float x, y, right;
    int n = 0;
    // A button of the row; false once the row is full.
    bool button(const char *label, const char *tip, bool *pressed) {
        const float w = float(vui_button_w(label));
        // A button that would pass the right edge is left out: at x 220 with width 90 it would end
        // at 310, past a limit of 300. The first button is drawn whatever its width. When false is
        // returned, pressed is not written, so callers test the result before they look at
        // pressed.
        if (n > 0 && x + w > right) return false;
        const Rectangle r{x, y, w, ROW_H};
        // The id follows from the place in the row, not from the label, so the second button has
        // the same id whether it says Edit or Hide.
        const vui_widget_id id = ID_ACTIONS + n++;
        *pressed = vui_button(id, r, label);
        vui_tooltip(id, r, tip);
        x += w + 6;
        return true;
    }
};

const char *const TIP_NEW =
    "Start a form of your own. It opens in Notepad; Save it there and it shows under My forms.";
const char *const TIP_EDIT = "Open this form file in Notepad. Saving it reloads the form here.";
const char *const TIP_SEND =
    "Attach this form file to a new mail. The other station presses Install form in the message.";
const char *const TIP_COPY =
    "Copy this Winlink form into My forms as a form file you can edit. Its fields and message come across; "
    "its layout "
    "and scripts do not.";
const char *const TIP_HIDE =
    "Leave this form out of the list, the search and Recent. It stays installed: it is listed under Hidden "
    "Winlink "
    "forms at the end, where Show brings it back.";
const char *const TIP_SHOW = "Put this form back in its folder in the list.";
const char *const TIP_HIDE_FOLDER =
    "Hide every form in this folder. They stay installed and are listed under Hidden Winlink forms at the "
    "end; Show "
    "all hidden forms on the Installed tab brings them all back.";

// The buttons for the row value v (or a folder of the standard forms); 26 px high.
void draw_form_actions(client_state *cs, float x0, float y, float right, int v, const char *folder,
                       bool form_view) {
    // The same row serves the selector and the form page. form_view leaves out New form, Hide and
    // Hide folder, which act on the list. A value that stands for no form, like the -1 of a
    // received form, gets no buttons of its own.
    window_state &s = st();
    action_row row{x0, y, right};
    bool pressed = false;
    const bool my = v >= FORMS_MY_VALUE && v - FORMS_MY_VALUE < s.my_n;
    const bool std_form = v >= 0 && v < s.std_n;
    if (!form_view) {
        // The test runs from left to right: the file is made if the button was drawn and pressed,
        // and the message is shown if the file was made.
        if (row.button("New form", TIP_NEW, &pressed) && pressed &&
            new_my_form(cs, "My new form", zvform_starter()))
            toast(cs, TOAST_SUCCESS,
                  "A new form is open in Notepad. Change it and Save: it shows under My forms.");
    }
    if (my) {
        const int i = v - FORMS_MY_VALUE;
        const forms_mine_entry &m = s.my[size_t(i)];
        // For a form that does not parse, Notepad opens at the line of the mistake; 0 asks for no
        // particular line.
        if (row.button("Edit", TIP_EDIT, &pressed) && pressed)
            notepad_request_open(cs, m.full_path, m.error[0] ? m.error_line : 0);
        // A form with a mistake has no Send form button, so send_my_form is not reached with one
        // from here.
        if (!m.error[0] && row.button("Send form", TIP_SEND, &pressed) && pressed) send_my_form(cs, i);
    } else if (std_form) {
        if (row.button("Copy as Zevra form", TIP_COPY, &pressed) && pressed) copy_as_zevra(cs, v);
        if (!form_view) {
            const bool hidden = forms_hidden_has(&s.hidden, s.std_forms[size_t(v)].rel_path);
            if (row.button(hidden ? "Show" : "Hide", hidden ? TIP_SHOW : TIP_HIDE, &pressed) && pressed)
                hide_toggle(cs, v);
        }
    } else if (!form_view && folder && folder[0]) {
        if (row.button("Hide folder", TIP_HIDE_FOLDER, &pressed) && pressed) hide_folder(cs, folder);
    }
}

// The forms collection's download button and status; 29 px high.
void draw_fetch_forms(client_state *cs, const char *label, float x, float y, float right) {
    // While a download runs the button gives way to the status text. The status is shown for as
    // long as the phase is not 0, so a result can stand beside the button once the download is
    // over.
    if (!form_library_busy()) {
        const float w = std::max(190.0f, float(vs_text_w_r(label, 1)) + 24);
        if (vui_button(ID_FETCH, Rectangle{right - w, y, w, ROW_H}, label)) {
            if (linked(cs))
                form_library_start(cs->link, (forms_folder() + "/winlink").c_str(), inflate_bounded);
            else
                toast(cs, TOAST_ERROR, "Connect to a station first: the daemon fetches the forms");
        }
    }
    if (form_library_phase() != 0) {
        const int ty = int(y + (ROW_H - float(vs_text_h(1))) / 2);
        vs_text_r(form_library_status(), int(x), ty, 1,
                  col(form_library_phase() == 4 ? th()->text : th()->text_dim));
    }
}

bool key_open(uint32_t key) {
    const std::vector<uint32_t> &k = st().open_keys;
    return std::find(k.begin(), k.end(), key) != k.end();
}

// Opening a key twice stores it once. Removing one moves the last key into its place, as the order
// has no meaning. With 256 keys stored a further folder is not remembered, and the next frame
// shows it closed.
void key_set(uint32_t key, bool open) {
    std::vector<uint32_t> &k = st().open_keys;
    auto it = std::find(k.begin(), k.end(), key);
    if (open && it == k.end() && k.size() < 256) k.push_back(key);
    if (!open && it != k.end()) {
        *it = k.back();
        k.pop_back();
    }
}

// Builds the visible rows from both lists, the recent forms, the hidden list and the filter. A
// count of -1, meaning not scanned, is passed as 0.
int build_rows() {
    window_state &s = st();
    const forms_tree_input in{s.my.data(), std::max(0, s.my_n), s.std_forms.data(), std::max(0, s.std_n),
                              s.recent,    s.recent_n,          &s.hidden,          s.filter};
    return forms_tree_build(&in, s.rows.data(), FORMS_TREE_MAX);
}

// Lays the parts out from the top: download button, search box, buttons for the selected row, its
// error text if any, then the tree in the space left. The buttons act on the selection the frame
// began with; a click in the tree reaches them at the next frame.
void draw_selector(client_state *cs, Rectangle r) {
    window_state &s = st();
    const float x0 = r.x + 10, right = r.x + r.width - 10;
    float y = r.y + 10;
    if (s.std_n <= 0) {
        y += float(vs_text_wrapped_r("No standard forms are installed. Press Get forms from Winlink and the "
                                     "station fetches Winlink's collection (it needs internet access), or "
                                     "press New form to write a form of your own.",
                                     int(x0), int(y), int(r.width - 20), 1, col(th()->text_dim))) +
             7;
        draw_fetch_forms(cs, "Get forms from Winlink", x0, y, right);
    } else {
        draw_fetch_forms(cs, "Update forms from Winlink", x0, y, right);
    }
    y += 29;
    vs_text_r("Search:", int(x0), int(y + (ROW_H - float(vs_text_h(1))) / 2), 1, col(th()->text));
    // The input edits s.filter directly, and build_rows reads it further down, so typed text
    // narrows the tree in the same frame.
    s.filter_edit.text = s.filter;
    s.filter_edit.size = sizeof s.filter;
    vui_text_input(ID_FILTER, Rectangle{r.x + 66, y, r.width - 76, ROW_H}, &s.filter_edit, "type to filter");
    y += 29;

    if (s.first_selector) {
        s.first_selector = false;
        // An empty input with room for a single row yields the first heading, and with it the key
        // that has to be marked open.
        const forms_tree_input none{};
        forms_tree_row top[1];
        if (forms_tree_build(&none, top, 1) == 1) key_set(top[0].key, true);  // "My forms" starts open
    }
    const int n = build_rows();
    int sel = -1;
    for (int i = 0; i < n; i++) {
        // The tree widget works with row indexes, so the remembered keys are turned into flags for
        // this frame's rows here and turned back after it is drawn.
        if (!s.rows[size_t(i)].leaf) s.expanded[i] = key_open(s.rows[size_t(i)].key);
        if (s.sel_key && s.rows[size_t(i)].key == s.sel_key) sel = i;
    }
    const forms_tree_row *chosen = sel >= 0 ? &s.rows[size_t(sel)] : nullptr;
    draw_form_actions(cs, x0, y, right, chosen ? chosen->value : -1,
                      chosen && !chosen->leaf ? chosen->folder : nullptr, false);
    y += 26;
    if (chosen && chosen->value >= FORMS_MY_VALUE && chosen->value - FORMS_MY_VALUE < s.my_n) {
        const forms_mine_entry &m = s.my[size_t(chosen->value - FORMS_MY_VALUE)];
        if (m.error[0])
            y +=
                float(vs_text_wrapped_r(m.error, int(x0), int(y), int(r.width - 20), 0, col(th()->text))) + 7;
    }

    const char *whose = forms_whose_line();
    const float line_h = float(vs_text_h(0));
    // The tree takes what is left above two small lines for the attribution text, but at least 40
    // px. With the bottom at 500, y at 150 and 14 px lines it is 500 - 10 - 28 - 7 - 150 = 305 px
    // high.
    const float tree_h = std::max(40.0f, r.y + r.height - 10 - 2 * line_h - 7 - y);
    // At least one element, so that an empty list still gives a valid pointer.
    std::vector<vui_tree_row> trow(size_t(std::max(n, 1)));
    for (int i = 0; i < n; i++) {
        const forms_tree_row &fr = s.rows[size_t(i)];
        trow[size_t(i)] =
            vui_tree_row{fr.label, fr.depth, uint8_t(fr.leaf), fr.badge[0] ? fr.badge : nullptr};
    }
    s.tree.expanded = s.expanded;
    s.tree.selected = sel;
    vui_tree(ID_TREE, Rectangle{x0, y, r.width - 20, tree_h}, &s.tree, trow.data(), n);
    for (int i = 0; i < n; i++)
        if (!s.rows[size_t(i)].leaf) key_set(s.rows[size_t(i)].key, s.expanded[i] != 0);
    // The selection is stored by key, or as 0 when the row is out of range, for the next frame's
    // rebuilt rows.
    s.sel_key = s.tree.selected >= 0 && s.tree.selected < n ? s.rows[size_t(s.tree.selected)].key : 0;
    vs_text_wrapped_r(whose, int(x0), int(y + tree_h + 3), int(r.width - 20), 0, col(th()->text_dim));
    // Done last because choose can load a form. Folder rows and leaves with a negative value open
    // nothing.
    if (s.tree.activated >= 0 && s.tree.activated < n) {
        const forms_tree_row &a = s.rows[size_t(s.tree.activated)];
        if (a.leaf && a.value >= 0) choose(cs, a.value);
    }
}

// Asks before typed values are lost. The answer is acted on after vui_modal_end, so the dialog's
// drawing is finished before a form is reset or replaced.
void ask_dialog(client_state *cs) {
    window_state &s = st();
    const Rectangle b = vui_modal_begin(
        ID_ASK, 440, 160, s.ask == ASK_CLEAR ? "Clear this form?" : "Open another form?", &s.ask_open);
    const int bx = int(b.x) + 12, bw = int(b.width) - 24;
    const int h1 = vs_text_wrapped_r("What you filled in on this form is lost.", bx, int(b.y) + 8, bw, 1,
                                     col(th()->text));
    vs_text_wrapped_r("\"Save draft\" keeps it in a file first.", bx, int(b.y) + 8 + h1 + 4, bw, 1,
                      col(th()->text_dim));
    const char *yes = s.ask == ASK_CLEAR ? "Clear it" : "Open the other form";
    const float kh = float(vs_metrics()->control_h);
    const float kw = float(vui_button_w("Keep it")), yw = float(vui_button_w(yes));
    const float by = b.y + b.height - 8 - kh;
    const bool keep = vui_button(ID_ASK_KEEP, Rectangle{b.x + b.width - 12 - kw, by, kw, kh}, "Keep it");
    const bool yes_pressed =
        vui_button(ID_ASK_DO, Rectangle{b.x + b.width - 12 - kw - 6 - yw, by, yw, kh}, yes);
    vui_modal_end();
    if (yes_pressed) {
        if (s.ask == ASK_CLEAR) {
            form_reset(&st().doc);
            widgets_clear();
            // The reset values become the new unchanged state, or the cleared form would itself
            // count as changed.
            s.fill_base = digest();
        } else {
            // Goes straight to open_tag: choose would see the same unsaved values and ask again.
            open_tag(cs, s.ask_idx);
        }
    }
    if (keep || yes_pressed) s.ask_open = 0;
}

// ---- the form view ----------------------------------------------------------------------------

void request_file(int mode, const char *start, const char *ext, const char *title, const char *name,
                  int action) {
    // One request is tracked at a time. A second one replaces the token and the action, and the
    // answer to the first is then no longer collected.
    window_state &s = st();
    s.fd_token = file_pick_request(mode, "Standard Forms", title ? title : "File", start ? start : "",
                                   name ? name : "");
    if (ext && ext[0]) text_copy(file_pick()->filter, sizeof file_pick()->filter, ext);
    s.fd_action = action;
}

void ask_save_draft() {
    char name[128];
    std::snprintf(name, sizeof name, "%s data.txt", form_name());
    request_file(VUI_FD_SAVE, client_data_subdir("form_drafts"), ".txt", "Save draft", name, PICK_SAVE_DRAFT);
}
void ask_load_draft() {
    request_file(VUI_FD_OPEN, client_data_subdir("form_drafts"), ".txt", "Load draft", nullptr,
                 PICK_LOAD_DRAFT);
}
void ask_attach() { request_file(VUI_FD_OPEN, nullptr, nullptr, "Attach file", nullptr, PICK_ATTACH); }
void ask_pdf() {
    // The temporary name lives until the call returns, long enough for request_file to pass it on.
    request_file(VUI_FD_SAVE, nullptr, ".pdf", "Save PDF", compose_safe_name(form_name(), 80).c_str(),
                 PICK_PDF);
}

// Holds at most ATTACH_MAX files for the mail that harvest makes; nothing is read or copied here.
// With quiet set neither the limit nor the success is reported, which suits a drop of many files
// at once.
void add_attachment(client_state *cs, const char *path, bool quiet) {
    window_state &s = st();
    if (int(s.attach.size()) >= ATTACH_MAX) {
        if (!quiet) toast(cs, TOAST_WARNING, "Attachment limit reached");
        return;
    }
    s.attach.emplace_back(path, std::min<size_t>(std::strlen(path), 511));
    if (!quiet) toast(cs, TOAST_SUCCESS, "File attached");
}

void poll_file_result(client_state *cs) {
    window_state &s = st();
    if (!s.fd_token) return;
    file_pick_serve_test();
    char path[1024];
    // 0 means the dialog is still open, so the token is kept and asked again next frame. A 1 with
    // a path is a chosen file; any other result ends the request without doing anything.
    const int got = file_pick_take(s.fd_token, path, sizeof path);
    if (got == 0) return;
    // Token and action are cleared before the work starts, so an answer is handled once.
    s.fd_token = 0;
    const int action = s.fd_action;
    s.fd_action = 0;
    if (got != 1 || !path[0]) return;
    if (action == PICK_SAVE_DRAFT) {
        // The draft records which form it belongs to: a relative path for a standard form, the
        // same with "mine/" in front for one of My forms, and nothing for a received form.
        char ref[300] = {};
        if (s.my_loaded >= 0)
            std::snprintf(ref, sizeof ref, "mine/%s", s.my_loaded_rel);
        else if (s.loaded_idx >= 0 && s.loaded_idx < s.std_n)
            text_copy(ref, sizeof ref, s.std_forms[size_t(s.loaded_idx)].rel_path);
        if (form_draft_save(&st().doc, ref[0] ? ref : nullptr, path)) {
            toast(cs, TOAST_SUCCESS, "Draft saved");
            // Saved values count as unchanged from here on, so opening another form does not ask.
            s.fill_base = digest();
        } else {
            toast(cs, TOAST_ERROR, "Save failed");
        }
    } else if (action == PICK_LOAD_DRAFT) {
        const int n = form_draft_load(&st().doc, path);
        if (n < 0) {
            toast(cs, TOAST_ERROR, "Load failed");
        } else {
            // Loading a draft changes the node values beneath the widgets, so their cursors and
            // dropdown states have to start afresh.
            widgets_clear();
            s.fill_base = digest();
            char msg[64];
            std::snprintf(msg, sizeof msg, "Draft loaded (%d fields)", n);
            toast(cs, TOAST_SUCCESS, msg);
        }
    } else if (action == PICK_ATTACH) {
        add_attachment(cs, path, false);
    } else if (action == PICK_PDF) {
        if (form_print_to_pdf(&st().doc, path)) {
            toast(cs, TOAST_SUCCESS, "PDF saved");
            struct stat sb {};
            // The PDF is opened in the system's viewer if a regular file is really there after the
            // export.
            if (stat(path, &sb) == 0 && S_ISREG(sb.st_mode)) client_open_with_os(path);
        } else {
            toast(cs, TOAST_ERROR, "PDF export failed");
        }
    }
}

// Turns the filled-in form into a new mail. It stops at empty required fields, then writes subject
// and body from the nodes, and fills Compose with them, the form data and the attached files. The
// form itself stays open and unchanged.
void harvest(client_state *cs) {
    window_state &s = st();
    const int empty = form_fill_required_empty(&st().doc);
    if (empty > 0) {
        // From now on the page frames the required fields that are empty, until a later send
        // succeeds in this check or another form is opened.
        s.show_required = true;
        char msg[64];
        std::snprintf(msg, sizeof msg, "%d required field%s still empty", empty, empty == 1 ? "" : "s");
        toast(cs, TOAST_WARNING, msg);
        return;
    }
    s.show_required = false;
    std::string subject(256, '\0'), body(8192, '\0');
    const int fields = form_serialize(&st().doc, subject.data(), subject.size(), body.data(), body.size());
    subject.resize(std::strlen(subject.c_str()));
    body.resize(std::strlen(body.c_str()));
    if (!cs) return;
    // Reported after the required fields have passed, so a refused send does not use up the form's
    // number.
    if (s.my_loaded >= 0) forms_mine_seq_used(my_dir().c_str(), s.my_loaded_rel);
    act_compose_new(cs);
    if (!cs->compose) return;
    // At most 127 bytes, cut at a character boundary so that a UTF-8 character is not split.
    text_copy(cs->compose->subject, sizeof cs->compose->subject, subject.c_str(), 127, TEXT_CUT_UTF8);
    act_compose_set_body(cs, nullptr, body.c_str(), "The form");
    // Set for standard forms; one of My forms or a received form has no template file here, and
    // null is passed.
    const char *tmpl =
        s.loaded_idx >= 0 && s.loaded_idx < s.std_n ? s.std_forms[size_t(s.loaded_idx)].full_path : nullptr;
    form_zvfd_prepare(cs, tmpl, &st().doc);
    // The files listed with the form go with the mail.
    for (const std::string &a : s.attach) compose_model_attach(cs->compose, a.c_str());
    char msg[96];
    std::snprintf(msg, sizeof msg, "Form harvested to Compose: %d fields%s", fields,
                  s.attach.empty() ? "" : " (+attachments listed)");
    toast(cs, TOAST_SUCCESS, msg);
}

void press_action(client_state *cs, int action) {
    switch (action) {
        case FORM_ACT_SAVE:
            ask_save_draft();
            break;
        case FORM_ACT_LOAD:
            ask_load_draft();
            break;
        case FORM_ACT_ATTACH:
            ask_attach();
            break;
        case FORM_ACT_PRINT:
            ask_pdf();
            break;
        default:
            // Any action not named above sends the form to Compose, which includes a plain Submit
            // button.
            harvest(cs);
            break;
    }
}

// Draws the four page tools and, on the right, how many files are attached. Returns the y of the
// next row, 26 px down.
float draw_form_toolbar(client_state *cs, float x, float w, float y) {
    struct tool {
        const char *label;
        void (*ask)();
    } tools[] = {{"Save draft", ask_save_draft},
                 {"Load draft", ask_load_draft},
                 {"Attach\xe2\x80\xa6", ask_attach},
                 {"Save PDF", ask_pdf}};
    float bx = x + 10;
    for (int i = 0; i < 4; i++) {
        const float tw = float(vs_text_w_r(tools[i].label, 1));
        if (vui_button(ID_TOOLBAR + i, Rectangle{bx, y, tw + 20, ROW_H}, tools[i].label)) tools[i].ask();
        bx += tw + 26;
    }
    const window_state &s = st();
    if (!s.attach.empty()) {
        char n[32];
        std::snprintf(n, sizeof n, "%d attachment%s", int(s.attach.size()), s.attach.size() == 1 ? "" : "s");
        vs_text_r(n, int(x + w - 10 - float(vs_text_w_r(n, 0))), int(y + (ROW_H - float(vs_text_h(0))) / 2),
                  0, col(th()->select));
    }
    (void)cs;
    return y + 26;
}

// ---- the page ---------------------------------------------------------------------------------

int char_w() { return vs_text_h(1) * 6 / 10; }
// The width for a field of size characters. With text 15 px high a character counts as 15 * 6 / 10
// = 9 px, so size 10 gives 98 px, and a size below 1 counts as 24 and gives 224 px.
float input_w(int size) { return float((size < 1 ? 24 : size) * char_w() + 8); }

// Draws a red frame just outside an empty required field. The value is tested anew each frame, so
// the frame goes as soon as something is typed.
void mark_required(const form_node &n, Rectangle r) {
    if (!st().show_required || !n.required || n.value[0]) return;
    vcr_DrawRectangleLinesEx(Rectangle{r.x - 2, r.y - 2, r.width + 4, r.height + 4}, 2,
                             Color{204, 0, 0, 255});
}

// The place on the page where the next item goes. px and py are its left and top, x0 and W the
// page's left edge and width, and rb the lowest bottom reached in the current row, which the next
// row must clear.
struct pen {
    forms_window *rec;  // the widgets the page's fields keep
    float x0, W, px, py, rb;
    bool on_row = false;
    void new_row() {
        // Moves down by the normal pitch or by what the tallest item needs. From 100, a 22 px
        // field ends at 122 and both give 129; a 26 px button ends at 126 and pushes the row to
        // 133.
        py = std::max(py + 29, rb + 7);
        rb = py;
        px = x0;
        on_row = false;
    }
    void fit(float iw) {
        // Wraps when the item would pass the right edge and something already stands on the row.
        // An item wider than the page is therefore drawn at the row's start instead of moving down
        // for nothing.
        if (on_row && px + iw > x0 + W && px > x0) new_row();
    }
};

Color text_colour(const form_node &n) { return col(n.bold ? th()->select : th()->text); }

// Gathers words into a line and draws it as one text when the next word no longer fits. The pen is
// left behind the last word, so a field that follows can stand on the same row.
void draw_wrapped(pen *p, const char *text, int role, Color c) {
    std::string line;
    const float space = float(vs_text_w_r(" ", role));
    auto flush = [&] {
        if (line.empty()) return;
        vs_text_r(line.c_str(), int(p->px), int(p->py + (ROW_H - float(vs_text_h(role))) / 2), role, c);
        p->px += float(vs_text_w_r(line.c_str(), role));
        p->rb = std::max(p->rb, p->py + ROW_H);
        p->on_row = true;
    };
    const char *at = text;
    while (*at) {
        while (*at == ' ') at++;
        if (!*at) break;
        const size_t len = std::strcspn(at, " ");
        // A single word is cut at 255 bytes.
        std::string word(at, std::min<size_t>(len, 255));
        at += len;
        if (line.empty()) {
            line = word;
            continue;
        }
        const float lw = float(vs_text_w_r(line.c_str(), role)), ww = float(vs_text_w_r(word.c_str(), role));
        if (p->px + lw + space + ww <= p->x0 + p->W) {
            if (line.size() + 1 + word.size() <= 255) line += " " + word;
            continue;
        }
        vs_text_r(line.c_str(), int(p->px), int(p->py + (ROW_H - float(vs_text_h(role))) / 2), role, c);
        p->rb = std::max(p->rb, p->py + ROW_H);
        // The first line begins wherever the pen stands; lines after a wrap begin at the page's
        // left edge.
        p->px = p->x0;
        p->py += 29;
        p->rb = std::max(p->rb, p->py);
        line = word;
    }
    flush();
}

// The widget edits the node's value directly, so no copying back is needed. Its buffer and size
// are set at each draw because widgets_take can have cleared them.
void text_field(forms_window &rec, int i, form_node &n, Rectangle r) {
    vui_text_edit &e = rec.fields[i];
    e.text = n.value;
    e.size = FIELD_CAP;
    vui_text_input(ID_NODE + i, r, &e, nullptr);
    mark_required(n, r);
}

// At least four text lines: with text 15 px high that is 4 * 17 + 8 = 76 px. The page and the grid
// both use it, for the box and for the space it takes.
float area_h(const form_node &n) { return float(std::max(4, n.rows) * (vs_text_h(1) + 2) + 8); }

void text_area(forms_window &rec, int i, form_node &n, Rectangle r) {
    vui_text_area_edit &e = rec.areas[i];
    e.text = n.value;
    e.size = FORM_VALUE_MAX;
    vui_text_area(ID_NODE + i, r, &e, nullptr);
    mark_required(n, r);
}

void choice(forms_window &rec, int i, form_node &n, Rectangle r) {
    const char *labels[FORM_MAX_OPTIONS];
    for (int k = 0; k < n.option_count; k++) labels[k] = n.options[k].label;
    // The node holds the choice and the dropdown borrows it: copied in before the draw and back
    // after, so a value set by a reset or a draft shows at once.
    rec.choices[i].selected = n.selected;
    vui_dropdown(ID_NODE + i, r, &rec.choices[i], labels, n.option_count);
    n.selected = rec.choices[i].selected;
}

void check(int i, form_node &n, Rectangle r) {
    bool v = n.checked != 0;
    vui_checkbox(ID_NODE + i, r, n.text, &v);
    n.checked = v ? 1 : 0;
}

// Draws one row per option and returns the height used, 66 px for three options, which the caller
// adds to its own position.
float radio(int i, form_node &n, Rectangle r) {
    const char *labels[FORM_MAX_OPTIONS];
    for (int k = 0; k < n.option_count; k++) labels[k] = n.options[k].label;
    n.selected = vui_radio_group(ID_NODE + i, r, ROW_H, labels, n.option_count, n.selected);
    return ROW_H * float(n.option_count);
}

// With changed values the question comes first, and ask_dialog then does the reset; otherwise the
// form is reset at once.
void reset_pressed() {
    window_state &s = st();
    if (changed()) {
        s.ask_open = 1;
        s.ask = ASK_CLEAR;
        return;
    }
    form_reset(&st().doc);
    widgets_clear();
}

// The natural width of a grid cell.
struct cell {
    // label and input are node indexes, or -1 when the cell has none. A cell in column 2 with span
    // 3 covers columns 2, 3 and 4.
    int label = -1, input = -1, column = 0, span = 1;
};

// The width a cell would like: the wider of label and input, plus 8 px for the 4 px margins that
// grid_run leaves on both sides. A 50 px label over a 98 px field gives 106.
float cell_natural_w(const cell &c) {
    float lw = 0;
    if (c.label >= 0) {
        const form_node &l = st().doc.nodes[c.label];
        lw = float(vs_text_w_r(l.text, l.kind == FORM_HEADING ? 4 : 1));
    }
    if (c.input < 0) return lw + 8;
    const form_node &in = st().doc.nodes[c.input];
    if (in.kind == FORM_CHECK) return std::max(lw, float(vs_text_w_r(in.text, 1)) + 22) + 8;
    return std::max(lw, std::clamp(input_w(in.size), 60.0f, 9999.0f)) + 8;
}

// Lays out and draws a run of grid nodes from i; the index after the run.
int grid_run(pen *p, int i, client_state *cs) {
    // The run lasts until the first node that is not in a grid. This index is returned even when
    // rows or cells are left out, so the page goes on after the table.
    const int end = [&] {
        int e = i;
        while (e < st().doc.count && st().doc.nodes[e].in_grid) e++;
        return e;
    }();
    if (p->on_row) p->py = std::max(p->py + 29, p->rb + 7);
    // First pass: sorts the nodes into rows of cells, with at most 64 rows and 32 cells in a row.
    // Empty rows are not kept.
    std::vector<std::vector<cell>> rows(1);
    bool open = false;
    for (int k = i; k < end && rows.size() <= 64; k++) {
        const form_node &n = st().doc.nodes[k];
        if (n.kind == FORM_ROW) {
            if (!rows.back().empty()) {
                if (rows.size() == 64) break;
                rows.emplace_back();
            }
            open = false;
            continue;
        }
        if (n.kind == FORM_PARA) continue;
        // A cell begins at a node marked as a cell start, or at the first node after a row marker.
        // That second case makes sure the current row has a cell before its last one is used
        // below.
        if (n.cell_start || !open) {
            if (rows.back().size() >= 32) continue;
            cell c;
            c.column = std::max(0, n.column);
            c.span = n.colspan < 1 ? 1 : n.colspan;
            rows.back().push_back(c);
            open = true;
        }
        cell &c = rows.back().back();
        // The first non-empty text becomes the cell's label and the first input its field; further
        // ones in the same cell are not taken up.
        if ((n.kind == FORM_TEXT || n.kind == FORM_HEADING) && n.text[0] && c.label < 0) c.label = k;
        if (n.kind >= FORM_FIELD && n.kind <= FORM_RADIO && c.input < 0) c.input = k;
    }
    if (rows.back().empty()) rows.pop_back();
    int columns = 0;
    for (const auto &r : rows)
        for (const cell &c : r) columns = std::max(columns, c.column + c.span);
    columns = std::min(columns, 32);
    // A table with nothing to show takes no height: the pen goes back to the left edge.
    if (rows.empty() || columns == 0) {
        p->px = p->x0;
        p->on_row = false;
        return end;
    }
    std::vector<float> wid(size_t(columns), 0);
    // Second pass: cells of one column set the widths first, with a minimum of 40 px, and cells
    // that span columns then widen them if needed.
    for (const auto &r : rows)
        for (const cell &c : r)
            if (c.span == 1 && c.column < columns)
                wid[size_t(c.column)] = std::max(wid[size_t(c.column)], cell_natural_w(c));
    for (float &w : wid) w = std::max(w, 40.0f);
    for (const auto &r : rows)
        for (const cell &c : r) {
            if (c.span < 2 || c.column >= columns) continue;
            const int last = std::min(columns, c.column + c.span);
            float sum = 0;
            for (int k = c.column; k < last; k++) sum += wid[size_t(k)];
            const float nat = cell_natural_w(c);
            if (sum < nat)
                for (int k = c.column; k < last; k++) wid[size_t(k)] += (nat - sum) / float(c.span);
        }
    float total = 0;
    for (float w : wid) total += w;
    const float W = std::max(0.0f, p->W);
    // A table wider than the page is scaled down in proportion. At 600 px in a page of 300 a 120
    // px column becomes 60, while one of 24 px stops at the 18 px minimum, so the sum can end
    // slightly above the page width.
    if (total > W)
        for (float &w : wid) w = std::max(18.0f, w * W / total);
    // edge[k] is the left side of column k and edge[k + 1] its right side, hence one entry more
    // than there are columns.
    std::vector<float> edge(size_t(columns) + 1, p->x0);
    for (int k = 0; k < columns; k++) edge[size_t(k) + 1] = edge[size_t(k)] + wid[size_t(k)];

    float top = p->py;
    for (const auto &r : rows) {
        float bottom = top;
        for (const cell &c : r) {
            // Both ends are held inside the table, so a cell that starts beyond the last column is
            // drawn in the last one.
            const int c0 = std::min(c.column, columns - 1), c1 = std::min(c.column + c.span, columns);
            const float left = edge[size_t(c0)] + 4;
            const float w = std::max(16.0f, edge[size_t(c1)] - edge[size_t(c0)] - 8);
            float y = top + 4;
            if (c.label >= 0) {
                const form_node &l = st().doc.nodes[c.label];
                const int role = l.kind == FORM_HEADING ? 4 : 1;
                const float lw = float(vs_text_w_r(l.text, role));
                // The label is centred when it is narrower than the cell, else it starts at the
                // left so that its beginning stays readable.
                vs_text_r(l.text, int(lw < w ? left + (w - lw) / 2 : left), int(y), role, text_colour(l));
                y += float(vs_text_h(role)) + (c.input >= 0 ? 3 : 0);
            }
            if (c.input >= 0) {
                form_node &in = st().doc.nodes[c.input];
                const Rectangle ir{left, y, w, ROW_H};
                if (in.kind == FORM_CHOICE) {
                    choice(*p->rec, c.input, in, ir), y += ROW_H;
                } else if (in.kind == FORM_FIELD && in.size >= 0) {
                    text_field(*p->rec, c.input, in, ir), y += ROW_H;
                } else if (in.kind == FORM_AREA && in.size >= 0) {
                    const float h = area_h(in);
                    text_area(*p->rec, c.input, in, Rectangle{left, y, w, h}), y += h;
                } else if (in.kind == FORM_CHECK) {
                    check(c.input, in, ir), y += ROW_H;
                } else if (in.kind == FORM_RADIO) {
                    y += radio(c.input, in, Rectangle{left, y, w, ROW_H * float(in.option_count)});
                }
            }
            // The tallest cell decides where the row's rule is drawn and where the next row
            // begins.
            bottom = std::max(bottom, y + 4);
        }
        vcr_DrawLineEx(Vector2{p->x0, bottom}, Vector2{edge.back(), bottom}, 1, col(th()->rule));
        top = bottom + 1;
    }
    p->py = top - 1 + 8;
    p->rb = p->py;
    p->px = p->x0;
    p->on_row = false;
    (void)cs;
    return end;
}

// The node after i that a label over a field pairs with, or -1.
int label_partner(int i) {
    // Accepts text that starts a cell, followed by a field or choice in the same cell, with at
    // most one paragraph break between. For text at node 4, a break at 5 and a field at 6 the
    // result is 6, and the caller then skips node 5 as well.
    const form_node &t = st().doc.nodes[i];
    if (t.kind != FORM_TEXT || !t.cell_start || !t.text[0]) return -1;
    int k = i + 1;
    if (k < st().doc.count && st().doc.nodes[k].kind == FORM_PARA) k++;
    if (k >= st().doc.count) return -1;
    const form_node &f = st().doc.nodes[k];
    if (f.cell_start) return -1;
    if ((f.kind == FORM_FIELD && f.size >= 0) || f.kind == FORM_CHOICE) return k;
    return -1;
}

// A run whose nodes are all in column 0 is not treated as a table: its nodes flow down the page
// like the rest.
bool grid_has_columns(int i) {
    for (int k = i; k < st().doc.count && st().doc.nodes[k].in_grid; k++)
        if (st().doc.nodes[k].column > 0) return true;
    return false;
}

// Walks the nodes in order, moving the pen along and wrapping as it goes, and returns the height
// used for the scroll view. Drawing and input are one step: the widgets write typed values into
// the nodes as they are drawn.
float draw_form_body(forms_window &rec, client_state *cs, Rectangle r) {
    vcr_DrawRectangleRec(r, col(th()->face));
    // Has to come before the first widget, or a newly loaded form would be drawn with the cursors
    // of the one before it.
    widgets_take(rec);
    pen p{&rec, r.x + 10, r.width - 20, r.x + 10, r.y + 10, r.y + 10};
    for (int i = 0; i < st().doc.count; i++) {
        form_node &n = st().doc.nodes[i];
        if (n.in_grid && (i == 0 || !st().doc.nodes[i - 1].in_grid) && grid_has_columns(i)) {
            // grid_run returns the index after the table; one is taken off because the loop adds
            // it back.
            i = grid_run(&p, i, cs) - 1;
            continue;
        }
        if (n.cell_start && p.on_row) p.px += 14;
        if (n.cell_start && n.kind == FORM_TEXT) {
            const int k = label_partner(i);
            if (k >= 0) {
                form_node &f = st().doc.nodes[k];
                // The upper bound is raised to at least 60, since std::clamp needs its lower bound
                // to be no greater than its upper one, even in a very narrow window.
                const float fw = std::clamp(input_w(f.size), 60.0f, std::max(60.0f, p.W));
                const float cw = std::max(float(vs_text_w_r(n.text, 1)), fw);
                p.fit(cw);
                vs_text_r(n.text, int(p.px), int(p.py + (ROW_H - float(vs_text_h(1))) / 2), 1,
                          text_colour(n));
                // The label takes the first 22 px and the field stands below it, so the pair ends
                // 44 px under the row's top.
                const Rectangle fr{p.px, p.py + 22, fw, ROW_H};
                if (f.kind == FORM_FIELD)
                    text_field(*p.rec, k, f, fr);
                else
                    choice(*p.rec, k, f, fr);
                p.rb = std::max(p.rb, p.py + 44);
                p.px += cw + 14;
                p.on_row = true;
                // The field has been drawn with its label, so the walk goes on after it.
                i = k;
                continue;
            }
        }
        switch (n.kind) {
            case FORM_TEXT:
                if (n.text[0]) {
                    draw_wrapped(&p, n.text, 1, text_colour(n));
                    p.px += 6;
                }
                break;
            case FORM_HEADING:
                // A heading starts a new row unless the node before it is a heading too, which
                // keeps a heading split over several nodes together.
                if (p.on_row && (i == 0 || st().doc.nodes[i - 1].kind != FORM_HEADING)) p.new_row();
                if (n.text[0]) draw_wrapped(&p, n.text, 4, col(th()->select));
                p.px += 6;
                break;
            case FORM_PARA:
            case FORM_ROW:
                if (p.on_row) p.new_row();
                break;
            case FORM_FIELD: {
                // A negative size marks a field that is not drawn; its value stays in the form and
                // still goes into the digest's document.
                if (n.size < 0) break;
                // The field shrinks to the space left on the row but not below 60 px, so it moves
                // to a new row when less than that is left. With 200 px left, a field that wants
                // 368 is drawn 200 wide.
                const float w = std::max(
                    60.0f, std::min(float((n.size == 0 ? 24 : n.size) * char_w() + 8), p.x0 + p.W - p.px));
                p.fit(w);
                text_field(*p.rec, i, n, Rectangle{p.px, p.py, w, ROW_H});
                p.rb = std::max(p.rb, p.py + ROW_H);
                p.px += w + 6;
                p.on_row = true;
                break;
            }
            case FORM_AREA: {
                if (n.size < 0) break;
                // A text area takes the full width, so it begins on a row of its own and leaves
                // the pen at the start of the next.
                if (p.on_row) {
                    p.py = std::max(p.py + 29, p.rb + 7);
                    p.rb = p.py;
                }
                const float h = area_h(n);
                text_area(*p.rec, i, n, Rectangle{p.x0, p.py, p.W, h});
                p.py += h + 7;
                p.rb = p.py;
                p.px = p.x0;
                p.on_row = false;
                break;
            }
            case FORM_CHOICE: {
                const float w = std::max(60.0f, std::min(input_w(n.size), p.x0 + p.W - p.px));
                p.fit(w);
                choice(*p.rec, i, n, Rectangle{p.px, p.py, w, ROW_H});
                p.rb = std::max(p.rb, p.py + ROW_H);
                p.px += w + 6;
                p.on_row = true;
                break;
            }
            case FORM_CHECK: {
                const float w = float(vs_text_w_r(n.text, 1)) + 22;
                p.fit(w);
                check(i, n, Rectangle{p.px, p.py, w, ROW_H});
                p.rb = std::max(p.rb, p.py + ROW_H);
                p.px += w + 14;
                p.on_row = true;
                break;
            }
            case FORM_RADIO: {
                if (p.on_row) {
                    p.py = std::max(p.py + 29, p.rb + 7);
                    p.rb = p.py;
                }
                p.py += radio(i, n, Rectangle{p.x0, p.py, p.W, ROW_H * float(n.option_count)}) + 7;
                p.rb = p.py;
                p.px = p.x0;
                p.on_row = false;
                break;
            }
            case FORM_BUTTON:
            case FORM_RESET: {
                const bool reset = n.kind == FORM_RESET;
                const char *label = n.text[0] ? n.text : (reset ? "Reset" : "Submit");
                const float w = std::max(float(vs_text_w_r(label, 1)) + 28, reset ? 80.0f : 90.0f);
                p.fit(w);
                if (vui_button(ID_NODE + i, Rectangle{p.px, p.py, w, 26}, label)) {
                    if (reset)
                        reset_pressed();
                    else
                        press_action(cs, n.action);
                }
                p.rb = std::max(p.rb, p.py + 26);
                p.px += w + 6;
                p.on_row = true;
                break;
            }
            default:
                break;
        }
    }
    // A row still open adds its 22 px height and a 10 px margin; otherwise the pen is already
    // below the last item and the margin is enough.
    return p.on_row ? p.py - r.y + 32 : p.py - r.y + 10;
}

void draw_form_view(forms_window &rec, client_state *cs, Rectangle r) {
    window_state &s = st();
    // Files dropped on the window go with the form.
    if (!s.fd_token && vui_dropped_count() > 0 && !vui_drop_consumed()) {
        // Folders and paths that cannot be read are passed over. The files are added quietly, with
        // one message for the whole drop.
        for (int i = 0; i < vui_dropped_count(); i++) {
            const char *path = vui_dropped_path(i);
            struct stat sb {};
            if (path && stat(path, &sb) == 0 && !S_ISDIR(sb.st_mode)) add_attachment(cs, path, true);
        }
        vui_consume_drop();
        toast(cs, TOAST_SUCCESS, "File attached (drag-and-drop)");
    }
    const float y0 = r.y + 10;
    // Goes back to the list but keeps the form: has_doc and the typed values stay, and choose
    // still asks before another form replaces them.
    if (vui_button(ID_BACK, Rectangle{r.x + 10, y0, 30, ROW_H}, "")) s.selector_open = true;
    vcr_DrawTriangle(Vector2{r.x + 21, y0 + 11}, Vector2{r.x + 28, y0 + 16}, Vector2{r.x + 28, y0 + 6},
                     col(th()->text));
    const char *title = !s.received.empty()                             ? s.received.c_str()
                        : s.my_loaded >= 0 && s.my_loaded < s.my_n      ? s.my[size_t(s.my_loaded)].title
                        : s.loaded_idx >= 0 && s.loaded_idx < s.std_n ? s.std_forms[size_t(s.loaded_idx)].name
                        : s.loaded_idx >= 0                           ? "form"
                                                                      : "(form)";
    const int ty = int(y0 + (ROW_H - float(vs_text_h(1))) / 2);
    vs_text_r(title, int(r.x + 50), ty, 1, col(th()->select));
    if (s.my_loaded >= 0 && s.my_loaded < s.my_n) {
        char v[48];
        std::snprintf(v, sizeof v, "Zevra form, version %d", s.my[size_t(s.my_loaded)].version);
        vs_text_r(v, int(r.x + 50 + float(vs_text_w_r(title, 1)) + 12), ty, 0, col(th()->text_dim));
    }
    float y = draw_form_toolbar(cs, r.x, r.width, y0 + 32);
    // Turns the open form into the row value that draw_form_actions expects. For a received form
    // this is -1.
    const int value = s.my_loaded >= 0 ? FORMS_MY_VALUE + s.my_loaded : s.loaded_idx;
    draw_form_actions(cs, r.x + 10, y, r.x + r.width - 10, value, nullptr, true);
    y += 26;
    const Rectangle page{r.x, y, r.width, std::max(0.0f, r.y + r.height - y)};
    const Rectangle in = vui_scroll_begin(ID_SCROLL, page, &s.form_scroll, s.content_h);
    // The scroll view uses the height from the draw before, and this draw returns the new one, so
    // after a change of form the scroll range is right one frame later.
    s.content_h = draw_form_body(rec, cs, Rectangle{in.x, in.y, in.width, std::max(in.height, s.content_h)});
    vui_scroll_end();
}

// The collection's own name, the second line of its version file (our set names itself there;
// Winlink's file holds the version alone); "" when there is none.
std::string collection_name(const std::string &root) {
    // Reads at most 199 bytes and takes the text after the first line break, keeping up to 80
    // printable ASCII characters. "4.0\r\nField set\r\n" gives "Field set", and a file with one
    // line and no break gives "".
    FILE *f = std::fopen((root + "/Standard_Forms_Version.dat").c_str(), "rb");
    if (!f) return "";
    char head[200] = {};
    const size_t n = std::fread(head, 1, sizeof head - 1, f);
    std::fclose(f);
    const char *nl = static_cast<const char *>(std::memchr(head, '\n', n));
    std::string name;
    for (const char *c = nl ? nl + 1 : head + n; c < head + n && *c != '\r' && *c != '\n'; c++)
        if (*c >= 32 && *c < 127 && name.size() < 80) name += *c;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

}  // namespace


// Shows a received form's data on the form page. Data that cannot be shown leaves the open form
// untouched. The folder is looked up here if no scan has run, as a message window can call this
// before the forms list was ever drawn.
bool forms_win_show_received(client_state *cs, const char *data, size_t len) {
    window_state &s = st();
    if (s.root.empty()) s.root = forms_std_root((forms_folder() + "/winlink").c_str(), client_exe_dir());
    std::string tmpl;
    char msg[300];
    if (form_viewer_load(s.root.c_str(), data, len, &st().scratch, &tmpl, msg, sizeof msg) != FORM_VIEWER_SHOWN) {
        toast(cs, TOAST_ERROR, msg);
        return false;
    }
    std::memcpy(&st().doc, &st().scratch, sizeof st().doc);
    s.fill_base = digest();
    s.loaded_idx = -1;
    s.my_loaded = -1;
    s.my_loaded_rel[0] = '\0';
    // Never empty, because a non-empty title is what marks the open form as a received one.
    s.received = st().doc.title[0] ? st().doc.title : "Received form";
    show_loaded();
    s.form_scroll = vui_scroll{};
    s.attach.clear();
    s.show_required = false;
    // The strip may stand on another tab, in which case the form would be loaded but not seen.
    forms_tab_select(0);
    if (cs) nav_ask(cs, "forms");
    return true;
}

// Builds the attribution line from the installed files and keeps it until the library's generation
// changes. An empty line is worked out again at each call. The pointer belongs to the cached
// string and holds until a later call rebuilds it.
const char *forms_whose_line() {
    window_state &s = st();
    if (s.whose.empty() || s.whose_gen != form_library_generation()) {
        s.whose_gen = form_library_generation();
        const std::string root = forms_folder() + "/winlink";
        std::string version;
        if (!forms_version_read(root.c_str(), &version)) version.clear();
        if (version.size() > 63) version.resize(63);
        const std::string name = collection_name(root);
        char line[200];
        if (!name.empty())
            std::snprintf(line, sizeof line, "%s%s%s.", name.c_str(), version.empty() ? "" : " ", version.c_str());
        else if (version.empty())
            line[0] = '\0';  // nothing installed to attribute
        else
            std::snprintf(line, sizeof line,
                          "Winlink Standard Forms%s%s, from the Winlink Development Team; not part of Zevra.",
                          version.empty() ? "" : " ", version.c_str());
        s.whose = line;
    }
    return s.whose.c_str();
}

// A frame goes in a fixed order: library, tab strip, My forms, standard forms, recent list, then
// the drawing. The lists are updated before they are drawn so that the rows match them.
void forms_window_draw(vd_window *w, client_state *cs, Rectangle r) {
    forms_window *rec = static_cast<forms_window *>(w ? w->record : nullptr);
    if (!rec) return;
    window_state &s = st();
    vcr_DrawRectangleRec(r, col(th()->face));
    if (cs && cs->link) {
        // Runs before the tab strip, so a download moves on while another tab is shown. A new
        // generation marks the standard forms for a scan, which happens when the Forms tab is next
        // drawn.
        form_library_tick(cs->link, vui_now_s());
        if (form_library_generation() != s.lib_gen) {
            s.lib_gen = form_library_generation();
            s.std_n = -1;
        }
    }
    // The rectangle is passed by pointer because the strip moves its top down; what follows draws
    // in the space left.
    if (forms_shared_tab_draw(cs, &r)) return;
    my_sync(cs);
    if (s.std_n < 0) {
        scan_forms();
        // A collection with a single form opens it straight away, unless a standard or received
        // form is already there to be replaced.
        if (s.std_n == 1 && s.loaded_idx < 0 && s.received.empty()) open_tag(cs, 0);
    }
    if (!s.recent_loaded && cs && s.std_n > 0 &&
        act_get_recent_forms(cs, recent_loaded_cb, nullptr))
        s.recent_loaded = true;
    if (!s.has_doc || s.selector_open)
        draw_selector(cs, r);
    else
        draw_form_view(*rec, cs, r);
    // Comes after the drawing, so a loaded draft shows from the next frame on. The question is
    // drawn last, over the page.
    poll_file_result(cs);
    if (s.ask_open)
        ask_dialog(cs);
    else
        s.ask = 0;
}

namespace {
// Brings My forms up to date before searching, so the index returned is valid for the current
// list. A null path is treated like a file that is gone.
int my_by_path(client_state *cs, const char *path) {
    my_sync(cs);
    const window_state &s = st();
    for (int i = 0; path && i < s.my_n; i++)
        if (std::strcmp(s.my[size_t(i)].full_path, path) == 0) return i;
    toast(cs, TOAST_ERROR, "That form file is no longer in My forms.");
    return -1;
}
}  // namespace

// Goes through choose, so unsaved values in another open form bring up the question first.
void forms_win_open_path(client_state *cs, const char *path) {
    const int i = my_by_path(cs, path);
    if (i >= 0) choose(cs, FORMS_MY_VALUE + i);
}

void forms_win_send_path(client_state *cs, const char *path) {
    const int i = my_by_path(cs, path);
    if (i < 0) return;
    if (st().my[size_t(i)].error[0]) {
        toast(cs, TOAST_ERROR,
                         "This form has a mistake. Press Edit and fix it before you send it.");
        return;
    }
    send_my_form(cs, i);
}

// Tells a caller whether this file is the open form and has unsaved values, without rescanning or
// changing anything.
bool forms_win_open_filled(const char *path) {
    const window_state &s = st();
    return path && s.my_loaded >= 0 && s.my_loaded < s.my_n &&
           std::strcmp(s.my[size_t(s.my_loaded)].full_path, path) == 0 && changed();
}

// Closes the form if it came from this file and drops what was typed. With has_doc false, changed
// is false too, so the next form opens without a question.
void forms_win_forget_path(const char *path) {
    window_state &s = st();
    if (!path || s.my_loaded < 0 || s.my_loaded >= s.my_n ||
        std::strcmp(s.my[size_t(s.my_loaded)].full_path, path) != 0)
        return;
    s.has_doc = false;
    s.my_loaded = -1;
    s.my_loaded_rel[0] = '\0';
    s.selector_open = true;
}

// Draws the collection's part of another tab and returns the y below it. That tab may be shown
// before the Forms tab has been drawn, so the scan is done here if it is due.
float forms_win_draw_winlink(client_state *cs, float x, float y, float width) {
    window_state &s = st();
    if (s.std_n < 0) scan_forms();
    int hidden = 0;
    for (int i = 0; i < s.std_n; i++) hidden += forms_hidden_has(&s.hidden, s.std_forms[size_t(i)].rel_path);
    const auto colour = [](uint32_t rgb) { return vs_rgb(rgb); };
    y += float(vs_text_wrapped_r(forms_whose_line(), int(x), int(y), int(width), 1, colour(vs_theme_cur()->text))) + 4;
    char line[200];
    if (s.std_n > 0)
        std::snprintf(line, sizeof line, "%d forms, %d hidden from the list.", s.std_n, hidden);
    else
        std::snprintf(line, sizeof line,
                      "No standard forms are installed. The station can fetch Winlink's collection (it needs "
                      "internet access); New form on the Forms tab starts a form of your own.");
    y += float(vs_text_wrapped_r(line, int(x), int(y), int(width), 0, colour(vs_theme_cur()->text_dim))) + 10;
    draw_fetch_forms(cs, s.std_n > 0 ? "Update forms from Winlink" : "Get forms from Winlink", x, y, x + width);
    y += 29;
    if (hidden == 0) return y;
    const char *label = "Show all hidden forms";
    const Rectangle b {x, y, float(vui_button_w(label)), 22};
    if (vui_button(ID_SHOW_HIDDEN, b, label)) {
        // A count of 0 empties the list, and the save that follows makes it last. The forms tree
        // reads the same list, so it shows the forms at its next draw.
        s.hidden.count = 0;
        if (forms_hidden_save(&s.hidden, s.hidden_path.c_str()))
            cs_toast(cs, TOAST_SUCCESS, "forms", "Every Winlink form is back in its folder.");
        else
            cs_toast(cs, TOAST_ERROR, "forms", "Could not save the list of hidden forms in the data folder.");
    }
    vui_tooltip(ID_SHOW_HIDDEN, b,
                "Put every hidden Winlink form back in its folder in the list. To hide or show one form, select it on "
                "the Forms tab.");
    return y + 29;
}

// Throws away the lists and the open form with its values. The next call of st starts from the
// defaults and scans again.
void forms_window_reset() {
    delete g;
    g = nullptr;
}

// Gives null when memory runs out, and forms_window_draw then draws nothing. The record holds no
// form data, so freeing it loses cursors and dropdown states but not what was typed.
void *forms_window_make(client_state *) { return new (std::nothrow) forms_window(); }

void forms_window_free(void *record) { delete static_cast<forms_window *>(record); }
