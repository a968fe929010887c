// zevra-applet-run: starts one applet as the client would, on a replaced clock that advances by
// --dt seconds a frame, steps --frames frames (background work, timers, the change watch) and
// leaves the host's lines on standard error. An author can try an applet without a window; the
// tests use it as the client's host in a process of its own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/applets/host/applet_host.h"
#include "client/applets/libs/applet_libs.h"
#include "client/applets/rl/rl_lib.h"
#include "client/core/client_platform.h"

// Seconds on the replaced clock. Only the frame loop in main moves it, so the applet starts at 0
// and its first frame sees --dt.
static double g_now = 0;
static double run_clock() { return g_now; }

// Returns the exit code for main: 0 when the help was asked for and goes to standard output, 2
// when the arguments were wrong.
static int usage(FILE *out = stderr) {
    if (out == stdout)
        std::fputs(
            "zevra-applet-run: starts one applet as the client would, on a clock that advances by\n"
            "--dt seconds a frame, without a window, and leaves the host's lines on standard error.\n\n",
            out);
    std::fprintf(out,
                 "usage: zevra-applet-run --shipped DIR --user DIR --data DIR [--frames N] [--dt S]\n"
                 "                        [--call-ms MS] [--load-ms MS] NAME\n"
                 "  --shipped DIR  the applets shipped with the client\n"
                 "  --user DIR     the operator's own applets\n"
                 "  --data DIR     the client's data folder (applet_data/ and applet_grants.txt inside)\n"
                 "  --frames N     frames to step after the start (default 1)\n"
                 "  --dt S         seconds of the clock per frame (default 0.1)\n"
                 "  --call-ms MS   wall-clock limit of one call (default 3000)\n"
                 "  --load-ms MS   wall-clock limit of loading (default 15000)\n");
    return out == stdout ? 0 : 2;
}

// Exits with 0 when the applet ran all its frames, 1 when it did not start or stopped running, and
// 2 for bad arguments or an unknown applet name.
int main(int argc, char **argv) {
    const char *shipped = "", *user = "", *data = "", *name = nullptr;
    long frames = 1;
    double dt = 0.1;
    long call_ms = 0, load_ms = 0;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        // An option given last, without its value, matches none of the branches below that need
        // one. It begins with a dash, so it is not taken as the name either and ends in the usage
        // text.
        const bool has = i + 1 < argc;
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) return usage(stdout);
        // The first argument without a dash is the applet's name; a second one is refused.
        if (std::strcmp(a, "--shipped") == 0 && has) shipped = argv[++i];
        else if (std::strcmp(a, "--user") == 0 && has) user = argv[++i];
        else if (std::strcmp(a, "--data") == 0 && has) data = argv[++i];
        else if (std::strcmp(a, "--frames") == 0 && has) frames = std::strtol(argv[++i], nullptr, 10);
        else if (std::strcmp(a, "--dt") == 0 && has) dt = std::strtod(argv[++i], nullptr);
        else if (std::strcmp(a, "--call-ms") == 0 && has) call_ms = std::strtol(argv[++i], nullptr, 10);
        else if (std::strcmp(a, "--load-ms") == 0 && has) load_ms = std::strtol(argv[++i], nullptr, 10);
        else if (a[0] != '-' && !name) name = a;
        else return usage();
    }
    // Written as !(dt > 0) so that NaN is refused along with zero and negative steps. Text that is
    // not a number reads as 0: it is refused for --dt, but for --frames it means start only.
    if (!name || frames < 0 || !(dt > 0)) return usage();

    // Set before the host is initialized and the applet started, so both run on the replaced clock
    // from the beginning.
    applet_host_set_clock(run_clock);
    applet_host_set_wall_limits(call_ms, load_ms);
    // Without --data no folder is created, and the host is given neither a data folder nor a
    // grants file.
    if (data[0]) {
        const std::string root = std::string(data) + "/applet_data";
        client_make_dirs(root.c_str());
        applet_host_set_data_dir(root.c_str());
        applet_host_set_grants_file((std::string(data) + "/applet_grants.txt").c_str());
    }
    // The libraries are registered before the applet is started, since its code may use them while
    // it loads.
    applet_libs_register();
    applet_rl_register();
    applet_host_init(shipped, user);
    applet_rec *a = applet_find(name);
    if (!a) {
        std::fprintf(stderr, "zevra-applet-run: no applet named %s in the shipped or the own folder\n", name);
        return 2;
    }
    int status = 0;
    if (!applet_start(a)) status = 1;
    long stepped = 0;
    // A failed start leaves status at 1 and skips the loop. With --frames 50 and --dt 0.1 the
    // clock ends at about 5 seconds, however long the run really takes.
    for (; status == 0 && stepped < frames; stepped++) {
        // The clock moves first, so background work, timers and the applet's own frame all see the
        // same time.
        g_now += dt;
        applet_host_background(g_now);
        applet_host_tick();
        applet_host_poll(g_now);
        // Any state other than running ends the run at this frame and makes the exit code 1.
        if (applet_run(a) != APPLET_RUNNING) status = 1;
    }
    if (status == 0) std::fprintf(stderr, "zevra-applet-run: %s ran %ld frames\n", name, stepped);
    else std::fprintf(stderr, "zevra-applet-run: %s failed\n", name);
    applet_host_shutdown();
    return status;
}
