/*
 * Runs the Notepad window over one document: a fixed text buffer shared by the model, the text
 * area and the Lua aids. Acts that would replace the text go through ask_or_do, which performs
 * them in do_act or keeps them in the state until notepad_answer gets a reply; an act that waits
 * for a save continues in run_after. notepad_window_draw is the frame: it takes requests and file
 * picks first, then shortcuts, buttons and the text area, and draws an open question last. Each
 * change of the text must raise the revision and drop the found match, because the caches and
 * offsets are tied to it.
 */
#include "client/windows/notepad_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/actions/act_compose.h"
#include "client/applets/host/applet_host.h"
#include "client/actions/act_release.h"
#include "client/core/client_platform.h"
#include "client/core/client_prefs.h"
#include "client/core/client_state.h"
#include "client/desktop/vdesktop.h"
#include "client/models/nav_model.h"
#include "client/models/notepad_model.h"
#include "client/models/release_model.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_filedialog.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_text_area.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/components.h"
#include "client/windows/file_pick.h"
#include "client/windows/notepad_lua.h"
#include "common/text.h"

// "Send via mail" says the figure at which a text goes as an attachment.
static_assert(COMPOSE_SHARE_ATTACH_FROM == 1048576, "the Send via mail tooltip names 1 MiB");

namespace {

constexpr size_t TEXT_BYTES = 131072;       // the document's buffer, its terminator included
constexpr size_t READ_MAX = 262144;         // the most of a file read
constexpr size_t PATH_MAX_NP = 512;         // a path the document holds, its terminator included
// Seconds between two looks at the file on disk and between two lookups of the applet that owns
// it, so that neither is done on every frame.
constexpr double DISK_CHECK_S = 1.0, OWNER_CHECK_S = 0.5;

// The ids of one question run from its own to three above it, for the modal and its three buttons,
// so ID_ASK and ID_DISK need that room after them.
enum : vui_widget_id {
    ID_BASE = 0x4E500000,
    ID_NEW = ID_BASE + 1,
    ID_OPEN,
    ID_SAVE,
    ID_SAVE_AS,
    ID_RELOAD,
    ID_LOG,
    ID_PATH,
    ID_APPLET_OPEN,
    ID_UNDO,
    ID_REDO,
    ID_CUT,
    ID_COPY,
    ID_PASTE,
    ID_ALL,
    ID_FIND,
    ID_SEND,
    ID_WRAP,
    ID_FIND_INPUT,
    ID_FIND_PREV,
    ID_FIND_NEXT,
    ID_FIND_CLOSE,
    ID_OWN_COPY,
    ID_TEXT,
    ID_ASK = ID_BASE + 0x100,
    ID_DISK = ID_BASE + 0x110,
};

struct notepad_state {
    bool ready = false;
    notepad_model m;
    vui_text_area_edit ta{};
    // Raised on each change of the text, also by load, undo and redo. The Lua aids and the match
    // count compare it to know whether what they hold is still current.
    uint32_t rev = 0;
    // Set only for a text loaded with both tail and station, and cleared by a save; Reload passes
    // it on so that the log is again read from its end and as read only.
    bool is_log = false;
    char path_edit[1024] = {};  // wider than a path the document holds, so a long one is refused, never cut
    // The last result of disk_check. While it is true, Save asks before it writes over the file.
    bool disk_changed = false;
    // The time of the last look at the disk; the large negative start makes the first check due at
    // once. owner_t works the same way.
    double stat_t = -1e9;
    // The open question with the act and path that wait for its answer. While this or disk_open is
    // set the shortcuts are off and the Lua pop-ups are not drawn.
    bool ask_open = false;
    int ask_act = 0;
    std::string ask_path;
    bool disk_open = false;
    // What to do once a save that is still being settled has succeeded, either through the Save as
    // picker or through the disk question; 0 means nothing follows.
    int after_act = 0;
    std::string after_path;
    // The tokens of picks asked for and not yet answered. They tell this window's answers from
    // others, and 0 means none is awaited.
    uint32_t open_pend = 0, save_pend = 0;
    // A line to show once its file is the open one. It is kept while a question stands, as the
    // answer decides whether that file is loaded.
    std::string goto_path;
    int goto_line = 0;
    // A single-use permit: do_act sets it just before closing and notepad_may_close consumes it,
    // so a close already agreed to is not asked about again.
    bool close_ok = false;
    char find[128] = {};
    bool find_open = false, find_focus = false;
    // Whether find_start and find_end mark a real match. The offsets belong to the present text,
    // so drop_match must follow every edit.
    bool find_have = false;
    size_t find_start = 0, find_end = 0;
    // Points at string literals only, so nothing frees it.
    const char *find_note = "";
    // The count line's cache: what it was counted for.
    uint32_t count_rev = UINT32_MAX;
    std::string count_text;
    // The match the count was made for, by its start; SIZE_MAX stands for no match, as offset 0 is
    // a valid one.
    size_t count_at = SIZE_MAX;
    int count_total = 0, count_number = 0;
    applet_rec *owner = nullptr;
    bool shipped_file = false;
    std::string owner_path;
    double owner_t = -1e9;
    uint32_t save_gen = 0;
    bool wrap = false;
};

notepad_state *g_np = nullptr;
// Held apart from the state: notepad_window_reset empties it but keeps it, and the next st() hands
// the same buffer to a new model.
char *g_text = nullptr;

// Makes the state on first use, so any public function may be called before the window is drawn.
// The buffer is made before notepad_init, which is given it, and is zeroed so that it starts as an
// empty string.
notepad_state &st() {
    if (!g_np) g_np = new notepad_state;
    if (!g_np->ready) {
        if (!g_text) g_text = new char[TEXT_BYTES]();
        notepad_init(&g_np->m, g_text, TEXT_BYTES);
        g_np->ready = true;
    }
    return *g_np;
}

const vs_theme *np_th() { return vs_theme_cur(); }
Color np_col(uint32_t rgb) { return vs_rgb(rgb); }
float np_ctl_h() { return float(vs_metrics()->control_h); }

void toast(client_state *cs, int level, const char *text) { cs_toast(cs, level, "notepad", text); }

// An empty path is how a text without a file is told apart; Save then turns into Save as.
bool is_file_open() { return st().m.path[0] != 0; }

std::string display_name() { return notepad_display_name(&st().m); }

bool path_shipped(const char *path) { return applet_host_path_is_shipped(path); }

void set_cursor(size_t at) {
    notepad_state &s = st();
    // The clamp lets callers pass an offset from an older or longer text. Setting the anchor to
    // the same place also drops any selection.
    s.ta.cursor = s.ta.anchor = std::min(at, std::strlen(g_text));
    s.ta.at_line_end = 0;
    s.ta.column_valid = 0;
}

// Takes the highlight and the note away but keeps the needle and the open bar, so the search can
// go on in the changed text.
void drop_match() {
    notepad_state &s = st();
    s.find_have = false;
    s.find_note = "";
    s.ta.find_start = s.ta.find_end = 0;
}

void scroll_to_end() {
    notepad_state &s = st();
    set_cursor(std::strlen(g_text));
    s.ta.scroll.top = INT_MAX / 4;  // the area clamps it to its last page
    s.ta.scroll.rem = 0;
}

// The cursor to the start of a 1-based line with three lines above it kept in view.
void go_to_line(int line) {
    notepad_state &s = st();
    size_t at = 0;
    for (int l = 1; l < line && g_text[at]; at++)
        if (g_text[at] == '\n') l++;
    set_cursor(at);
    s.ta.scroll.top = std::max(0, line - 1 - 3);
    s.ta.scroll.rem = 0;
}

// The file's modification time (ns) and size; false when it cannot be examined.
bool file_stamp(const char *path, int64_t *mtime, int64_t *size) {
    struct stat sb {};
    if (::stat(path, &sb) != 0) return false;
    *mtime = int64_t(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec;
    *size = int64_t(sb.st_size);
    return true;
}

// Brings the window in line with a document just loaded; the model must already hold it, since the
// path and from_end are read from there.
void after_load(bool tail, bool station) {
    notepad_state &s = st();
    s.is_log = tail && station;
    text_copy(s.path_edit, sizeof s.path_edit, s.m.path);
    s.rev++;
    s.disk_changed = false;
    // Makes the next disk_check look at the file without waiting out the interval; owner_t below
    // does so for the owner.
    s.stat_t = -1e9;
    s.ta.cursor = s.ta.anchor = 0;
    s.ta.scroll = vui_text_area_scroll{};
    s.ta.scroll_x = 0;
    drop_match();
    s.owner_t = -1e9;
    // Comes after the cursor and the scroll were reset, because those lines would undo it.
    if (s.is_log || s.m.from_end) scroll_to_end();
}

// The picker starts in the folder given, else in the open file's folder, else in the home folder.
// For "/a/b/c.txt" the part before the last slash, "/a/b", is used. The token stored in *slot is
// what the answer is later matched against.
void request_pick_in(int mode, uint32_t *slot, const char *title, const char *name, const char *folder) {
    char start[PATH_MAX_NP] = {};
    if (folder && folder[0]) {
        text_copy(start, sizeof start, folder);
    } else if (const char *slash = std::strrchr(st().m.path, '/')) {
        text_copy(start, sizeof start, st().m.path, size_t(slash - st().m.path));
    } else {
        text_copy(start, sizeof start, client_home_dir());
    }
    *slot = file_pick_request(mode, "Notepad", title, start, name);
}

// The act is stored beside the pick and runs from take_save_answer only when a file was chosen and
// written. An act of 0 makes it a plain Save as.
void start_save_as(int act, const std::string &path) {
    notepad_state &s = st();
    const std::string name = is_file_open() ? display_name() : "note.txt";
    request_pick_in(VUI_FD_SAVE, &s.save_pend, "Save as", name.c_str(), nullptr);
    s.after_act = act;
    s.after_path = path;
}

bool is_folder(const char *path) {
    struct stat sb {};
    return ::stat(path, &sb) == 0 && S_ISDIR(sb.st_mode);
}

void do_act(client_state *cs, int act, const std::string &path);

void run_after(client_state *cs) {
    notepad_state &s = st();
    // The act is taken out and cleared before it runs, so it cannot run a second time. The path is
    // copied because the next lines empty the stored one.
    const int act = s.after_act;
    const std::string path = s.after_path;
    s.after_act = 0;
    s.after_path.clear();
    if (act) do_act(cs, act, path);
}

// Performs an act without asking about unsaved changes; callers come through ask_or_do or from an
// answer already given.
void do_act(client_state *cs, int act, const std::string &path) {
    notepad_state &s = st();
    switch (act) {
        case NP_ACT_NEW:
            notepad_new(&s.m);
            s.rev++;
            s.is_log = false;
            s.path_edit[0] = 0;
            s.ta.cursor = s.ta.anchor = 0;
            s.ta.scroll = vui_text_area_scroll{};
            drop_match();
            break;
        case NP_ACT_OPEN:
            // A folder is not an error: the picker opens inside it, and the path field goes back
            // to the document that is still open.
            if (is_folder(path.c_str())) {
                request_pick_in(VUI_FD_OPEN, &s.open_pend, "Open a text file", "", path.c_str());
                text_copy(s.path_edit, sizeof s.path_edit, s.m.path);
            } else {
                notepad_load_path(cs, path.c_str(), false, false);
            }
            break;
        case NP_ACT_RELOAD:
            if (is_file_open()) {
                // A copy is passed because the load is given the model that holds this very path.
                const std::string open = s.m.path;
                notepad_load_path(cs, open.c_str(), s.is_log, s.is_log);
            }
            break;
        case NP_ACT_LOG: {
            const char *log = cs->release ? cs->release->log_path : "";
            if (!log[0]) {
                // The path is not known until the station has replied, so this press only sends
                // the question and the next one can open the log.
                act_get_release_status(cs);
                toast(cs, 0, "Asking the station where its log file is. Press the button again in a moment.");
            } else if (!conn_host_is_loopback(cs->host)) {
                // The log lies on the station's computer: a path a remote station names is never
                // read here.
                toast(cs, 3, "That file is on the station's computer; this client cannot read it.");
            } else {
                notepad_load_path(cs, log, true, true);
            }
            break;
        }
        case NP_ACT_CLOSE:
            // Must be set before the close is asked for, as notepad_may_close would otherwise put
            // the question again for a text that still counts as changed.
            s.close_ok = true;
            components_close("notepad");
            break;
        default:
            break;
    }
}

// The gate for every act that gives up the present text. With unsaved changes it only stores the
// act, and notepad_answer carries on from there.
void ask_or_do(client_state *cs, int act, const std::string &path) {
    notepad_state &s = st();
    if (notepad_needs_ask(&s.m)) {
        s.ask_open = true;
        s.ask_act = act;
        s.ask_path = path;
        return;
    }
    do_act(cs, act, path);
}

// After an edit of the text area or an insertion of ours.
void edited(size_t cursor_before) {
    notepad_state &s = st();
    notepad_changed(&s.m, cursor_before, GetTime());
    s.rev++;
    drop_match();
}

void find_count() {
    notepad_state &s = st();
    const size_t at = s.find_have ? s.find_start : SIZE_MAX;
    // Counting goes through the whole text, and the line is drawn every frame while the bar has a
    // needle, so the count is repeated only when the text, the needle or the current match is
    // another one.
    if (s.count_rev == s.rev && s.count_text == s.find && s.count_at == at) return;
    s.count_rev = s.rev;
    s.count_text = s.find;
    s.count_at = at;
    s.count_number = 0;
    s.count_total = notepad_find_count(&s.m, s.find, at == SIZE_MAX ? 0 : at, &s.count_number);
}

// A row of buttons that wraps inside the width, each with its tooltip.
struct button_row {
    float left, x, y, right;
    bool button(vui_widget_id id, const char *label, const char *tip, bool enabled = true) {
        const float w = std::max(56.0f, float(vs_text_w_r(label, 1)) + 20);
        // A button moves to the next row only when something already stands in this one, so one
        // wider than the window keeps its row and the loop of rows cannot leave empty ones. With
        // left = 6 and right = 300, a button 80 wide at x = 230 would end at 310 and goes down.
        if (x > left && x + w > right) {
            x = left;
            y += np_ctl_h() + 4;
        }
        const Rectangle r{x, y, w, np_ctl_h()};
        const bool hit = vui_button_enabled(id, r, label, enabled);
        if (tip) vui_tooltip(id, r, tip);
        x += w + 6;
        return hit;
    }
    float bottom() const { return y + np_ctl_h() + 6; }
};

// A modal question with three buttons, from the right "Stay" and the two given; 1, 2 or 3 (Stay,
// also when closed otherwise), 0 while open.
int three_buttons(vui_widget_id id, float w, float h, const char *title, const char *text, const char *first,
                  const char *second) {
    uint8_t open = 1;
    const Rectangle body = vui_modal_begin(id, w, h, title, &open);
    vs_text_wrapped_r(text, int(body.x) + 8, int(body.y) + 6, int(body.width) - 16, 1, np_col(np_th()->text));
    const float by = body.y + body.height - np_ctl_h() - 8;
    const char *labels[3] = {first, second, "Stay"};
    float x = body.x + body.width - 8;
    int answer = 0;
    // Laid out from the right edge leftwards, so "Stay" (i = 2) comes first and the first label
    // ends up leftmost. The answer is i + 1, which keeps the numbers in label order: 1, 2 and 3
    // for Stay.
    for (int i = 2; i >= 0; i--) {
        const float bw = std::max(80.0f, float(vs_text_w_r(labels[i], 1)) + 24);
        x -= bw;
        if (vui_button(id + 1 + i, Rectangle{x, by, bw, np_ctl_h()}, labels[i])) answer = i + 1;
        x -= 8;
    }
    vui_modal_end();
    // A modal closed by other means than its buttons counts as Stay, the answer that changes
    // nothing; a button pressed in the same frame has precedence.
    if (!open && !answer) answer = 3;
    return answer;
}

const char *act_words(int act) {
    switch (act) {
        case NP_ACT_NEW: return "Starting a new text";
        case NP_ACT_RELOAD: return "Reloading the file";
        case NP_ACT_CLOSE: return "Closing Notepad";
        default: return "Opening another file";
    }
}

// Shows one question at a time, the one about unsaved changes first, and passes the press to
// notepad_answer, which closes it and may open the other.
void draw_questions(client_state *cs) {
    notepad_state &s = st();
    const std::string name = display_name();
    if (s.ask_open) {
        char title[96], text[160];
        std::snprintf(title, sizeof title, "Save changes to %.60s?", name.c_str());
        std::snprintf(text, sizeof text, "%s loses the changes you made since the last save.", act_words(s.ask_act));
        const int a = three_buttons(ID_ASK, 460, 150, title, text, "Save", "Discard");
        if (a) notepad_answer(cs, a);
    } else if (s.disk_open) {
        char title[96];
        std::snprintf(title, sizeof title, "%.60s changed on disk", name.c_str());
        const int a = three_buttons(ID_DISK, 480, 160, title,
                                    "Something else changed this file after Notepad read it. Saving replaces what is "
                                    "there with your text. Reload reads the file again and gives up your changes.",
                                    "Save over it", "Reload");
        if (a) notepad_answer(cs, a);
    }
}

void take_save_answer(client_state *cs) {
    notepad_state &s = st();
    char path[VUI_FD_PATH];
    const int got = file_pick_take(s.save_pend, path, sizeof path);
    // Zero means the picker has not answered yet, so the token is kept and asked about again in
    // the next frame.
    if (!got) return;
    s.save_pend = 0;
    // A cancelled pick also cancels what was to follow the save; otherwise a later save could set
    // it off.
    if (got != 1 || !path[0]) {
        s.after_act = 0;
        return;
    }
    // Checked here because the document holds a path of at most 511 bytes, while the picker's
    // buffer has its own size.
    if (std::strlen(path) >= PATH_MAX_NP) {
        toast(cs, 3, "That path is too long for Notepad. Pick a shorter one.");
        s.after_act = 0;
        return;
    }
    if (notepad_save_to(cs, path)) run_after(cs);
}

void take_open_request(client_state *cs) {
    notepad_state &s = st();
    cs_notepad_ask ask;
    if (!cs->nav || !nav_model_take_notepad(cs->nav, &ask)) return;
    if (std::strlen(ask.path) >= PATH_MAX_NP) {
        toast(cs, 3, "That path is too long for Notepad. Pick a shorter one.");
        return;
    }
    s.goto_path = ask.path;
    s.goto_line = ask.line;
    // A file that is already open and unchanged is not read again, so the request comes down to
    // the jump in serve_goto. The goto is stored before the act, which may have to wait for an
    // answer.
    if (std::strcmp(ask.path, s.m.path) != 0 || s.m.changed) ask_or_do(cs, NP_ACT_OPEN, ask.path);
}

void serve_goto() {
    notepad_state &s = st();
    // While a question is open the wanted file may still be loaded, so the jump waits.
    if (s.goto_path.empty() || s.ask_open || s.disk_open) return;
    if (s.goto_path == s.m.path && s.goto_line > 0) go_to_line(s.goto_line);
    // Forgotten whether or not the path matched, so a refused or failed open leaves no jump behind
    // to surprise the operator later.
    s.goto_path.clear();
    s.goto_line = 0;
}

void refresh_owner() {
    notepad_state &s = st();
    const double now = GetTime();
    // A new path is looked up at once and the same one again after OWNER_CHECK_S, since the file's
    // applet can change while the file stays open.
    if (s.owner_path == s.m.path && now - s.owner_t < OWNER_CHECK_S) return;
    s.owner_path = s.m.path;
    s.owner_t = now;
    s.owner = is_file_open() ? applet_owning(s.m.path) : nullptr;
    s.shipped_file = is_file_open() && path_shipped(s.m.path);
}

void disk_check(bool now_please) {
    notepad_state &s = st();
    if (!is_file_open()) {
        s.disk_changed = false;
        return;
    }
    const double now = GetTime();
    // With now_please the interval is ignored; notepad_check_disk uses that.
    if (!now_please && now - s.stat_t < DISK_CHECK_S) return;
    s.stat_t = now;
    int64_t mtime = 0, size = -1;
    // A file that cannot be examined is passed on with size -1, which no real file has, so it
    // cannot be taken for an unchanged empty one.
    if (!file_stamp(s.m.path, &mtime, &size)) size = -1;
    s.disk_changed = notepad_disk_changed(&s.m, mtime, size);
}

bool ctrl_held() { return IsKeyDown(KEY_LEFT_CONTROL) || IsKeyDown(KEY_RIGHT_CONTROL); }
bool shift_held() { return IsKeyDown(KEY_LEFT_SHIFT) || IsKeyDown(KEY_RIGHT_SHIFT); }

void undo_redo(bool redo) {
    notepad_state &s = st();
    size_t cur = 0;
    // The cursor, the revision and the match are touched only when there was a step to take; an
    // empty history leaves the window as it is.
    if (redo ? notepad_redo(&s.m, &cur) : notepad_undo(&s.m, &cur)) {
        set_cursor(cur);
        s.rev++;
        drop_match();
    }
}

void open_find() {
    notepad_state &s = st();
    s.find_open = true;
    s.find_focus = true;
    // Without a selection the bar opens with the needle used last.
    if (!vui_text_area_has_selection(&s.ta)) return;
    char *sel = vui_text_area_selected(&s.ta, false);
    if (!sel) return;
    // Only the selection's first line can serve as a needle. It must have 1 to 127 bytes to fit
    // the field with its terminator; a longer one is ignored rather than cut.
    const size_t line = std::strcspn(sel, "\n");
    if (line > 0 && line <= 127) text_copy(s.find, sizeof s.find, sel, line);
    // The selection is an allocated copy owned by the caller, here and at the buttons below, and
    // is released with free.
    std::free(sel);
}

// The notice under the buttons, the first that applies; its height.
float draw_notice(client_state *cs, float x, float y, float w) {
    notepad_state &s = st();
    char text[320];
    uint32_t colour = np_th()->text_dim;
    // The order is the priority: a change on disk hides the notices about a partial, shipped or
    // read only text, since it is the one that may cost work.
    if (s.disk_changed) {
        std::snprintf(text, sizeof text, "This file changed on disk since Notepad read it.%s Reload reads it again.",
                      s.m.changed ? " Your changes here are not in it." : "");
        colour = np_th()->accent;
    } else if (s.m.partial) {
        std::snprintf(text, sizeof text,
                      "The file is longer than Notepad holds (%d KB): this is only its %s, read only. Save as keeps a "
                      "copy of what is shown.",
                      int(TEXT_BYTES / 1024), s.m.from_end ? "end" : "start");
    } else if (s.shipped_file) {
        // This case draws its own text because a button follows beneath it. It returns the height
        // of both, which the caller adds to y, so the text area starts below the button.
        const float h = float(vs_text_wrapped_r("This file came with Zevra and is read only. Make my copy and edit puts "
                                                "a copy in My applets.",
                                                int(x), int(y), int(w), 0, np_col(colour)));
        const Rectangle b{x, y + h + 2, std::max(160.0f, float(vs_text_w_r("Make my copy and edit", 1)) + 24), np_ctl_h()};
        if (vui_button(ID_OWN_COPY, b, "Make my copy and edit")) notepad_own_copy(cs);
        return h + np_ctl_h() + 6;
    } else if (s.m.read_only) {
        text_copy(text, sizeof text,
                  s.is_log ? "The station's log, read only: its last part, as of when you opened it. Reload reads it "
                             "again. Save as keeps a copy."
                           : "Read only. Save as keeps a copy you can edit.");
    } else {
        return 0;
    }
    return float(vs_text_wrapped_r(text, int(x), int(y), int(w), 0, np_col(colour))) + 4;
}

float draw_find_bar(float x, float y, float w) {
    notepad_state &s = st();
    const float lw = float(vs_text_w_r("Find", 1)) + 8;
    const float bw_prev = float(vs_text_w_r("Previous", 1)) + 20, bw_next = float(vs_text_w_r("Next", 1)) + 20,
                bw_close = float(vs_text_w_r("Close", 1)) + 20;
    // The 18 are three gaps of 6: before Previous and between the three buttons.
    const float buttons = bw_prev + bw_next + bw_close + 18;
    // The bar stays on one line while the input keeps at least 120 pixels. With a label of 40 and
    // buttons of 250, a width of 600 leaves 310, while 400 leaves 110 and sends the buttons to a
    // second line.
    const bool one_line = w - lw - buttons >= 120;
    vs_text_r("Find", int(x), int(y + (np_ctl_h() - float(vs_text_h(1))) / 2), 1, np_col(np_th()->text));
    const float in_w = one_line ? w - lw - buttons : w - lw;
    vui_text_edit e{};
    e.text = s.find;
    e.size = sizeof s.find;
    e.cursor = e.anchor = std::strlen(s.find);
    // The focus is given once, in the first frame after the bar opened; asking for it each frame
    // would keep the operator out of the text.
    if (s.find_focus) {
        vui_set_focus(ID_FIND_INPUT);
        s.find_focus = false;
    }
    const bool focused = vui_has_focus(ID_FIND_INPUT);
    // Typing searches from the start of the present match, so a needle that grows can stay on the
    // same match. Enter moves to the next one, and Shift+Enter to the previous one.
    if (vui_text_input(ID_FIND_INPUT, Rectangle{x + lw, y, in_w, np_ctl_h()}, &e, "text to find"))
        notepad_find_step(s.find, true, false);
    else if (focused && (vin_key_pressed(KEY_ENTER) || vin_key_pressed(KEY_KP_ENTER)))
        notepad_find_step(s.find, !shift_held(), true);
    float bx = one_line ? x + lw + in_w + 6 : x + lw;
    const float by = one_line ? y : y + np_ctl_h() + 4;
    if (vui_button(ID_FIND_PREV, Rectangle{bx, by, bw_prev, np_ctl_h()}, "Previous")) notepad_find_step(s.find, false, true);
    bx += bw_prev + 6;
    if (vui_button(ID_FIND_NEXT, Rectangle{bx, by, bw_next, np_ctl_h()}, "Next")) notepad_find_step(s.find, true, true);
    bx += bw_next + 6;
    if (vui_button(ID_FIND_CLOSE, Rectangle{bx, by, bw_close, np_ctl_h()}, "Close")) {
        s.find_open = false;
        s.ta.find_start = s.ta.find_end = 0;
    }
    float h = (one_line ? np_ctl_h() : 2 * np_ctl_h() + 4) + 4;
    // The count line exists only with a needle, so the bar's height changes with it and the
    // returned value must include it.
    if (s.find[0]) {
        char line[96];
        notepad_find_line(line, sizeof line);
        vs_text_r(line, int(x), int(y + h), 0, np_col(np_th()->text_dim));
        h += float(vs_line_h(0)) + 4;
    }
    return h;
}

}  // namespace

// ---- the public face ----------------------------------------------------------------------------


notepad_model *notepad_doc() { return &st().m; }
// Sets the text and size again on each call, because a fresh state starts with an empty edit
// record. notepad_window_draw calls it before anything uses the selection or the area.
vui_text_area_edit *notepad_edit() {
    notepad_state &s = st();
    s.ta.text = g_text;
    s.ta.size = TEXT_BYTES;
    return &s.ta;
}
uint32_t notepad_revision() { return st().rev; }
bool notepad_is_log() { return st().is_log; }
bool notepad_disk_changed_now() { return st().disk_changed; }
// Reads the state without making one, so asking for the number has no side effect; it is 0 before
// the first save.
uint32_t notepad_save_generation() { return g_np ? g_np->save_gen : 0; }
uint32_t notepad_pick_pending(bool save) { return save ? st().save_pend : st().open_pend; }

// Replaces the whole text as if it had been edited: the old cursor is read before the buffer
// changes, and edited() then records the change. Text beyond the buffer is cut.
void notepad_type(const char *text, size_t cursor) {
    notepad_state &s = st();
    const size_t before = s.ta.cursor;
    text_copy(g_text, TEXT_BYTES, text ? text : "");
    set_cursor(cursor);
    edited(before);
}

// Returns 1 for the unsaved changes question, 2 for the disk question and 0 for none. *act is the
// act waiting on the first, or else the one that is to follow a save.
int notepad_question(int *act) {
    notepad_state &s = st();
    if (act) *act = s.ask_open ? s.ask_act : s.after_act;
    return s.ask_open ? 1 : s.disk_open ? 2 : 0;
}

// The model is freed before the state that contains it. The buffer survives but is emptied, and
// the Lua aids are reset because they remember the old text's path and revision.
void notepad_window_reset() {
    if (g_np) notepad_free(&g_np->m);
    delete g_np;
    g_np = nullptr;
    if (g_text) g_text[0] = 0;
    notepad_lua_reset();
}

// Until notepad_load is called nothing of the open document is touched, so a path that is refused,
// cannot be opened or holds zero bytes leaves it as it was. tail keeps the end of a long file, and
// station marks the text read only.
bool notepad_load_path(client_state *cs, const char *path, bool tail, bool station) {
    notepad_state &s = st();
    if (!path || !path[0]) return false;
    if (std::strlen(path) >= PATH_MAX_NP) {
        toast(cs, 3, "That path is too long for Notepad. Pick a shorter one.");
        return false;
    }
    // Opened without waiting: a FIFO or a device at the name would hold the window until
    // something wrote to it, so only a plain file is read.
    uint64_t file_size = 0;
    const int fd = platform_open_plain_file(path, &file_size);
    FILE *f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        // EINVAL is taken as the sign of something other than a plain file. errno is examined
        // first, before close() or the toast could change it.
        const bool plain = fd >= 0 || errno != EINVAL;
        // fdopen does not close the descriptor when it fails; once it succeeds, fclose does.
        if (fd >= 0) ::close(fd);
        toast(cs, 3,
              station ? "That file is on the station's computer; this client cannot read it."
              : plain
                  ? "Could not open that file. Check the path."
                  : "That is not a plain file (a pipe, a device or a folder), so Notepad did not open it.");
        return false;
    }
    const size_t size = size_t(file_size);
    // Bounds the memory and time spent on a huge file; the document's buffer is smaller still.
    size_t want = std::min(size, READ_MAX);
    int flags = 0;
    if (tail) flags |= NOTEPAD_KEEP_END;
    if (size > READ_MAX && tail) {
        // For a log of 300000 bytes the read starts at 300000 - 262144 = 37856, most likely inside
        // a line, and so the flag to drop the first line goes with it.
        std::fseek(f, long(size - READ_MAX), SEEK_SET);
        flags |= NOTEPAD_DROP_FIRST_LINE;
    }
    std::string bytes(want, '\0');
    const size_t got = want ? std::fread(bytes.data(), 1, want, f) : 0;
    std::fclose(f);
    // A file that shrank after it was opened gives fewer bytes than wanted; the string is cut to
    // what was really read.
    bytes.resize(got);
    // The text is kept as a terminated string, so a zero byte inside it would hide everything
    // after it, and a save would then lose that part.
    if (bytes.find('\0') != std::string::npos) {
        toast(cs, 3, "That does not look like a text file, so Notepad did not open it.");
        return false;
    }
    if (station) flags |= NOTEPAD_READ_ONLY;
    if (!notepad_load(&s.m, path, bytes.data(), bytes.size(), flags)) {
        toast(cs, 3, "Could not open that file. Check the path.");
        return false;
    }
    // The read ended before the file did, which cannot be seen from the bytes handed to
    // notepad_load. The text is made read only, as saving this part would cut the file.
    if (got < size && !tail) {
        s.m.read_only = true;
        s.m.partial = true;
    }
    if (path_shipped(path)) s.m.read_only = true;
    int64_t mtime = 0, fsize = 0;
    if (file_stamp(path, &mtime, &fsize)) notepad_set_stamp(&s.m, mtime, fsize);
    // Runs last, since it reads the path and from_end of the loaded model and may scroll to the
    // end.
    after_load(tail, station);
    return true;
}

bool notepad_save_to(client_state *cs, const char *path) {
    notepad_state &s = st();
    if (!path || !path[0]) return false;
    if (path_shipped(path)) {
        toast(cs, 3, "That file came with Zevra and is read only. Use Make my copy and edit, then save the copy.");
        return false;
    }
    const char *log = cs->release ? cs->release->log_path : "";
    // The log's rotated neighbour is protected as well. With no log path known, the test of log[0]
    // keeps a bare ".1" from matching.
    const std::string rotated = std::string(log) + ".1";
    if ((log[0] && (std::strcmp(path, log) == 0 || rotated == path)) ||
        (s.m.read_only && std::strcmp(path, s.m.path) == 0)) {
        toast(cs, 3, "The station's own log file is never written. Pick another name.");
        return false;
    }
    // A link is saved through to its target, so the link stays a link; the old file's mode is kept.
    std::string target = path;
    // realpath gives null for a file that does not exist yet, and the path is then used as typed.
    if (char *real = ::realpath(path, nullptr)) {
        target = real;
        std::free(real);
    }
    struct stat sb {};
    // Only the permission bits of the old file are taken, with set-id and sticky bits; a new file
    // gets 0644.
    const unsigned mode = ::stat(target.c_str(), &sb) == 0 ? unsigned(sb.st_mode & 07777) : 0644u;
    // The temporary file lies in the folder of the link's target, not of the link, and so beside
    // the file it is to replace.
    const std::string tmp = target + ".notepad-tmp";
    const size_t len = std::strlen(g_text);
    const int err = client_write_atomic(target.c_str(), tmp.c_str(), g_text, len, mode);
    if (err != 0) {
        if (err == ENOSPC || err == EDQUOT || err == EIO || err == EFBIG) {
            toast(cs, 3, "Could not write the whole file. The disk may be full.");
        } else {
            char text[200];
            std::snprintf(text, sizeof text, "Could not save: %s.", std::strerror(err));
            toast(cs, 3, text);
        }
        return false;
    }
    // Only after the write succeeded; on failure the text goes on counting as changed and the
    // closing question still protects it.
    notepad_mark_saved(&s.m, path);
    s.save_gen++;
    int64_t mtime = 0, fsize = 0;
    // The new time and size are recorded at once, or the next disk_check would take our own save
    // for a change made by something else.
    if (file_stamp(path, &mtime, &fsize)) notepad_set_stamp(&s.m, mtime, fsize);
    applet_rec *owner = applet_owning(path);
    // The hint to open the applet appears only when it is not open; in the other cases the plain
    // message is enough.
    if (owner && applet_run(owner) == APPLET_STOPPED) {
        char text[120];
        std::snprintf(text, sizeof text, "Saved. Open %.60s to see it.", applet_title(owner));
        toast(cs, 1, text);
    } else {
        toast(cs, 1, "Saved.");
    }
    applet_host_file_saved(path);
    text_copy(s.path_edit, sizeof s.path_edit, path);
    s.disk_changed = false;
    // The document now belongs to the file just written, so Reload must read it as an ordinary
    // file and not as the station's log.
    s.is_log = false;
    s.owner_t = -1e9;
    return true;
}

// Chooses between three ways: a text without a file gets the picker, a file changed on disk gets
// the question, and only the remaining case writes at once.
void notepad_save(client_state *cs) {
    notepad_state &s = st();
    if (s.m.read_only) return;
    if (!is_file_open()) start_save_as(0, "");
    else if (s.disk_changed) s.disk_open = true;
    else notepad_save_to(cs, s.m.path);
}

void notepad_act(client_state *cs, int act, const char *path) { ask_or_do(cs, act, path ? path : ""); }

void notepad_answer(client_state *cs, int button) {
    notepad_state &s = st();
    if (s.ask_open) {
        s.ask_open = false;
        // The act and path are copied out first, because the steps below can store new ones or
        // load another document.
        const int act = s.ask_act;
        const std::string path = s.ask_path;
        if (button == 1) {
            // There is no file that may be written, so the act is passed along and waits for the
            // picker.
            if (!is_file_open() || s.m.read_only) {
                start_save_as(act, path);
            } else if (s.disk_changed) {
                // The first question leads to the second here: the act moves into after_act and
                // runs when "Save over it" has succeeded.
                s.after_act = act;
                s.after_path = path;
                s.disk_open = true;
            } else if (notepad_save_to(cs, s.m.path)) {
                do_act(cs, act, path);
            }
        } else if (button == 2) {
            // Discard writes nothing. It makes the present text count as the saved one, so the act
            // that follows meets no unsaved changes.
            s.m.saved_hash = notepad_hash(g_text);
            s.m.changed = false;
            do_act(cs, act, path);
        }
    } else if (s.disk_open) {
        s.disk_open = false;
        if (button == 1) {
            // The conditions are checked again at the press. When the save is not possible or
            // fails, the act that waited is dropped.
            if (!s.m.read_only && is_file_open() && notepad_save_to(cs, s.m.path)) run_after(cs);
            else s.after_act = 0;
        } else if (button == 2) {
            s.after_act = 0;
            // Goes straight to do_act, as the question already said that a reload gives up the
            // changes.
            do_act(cs, NP_ACT_RELOAD, "");
        } else {
            s.after_act = 0;
        }
    }
}

void notepad_own_copy(client_state *cs) {
    notepad_state &s = st();
    char out[PATH_MAX_NP] = {};
    const int r = applet_host_own_copy(s.m.path, out, sizeof out);
    // A result of 2 has its own message. Any other failure, or an empty path, gets the general
    // one, so nothing is opened without a path.
    if (r == 2) toast(cs, 3, "Your copy of this applet has no such file. Look in My applets.");
    else if (r != 0 || !out[0]) toast(cs, 3, "Could not make your copy of that file.");
    else ask_or_do(cs, NP_ACT_OPEN, out);
}

void notepad_check_disk() { disk_check(true); }

// The order matters: a finished save can run its waiting act, an open request may load its file
// right away, and serve_goto comes last so that the jump happens in the same frame.
void notepad_take_requests(client_state *cs) {
    file_pick_serve_test();
    take_save_answer(cs);
    take_open_request(cs);
    serve_goto();
}

void notepad_set_find(const char *needle) { text_copy(st().find, sizeof st().find, needle ? needle : ""); }

void notepad_find_step(const char *needle, bool forward, bool next) {
    notepad_state &s = st();
    // Compares addresses, not texts: the find bar passes the field itself, and copying a buffer
    // onto itself is avoided.
    if (needle != s.find) notepad_set_find(needle);
    if (!s.find[0]) {
        drop_match();
        return;
    }
    size_t from;
    // With a match, the next search forward starts behind it and any other at its start. Without
    // one it starts at the selection's end going forward, or at its beginning going back.
    if (s.find_have) from = forward && next ? s.find_end : s.find_start;
    else from = forward ? std::max(s.ta.cursor, s.ta.anchor) : std::min(s.ta.cursor, s.ta.anchor);
    size_t a = 0, b = 0;
    bool wrapped = false;
    if (notepad_find(&s.m, s.find, from, forward, &a, &b, &wrapped)) {
        s.find_have = true;
        s.find_start = a;
        s.find_end = b;
        // The cursor goes to the match's end without selecting it; the highlight comes from
        // find_start and find_end, and find_reveal asks the area to bring it into view.
        s.ta.cursor = s.ta.anchor = b;
        s.ta.find_start = a;
        s.ta.find_end = b;
        s.ta.find_reveal = 1;
        s.find_note = wrapped ? "Search wrapped." : "";
    } else {
        s.find_have = false;
        s.ta.find_start = s.ta.find_end = 0;
        s.find_note = "Not found.";
    }
}

void notepad_find_line(char *buf, size_t size) {
    notepad_state &s = st();
    if (!buf || !size) return;
    buf[0] = 0;
    if (!s.find[0]) return;
    // Brings the cached count up to date first, as the lines below read its result.
    find_count();
    const bool note = s.find_note[0] != 0;
    if (s.count_total <= 0)
        text_copy(buf, size, "No match");
    else if (s.find_have)
        std::snprintf(buf, size, "%d of %d%s%s", s.count_number, s.count_total, note ? ". " : "", s.find_note);
    else
        std::snprintf(buf, size, "%d found%s%s", s.count_total, note ? ". " : "", s.find_note);
}

bool notepad_may_close(vd_window *, client_state *) {
    notepad_state &s = st();
    // Used up on the first call, so a later close of a changed text is asked about again.
    if (s.close_ok) {
        s.close_ok = false;
        return true;
    }
    if (notepad_needs_ask(&s.m)) {
        // Refuses this close and leaves the question for the next frame. Save or Discard then
        // reaches do_act, which closes the window with the permit set.
        s.ask_open = true;
        s.ask_act = NP_ACT_CLOSE;
        s.ask_path.clear();
        return false;
    }
    return true;
}

void notepad_status_line(vd_window *, client_state *, char *buf, int size) {
    if (!buf || size <= 0) return;
    buf[0] = 0;
    // Returns an empty line instead of creating the state just to describe it.
    if (!g_np || !g_np->ready) return;
    notepad_state &s = st();
    int line = 1, column = 1;
    const size_t cur = std::min<size_t>(s.ta.cursor, std::strlen(g_text));
    for (size_t i = 0; i < cur; i++) {
        const unsigned char c = static_cast<unsigned char>(g_text[i]);
        if (c == '\n') line++, column = 1;
        else if ((c & 0xC0) != 0x80) column++;
    }
    const char *state = s.m.read_only && s.m.partial ? "Read only, part of the file"
                        : s.m.read_only                 ? "Read only"
                        : s.m.changed                   ? "Not saved"
                                                        : "Saved";
    std::snprintf(buf, size_t(size), "Line %d, column %d   |   %zu bytes   |   %s", line, column, std::strlen(g_text),
                  state);
}

void notepad_window_draw(vd_window *w, client_state *cs, Rectangle r) {
    notepad_state &s = st();
    // Needed before the buttons, which already work on the edit record's text.
    notepad_edit();
    const bool focused = w ? w->focused : true;
    vcr_DrawRectangleRec(r, np_col(np_th()->face));
    // Comes before the title, the disk check and the shortcuts, so that they see a document loaded
    // in this frame.
    notepad_take_requests(cs);
    if (w) {
        const std::string name = display_name();
        std::snprintf(w->title, sizeof w->title, "Notepad \u2014 %.50s%s", name.c_str(),
                      s.m.changed && !s.m.read_only ? " *" : "");
    }
    disk_check(false);
    refresh_owner();

    // Read after the requests, because one of them may just have opened a question that has to
    // block the keys.
    const bool modal = s.ask_open || s.disk_open;
    if (focused && !modal && ctrl_held()) {
        if (vin_key_pressed(KEY_S) && !s.m.read_only) notepad_save(cs);
        if (vin_key_pressed(KEY_F)) open_find();
        // Undo and redo answer only while the text area has the focus, so Ctrl+Z in the path or
        // find field leaves the document alone.
        if (vui_has_focus(ID_TEXT)) {
            if (vin_key_pressed(KEY_Z)) undo_redo(shift_held());
            if (vin_key_pressed(KEY_Y)) undo_redo(true);
        }
    }

    const float x = r.x + 6, wd = r.width - 12;
    button_row b1{x, x, r.y + 4, x + wd};
    if (b1.button(ID_NEW, "New", "Start an empty text")) ask_or_do(cs, NP_ACT_NEW, "");
    if (b1.button(ID_OPEN, "Open\u2026", "Open a text file"))
        request_pick_in(VUI_FD_OPEN, &s.open_pend, "Open a text file", "", nullptr);
    if (b1.button(ID_SAVE, "Save",
                  s.m.read_only ? "This text is read only. Use Save as to keep a copy." : "Save to the file (Ctrl+S)",
                  !s.m.read_only))
        notepad_save(cs);
    if (b1.button(ID_SAVE_AS, "Save as\u2026", "Save to a file with another name")) start_save_as(0, "");
    if (b1.button(ID_RELOAD, "Reload", "Read the file again from disk, giving up changes", is_file_open()))
        ask_or_do(cs, NP_ACT_RELOAD, "");
    if (b1.button(ID_LOG, "Open the daemon log", "Show the end of the station's log file, read only"))
        ask_or_do(cs, NP_ACT_LOG, "");
    float y = b1.bottom();

    // The path field: a pick that came back, or Enter on a path other than the open one, opens it.
    const vui_file_pick *fp = file_pick();
    // Examined before the field is drawn, since the field is handed both the pick and the token
    // and may use them up.
    const bool picked = s.open_pend && fp->result_token == s.open_pend && fp->result_code == 1 && fp->result_path[0];
    const bool path_focused = vui_has_focus(ID_PATH);
    vui_filepath_field(ID_PATH, Rectangle{x, y, wd, np_ctl_h()}, s.path_edit, sizeof s.path_edit,
                       "Path of the file: type it and press Enter, or use ...", file_pick(), &s.open_pend, VUI_FD_OPEN,
                       "", "Notepad", "Open a text file");
    // Enter on the path that is already open does nothing; Reload is the way to read it again. The
    // length is tested before the act, because the field is wider than the document's limit.
    if (picked || (path_focused && (vin_key_pressed(KEY_ENTER) || vin_key_pressed(KEY_KP_ENTER)) && s.path_edit[0] &&
                   std::strcmp(s.path_edit, s.m.path) != 0)) {
        if (std::strlen(s.path_edit) >= PATH_MAX_NP) toast(cs, 3, "That path is too long for Notepad. Pick a shorter one.");
        else ask_or_do(cs, NP_ACT_OPEN, s.path_edit);
    }
    y += np_ctl_h() + 4;

    if (is_file_open() && s.owner) {
        const int run = applet_run(s.owner);
        char line[160];
        std::snprintf(line, sizeof line, "Applet: %.60s, %s", applet_title(s.owner),
                      run == APPLET_RUNNING ? "running" : run == APPLET_FAILED ? "stopped on an error" : "not open");
        const float ow = run == 0 ? 70 : 0;
        vs_text_fitted(line, int(x), int(y + (np_ctl_h() - float(vs_text_h(1))) / 2), int(wd - ow - 6), 1,
                       np_col(np_th()->text_dim));
        if (run == APPLET_STOPPED && vui_button(ID_APPLET_OPEN, Rectangle{x + wd - ow, y, ow, np_ctl_h()}, "Open")) {
            char id[40];
            // The applet's window is opened by name: "lua-" and the applet's own name.
            std::snprintf(id, sizeof id, "lua-%s", applet_name(s.owner));
            nav_model_open(cs->nav, id);
        }
        y += np_ctl_h() + 4;
    }

    button_row b2{x, x, y, x + wd};
    if (b2.button(ID_UNDO, "Undo", "Undo the last change (Ctrl+Z)", notepad_can_undo(&s.m))) undo_redo(false);
    if (b2.button(ID_REDO, "Redo", "Do the undone change again (Ctrl+Y)", notepad_can_redo(&s.m))) undo_redo(true);
    const bool has_sel = vui_text_area_has_selection(&s.ta);
    if (b2.button(ID_CUT, "Cut", "Cut the selected text (Ctrl+X)", has_sel && !s.m.read_only)) {
        // Copied to the clipboard before the deletion, and when no copy can be made nothing is
        // deleted. The cursor is noted first because deleting moves it.
        if (char *sel = vui_text_area_selected(&s.ta, false)) {
            vin_clipboard_set(sel);
            std::free(sel);
            const size_t before = s.ta.cursor;
            vui_text_area_delete_selection(&s.ta);
            edited(before);
        }
    }
    if (b2.button(ID_COPY, "Copy", "Copy the selected text (all of it with none selected)")) {
        // The second argument asks for the whole text when nothing is selected; Cut passes false,
        // so it never takes more than the selection.
        if (char *sel = vui_text_area_selected(&s.ta, true)) {
            vin_clipboard_set(sel);
            std::free(sel);
        }
    }
    if (b2.button(ID_PASTE, "Paste", "Paste from the clipboard (Ctrl+V)", !s.m.read_only)) {
        const char *clip = GetClipboardText();
        const size_t before = s.ta.cursor;
        // Counts as an edit only when the paste changed something, so an empty clipboard does not
        // raise the revision.
        if (clip && vui_text_area_paste(&s.ta, clip)) edited(before);
        vui_set_focus(ID_TEXT);
    }
    if (b2.button(ID_ALL, "Select all", "Select all the text (Ctrl+A)")) {
        s.ta.anchor = 0;
        s.ta.cursor = std::strlen(g_text);
        vui_set_focus(ID_TEXT);
    }
    if (b2.button(ID_FIND, "Find", "Find text (Ctrl+F)")) {
        if (s.find_open) s.find_open = false;
        else open_find();
    }
    if (b2.button(ID_SEND, "Send via mail",
                  "New mail with the selected text as its body, or all the text with none selected. A text "
                  "of 1 MiB "
                  "or more goes as an attachment instead.")) {
        if (char *sel = vui_text_area_selected(&s.ta, true)) {
            const std::string name = is_file_open() ? display_name() : "note.txt";
            act_compose_share_text(cs, sel, name.c_str());
            std::free(sel);
        }
    }
    {
        const float cw = float(vs_text_w_r("Word wrap", 1)) + 30;
        // The same wrapping rule as button_row, written out because the checkbox is not one of its
        // buttons. b2.y must move with it, as bottom() below is taken from there.
        if (b2.x > b2.left && b2.x + cw > b2.right) b2.x = b2.left, b2.y += np_ctl_h() + 4;
        vui_checkbox(ID_WRAP, Rectangle{b2.x, b2.y, cw, np_ctl_h()}, "Word wrap", &s.wrap);
    }
    y = b2.bottom();

    if (s.find_open) y += draw_find_bar(x, y, wd);
    y += draw_notice(cs, x, y, wd);

    // The Lua aids around the text area: the lint row under it, the list and the tip over it.
    const float bottom = r.y + r.height - 4;
    notepad_lua_frame lua{};
    notepad_lua_begin(&lua, s.m.path, g_text, s.rev, s.m.last_edit_time, focused && !modal);
    const float lint_h = lua.lint_row ? np_ctl_h() + 4 : 0;
    // The lint row's height is taken off before the area is laid out. At least 40 pixels remain
    // for the text, even when the window is too low for everything.
    const Rectangle area{x, y, wd, std::max(40.0f, bottom - y - lint_h)};
    s.ta.no_wrap = s.wrap ? 0 : 1;
    s.ta.read_only = s.m.read_only ? 1 : 0;
    s.ta.allow_wide = 1;
    s.ta.selection_menu = 1;
    // Has to run before the text area: it installs the colouring and sets the flag that leaves the
    // list's keys to the list.
    notepad_lua_before_area(&lua, &s.ta, vui_has_focus(ID_TEXT) && focused && !modal);
    size_t took = 0;
    if (notepad_lua_keys(&lua, notepad_lua_keys_now(), g_text, TEXT_BYTES, &s.ta, &took)) {
        // Tab or Enter took a completion: an edit like any other.
        const size_t before = s.ta.cursor;
        set_cursor(took);
        // Raises the revision without notepad_lua_typed, so the typed mark no longer matches and
        // the list does not reopen on the name just completed.
        edited(before);
    }
    // Read after a completion, so that the move it caused is not mistaken for typing.
    const size_t cursor_before = s.ta.cursor;
    if (vui_text_area(ID_TEXT, area, &s.ta, "Type here, or open a file.")) {
        edited(cursor_before);
        // Must follow edited(), which raises the revision that the typed mark has to carry. An
        // edit made with Ctrl held, such as Ctrl+V, is reported as pasted and opens no list.
        notepad_lua_typed(g_text, cursor_before, s.ta.cursor, s.rev, ctrl_held());
    }
    if (lua.lint_row) notepad_lua_draw_lint(&lua, Rectangle{x, area.y + area.height + 4, wd, np_ctl_h()});
    // Drawn after the area so that the box lies over the text and uses this frame's caret.
    if (focused && !modal && !vui_modal_blocking()) notepad_lua_draw_popups(&lua, &s.ta, area, g_text);
    if (lua.goto_line > 0) {
        go_to_line(lua.goto_line);
        vui_set_focus(ID_TEXT);
    } else if (lua.goto_line == 0 && lua.focus_text) {
        vui_set_focus(ID_TEXT);
    }
    // Last, so that the question lies over everything else, including one opened by a button in
    // this same frame.
    draw_questions(cs);
}
