// zevra-desktop-test: the client's own start-up and frame loop, taking the client's options,
// with three plain window kinds registered ("plain-a", "plain-b", "plain-c"), each filling its
// content with one flat colour. Tests open them with --open and drive them under Xvfb. Toasts
// stay for ten minutes, so a test sees what removes one before it would fade.
#include <cstdio>
#include <cstring>
#include <string>

#include "client/client_app.h"
#include "client/cmdline.h"
#include "client/desk.h"
#include "client/desktop/vdesktop.h"
#include "client/rl/vcr.h"
#include "client/toolkit/vui_toast.h"
#include "client/window.h"

namespace {

void fill_a(vd_window *, client_state *, Rectangle r) { vcr_DrawRectangleRec(r, Color{0xf0, 0xe0, 0xc0, 255}); }
void fill_b(vd_window *, client_state *, Rectangle r) { vcr_DrawRectangleRec(r, Color{0xc0, 0xf0, 0xe0, 255}); }
void fill_c(vd_window *, client_state *, Rectangle r) { vcr_DrawRectangleRec(r, Color{0xe0, 0xc0, 0xf0, 255}); }

// The third kind refuses closing by the operator (Escape raises it instead).
bool keep_open(client_state *, int) { return false; }

vcomponent kind(const char *id, const char *title, void (*draw)(vd_window *, client_state *, Rectangle)) {
    vcomponent c{};
    c.id = id;
    c.title = title;
    c.draw = draw;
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
