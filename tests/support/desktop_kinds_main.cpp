// zevra-desktop-test: the client's own start-up and frame loop, taking the client's options,
// with three plain window kinds registered ("plain-a", "plain-b", "plain-c"), each filling its
// content with one flat colour, and "fields", a window of one text field of each kind (digits,
// a whole number with steppers, plain text, a password, an empty one with a placeholder) over
// the first kind's colour, 40 apart from 10 below its content's top left, each 240 x 24, and a
// multi-line area of 240 x 100 below them. Tests
// open them with --open and drive them under Xvfb. Toasts stay for ten minutes, so a test sees
// what removes one before it would fade.
// For the picture cache's tests: ZEVRA_TEST_FRAMES=N draws the windows at 200 frames a second and
// closes the program after N frames of "plain-a"; ZEVRA_TEST_SPOIL_AT=K alters one pixel of
// "plain-a"'s kept picture once, at the first frame from K on that has one; ZEVRA_TEST_HIDE_GL
// names a GL function the cache's look-up must not find. For the taskbar's tests:
// ZEVRA_DESKTOP_TEST_DAEMON=1 starts a local zevrad as the client's own child (act_daemon_start)
// before the loop, ZEVRA_DESKTOP_TEST_STATUS_LINE=1 shows the taskbar's status line.
// The client's default windows (stations, mail, chat) open only with ZEVRA_DESKTOP_TEST_DEFAULTS=1.
// "map" is the world map widget with the map pack layer under it, as the map window wires them:
// ZEVRA_TEST_MAP_CENTER="lat,lon", ZEVRA_TEST_MAP_ZOOM (pixels per degree), ZEVRA_TEST_MAP_THEME
// ("day" or "night"), ZEVRA_TEST_MAP_UNLOAD=1 drops the loaded base map first; the view is set
// so again whenever the map's rectangle changes, and the rectangle printed on standard error as
// "[map-test] rect x y w h". ZEVRA_TEST_MAP_MARKERS="lat,lon,label;..." (up to 8) hands the widget
// markers; a click on one prints "[map-test] clicked N".
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/client_app.h"
#include "client/cmdline.h"
#include "client/core/act_connect.h"
#include "client/core/client_state.h"
#include "client/desk.h"
#include "client/desktop/vdesktop.h"
#include "client/map/map_colors.h"
#include "client/map/map_layer_packs.h"
#include "client/map/vui_map.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vui_text_area.h"
#include "client/toolkit/vui_text_input.h"
#include "client/toolkit/vcache.h"
#include "client/toolkit/vs_style.h"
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

struct field_row {
    vui_widget_id id;
    const vchars_rule *filter;
    bool password;
    const char *start;
    const char *placeholder;
};
const field_row k_fields[] = {
    {.id = 901, .filter = &vchars_digits, .password = false, .start = "", .placeholder = "Digits"},
    {.id = 902, .filter = &vchars_signed_int, .password = false, .start = "9", .placeholder = nullptr},
    {.id = 903, .filter = nullptr, .password = false, .start = "CQ DX de N0CALL", .placeholder = nullptr},
    {.id = 904, .filter = nullptr, .password = true, .start = "s3cret", .placeholder = nullptr},
    {.id = 905, .filter = nullptr, .password = false, .start = "", .placeholder = "Search words"},
};
constexpr int k_field_n = int(sizeof k_fields / sizeof k_fields[0]);
char g_field_text[k_field_n][128];
vui_text_edit g_field[k_field_n];
char g_area_text[512];
vui_text_area_edit g_area;

void fill_fields(vd_window *w, client_state *cs, Rectangle r) {
    fill_a(w, cs, r);
    for (int i = 0; i < k_field_n; i++) {
        vui_text_edit &e = g_field[i];
        if (!e.text) {
            std::snprintf(g_field_text[i], sizeof g_field_text[i], "%s", k_fields[i].start);
            e.text = g_field_text[i];
            e.size = sizeof g_field_text[i];
            e.filter = k_fields[i].filter;
            e.password = k_fields[i].password;
        }
        vui_text_input(k_fields[i].id, Rectangle{r.x + 10, r.y + 10 + 40 * float(i), 240, 24}, &e,
                       k_fields[i].placeholder);
    }
    if (!g_area.text) {
        g_area.text = g_area_text;
        g_area.size = sizeof g_area_text;
    }
    vui_text_area(906, Rectangle{r.x + 10, r.y + 10 + 40 * float(k_field_n), 240, 100}, &g_area, "Notes");
}

vui_map_view g_map;
Rectangle g_map_rect = {0, 0, 0, 0};
vui_map_marker g_markers[8];
char g_marker_labels[8][32];
int g_marker_n = 0;

void markers_from_env() {
    g_marker_n = 0;
    const char *m = std::getenv("ZEVRA_TEST_MAP_MARKERS");
    while (m && *m && g_marker_n < 8) {
        vui_map_marker &k = g_markers[g_marker_n];
        k = vui_map_marker{};
        char *label = g_marker_labels[g_marker_n];
        label[0] = 0;
        if (std::sscanf(m, "%lf,%lf,%31[^;]", &k.lat, &k.lon, label) < 2) break;
        k.color = Color{240, 80, 80, 255};
        k.label = label[0] ? label : nullptr;
        g_marker_n++;
        m = std::strchr(m, ';');
        if (m) m++;
    }
}

// The view from the environment, set again whenever the map's rectangle changes (a window made
// larger allows larger zooms).
void map_from_env(Rectangle r) {
    g_map = vui_map_view{};
    if (const char *c = std::getenv("ZEVRA_TEST_MAP_CENTER")) std::sscanf(c, "%lf,%lf", &g_map.clat, &g_map.clon);
    if (const char *z = std::getenv("ZEVRA_TEST_MAP_ZOOM")) g_map.zoom = std::strtod(z, nullptr);
    map_theme_set(map_theme_from_name(std::getenv("ZEVRA_TEST_MAP_THEME"), 0));
    if (env_long("ZEVRA_TEST_MAP_UNLOAD") == 1) vui_map_unload();
    g_map.underlay = map_layer_packs_underlay;
    g_map.place_drawn = map_layer_packs_place_drawn;
    markers_from_env();
    std::fprintf(stderr, "[map-test] rect %.0f %.0f %.0f %.0f\n", r.x, r.y, r.width, r.height);
}

void fill_map(vd_window *, client_state *, Rectangle r) {
    if (r.x != g_map_rect.x || r.y != g_map_rect.y || r.width != g_map_rect.width || r.height != g_map_rect.height) {
        g_map_rect = r;
        map_from_env(r);
    }
    g_map.muted = map_layer_packs_covers(&g_map, r);
    g_map.underlay_key = map_layer_packs_key();
    const int clicked = vui_map(0x6D4150, r, &g_map, g_markers, g_marker_n, nullptr, nullptr);
    if (clicked >= 0) std::fprintf(stderr, "[map-test] clicked %d\n", clicked);
    map_layer_packs_draw_attribution(r);
}

// The third kind refuses closing by the operator (Escape raises it instead).
bool keep_open(vd_window *, client_state *) { return false; }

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
const vcomponent k_fields_kind = kind("fields", "Fields", fill_fields);
const vcomponent k_map_kind = kind("map", "Map", fill_map);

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
    vdesktop_register_component(client_desktop(), &k_fields_kind);
    vdesktop_register_component(client_desktop(), &k_map_kind);
    client_options opt;
    std::string out;
    int rc = client_parse_args(argc, argv, &opt, &out);
    if (rc >= 0) {
        if (rc == 0)
            std::fputs(
                "zevra-desktop-test: the client's start-up and frame loop with plain window kinds of its\n"
                "own (plain-a, plain-b, plain-c, fields, map), for the desktop's tests under Xvfb. It\n"
                "takes the client's options:\n\n",
                stdout);
        std::fputs(out.c_str(), rc == 0 ? stdout : stderr);
        client_app_destroy(app);
        return rc;
    }
    client_app_apply_options(app, opt);
    // The program's own kinds only, unless a test asks for the client's default windows too.
    if (const char *v = std::getenv("ZEVRA_DESKTOP_TEST_DEFAULTS"); !v || std::strcmp(v, "1") != 0)
        app->no_default_windows = true;
    if (const char *v = std::getenv("ZEVRA_DESKTOP_TEST_STATUS_LINE"); v && std::strcmp(v, "1") == 0)
        vs_taskbar_status_set(true);
    if (const char *v = std::getenv("ZEVRA_DESKTOP_TEST_DAEMON"); v && std::strcmp(v, "1") == 0 && !opt.headless)
        act_daemon_start(app->cs);
    rc = opt.headless ? client_headless_run(app, app->opt.headless_frames) : client_window_run(app);
    client_app_destroy(app);
    return rc;
}
