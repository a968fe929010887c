// zevra-client: the operator client. `--daemon-only` runs the daemon instead; `--headless N` runs
// without a window and prints one status line; otherwise the window and its frame loop.
#include <cstdio>
#include <cstring>
#include <string>

#include "client/applets/window/applet_windows.h"
#include "client/client_app.h"
#include "client/core/client_platform.h"
#include "client/core/zevra_proto.h"
#include "client/cmdline.h"
#include "client/daemon_only.h"
#include "client/desk.h"
#include "client/forms/forms_shipped.h"
#include "client/windows/components.h"
#include "client/window.h"

namespace {

// The applets' clock: the client's own, which tests replace and step.
double applets_clock() { return double(zevra_link_now_ms()) / 1000.0; }

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--daemon-only") == 0) return client_daemon_only(argc, argv);
    client_app *app = client_app_create();
    if (!app) {
        std::fprintf(stderr, "client_state_create failed\n");
        return 1;
    }
    client_options opt;
    std::string out;
    int rc = client_parse_args(argc, argv, &opt, &out);
    if (rc >= 0) {
        std::fputs(out.c_str(), rc == 0 ? stdout : stderr);
        client_app_destroy(app);
        return rc;
    }
    client_app_apply_options(app, opt);
    // The built-in window kinds, in their fixed order, before either way of running; the
    // applets' windows after them when the client runs with a window.
    components_register_all(client_desktop());
    if (!opt.headless) {
        const applets_setup setup{client_exe_dir(), client_data_dir(), applets_clock};
        applets_register_all(client_desktop(), &setup);
    }
    explicit_bzero(opt.password, sizeof opt.password);
    forms_unpack_shipped();
    rc = opt.headless ? client_headless_run(app, app->opt.headless_frames) : client_window_run(app);
    client_app_destroy(app);
    return rc;
}
