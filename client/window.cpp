#include "client/window.h"

#include <SDL.h>
#include <malloc.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "client/beacon_strip.h"
#include "client/applets/host/applet_host.h"
#include "client/applets/window/applet_windows.h"
#include "client/applets/window/applets_manager.h"
#include "client/client_app.h"
#include "client/core/act_connect.h"
#include "client/core/client_prefs.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/core/zevra_proto.h"
#include "client/desk.h"
#include "client/desktop/vdesktop.h"
#include "client/desktop/vquit.h"
#include "client/frame_pace.h"
#include "client/toolkit/draw_stats.h"
#include "client/map/map_layer_packs.h"
#include "client/map/vui_map.h"
#include "client/models/alerts_run.h"
#include "client/nav.h"
#include "client/rl/rl.h"
#include "client/rl/vcr.h"
#include "client/tray.h"
#include "client/models/updates_log.h"
#include "client/windows/settings_mappacks.h"
#include "common/text.h"
#include "client/windows/station_clock_dialog.h"
#include "client/toolkit/icons.h"
#include "client/toolkit/vcache.h"
#include "client/toolkit/vs_shade.h"
#include "client/toolkit/vs_style.h"
#include "client/toolkit/vs_text.h"
#include "client/toolkit/vs_theme.h"
#include "client/toolkit/vin.h"
#include "client/toolkit/vui.h"
#include "client/toolkit/vui_applet_icon.h"
#include "client/toolkit/vui_toast.h"
#include "client/toolkit/vui_widgets.h"
#include "client/windows/emergency_window.h"

namespace {

// ---- quitting on a signal ----------------------------------------------------------------------
// SIGTERM and SIGINT: SDL's own handler (called after ours) puts a close in the window's events;
// ours stops the applet call running now, so the frame loop reaches that close, and wakes a
// watchdog that leaves without the loop should the loop neither end nor draw on within a few
// seconds (a part that does not return). A loop that draws on is answering the close (it may be
// asking the operator first). Once the loop has ended on a signal, the rest of the quit (the
// saves' last answers, the applets' close calls, the window's end, the joins at exit) has as
// long again before the watchdog leaves without it. A running client answers a signal, whatever
// an applet does.

constexpr int QUIT_GRACE_MS = 4000;
// The shutdown's saves wait for their answers at most this long after a signal, within the grace.
constexpr int QUIT_SAVES_MS = 2500;

struct sigaction g_prev_term, g_prev_int;
sem_t g_quit_sem;
std::mutex g_quit_mu;
std::condition_variable g_quit_cv;
bool g_loop_ended = false;
std::atomic<uint64_t> g_loop_frames{0};
std::atomic<bool> g_quit_signalled{false};
std::atomic<bool> g_close_by_signal{false};  // the next close is a signal's: nobody to ask
std::atomic<bool> g_quit_asked{false};       // a quit signal came at some time: never taken back

void on_quit_signal(int sig) {
    applet_host_interrupt();
    g_close_by_signal.store(true);
    g_quit_signalled.store(true);
    g_quit_asked.store(true);
    sem_post(&g_quit_sem);
    const struct sigaction &prev = sig == SIGTERM ? g_prev_term : g_prev_int;
    if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN)
        prev.sa_handler(sig);
}

[[noreturn]] void leave(const char *line) {
    if (write(STDERR_FILENO, line, strlen(line)) < 0) {}
    _exit(0);
}

void quit_watchdog() {
    for (;;) {
        while (sem_wait(&g_quit_sem) != 0) {
        }
        g_quit_signalled.store(true);  // a later signal's post may follow the store below
        const uint64_t at_signal = g_loop_frames.load();
        std::unique_lock<std::mutex> g(g_quit_mu);
        // Two frames after the signal: the loop is past whatever ran when it came.
        if (g_quit_cv.wait_for(g, std::chrono::milliseconds(QUIT_GRACE_MS),
                               [&] { return g_loop_ended || g_loop_frames.load() > at_signal + 1; })) {
            if (g_loop_ended) break;
            g_quit_signalled.store(false);
            continue;
        }
        leave(
            "zevra-client: the window did not close within 4 s of the signal (a part that does not return, "
            "such as "
            "an applet that will not stop); leaving without it.\n");
    }
    // The loop has ended: the shutdown's grace is slept through on nothing the exit frees, so
    // the process ending first simply ends this thread too.
    timespec left{QUIT_GRACE_MS / 1000, (QUIT_GRACE_MS % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
    leave(
        "zevra-client: the client did not finish closing within 4 s of the signal (a part of the shutdown "
        "that does "
        "not return); leaving without it.\n");
}

// After the window is open, so SDL's handlers are the ones chained.
void quit_signal_install() {
    if (sem_init(&g_quit_sem, 0, 0) != 0) return;
    std::thread(quit_watchdog).detach();
    struct sigaction sa {};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, &g_prev_term);
    sigaction(SIGINT, &sa, &g_prev_int);
}

// Each frame of the loop: a watchdog woken by a signal sees the loop draw on.
void quit_signal_frame() {
    g_loop_frames.fetch_add(1);
    if (g_quit_signalled.load()) g_quit_cv.notify_all();
}

// --draw-stats: SIGUSR1 starts the counts again, so a benchmark times only the spell it watches.
volatile sig_atomic_t g_stats_restart = 0;
void on_stats_signal(int) { g_stats_restart = 1; }
void stats_signal_install() {
    struct sigaction sa {};
    sa.sa_handler = on_stats_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);
}

void quit_signal_loop_ended() {
    {
        std::lock_guard<std::mutex> g(g_quit_mu);
        g_loop_ended = true;
    }
    g_quit_cv.notify_all();
    // A quit on a signal: the watchdog times the shutdown too, even when it had seen the loop
    // draw on after the signal.
    if (g_quit_asked.load()) sem_post(&g_quit_sem);
    // A signal that came while no applet ran must not stop the calls of the shutdown.
    applet_host_interrupt_clear();
}

// The display gone: the saves a close would make still go to the station (the link needs no
// window), then the client ends.
client_app *g_display_app = nullptr;
void on_display_gone() {
    if (g_display_app) client_app_shutdown_saves(g_display_app, QUIT_SAVES_MS);
}

Uint32 g_wake_event = 0;

// Runs on the link's reader thread: SDL_PushEvent is safe from any thread.
void post_wake() {
    SDL_Event ev{};
    ev.type = g_wake_event;
    SDL_PushEvent(&ev);
}

// The client's own clock, which tests replace and step.
double now_s() { return double(zevra_link_now_ms()) / 1000.0; }

// True when every event waiting is the link's wake-up.
bool only_link_wakes() {
    SDL_PumpEvents();
    const int all = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    const int wakes = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, g_wake_event, g_wake_event);
    return all > 0 && all == wakes;
}

// Waits for the next frame at wait_rate (0: until an event); a pace slower than the frame cap
// counts from the frame's start, so a paced window keeps its rate. A wake-up of the link alone for
// what changes nothing shown (an answer equal to the last, a queued command free to go) is served
// between frames and the wait goes on.
// True when the wait ran out with nothing else to wake it.
bool wait_for_frame(client_app *app, double wait_rate, double frame_cap, double start) {
    const double until = wait_rate <= 0 ? -1 : (wait_rate < frame_cap ? start : now_s()) + 1.0 / wait_rate;
    for (;;) {
        const double left = until < 0 ? 0 : until - now_s();
        if (until >= 0 && left <= 0) return true;
        WaitEvents(until < 0 ? -1 : std::max(1, int(std::lround(left * 1000.0))));
        // Nothing waiting: the time ran out (checked above) or the wait woke for nothing.
        SDL_PumpEvents();
        if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) <= 0) continue;
        if (!only_link_wakes()) return false;
        SDL_FlushEvent(g_wake_event);
        if (client_app_link_step(app)) return false;
    }
}

// The work area of the display that holds the window's centre, else the whole display.
SDL_Rect work_area(SDL_Window *w) {
    int d = SDL_GetWindowDisplayIndex(w);
    if (d < 0) d = 0;
    SDL_Rect r{0, 0, 0, 0};
    if (SDL_GetDisplayUsableBounds(d, &r) != 0 || r.w <= 0 || r.h <= 0) SDL_GetDisplayBounds(d, &r);
    return r;
}

void fit_to_monitor(SDL_Window *w) {
    const SDL_Rect a = work_area(w);
    if (a.w <= 0 || a.h <= 0) return;
    int x, y, ww, wh;
    SDL_GetWindowPosition(w, &x, &y);
    SDL_GetWindowSize(w, &ww, &wh);
    bool shrunk = false;
    if (ww > a.w) ww = a.w * 9 / 10, shrunk = true;
    if (wh > a.h) wh = a.h * 9 / 10, shrunk = true;
    const bool outside = x < a.x - 16 || y < a.y - 16 || x > a.x + a.w - 64 || y > a.y + a.h - 64;
    if (shrunk) SDL_SetWindowSize(w, ww, wh);
    if (outside || shrunk) SDL_SetWindowPosition(w, a.x + (a.w - ww) / 2, a.y + (a.h - wh) / 2);
}

// The layout question: one frame at a time until a button is clicked (1 desktop, 2 phone,
// 3 tablet) or the window is closed (0).
int ask_layout() {
    // Buttons in order: phone, tablet, desktop.
    static const int k_answer[3] = {SHELL_FLAG_PHONE, SHELL_FLAG_TABLET, SHELL_FLAG_DESKTOP};
    static const char *const k_title[3] = {"Phone", "Tablet", "Desktop"};
    static const char *const k_line[3] = {"one screen at a time, sized for a finger",
                                          "windows and a taskbar, with larger controls",
                                          "windows and a taskbar, sized for a mouse"};
    const char *const question = "Are you on a phone, a tablet or a desktop?";
    const char *const note =
        "Zevra could not tell from the device. This picks the layout; Settings > Display changes it later.";
    for (;;) {
        PollInputEvents();
        if (WindowShouldClose()) return 0;
        vin_begin_frame();
        const int sw = vs_screen_w(), sh = vs_screen_h();
        const layout_question_geom g = layout_question_place(sw, sh);
        const vs_theme *th = vs_theme_cur();
        const Color ink = vs_rgb(th->text);
        BeginDrawing();
        Camera2D cam{};
        cam.zoom = vs_effective_scale();
        vcr_BeginMode2D(cam);
        vcr_ClearBackground(vs_rgb(th->face));
        vui_begin_frame();
        vs_text_r(question, (sw - vs_text_w_r(question, VS_HEADING)) / 2, g.title_y, VS_HEADING, ink);
        const int note_w = std::min(520, g.button_w);
        vs_text_wrapped_r(note, (sw - note_w) / 2, g.note_y, note_w, VS_BODY, ink);
        int answer = 0;
        for (int i = 0; i < 3; i++) {
            const Rectangle r{float(g.button_x), float(g.button_y[i]), float(g.button_w), float(g.button_h)};
            if (vui_button(0x4C0001 + i, r, nullptr)) answer = k_answer[i];
            const int mid = g.button_y[i] + g.button_h / 2;
            vs_text_r(k_title[i], g.button_x + (g.button_w - vs_text_w_r(k_title[i], VS_BOLD)) / 2,
                      mid - vs_line_h(VS_BOLD), VS_BOLD, ink);
            vs_text_r(k_line[i], g.button_x + (g.button_w - vs_text_w_r(k_line[i], VS_BODY)) / 2, mid, VS_BODY, ink);
        }
        vui_end_frame();
        vcr_EndMode2D();
        EndDrawing();
        if (answer != 0) return answer;
        if (!vin_frame_owed() && !rl_frame_events_get().input) WaitEvents(1000 / 30);
    }
}

// The command line's layout, else the saved choice, else desktop on a screen 700 pixels wide or
// more, else the question (its answer saved). -1 when the window was closed during the question.
int choose_layout(client_app *app, SDL_Window *win) {
    if (app->opt.shell_flag != SHELL_FLAG_NONE) return app->opt.shell_flag;
    const int saved = act_load_shell_choice();
    if (saved != 0) return saved;
    if (work_area(win).w >= 700) return SHELL_FLAG_DESKTOP;
    const int answer = ask_layout();
    if (answer == 0) return -1;
    act_save_shell_choice(answer);
    return answer;
}

// The display settings as saved: text size, shading level and theme, before the fonts load.
void apply_display_cfg() {
    const display_cfg *d = act_display_cfg();
    vs_text_size_set(d->text_size);
    vsh_level_set(d->shading);
    vs_theme_set(act_load_theme());
    vui_toast_life_set(double(d->toast_seconds));
}

// Above the desktop, in its frame: the beacon strip, the emergency banner, the clocks' question
// and an applet's permission question.
void draw_above(client_state *cs) {
    tray_beacon_strip(cs);
    emergency_banner_draw(cs, tray_beacon_strip_h(cs));
    station_clock_dialog_draw(cs);
    applets_ask_draw();
}

// One frame of the desktop, drawn in toolkit units under a camera that scales them to pixels: in
// parts (only the rectangles where it differs from the frame shown before are drawn and shown)
// unless whole is set.
rl_parts_shown draw_frame(client_state *cs, bool whole) {
    if (whole) BeginDrawing();
    else BeginDrawingParts();
    vs_frame_begin();
    Camera2D cam{};
    cam.zoom = vs_effective_scale();
    vcr_BeginMode2D(cam);
    vcr_ClearBackground(vs_rgb(vs_theme_cur()->desktop));
    vdesktop_draw(client_desktop(), cs);
    vcr_EndMode2D();
    if (!whole) return EndDrawingParts();
    EndDrawing();
    rl_parts_shown all;
    all.rects = 1;
    all.whole = true;
    all.pixels = int64_t(GetRenderWidth()) * GetRenderHeight();
    all.rect[0][2] = GetRenderWidth(), all.rect[0][3] = GetRenderHeight();
    return all;
}

// Tests (ZEVRA_TEST_SHOWN_LOG names a file): a line for each frame, as it was shown: its number,
// "whole", "parts" or "nothing", and each rectangle drawn and shown as x,y,w,h; flushed at once.
void shown_log(FILE *f, uint64_t frame, const rl_parts_shown &s) {
    if (!f) return;
    std::fprintf(f, "%llu %s", (unsigned long long)frame, s.whole ? "whole" : s.rects > 0 ? "parts" : "nothing");
    for (int i = 0; i < s.rects; i++)
        std::fprintf(f, " %d,%d,%d,%d", s.rect[i][0], s.rect[i][1], s.rect[i][2], s.rect[i][3]);
    std::fputc('\n', f);
    std::fflush(f);
}

// --draw-stats: how the frames were shown.
struct shown_counts {
    uint64_t whole = 0, parts = 0, nothing = 0, rects = 0, clock_asked = 0;
    double pixels = 0, screens = 0;  // pixels drawn, and the screens' pixels of all frames
};

void shown_count(shown_counts *c, const rl_parts_shown &s) {
    if (s.whole) c->whole++;
    else if (s.rects > 0) c->parts++;
    else c->nothing++;
    c->rects += s.whole ? 0 : uint64_t(s.rects);
    c->pixels += double(s.pixels);
    c->screens += double(GetRenderWidth()) * double(GetRenderHeight());
}

// The Updates list: the applets' rows and actions, and the map packs'.
int upd_pack_rows(client_state *, updates_row *rows, int max) { return settings_mappacks_update_rows(rows, max); }

bool upd_update(client_state *cs, const char *kind, const char *name, char *msg, size_t cap) {
    if (std::strcmp(kind, "map_pack") == 0) return settings_mappacks_update(cs, name, msg, cap);
    if (std::strcmp(kind, "applet") == 0) return applets_update(cs, name, msg, cap);
    text_copy(msg, cap, "nothing of that kind is updated here");
    return false;
}

void upd_check(client_state *cs) {
    applets_update_check(cs);
    settings_mappacks_check(cs);
}

void upd_list_state(const char *list, updates_list_state *out) {
    if (std::strcmp(list, "map_packs") != 0) {
        applets_update_list_state(out);
        return;
    }
    *out = updates_list_state {};
    settings_mappacks_list_state(out->state, sizeof out->state, &out->fetched, out->error, sizeof out->error);
}

const updates_hook_table k_updates_hooks = {applets_update_rows, upd_pack_rows, upd_update, upd_check, upd_list_state};

}  // namespace

int client_window_run(client_app *app) {
    client_state *cs = app->cs;
    SetConfigFlags(FLAG_WINDOW_RESIZABLE | FLAG_WINDOW_HIGHDPI);
    InitWindow(1280, 800, "Zevra Client");
    if (!IsWindowReady()) {
        std::fprintf(stderr, "zevra-client: could not open an OpenGL window (see the SDL lines above). --headless N "
                             "runs without one.\n");
        return 1;
    }
    SDL_Window *win = static_cast<SDL_Window *>(GetWindowHandle());
    quit_signal_install();
    g_display_app = app;
    rl_on_display_gone(on_display_gone);
    if (!app->opt.text_log.empty() && !vs_text_log_open(app->opt.text_log.c_str())) {
        std::fprintf(stderr, "zevra-client: cannot open --text-log file '%s'\n", app->opt.text_log.c_str());
        CloseWindow();
        return 2;
    }
    apply_display_cfg();
    vs_fonts_load();
    vui_map_load("map/world.bin");
    settings_mappacks_updates_init();
    updates_set_hooks(&k_updates_hooks);
    if (app->opt.draw_stats) {
        draw_stats_enable();
        stats_signal_install();
    }
    vui_init();
    client_desktop()->draw_above = draw_above;
    tray_install();
    icon_window_set();
    vin_mouse_is_finger_set(app->opt.touch);
    // A finger needs the finger's control sizes.
    if (app->opt.touch) vs_metrics_set(VS_METRICS_FINGER);
    fit_to_monitor(win);
    g_wake_event = SDL_RegisterEvents(1);
    client_app_set_wake(post_wake);

    int exit_status = 0;
    alerts_init(false);
    const int layout = choose_layout(app, win);
    bool quit = layout < 0;
    if (!quit) {
        app->phone = layout == SHELL_FLAG_PHONE;
        act_shell_in_use_set(layout);
        vdesktop_phone_set(client_desktop(), app->phone);
        if (app->phone) SetWindowSize(390, 800);
        if (cs->host[0]) act_connect(cs);
        if (app->opt.nav[0]) client_navigate(cs, app->opt.nav);
        if (!cs->host[0] && !app->opt.solo) on_layout_loaded(app, "");
        client_desktop_open_start(app->cs, app->opt);
    }

    // The picture cache: the command line's mode, else display.cfg's switch. It serves the frames
    // drawn whole; asked for on the command line (its own test and check modes), every frame is
    // drawn whole with it.
    const int cache_mode = app->opt.wcache_flag >= 0 ? app->opt.wcache_flag : act_display_cfg()->window_cache ? 1 : 0;
    const bool always_whole = app->opt.wcache_flag == VCACHE_ON || app->opt.wcache_flag == VCACHE_VERIFY;
    uint64_t frames = 0, unfocused_frames = 0;
    // --draw-stats: each frame's time from its start to the end of its drawing, in ms.
    std::vector<float> frame_ms;
    int cursor_shown = 0;
    double loop_start = now_s();
    double last_refresh_read = -1, refresh_hz = 60;
    shown_counts shown;
    const char *shown_path = std::getenv("ZEVRA_TEST_SHOWN_LOG");
    FILE *shown_file = shown_path && shown_path[0] ? std::fopen(shown_path, "a") : nullptr;
    bool timed_out = false;
    // Closed windows hand their memory back to the system a moment after the last one closed
    // (the allocator keeps freed pages otherwise, and a client that opened much stays as large).
    int windows_seen = 0;
    double trim_at = 0;
    while (!quit) {
        const double start = now_s();
        if (g_stats_restart) {
            g_stats_restart = 0;
            frames = unfocused_frames = 0;
            shown = shown_counts{};
            frame_ms.clear();
            loop_start = start;
        }
        draw_stats_frame_begin();
        // The events since the last frame began (some were read already after its swap).
        PollInputEvents();
        vin_begin_frame();
        // A close asks first when quitting needs a word (net control, a daemon this client started).
        if (rl_close_take()) {
            if (rl_window_gone()) break;
            if (g_close_by_signal.exchange(false))
                vdesktop_quit_unasked(client_desktop(), cs);
            else
                vdesktop_request_quit(client_desktop(), cs);
        }
        if (client_desktop()->quit_now) break;
        const bool focused = IsWindowFocused();
        frames++;
        quit_signal_frame();
        unfocused_frames += focused ? 0 : 1;
        alerts_frame_begin(cs, rl_frame_events_get().input || vin_any_activity(), focused);

        update_model(app);
        vdesktop *desk = client_desktop();
        // The Connect window asked for (a first start without a station, a refused sign-in); a
        // solo run shows only the windows it names.
        if (app->connect_window_asks > app->connect_window_opened && !app->phone) {
            app->connect_window_opened = app->connect_window_asks;
            if (!app->opt.solo) client_desktop_open("connect");
        }
        tray_keep_below_strip(desk, tray_beacon_strip_h(cs) + emergency_banner_h(cs));
        vdesktop_handle_input(desk, cs);
        client_desktop_serve(app->cs, app->opt, app->phone, &app->defaults_pending);
        if (desk->cursor != cursor_shown) SetMouseCursor(cursor_shown = desk->cursor);

        if (start - last_refresh_read >= 0.5) {
            last_refresh_read = start;
            const int hz = GetMonitorRefreshRate(GetCurrentMonitor());
            if (hz > 0) refresh_hz = hz;
        }
        const int st = cs->link_state;
        // A link coming up counts as activity until its subscriptions are in; offline nothing does.
        const bool link_busy = st == ZC_CONNECTING || st == ZC_AUTHENTICATING || (st == ZC_CONNECTED && !app->subs_installed);
        const frame_pace_in in = frame_pace_input(vui_anim_active(), IsWindowResized() || link_busy, refresh_hz);
        double wait_rate = 0, frame_cap = 30;
        frame_pace_step(&app->fpace, start, in, &wait_rate, &frame_cap);
        frame_pace_needs needs;
        needs.resuming = cs->resume_elapsed_ms >= 0;
        needs.wake_in_ms = zevra_client_wake_in_ms(cs->link);
        needs.focused = focused;
        needs.save_pending = client_app_save_pending(app);
        needs.daemon_starting = cs->autoconnect_deadline_ms != 0;
        // A heard call that needs attention keeps the banner flashing: a frame at each change.
        needs.windows_idle_hz = vdesktop_max_idle_hz(desk, cs);
        needs.banner_next_s = emergency_banner_next_s(cs, GetTime());
        needs.applets_reloaded = applets_take_reloaded();
        needs.applets_hz = applets_background_hz();
        needs.alarm = alerts_alarm_active(cs);

        // A frame the clock's tick alone asked for (counted for --draw-stats).
        frame_pace_needs before = needs;
        before.toast_next_s = vui_toast_next_s();
        before.clock_next_s = 1;
        if (timed_out && !in.activity && !in.anim && frame_pace_clock_only(before, wait_rate)) shown.clock_asked++;
        // A frame in parts draws every window directly: the picture cache neither keeps nor checks.
        vcache_set_mode(always_whole ? cache_mode : VCACHE_OFF);
        const rl_parts_shown how = draw_frame(cs, always_whole);
        shown_count(&shown, how);
        shown_log(shown_file, frames, how);
        draw_stats_frame_end();
        if (app->opt.draw_stats && frame_ms.size() < 1000000) frame_ms.push_back(float((now_s() - start) * 1000.0));
        // Read after drawing, so a toast pushed in this frame has its fade on time.
        needs.toast_next_s = vui_toast_next_s();
        needs.clock_next_s = tray_clock_next_s();
        needs.read_after_s = now_s() - start;
        frame_pace_raise(needs, &wait_rate, &frame_cap);
        // What came in while the frame drew is already read: a press or a close is owed a frame
        // now, and any other input needs no waiting for an event.
        const rl_frame_events late = rl_frame_events_get();
        alerts_frame_end(cs, vin_down(0));

        client_app_timers(app, start);
        if (desk->count < windows_seen) trim_at = start + 2;
        windows_seen = desk->count;
        if (trim_at > 0 && start >= trim_at) {
            trim_at = 0;
            // What a closed window grew (the batch, a map's pictures) goes before the pages.
            rlFreeSpare();
            vui_map_free_unseen(1.0);
            malloc_trim(0);
        }

        // A paced window shows an unchanged answer at its next frame anyway; a clock on the screen
        // draws a frame each second.
        zevra_client_set_pace(cs->link, needs.clock_next_s >= 0 ? std::max(wait_rate, 1.0) : wait_rate);
        timed_out = false;
        if (vui_take_one_frame() || vin_frame_owed() || late.press || WindowShouldClose() ||
            client_app_link_step(app))
            continue;
        if (!late.input) timed_out = wait_for_frame(app, wait_rate, frame_cap, start);
        // The frame cap: the next frame waits out its share unless a close or a click needs it now.
        const double remain = 1.0 / std::max(frame_cap, 0.5) - (now_s() - start);
        if (remain > 0 && !SDL_HasEvent(SDL_QUIT) && !SDL_HasEvents(SDL_KEYDOWN, SDL_KEYUP) &&
            !SDL_HasEvents(SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP))
            WaitTime(remain);
    }

    if (shown_file) std::fclose(shown_file);
    // Shutdown: no more wake-ups; a signed-in link signs out.
    quit_signal_loop_ended();
    client_app_set_wake(nullptr);
    if (app->opt.draw_stats)
        std::fprintf(stderr, "[client] frames %llu (%llu unfocused) in %.1f s\n", (unsigned long long)frames,
                     (unsigned long long)unfocused_frames, now_s() - loop_start);
    if (app->opt.draw_stats) {
        std::fprintf(stderr,
                     "[client] frames shown whole %llu, in parts %llu (%llu rectangles), nothing to show %llu; "
                     "%.2f%% of their pixels drawn\n",
                     (unsigned long long)shown.whole, (unsigned long long)shown.parts, (unsigned long long)shown.rects,
                     (unsigned long long)shown.nothing, shown.screens > 0 ? 100.0 * shown.pixels / shown.screens : 0.0);
        std::fprintf(stderr, "[client] frames the clock's tick alone asked for: %llu\n",
                     (unsigned long long)shown.clock_asked);
    }
    if (app->opt.draw_stats && !frame_ms.empty()) {
        std::sort(frame_ms.begin(), frame_ms.end());
        const size_t n = frame_ms.size();
        std::fprintf(stderr, "[client] frame time p50 %.2f ms, p95 %.2f ms over %zu frames\n", double(frame_ms[n / 2]),
                     double(frame_ms[std::min(n - 1, n * 95 / 100)]), n);
    }
    draw_stats_report();
    map_layer_packs_stats_report();
    vui_map_stats_report();
    vui_map_unload();
    client_app_shutdown_saves(app, g_quit_asked.load() ? QUIT_SAVES_MS : 5000);
    alerts_shutdown(cs);
    if (app->opt.draw_stats || vcache_mode() == VCACHE_VERIFY) vcache_stats_report();
    if (vcache_mode() == VCACHE_VERIFY && vcache_mismatches() != 0) exit_status = 3;
    vcache_shutdown();
    if (cs->link_state == ZC_CONNECTED) act_disconnect(cs);
    applet_host_shutdown();
    vs_fonts_unload();
    icon_textures_unload();
    applet_icon_unload();
    CloseWindow();
    return exit_status;
}
