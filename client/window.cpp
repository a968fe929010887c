#include "client/window.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "client/client_app.h"
#include "client/core/act_connect.h"
#include "client/core/client_prefs.h"
#include "client/core/client_state.h"
#include "client/core/zevra_client.h"
#include "client/frame_pace.h"
#include "client/nav.h"
#include "client/rl/rl_clear.h"

namespace {

Uint32 g_wake_event = 0;

// Runs on the link's reader thread: SDL_PushEvent is safe from any thread.
void post_wake() {
    SDL_Event ev{};
    ev.type = g_wake_event;
    SDL_PushEvent(&ev);
}

double now_s() { return double(SDL_GetPerformanceCounter()) / double(SDL_GetPerformanceFrequency()); }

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
// 3 tablet) or the window is closed (0). Drawn as plain buttons until the toolkit draws text.
int ask_layout(SDL_Window *win) {
    for (;;) {
        int w, h;
        SDL_GL_GetDrawableSize(win, &w, &h);
        const layout_question_geom g = layout_question_place(w, h);
        rl_clear_window(w, h, {0.85f, 0.85f, 0.85f});
        for (int i = 0; i < 3; i++) rl_clear_rect(h, g.button_x, g.button_y[i], g.button_w, g.button_h, {0.95f, 0.95f, 0.95f});
        SDL_GL_SwapWindow(win);
        SDL_Event ev;
        if (!SDL_WaitEventTimeout(&ev, 1000 / 30)) continue;
        do {
            if (ev.type == SDL_QUIT) return 0;
            if (ev.type == SDL_MOUSEBUTTONUP && ev.button.button == SDL_BUTTON_LEFT) {
                // Buttons in order: phone, tablet, desktop.
                static const int k_answer[3] = {SHELL_FLAG_PHONE, SHELL_FLAG_TABLET, SHELL_FLAG_DESKTOP};
                for (int i = 0; i < 3; i++)
                    if (ev.button.x >= g.button_x && ev.button.x < g.button_x + g.button_w && ev.button.y >= g.button_y[i] &&
                        ev.button.y < g.button_y[i] + g.button_h)
                        return k_answer[i];
            }
        } while (SDL_PollEvent(&ev));
    }
}

// The command line's layout, else the saved choice, else desktop on a screen 700 pixels wide or
// more, else the question (its answer saved). -1 when the window was closed during the question.
int choose_layout(client_app *app, SDL_Window *win) {
    if (app->opt.shell_flag != SHELL_FLAG_NONE) return app->opt.shell_flag;
    const int saved = act_load_shell_choice();
    if (saved != 0) return saved;
    if (work_area(win).w >= 700) return SHELL_FLAG_DESKTOP;
    const int answer = ask_layout(win);
    if (answer == 0) return -1;
    act_save_shell_choice(answer);
    return answer;
}

}  // namespace

int client_window_run(client_app *app) {
    client_state *cs = app->cs;
    SDL_SetHint(SDL_HINT_VIDEO_HIGHDPI_DISABLED, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
        std::fprintf(stderr, "zevra-client: could not open an OpenGL window (see the SDL lines above). --headless N "
                             "runs without one.\n");
        return 1;
    }
    SDL_Window *win = SDL_CreateWindow("Zevra Client", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 800,
                                       SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    SDL_GLContext gl = win ? SDL_GL_CreateContext(win) : nullptr;
    if (!gl) {
        std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
        std::fprintf(stderr, "zevra-client: could not open an OpenGL window (see the SDL lines above). --headless N "
                             "runs without one.\n");
        if (win) SDL_DestroyWindow(win);
        SDL_Quit();
        return 1;
    }
    SDL_GL_SetSwapInterval(0);  // the frame loop paces itself
    fit_to_monitor(win);
    g_wake_event = SDL_RegisterEvents(1);
    client_app_set_wake(post_wake);

    int exit_status = 0;
    const int layout = choose_layout(app, win);
    bool quit = layout < 0;
    if (!quit) {
        app->phone = layout == SHELL_FLAG_PHONE;
        act_shell_in_use_set(layout);
        if (app->phone) SDL_SetWindowSize(win, 390, 800);
        if (cs->host[0]) act_connect(cs);
        if (app->opt.nav[0]) client_navigate(cs, app->opt.nav);
        if (!cs->host[0] && !app->opt.solo) on_layout_loaded(app, "");
    }

    bool focused = (SDL_GetWindowFlags(win) & SDL_WINDOW_INPUT_FOCUS) != 0, minimized = false;
    uint64_t frames = 0, unfocused_frames = 0;
    const double loop_start = now_s();
    double last_refresh_read = -1, refresh_hz = 60;
    while (!quit) {
        const double start = now_s();
        bool held = false, wheel = false, activity = false, owed = false;
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) {
            switch (ev.type) {
                case SDL_QUIT:
                    quit = true;  // no desktop question to ask yet: the close is granted
                    break;
                case SDL_WINDOWEVENT:
                    if (ev.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) focused = true;
                    if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST) focused = false;
                    if (ev.window.event == SDL_WINDOWEVENT_MINIMIZED) minimized = true;
                    if (ev.window.event == SDL_WINDOWEVENT_RESTORED) minimized = false;
                    if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) activity = true;
                    if (ev.window.event == SDL_WINDOWEVENT_CLOSE) quit = true;
                    break;
                case SDL_MOUSEBUTTONDOWN:
                case SDL_MOUSEBUTTONUP:
                case SDL_KEYDOWN:
                case SDL_KEYUP:
                case SDL_TEXTINPUT:
                    activity = owed = true;
                    break;
                case SDL_MOUSEMOTION:
                    activity = true;
                    held = held || ev.motion.state != 0;
                    break;
                case SDL_MOUSEWHEEL:
                    activity = wheel = true;
                    break;
                default:
                    break;  // the link's wake-up needs nothing but this frame
            }
        }
        if (quit) break;
        (void)minimized;
        frames++;
        unfocused_frames += focused ? 0 : 1;

        update_model(app);

        if (start - last_refresh_read >= 0.5) {
            last_refresh_read = start;
            SDL_DisplayMode mode;
            if (SDL_GetWindowDisplayMode(win, &mode) == 0 && mode.refresh_rate > 0) refresh_hz = mode.refresh_rate;
        }
        const int st = cs->link_state;
        frame_pace_in in;
        in.held = held;
        in.wheel = wheel;
        in.activity = activity || st == ZC_CONNECTING || st == ZC_AUTHENTICATING || !app->subs_installed;
        in.refresh_hz = refresh_hz;
        double wait_rate = 0, frame_cap = 30;
        frame_pace_step(&app->fpace, start, in, &wait_rate, &frame_cap);
        frame_pace_needs needs;
        needs.resuming = cs->resume_elapsed_ms >= 0;
        needs.wake_in_ms = zevra_client_wake_in_ms(cs->link);
        needs.focused = focused;
        needs.save_pending = client_app_save_pending(app);
        frame_pace_raise(needs, &wait_rate, &frame_cap);

        int w, h;
        SDL_GL_GetDrawableSize(win, &w, &h);
        rl_clear_window(w, h, {0.0f, 0.5f, 0.5f});  // the empty desktop
        SDL_GL_SwapWindow(win);

        client_app_timers(app, start);

        if (owed || client_app_work_pending(app)) continue;
        if (wait_rate <= 0)
            SDL_WaitEvent(nullptr);
        else
            SDL_WaitEventTimeout(nullptr, std::max(1, int(std::lround(1000.0 / wait_rate))));
        // The frame cap: the next frame waits out its share unless a close or a click needs it now.
        const double remain = 1.0 / std::max(frame_cap, 0.5) - (now_s() - start);
        if (remain > 0 && !SDL_HasEvent(SDL_QUIT) && !SDL_HasEvents(SDL_KEYDOWN, SDL_KEYUP) &&
            !SDL_HasEvents(SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP))
            SDL_Delay(Uint32(remain * 1000));
    }

    // Shutdown: no more wake-ups; a signed-in link signs out.
    client_app_set_wake(nullptr);
    if (app->opt.draw_stats)
        std::fprintf(stderr, "[client] frames %llu (%llu unfocused) in %.1f s\n", (unsigned long long)frames,
                     (unsigned long long)unfocused_frames, now_s() - loop_start);
    client_app_shutdown_saves(app);
    if (cs->link_state == ZC_CONNECTED) act_disconnect(cs);
    SDL_GL_DeleteContext(gl);
    SDL_DestroyWindow(win);
    SDL_Quit();
    return exit_status;
}
