// zevra-desktop-test: the client's own start-up and frame loop, taking the client's options,
// with three plain window kinds registered ("plain-a", "plain-b", "plain-c"), each filling its
// content with one flat colour. Tests open them with --open and drive them under Xvfb. Toasts
// stay for ten minutes, so a test sees what removes one before it would fade.
// For the picture cache's tests: ZEVRA_TEST_FRAMES=N draws the windows at 200 frames a second and
// closes the program after N frames of "plain-a"; ZEVRA_TEST_SPOIL_AT=K alters one pixel of
// "plain-a"'s kept picture once, at the first frame from K on that has one; ZEVRA_TEST_HIDE_GL
// names a GL function the cache's look-up must not find.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/client_app.h"
#include "client/cmdline.h"
#include "client/desk.h"
#include "client/desktop/vdesktop.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vcache.h"
#include "client/toolkit/vui_toast.h"
#include "client/window.h"

namespace {

long g_frames_left = -1, g_spoil_at = -1, g_frame = 0;
const struct vcomponent *g_spoil_key = nullptr;

long env_long(const char *name) {
    const char *v = std::getenv(name);
    return v && v[0] ? std::strtol(v, nullptr, 10) : -1;
}

void frame_seen() {
    g_frame++;
    if (g_spoil_at >= 0 && g_frame >= g_spoil_at && vcache_test_spoil(reinterpret_cast<uintptr_t>(g_spoil_key), 20, 30,
                                                                        Color{0x12, 0x34, 0x56, 255}))
        g_spoil_at = -1;
    if (g_frames_left > 0 && --g_frames_left == 0) {
        SDL_Event ev{};
        ev.type = SDL_QUIT;
        SDL_PushEvent(&ev);
    }
}

float busy_hz(vd_window *, client_state *) { return g_frames_left > 0 ? 200.0f : 0.0f; }

void fill_a(vd_window *, client_state *, Rectangle r) {
    vcr_DrawRectangleRec(r, Color{0xf0, 0xe0, 0xc0, 255});
    frame_seen();
}
void fill_b(vd_window *, client_state *, Rectangle r) { vcr_DrawRectangleRec(r, Color{0xc0, 0xf0, 0xe0, 255}); }
void fill_c(vd_window *, client_state *, Rectangle r) { vcr_DrawRectangleRec(r, Color{0xe0, 0xc0, 0xf0, 255}); }

// The third kind refuses closing by the operator (Escape raises it instead).
bool keep_open(client_state *, int) { return false; }

vcomponent kind(const char *id, const char *title, void (*draw)(vd_window *, client_state *, Rectangle)) {
    vcomponent c{};
    c.id = id;
    c.title = title;
    c.draw = draw;
    c.idle_hz = busy_hz;
    return c;
}

const vcomponent k_a = kind("plain-a", "Plain A", fill_a);
const vcomponent k_b = kind("plain-b", "Plain B", fill_b);
vcomponent k_c = kind("plain-c", "Plain C", fill_c);

}  // namespace

int main(int argc, char **argv) {
    client_app *app = client_app_create();
    if (!app) return 1;
    k_c.may_close = keep_open;
    g_frames_left = env_long("ZEVRA_TEST_FRAMES");
    g_spoil_at = env_long("ZEVRA_TEST_SPOIL_AT");
    g_spoil_key = &k_a;
    if (const char *hide = std::getenv("ZEVRA_TEST_HIDE_GL")) vcache_test_hide_gl(hide);
    vui_toast_life_set(600);
    vdesktop_register_component(client_desktop(), &k_a);
    vdesktop_register_component(client_desktop(), &k_b);
    vdesktop_register_component(client_desktop(), &k_c);
    client_options opt;
    std::string out;
    int rc = client_parse_args(argc, argv, &opt, &out);
    if (rc >= 0) {
        std::fputs(out.c_str(), rc == 0 ? stdout : stderr);
        client_app_destroy(app);
        return rc;
    }
    client_app_apply_options(app, opt);
    rc = opt.headless ? client_headless_run(app, app->opt.headless_frames) : client_window_run(app);
    client_app_destroy(app);
    return rc;
}
