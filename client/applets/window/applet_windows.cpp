/*
 * Gives each applet of the host a window on the desktop, draws the applet or its error in it, and
 * asks the operator for the rights applets want. applets_register_all runs first: it sets up the
 * host and fills one slot per applet, and the desktop then calls back through the component in
 * that slot. A callback gets from its component to the slot and on to the applet, so slot numbers
 * and host indexes must stay the same. applets_frame does the regular work outside the windows:
 * background calls, the host's polling, reload tracking and wanted windows. The state is file-wide
 * and unlocked, so all calls belong on one thread.
 */
#include "client/applets/window/applet_windows.h"

#include <lua.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "client/actions/act_rig.h"
#include "client/applets/host/applet_host.h"
#include "client/applets/host/applet_rules.h"
#include "client/applets/libs/applet_libs.h"
#include "client/applets/rl/applet_frame.h"
#include "client/applets/rl/rl_lib.h"
#include "client/applets/rl/rl_sound.h"
#include "client/applets/window/applet_ui.h"
#include "client/applets/window/applets_manager.h"
#include "client/core/client_platform.h"
#include "client/desktop/vdesktop.h"
#include "client/models/attention_badges.h"
#include "client/models/messages_model.h"
#include "client/models/nav_model.h"
#include "client/models/updates_log.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_popup.h"
#include "client/toolkit/vui_toast.h"
#include "client/toolkit/vui_widgets.h"
#include "common/text.h"

namespace {

constexpr int DEFAULT_W = 560, DEFAULT_H = 400, MIN_W = 240, MIN_H = 160;
// The chat applet's window at its smallest still shows its To row, the line being typed, a
// refusal's sentence and three lines of the conversation between them (lower, it hides the
// conversation altogether), each line on a row or two beside its mark and time.
constexpr int CHAT_MIN_W = 360, CHAT_MIN_H = 256;
constexpr unsigned MEM_LIMIT_MB = 64;
constexpr size_t ERROR_VIEW_MAX = 10347;
// The base of three ids: the modal takes this one, its Allow and Do not allow buttons the next
// two.
constexpr vui_widget_id k_id_ask = 0x4C6000;

// The author an applet's install record names ("" none). The client keeps no install records
// yet, so every applet answers none.
const char *install_author(const applet_rec *) { return ""; }

// Null until applets_register_all and again after applets_reset; applets_frame and
// applets_ask_draw do nothing while it is null.
vdesktop *s_desk = nullptr;
// Slots 0 to s_registered - 1 are filled. The count only grows until applets_reset, even if a
// rescan finds fewer applets.
int s_registered = 0;
// The components point into these three arrays, so the text must stay at the same address;
// applets_refresh_slots changes a title or menu by writing over it in place.
char s_ids[APPLET_WINDOWS_MAX][32];
char s_titles[APPLET_WINDOWS_MAX][64];
char s_menus[APPLET_WINDOWS_MAX][64];
// The address of an entry is its identity: the desktop is given the pointer, and slot_of_component
// finds the slot by comparing addresses.
vcomponent s_comp[APPLET_WINDOWS_MAX];
float s_last_fps[APPLET_WINDOWS_MAX];
// The start (the host's generation) whose stop was announced, per slot: one toast per stop.
int s_toasted_gen[APPLET_WINDOWS_MAX];
int s_last_reloads = 0;
bool s_reloaded = false;
// The applet whose question is on screen, kept by name so that it is looked up afresh in every
// frame; empty when nothing is asked.
char s_ask[32];
// Slots whose answer could not be stored; their question is not put again until applets_reset.
bool s_ask_skip[APPLET_WINDOWS_MAX];
// An applet whose window opens beside Notepad on the next frame.
char s_open_wanted[64];

int slot_of_component(const vcomponent *c) {
    for (int i = 0; i < s_registered; i++)
        if (c == &s_comp[i]) return i;
    return -1;
}

// Null for slot -1 and for a slot beyond the host's present count, which a rescan can shrink, so
// callers must check.
applet_rec *applet_of_slot(int slot) { return slot >= 0 && slot < applet_count() ? applet_at(slot) : nullptr; }

// Called in every frame that finds the applet failed, from its window or from applets_frame. The
// stored generation lets the first call through and silences the rest, whichever of the two came
// first.
void stop_toast(applet_rec *a, int slot) {
    if (s_toasted_gen[slot] == applet_generation(a)) return;
    s_toasted_gen[slot] = applet_generation(a);
    char text[200], nav[40];
    std::snprintf(text, sizeof text, "The applet %s stopped on an error.", applet_title(a));
    // The same "lua-" name that register_slot gives the component as its id.
    std::snprintf(nav, sizeof nav, "lua-%s", applet_name(a));
    vui_toast_push_nav(2, text, nav);
}

// Lays the view out from top to bottom with y as the cursor, each piece adding its own height. The
// returned y is the end of the buttons and notes; the long text under them is not counted.
float draw_error_view(client_state *cs, applet_rec *a, int slot, Rectangle r) {
    const vs_theme *th = vs_theme_cur();
    const Color ink = vs_rgb(th->text);
    const int x = int(r.x) + 8, w = int(r.width) - 16;
    int y = int(r.y) + 8;
    stop_toast(a, slot);
    // The first line of the error, in the bad tone.
    char first[300];
    const char *err = applet_error(a);
    // Stops at a line break, at the end of the text or at 299 bytes, which leaves room for the
    // closing zero.
    size_t n = 0;
    while (err[n] && err[n] != '\n' && n < sizeof first - 1) n++;
    std::memcpy(first, err, n);
    first[n] = 0;
    vs_text_r("This applet stopped", x, y, 2, vs_rgb(th->tone_bad));
    y += vs_line_h(2);
    y += vs_text_wrapped_r(first, x, y, w, 1, ink) + 8;
    char label[64];
    // A line of 0 or less means no line is known: the label then names none, though the number is
    // still passed to Notepad's request.
    const int line = applet_error_line(a);
    if (line > 0) std::snprintf(label, sizeof label, "Open line %d in Notepad", line);
    else std::snprintf(label, sizeof label, "Open in Notepad");
    const int bh = vs_metrics()->control_h;
    const int b1 = vs_text_w_r(label, 1) + 24, b2 = vs_text_w_r("Run again", 1) + 24;
    // Two ids per slot keep the buttons of several failed applets apart: slot 3 uses 0x4C5006 and
    // 0x4C5007.
    if (vui_button(0x4C5000 + slot * 2, Rectangle{float(x), float(y), float(b1), float(bh)}, label))
        notepad_request_open(cs, applet_error_file(a), line);
    if (vui_button(0x4C5001 + slot * 2, Rectangle{float(x + b1 + 8), float(y), float(b2), float(bh)}, "Run again"))
        applet_reload(a);
    y += bh + 8;
    if (applet_shipped(a))
        y += vs_text_wrapped_r("This applet came with Zevra. Opening it in Notepad makes your own copy first; your copy is "
                               "used from then on.",
                               x, y, w, 0, vs_rgb(th->text_dim)) + 4;
    y += vs_text_wrapped_r("The applet runs again whenever one of its files changes, so fixing the line and saving is "
                           "enough.",
                           x, y, w, 0, vs_rgb(th->text_dim)) + 8;
    // The full text and the log are drawn only when more than two lines of height are left.
    if (r.y + r.height - float(y) > 2.0f * float(vs_line_h(1))) {
        std::string all = err;
        const char *log = applet_log(a);
        if (log && log[0]) all += std::string("\n\nWhat the applet printed:\n") + log;
        // The error comes first in the string, so a long log loses its end and the error is the
        // last thing to be cut.
        if (all.size() > ERROR_VIEW_MAX) all.resize(ERROR_VIEW_MAX);
        vs_text_wrapped_r(all.c_str(), x, y, w, 3, ink);
    }
    return float(y);
}

// Draws one applet window: a notice for a hidden or removed applet, the error view for a failed
// one, otherwise a hint if one is due and the applet's own draw in the space left.
void draw_lua(vd_window *w, client_state *cs, Rectangle content) {
    const int slot = slot_of_component(w->component);
    applet_rec *a = applet_of_slot(slot);
    const vs_theme *th = vs_theme_cur();
    DrawRectangleRec(content, vs_rgb(th->face));
    if (!a) return;
    if (applet_hidden(a) || applet_gone(a)) {
        vs_text_wrapped_r("This applet is hidden or removed. Bring it back from Applets > Installed.",
                          int(content.x) + 8, int(content.y) + 8, int(content.width) - 16, 1, vs_rgb(th->text));
        return;
    }
    applet_window_shown(a);
    // The applet starts when its window is first drawn. A failed one is not caught here, so it
    // does not start again in every frame; it waits for Run again or a changed file.
    if (applet_run(a) == APPLET_STOPPED && !applet_state(a)) applet_start(a);
    // Asked after the start, so an applet that fails while starting shows its error in this same
    // frame.
    if (applet_run(a) == APPLET_FAILED) {
        draw_error_view(cs, a, slot, content);
        s_last_fps[slot] = 0;
    } else {
        Rectangle area = content;
        float ms = 0;
        char hint[400] = "";
        const char *slow = applet_slow(a, &ms);
        // The processor hint comes before the slow-call hint, and only one is shown. An applet
        // marked as meant to use a lot skips the first but can still get the second.
        if (applet_busy_pct(a) >= 50 && !applet_cpu_high(a))
            std::snprintf(hint, sizeof hint,
                          "This applet is using a lot of the computer's time (%d %% of the last 2 seconds), so the "
                          "whole client is slower. If its author meant it to, they set applet.cpu = \"high\" in "
                          "main.lua.",
                          applet_busy_pct(a));
        else if (slow)
            std::snprintf(hint, sizeof hint, "applet.%s takes %.0f ms; the whole client slows down while this applet is open.",
                          slow, double(ms));
        if (hint[0]) {
            const int h = vs_text_wrapped_r(hint, int(area.x) + 8, int(area.y) + 4, int(area.width) - 16, 0,
                                            vs_rgb(th->tone_warn));
            // The hint takes its height from the applet's area: one 30 pixels high moves the top
            // down by 36 and shortens the area by 36, so the applet never draws over it.
            area.y += float(h + 6);
            area.height -= float(h + 6);
        }
        // Under 8 pixels either way the applet is not called at all, and the frame rate it last
        // wanted stays in force.
        if (area.width >= 8 && area.height >= 8) {
            applet_set_in_view(a, w->in_view);
            applet_frame_begin(a, area, w->focused, w->in_view);
            const Vector2 m = vin_pos();
            // The right and bottom edges are outside, and the area is the one left under the hint,
            // so a click on the hint does not count as acting on the applet.
            const bool inside = m.x >= area.x && m.y >= area.y && m.x < area.x + area.width && m.y < area.y + area.height;
            const bool keys = vin_key_pressed(KEY_ENTER) || vin_key_pressed(KEY_KP_ENTER) || vin_key_pressed(KEY_SPACE);
            // Must come after the frame begins and before draw is called, since frame_acting reads
            // this flag from the open frame. Clicks and the wheel count only over the area; keys
            // have no position, so the focus is passed along to judge them.
            applet_frame_set_acted(a, applet_operator_acted(w->focused, w->in_view, inside && vin_released(0),
                                                            keys, inside && vin_wheel_moved()));
            // There may be no Lua state even though the applet is not marked as failed; the frame
            // is still begun and ended as a pair.
            if (applet_state(a)) {
                int wh[2] = {int(area.width), int(area.height)};
                applet_call_with(
                    a, "draw",
                    [](lua_State *L, void *d) {
                        // The pointer leads to the local wh array, good only during this call. The
                        // returned 2 is the number of values pushed, so the script receives width
                        // and height as draw's two arguments.
                        const int *v = static_cast<const int *>(d);
                        lua_pushinteger(L, v[0]);
                        lua_pushinteger(L, v[1]);
                        return 2;
                    },
                    wh);
            }
            applet_frame_end(a);
            s_last_fps[slot] = applet_frame_want_fps(a);
        }
    }
    // Copied after the draw, so a title the script has just changed shows at once.
    text_copy(w->title, sizeof w->title, applet_title(a));
    applets_refresh_slots();
}

// The highest of three wishes, capped at 60: 0, 30 and 2 give 30, while 144 gives 60. An applet
// that is not running asks for no redraws.
float idle_hz_lua(vd_window *w, client_state *) {
    const int slot = slot_of_component(w->component);
    applet_rec *a = applet_of_slot(slot);
    if (!a || applet_run(a) != APPLET_RUNNING) return 0;
    return std::min(60.0f, std::max({s_last_fps[slot], applet_fps(a), float(applet_wake_hz(a))}));
}

void status_lua(vd_window *w, client_state *, char *buf, int size) {
    applets_status_text(applet_of_slot(slot_of_component(w->component)), buf, size_t(size));
}

void close_lua(vd_window *w, client_state *) {
    const vcomponent *c = w->component;
    if (applet_rec *a = applet_of_slot(slot_of_component(c))) applet_window_closed(a);
}

// The badge hook receives only the client state and cannot tell which component it is for, so the
// slot is built in as a template argument, one function per slot.
template <int N>
int badge_lua(client_state *cs) {
    applet_rec *a = applet_of_slot(N);
    // Only the shipped chat applet counts through the messages badge; the operator's own copy of
    // it reports its attention like any other applet.
    if (a && applet_shipped(a) && std::strcmp(applet_name(a), "chat") == 0) return applets_chat_badge(cs);
    return a ? applet_attention(a) : 0;
}

template <size_t... I>
constexpr std::array<int (*)(client_state *), sizeof...(I)> make_badges(std::index_sequence<I...>) {
    // Expands to badge_lua<0>, badge_lua<1> and so on, so entry 3 of the table serves slot 3.
    return {badge_lua<int(I)>...};
}
const auto k_badges = make_badges(std::make_index_sequence<APPLET_WINDOWS_MAX>());

// A size main.lua declares at the start of a line ("applet.width = 300"), read before the applet
// runs so its window opens at that size; 0 when none (1 to 8192 taken).
int declared_dim(const std::string &text, const char *key) {
    const size_t klen = std::strlen(key);
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        // Only a match at the very start of a line counts, which passes over indented lines and
        // lines commented out with "--".
        if (at > 0 && text[at - 1] != '\n') continue;
        size_t p = at + klen;
        while (p < text.size() && text[p] == ' ') p++;
        // Rejects longer names such as "applet.widths", where the next character after any spaces
        // is not the equals sign.
        if (p >= text.size() || text[p] != '=') continue;
        p++;
        while (p < text.size() && text[p] == ' ') p++;
        long v = 0;
        // Six digits at most keep the sum from overflowing: "1234567" is read as 123456, fails the
        // range test, and the search goes on. Reading stops at the first non-digit, so "300.5"
        // gives 300.
        size_t digits = 0;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9' && digits < 6) v = v * 10 + (text[p++] - '0'), digits++;
        if (digits > 0 && v >= 1 && v <= 8192) return int(v);
    }
    return 0;
}

// The host's size wins; the file is read only for a dimension the host leaves at 0. Only its first
// 16384 bytes are searched, and a file that cannot be opened leaves the missing dimension at 0,
// which makes register_slot use the default.
void declared_size(const applet_rec *a, int *w, int *h) {
    applet_size(a, w, h);
    if (*w > 0 && *h > 0) return;
    std::string text;
    if (FILE *f = std::fopen(applet_main(a), "rb")) {
        char buf[16384];
        text.assign(buf, std::fread(buf, 1, sizeof buf, f));
        std::fclose(f);
    }
    if (*w <= 0) *w = declared_dim(text, "applet.width");
    if (*h <= 0) *h = declared_dim(text, "applet.height");
}

// Fills the slot's texts first, then the component that points at them, and hands it to the
// desktop last, when it is complete.
void register_slot(int slot) {
    applet_rec *a = applet_at(slot);
    std::snprintf(s_ids[slot], sizeof s_ids[slot], "lua-%s", applet_name(a));
    text_copy(s_titles[slot], sizeof s_titles[slot], applet_title(a));
    text_copy(s_menus[slot], sizeof s_menus[slot], applet_menu(a));
    int w = 0, h = 0;
    declared_size(a, &w, &h);
    vcomponent &c = s_comp[slot];
    c = vcomponent{};
    c.id = s_ids[slot];
    c.title = s_titles[slot];
    c.default_w = w > 0 ? w : DEFAULT_W;
    c.default_h = h > 0 ? h : DEFAULT_H;
    // Goes by the name alone, so the operator's own copy of the chat applet gets the larger
    // minimum too.
    const bool chat = std::strcmp(applet_name(a), "chat") == 0;
    c.min_w = chat ? CHAT_MIN_W : MIN_W;
    c.min_h = chat ? CHAT_MIN_H : MIN_H;
    c.draw = draw_lua;
    c.menu_group = s_menus[slot];
    c.idle_hz = idle_hz_lua;
    c.on_close = close_lua;
    c.attn_badge = k_badges[size_t(slot)];
    if (s_desk) vdesktop_register_component(s_desk, &c);
}

// Opens the applet's window at the right edge of the work area (half its width, at least its
// minimum), and Notepad left of it with the width left over, unless Notepad is open already.
void open_beside_notepad(const char *name) {
    char id[72];
    std::snprintf(id, sizeof id, "lua-%s", name);
    const vcomponent *c = vdesktop_lookup_component(s_desk, id);
    if (!c) return;
    // Must be asked before the window is opened, as afterwards the answer would always be yes. A
    // window already open keeps the place the operator gave it.
    const bool was_open = vdesktop_find(s_desk, id) >= 0;
    const int at = vdesktop_open(s_desk, c);
    if (at < 0 || was_open) return;
    const Rectangle work = vdesktop_work_area(s_desk);
    const float scale = vs_text_scale();
    // With scale 1 and no growth, a work area 1000 wide gives 500; one 400 wide gives 240, because
    // half of it would be under the minimum. The outer limit keeps the window inside a very narrow
    // area.
    const float w = std::min(work.width, std::max(work.width / 2, float(MIN_W) * scale + float(vs_window_grow_w())));
    vd_window &win = s_desk->windows[at];
    float h = std::min(win.rect.height, work.height);
    // Moves the window up if its bottom would pass the work area, but never above the top edge:
    // area 0 to 600, height 400 and y 300 give 200.
    float y = std::max(work.y, std::min(win.rect.y, work.y + work.height - h));
    win.rect = Rectangle{work.x + work.width - w, y, w, h};
    // Kept equal to the new place, so that the stored restore rectangle does not hold the one from
    // before the move.
    win.restore = win.rect;
    if (vdesktop_find(s_desk, "notepad") >= 0) return;
    const vcomponent *np = vdesktop_lookup_component(s_desk, "notepad");
    if (!np) return;
    const int n = vdesktop_open(s_desk, np);
    if (n < 0) return;
    vd_window &pad = s_desk->windows[n];
    // Notepad keeps at least 440 scaled units even if it then lies partly over the applet: in an
    // area 800 wide, 400 are left over, so it takes 440 and overlaps by 40.
    const float pw = std::max(work.width - w, 440.0f * scale + float(vs_window_grow_w()));
    pad.rect = Rectangle{work.x, work.y, std::min(pw, work.width), std::min(pad.rect.height, work.height)};
    pad.restore = pad.rect;
}

bool has_toolbox(const std::string &dir) {
    struct stat st;
    return stat((dir + "/toolbox/main.lua").c_str(), &st) == 0;
}

// The libraries, once for the process.
void add_libs() {
    // Outlives applets_reset, so registering again in the same process does not add the libraries
    // twice.
    static bool done = false;
    if (done) return;
    done = true;
    applet_libs_register();
    applet_host_add_lib("ui", applet_open_ui);
    applet_rl_register();
}

}  // namespace

// Looks beside the program first, then at three places relative to the working directory. If none
// fits, out still gets the path beside the program and the result is false, so a caller that
// ignores the result has a path to use.
bool applets_find_shipped(const char *program_dir, char *out, size_t size) {
    const std::string beside = std::string(program_dir ? program_dir : ".") + "/resources/applets";
    if (has_toolbox(beside)) {
        text_copy(out, size, beside.c_str());
        return true;
    }
    for (const char *rel : {"resources/applets", "client/resources/applets", "../resources/applets"})
        if (has_toolbox(rel)) {
            std::string full;
            char cwd[1024];
            // Made absolute so that the path stays right if the working directory changes later;
            // the relative form is used only when the directory cannot be read.
            if (getcwd(cwd, sizeof cwd)) full = std::string(cwd) + "/" + rel;
            else full = rel;
            text_copy(out, size, full.c_str());
            return true;
        }
    text_copy(out, size, beside.c_str());
    return false;
}

// Whether the operator acted on the applet's window in its open drawing frame.
bool frame_acting(const applet_rec *a) {
    const applet_frame_state *f = applet_frame_of(a);
    return f && f->acted;
}

// Libraries, clock, data folder and grants file are all set before applet_host_init reads the
// applet folders. The slots come after it, because they are filled from the applets it found.
void applets_register_all(vdesktop *d, const applets_setup *s) {
    s_desk = d;
    add_libs();
    applet_zevra_set_acting(frame_acting);
    // Applet payloads heard on the air go to the zevra library's inbox.
    messages_model_set_applet_sink(applet_zevra_on_air);
    // The updates screens' history; the catalogue hooks are installed by the catalogues' owner.
    updates_log_open(updates_log(), updates_log_default_path().c_str());
    if (s->clock) applet_host_set_clock(s->clock);
    const std::string data = s->data_dir ? s->data_dir : ".";
    const std::string applet_data = data + "/applet_data";
    client_make_dirs(applet_data.c_str());
    applet_host_set_data_dir(applet_data.c_str());
    applet_host_set_grants_file((data + "/applet_grants.txt").c_str());
    char shipped[APPLET_PATH_MAX];
    applets_find_shipped(s->program_dir, shipped, sizeof shipped);
    applet_host_init(shipped, (data + "/applets").c_str());
    // Taken after the first load as the starting point, so that load is not reported as a reload.
    s_last_reloads = applet_host_reload_count();
    while (s_registered < std::min(applet_count(), APPLET_WINDOWS_MAX)) register_slot(s_registered++);
    applets_manager_register(d, data.c_str(), (data + "/applets").c_str());
    applets_refresh_slots();
}

// Holds one wish, carried out by the next applets_frame: a later call replaces an earlier one, and
// null or an empty name withdraws it.
void applets_open_beside_notepad(const char *name) { text_copy(s_open_wanted, sizeof s_open_wanted, name ? name : ""); }

// Slots are only added, for indexes not yet registered; those already filled keep their components
// and get their new texts from the refresh.
void applets_rescan_and_register() {
    applet_host_rescan();
    while (s_registered < std::min(applet_count(), APPLET_WINDOWS_MAX)) register_slot(s_registered++);
    applets_refresh_slots();
}

void applets_refresh_slots() {
    for (int i = 0; i < s_registered; i++) {
        applet_rec *a = applet_at(i);
        if (!a) continue;
        // A slot keeps its applet's id after the folders are read again from elsewhere.
        std::snprintf(s_ids[i], sizeof s_ids[i], "lua-%s", applet_name(a));
        text_copy(s_titles[i], sizeof s_titles[i], applet_title(a));
        text_copy(s_menus[i], sizeof s_menus[i], applet_menu(a));
        s_comp[i].hidden = applet_hidden(a);
        // With no function here the window has no status line, so the applet's choice takes effect
        // without registering it again.
        s_comp[i].status_line = applet_status_line_shown(a) ? status_lua : nullptr;
    }
}

void applets_frame(client_state *cs, double now_s) {
    if (!s_desk) return;
    if (cs) applet_zevra_set_station(cs);
    // The rig-file update notices are asked while the client runs with its window, as the applets.
    act_rig_updates_frame(cs, now_s);
    applets_net_frame(cs, now_s);
    if (s_open_wanted[0]) {
        char name[64];
        text_copy(name, sizeof name, s_open_wanted);
        // Cleared before the window is opened, so a name that cannot be opened is tried once and
        // not in every frame.
        s_open_wanted[0] = 0;
        open_beside_notepad(name);
    }
    for (int i = 0; i < s_registered; i++)
        if (applet_rec *a = applet_at(i)) applet_set_hidden(a, applet_hidden(a));
    if (cs) applet_host_background(now_s);
    rl_sound_frame();
    applet_host_tick();
    applet_host_poll(now_s);
    // Compared after the poll, so reloads found in this frame count at once. Several between two
    // frames raise the one flag that applets_take_reloaded clears.
    const int reloads = applet_host_reload_count();
    if (reloads != s_last_reloads) {
        s_last_reloads = reloads;
        s_reloaded = true;
    }
    // An applet allowed to work in the background can fail with its window closed, where no error
    // view would announce it. Only those are handled here; the others get their toast when their
    // window is drawn.
    const int n = std::min(applet_count(), APPLET_WINDOWS_MAX);
    for (int i = 0; i < n; i++) {
        applet_rec *a = applet_at(i);
        if (applet_run(a) != APPLET_FAILED || i >= s_registered || !(applet_asks(a) & APPLET_ASK_BACKGROUND) ||
            !applet_allowed(a, APPLET_ASK_BACKGROUND))
            continue;
        stop_toast(a, i);
    }
}

double applets_background_hz() { return applet_background_hz(); }

// Reading clears the flag, so only the first caller after a reload gets true.
bool applets_take_reloaded() { return std::exchange(s_reloaded, false); }

int applets_registered() { return s_registered; }

const vcomponent *applets_component(int slot) { return slot >= 0 && slot < s_registered ? &s_comp[slot] : nullptr; }

// Leaves buf untouched for a null applet or a size of 0, so the caller must have set it
// beforehand. Memory is divided by 1048576: 3145728 bytes show as "3.0 MB of 64 MB".
void applets_status_text(const applet_rec *a, char *buf, size_t size) {
    if (!a || size == 0) return;
    if (applet_run(a) == APPLET_RUNNING)
        std::snprintf(buf, size, "Running (%s), %.1f MB of %u MB", applet_shipped(a) ? "from Zevra" : "your copy",
                      double(applet_mem_used(a)) / 1048576.0, MEM_LIMIT_MB);
    else if (applet_run(a) == APPLET_FAILED && applet_error_line(a) > 0)
        std::snprintf(buf, size, "Stopped on an error at line %d", applet_error_line(a));
    else if (applet_run(a) == APPLET_FAILED)
        std::snprintf(buf, size, "Stopped on an error");
    else
        std::snprintf(buf, size, "Not running");
}

float applets_idle_hz(const applet_rec *a) {
    const int slot = applet_slot(a);
    if (slot < 0 || slot >= s_registered) return 0;
    vd_window w{};
    w.component = &s_comp[slot];
    return idle_hz_lua(&w, nullptr);
}

int applets_chat_badge(const client_state *cs) {
    const applet_rec *a = applet_find("chat");
    // The second argument has three values: -1 when there is no shipped chat applet in use, 0 when
    // there is one that is not running, 1 when it runs.
    if (!a || !applet_shipped(a) || applet_gone(a)) return attn_badge_chat(cs, -1, 0);
    const int run = applet_run(a) == APPLET_RUNNING ? 1 : 0;
    return attn_badge_chat(cs, run, applet_attention(a));
}

// True means the argument was queued, not that the applet has seen it; false means an unknown
// applet or an argument that was not accepted.
bool applets_open_with(const char *name, const char *arg, const char *value) {
    applet_rec *a = applet_find(name);
    if (!a) return false;
    applet_open_set set{};
    if (!applet_open_arg_add(&set, arg, 's', value, 0, false)) return false;
    applet_open_queue(a, &set);  // handed over once it runs (its window starts it)
    return true;
}

// Shows one applet's question at a time and is called anew for each frame. The name in s_ask holds
// the question on the same applet until it is answered, and the next frame then looks for another.
void applets_ask_draw() {
    if (!s_desk) return;
    const int n = std::min(applet_count(), APPLET_WINDOWS_MAX);
    applet_rec *a = s_ask[0] ? applet_find(s_ask) : nullptr;
    if (!a) {
        // The applet asked about may have vanished after a rescan; the search then starts over
        // from the first slot.
        s_ask[0] = 0;
        for (int i = 0; i < n && !a; i++) {
            applet_rec *c = applet_at(i);
            if (!applet_gone(c) && !s_ask_skip[i] && applet_asks_unanswered(c)) a = c;
        }
        if (!a) return;
        text_copy(s_ask, sizeof s_ask, applet_name(a));
    }
    // Read again in every frame, so the question closes by itself if the rights were settled
    // elsewhere in the meantime.
    const uint32_t asks = applet_asks_unanswered(a);
    if (!asks) {
        s_ask[0] = 0;
        return;
    }
    int kinds = 0;
    for (int i = 0; i < applet_ask_count(); i++)
        if (asks & applet_ask_at(i)->bit) kinds++;
    const vs_theme *th = vs_theme_cur();
    char title[120];
    std::snprintf(title, sizeof title, "%s asks your permission", applet_title(a));
    char by[160];
    const char *author = install_author(a);
    const char *first = by;
    // The order matters: an applet from Zevra is named so first, a known author comes next, and a
    // changed copy is recognised only when neither applies.
    if (applet_from_zevra(a)) first = "This applet is from Zevra and wants to:";
    else if (author[0]) std::snprintf(by, sizeof by, "This applet is by %s, not from Zevra. It asks to:", author);
    else if (applet_has_shipped(a)) first = "This is your changed copy of an applet from Zevra. It asks to:";
    else first = "This applet is not from Zevra. It asks to:";
    // 70 a kind of right and 120 more, or taller where the explanations need it, so no line runs
    // under the buttons.
    constexpr float k_w = 520;
    const int tw = int(k_w - 6) - 24;
    const float bh = float(vs_metrics()->control_h);
    // This measuring pass adds up the same pieces, widths and gaps as the drawing below; a change
    // to one must be made in the other, or text runs under the buttons.
    int need = 8 + vs_text_wrapped_h(first, tw, VS_BODY) + 6;
    for (int i = 0; i < applet_ask_count(); i++)
        if (asks & applet_ask_at(i)->bit)
            need += vs_line_h(VS_BOLD) + vs_text_wrapped_h(applet_ask_at(i)->explanation, tw, VS_BODY) + 6;
    need += vs_line_h(VS_SMALL) + 8 + int(bh) + 10;
    // Two kinds of right give at least 70 * 2 + 120 = 260, and more if the measured text and the
    // modal's frame need it.
    const float h = std::max(float(70 * kinds + 120), float(need) + vui_modal_chrome_h());
    // The toolkit's modal: the veil over the desktop, a layer of its own, its close box.
    uint8_t open = 1;
    const Rectangle body = vui_modal_begin(k_id_ask, k_w, h, title, &open);
    const Color ink = vs_rgb(th->text);
    const int x = int(body.x) + 12;
    int y = int(body.y) + 8;
    y += vs_text_wrapped_r(first, x, y, tw, VS_BODY, ink) + 6;
    for (int i = 0; i < applet_ask_count(); i++) {
        const applet_ask *k = applet_ask_at(i);
        if (!(asks & k->bit)) continue;
        vs_text_r(k->title, x, y, VS_BOLD, ink);
        y += vs_line_h(VS_BOLD);
        y += vs_text_wrapped_r(k->explanation, x, y, tw, VS_BODY, ink) + 6;
    }
    vs_text_r("You can change this later in Applets > Installed.", x, y, VS_SMALL, vs_rgb(th->text_dim));
    const float bx = body.x + body.width, bt = body.y + body.height - bh - 10;
    const bool allow = vui_button(k_id_ask + 1, Rectangle{bx - 260, bt, 110, bh}, "Allow");
    const bool refused = vui_button(k_id_ask + 2, Rectangle{bx - 140, bt, 128, bh}, "Do not allow");
    vui_modal_end();  // the close box clears open here
    // Closing the box counts as a refusal and is stored like one, so the question does not come
    // straight back.
    const bool refuse = refused || !open;
    if (!allow && !refuse) return;
    // One answer covers all the rights listed, since the whole set of unanswered bits is passed
    // together.
    if (!applet_grant_set(a, asks, allow)) {
        const int slot = applet_slot(a);
        // Without this mark the rights would still be unanswered, and the same question would open
        // again in the next frame.
        if (slot >= 0 && slot < APPLET_WINDOWS_MAX) s_ask_skip[slot] = true;
        vui_toast_push_nav(2,
                           "Could not keep the answer about what an applet may do: this client holds too many "
                           "answers. Remove applets you no longer use, then ask again from Applets > Installed.",
                           "applets");
    }
    s_ask[0] = 0;
}

// Forgets the desktop and the slots so that applets_register_all can run again. The component
// entries are left as they are, since register_slot overwrites them, and the reload count is taken
// afresh there.
void applets_reset() {
    s_desk = nullptr;
    s_registered = 0;
    std::memset(s_toasted_gen, 0, sizeof s_toasted_gen);
    std::memset(s_ask_skip, 0, sizeof s_ask_skip);
    std::memset(s_last_fps, 0, sizeof s_last_fps);
    s_ask[0] = 0;
    s_open_wanted[0] = 0;
    s_reloaded = false;
    rl_sound_reset();
}
