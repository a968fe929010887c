#include "daemon/core/cmdline.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/env_settings.h"
#include "common/platform.h"
#include "common/text.h"
#include "common/version.h"

namespace {

// The sound backends of this build; the audio layer's own list once it has more than the null
// backend.
const char *const kAudioBackends[] = {"null", "alsa", nullptr};

const char *const kValueOptions[] = {"--callsign",
                                     "--grid",
                                     "--port",
                                     "--audio",
                                     "--db",
                                     "--log-file",
                                     "--password",
                                     "--loopback",
                                     "--node",
                                     "--ws",
                                     "--web-root",
                                     "--feedback",
                                     "--fetch-release-archive",
                                     nullptr};

constexpr size_t kPasswordMax = 63;
constexpr size_t kLogFileMax = 509;
constexpr size_t kDbPathMax = 255;
constexpr size_t kWebRootMax = 599;

bool takes_value(const char *arg) {
    for (const char *const *o = kValueOptions; *o; o++)
        if (strcmp(*o, arg) == 0) return true;
    return false;
}

// A whole decimal number; false for empty text, trailing characters or overflow.
bool parse_long(const char *text, long *out) {
    if (!text || !*text) return false;
    errno = 0;
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return false;
    *out = v;
    return true;
}

bool known_backend(const char *name) {
    if (strcmp(name, "auto") == 0) return true;
    for (const char *const *b = kAudioBackends; *b; b++)
        if (strcmp(*b, name) == 0) return true;
    return false;
}

}  // namespace

const char *const *zevrad_audio_backend_names(void) { return kAudioBackends; }

void zevrad_print_version(FILE *out) {
    const char *hash = zevra_build_git_hash();
    fprintf(out, "zevrad %s%s%s (%s)%s%s\n", zevra_build_version(), zevra_build_is_release() ? " " : "",
            zevra_build_channel(), zevra_build_platform_tag(), hash[0] ? " master " : "", hash);
}

void zevrad_print_help(FILE *out) {
    fputs(
        "zevrad - the Zevra station daemon\n"
        "\n"
        "The daemon runs the radio side of the station: the modems, the on-air protocol, the mail\n"
        "store and the control interface. Run one daemon per radio; any number of desktop or web\n"
        "clients can connect to it (the operator client is not built yet: use the control\n"
        "interface, or the options below).\n"
        "\n"
        "Settings passed on the command line are saved in the station database and stay in effect\n"
        "until changed. Running with no flags reuses the saved configuration.\n"
        "\n"
        "Usage: zevrad [options]\n"
        "\n"
        "Station:\n"
        "  --callsign CALL      station callsign (default N0CALL, which never transmits). Set your\n"
        "                       real callsign before going on the air.\n"
        "  --grid GRID          Maidenhead locator, for example FN31pr (default AA00aa)\n"
        "  --password PASS      station password, at most 63 characters; stored and kept for\n"
        "                       later starts. Until one is set, the password is the built-in\n"
        "                       default: ZEVRA_DEFAULT_PASSWORD when set, else the build's\n"
        "                       default (\"zevra\" unless the build names another);\n"
        "                       set your own before the daemon is reachable beyond this machine.\n"
        "\n"
        "Hardware:\n"
        "  --audio BACKEND      sound backend: auto (the saved backend; else a sound card once one\n"
        "                       is chosen, else null), alsa (Linux sound cards) or null (no sound\n"
        "                       card: silence or the simulated air). Other platforms' backends\n"
        "                       (pipewire, wasapi, coreaudio, oss, sndio) are not in this build.\n"
        "\n"
        "Transmit inhibit:\n"
        "  By default every launch starts listen-only, whatever relay level is saved; the client\n"
        "  that lifts the inhibit is not built yet, so start with --transmit-at-start when the\n"
        "  station is ready to transmit.\n"
        "  --transmit-at-start  start allowed to transmit (not saved)\n"
        "\n"
        "Client access (who can connect to this daemon):\n"
        "  --port N             UDP control port, 1 to 65535 (default 8488), listening on\n"
        "                       127.0.0.1 only: clients on this machine (and browsers through the\n"
        "                       web bridge) reach it\n"
        "  --control-lan        open the control port to the network (every interface), so\n"
        "                       clients on other computers connect directly; set your own\n"
        "                       password first (not saved)\n"
        "  --local-only         accept clients from this machine only: cancels --control-lan\n"
        "                       and --web-lan\n"
        "\n"
        "Web client (operators use a browser instead of installing anything):\n"
        "  --ws PORT            port of the web bridge (default 8489; 0 disables it). No web client\n"
        "                       is bundled yet: the bridge carries the control interface only.\n"
        "  --web-lan            serve the web client to the whole network, not only this machine\n"
        "  --web-root DIR       folder of the web client's files (normally the web/ folder beside\n"
        "                       the program)\n"
        "\n"
        "Storage:\n"
        "  --db PATH            station database (default zevra.db in the data directory:\n"
        "                       ZEVRA_DATA_DIR, else $XDG_DATA_HOME/zevra, else\n"
        "                       ~/.local/share/zevra; the same for every launch mode). Its folder\n"
        "                       is made when missing. Back it up.\n"
        "  --log-file PATH      run log (default zevrad.log beside the database, or NAME.zevrad.log\n"
        "                       for a database NAME.db). It keeps the lines the console shows from\n"
        "                       info up, starts each run with the date, version and git hash, and\n"
        "                       moves to PATH.1 at 20 MB (about 40 MB at most).\n"
        "  --no-log-file        write no run log\n"
        "  --version            print the version and exit\n"
        "\n"
        "Testing (no radio involved):\n"
        "  --loopback ADDR:PORT address and port of the simulated-air hub\n"
        "  --node N             this daemon's node number on the simulated air\n"
        "\n"
        "Updates and telemetry (pre-release builds):\n"
        "  --no-telemetry, --telemetry\n"
        "                       turn field telemetry off or on (saved)\n"
        "  --telemetry-ok       accept the telemetry notice\n"
        "  --feedback TEXT|FILE send feedback with a problem report: a file of 64 KiB at most; the\n"
        "                       text is cleaned, shown and sent only after you type yes, and then\n"
        "                       the station runs as usual\n"
        "  --yes                with --feedback: send without asking\n"
        "  --fetch-release-archive DIR\n"
        "                       download and check the newest signed release's archive into DIR,\n"
        "                       print its path and exit without starting the station\n"
        "\n"
        "Not in this build yet (accepted; they change nothing or say so):\n"
        "  --cat-wire-log       record the radio's serial traffic in the log (no radio control yet)\n"
        "\n"
        "Examples:\n"
        "  First start, listening and allowed to transmit (null audio until a sound card is chosen):\n"
        "    zevrad --callsign YOURCALL --grid FN31pr --transmit-at-start\n"
        "  On a sound card:\n"
        "    zevrad --callsign YOURCALL --audio alsa --transmit-at-start\n"
        "  A shack server that operators reach with a browser on port 8489:\n"
        "    zevrad --web-lan\n"
        "  A single-operator box that nothing else on the network can reach:\n"
        "    zevrad --local-only\n",
        out);
}

int zevrad_cmdline_parse(int argc, char **argv, zevrad_cmdline *cl, FILE *out, FILE *err) {
    memset(cl, 0, sizeof *cl);
    zevrad_config &c = cl->config;
    text_copy(c.callsign, sizeof c.callsign, "N0CALL");
    text_copy(c.grid, sizeof c.grid, "AA00aa");
    c.udp_port = 8488;
    c.telemetry = -1;
    cl->ws_port = 8489;
    bool web_lan_given = false, control_lan_given = false, local_only = false;

    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        const char *value = (i + 1 < argc) ? argv[i + 1] : nullptr;
        auto is = [&](const char *name) { return strcmp(arg, name) == 0; };
        bool needs = takes_value(arg);
        if (needs && !value) {
            fprintf(err, "zevrad: option '%s' needs a value (see zevrad --help)\n", arg);
            return 2;
        }
        if (needs) i++;

        if (is("--callsign")) {
            text_copy(c.callsign, sizeof c.callsign, value);
            c.callsign_given = true;
        } else if (is("--grid")) {
            text_copy(c.grid, sizeof c.grid, value);
            c.grid_given = true;
        } else if (is("--password")) {
            if (strlen(value) > kPasswordMax) {
                explicit_bzero(argv[i], strlen(argv[i]));
                fprintf(err, "--password: too long (max %d characters)\n", static_cast<int>(kPasswordMax));
                return 1;
            }
            text_copy(c.password, sizeof c.password, value);
            c.password_given = true;
            // Other users of this machine can read the process's arguments (ps, /proc): the
            // copy is all the daemon needs, so the argument itself is blanked.
            explicit_bzero(argv[i], strlen(argv[i]));
        } else if (is("--audio")) {
            char name[16];
            text_copy(name, sizeof name, value);
            if (!known_backend(name)) {
                fprintf(err, "zevrad: --audio '%s' is not a sound backend in this build (", value);
                for (const char *const *b = kAudioBackends; *b; b++) fprintf(err, "%s, ", *b);
                fprintf(err, "or auto)\n");
                return 2;
            }
            text_copy(c.audio_backend, sizeof c.audio_backend, name);
            c.audio_backend_given = true;
            c.audio_enabled = strcmp(name, "null") != 0;
        } else if (is("--transmit-at-start")) {
            c.transmit_at_start = true;
        } else if (is("--port")) {
            long port = 0;
            if (!parse_long(value, &port) || port < 1 || port > 65535) {
                fprintf(err, "zevrad: --port '%s' is not a port number (1 to 65535)\n", value);
                return 2;
            }
            c.udp_port = static_cast<int>(port);
        } else if (is("--local-only")) {
            local_only = true;
        } else if (is("--control-lan")) {
            c.control_lan = true;
            control_lan_given = true;
        } else if (is("--ws")) {
            long port = 0;
            if (!parse_long(value, &port) || port > 65535) {
                fprintf(err,
                        "zevrad: --ws '%s' is not a port number (1 to 65535, or 0 for no web "
                        "bridge)\n",
                        value);
                return 2;
            }
            cl->ws_port = port < 0 ? 0 : static_cast<int>(port);
        } else if (is("--web-lan")) {
            cl->web_lan = true;
            web_lan_given = true;
        } else if (is("--web-root")) {
            if (strlen(value) > kWebRootMax) {
                fprintf(err, "zevrad: --web-root: path too long (max %d characters)\n",
                        static_cast<int>(kWebRootMax));
                return 2;
            }
            text_copy(cl->web_root, sizeof cl->web_root, value);
        } else if (is("--db")) {
            if (strlen(value) > kDbPathMax) {
                fprintf(err, "zevrad: --db: path too long (max %d characters)\n",
                        static_cast<int>(kDbPathMax));
                return 2;
            }
            text_copy(c.db_path, sizeof c.db_path, value);
        } else if (is("--log-file")) {
            if (strlen(value) > kLogFileMax) {
                fprintf(err, "zevrad: --log-file: path too long\n");
                return 2;
            }
            text_copy(c.log_file, sizeof c.log_file, value);
        } else if (is("--no-log-file")) {
            c.no_log_file = true;
        } else if (is("--cat-wire-log")) {
            c.cat_wire_log = true;
        } else if (is("--no-telemetry")) {
            c.telemetry = 0;
        } else if (is("--telemetry")) {
            c.telemetry = 1;
        } else if (is("--telemetry-ok")) {
            c.telemetry_ok = true;
        } else if (is("--feedback")) {
            cl->feedback = value;
        } else if (is("--yes")) {
            cl->yes = true;
        } else if (is("--fetch-release-archive")) {
            cl->fetch_release_archive = value;
            return ZEVRAD_CMDLINE_FETCH;  // nothing after it is examined
        } else if (is("--loopback")) {
            platform_setenv("MULTI_LOOPBACK_ADDR", value);
            env_settings_reload();
        } else if (is("--node")) {
            platform_setenv("MULTI_LOOPBACK_NODE", value);
            env_settings_reload();
        } else if (is("--version")) {
            zevrad_print_version(out);
            return 0;
        } else if (is("--help") || is("-h")) {
            zevrad_print_help(out);
            return 0;
        } else {
            fprintf(err, "zevrad: unknown option '%s' (see zevrad --help)\n", arg);
            return 2;
        }
    }
    if (local_only) {
        if (web_lan_given)
            fprintf(err, "zevrad: --web-lan ignored: --local-only restricts everything to this machine\n");
        if (control_lan_given)
            fprintf(err, "zevrad: --control-lan ignored: --local-only restricts everything to this machine\n");
        cl->web_lan = false;
        c.control_lan = false;
    }
    return ZEVRAD_CMDLINE_RUN;
}
