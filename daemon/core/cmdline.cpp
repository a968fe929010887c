/*
 * Turns the daemon's arguments into a zevrad_cmdline and prints the help and version texts. One
 * table, kOptions, drives both sides: the parser looks each argument up there to learn its id and
 * whether a value follows, and the help prints the same rows section by section. Parsing runs from
 * left to right over defaults set beforehand, so a repeated option overwrites the earlier one, and
 * a mistake ends it at once with status 2. --local-only is applied after the last argument, which
 * makes its place on the line irrelevant. Most results land in the structure, but the
 * simulated-air options go into the process environment, and a password argument is blanked in
 * argv.
 */
#include "daemon/core/cmdline.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "common/env_settings.h"
#include "common/maidenhead.h"
#include "common/platform.h"
#include "common/text.h"
#include "common/version.h"
#include "daemon/audio/audio_device.h"
#include "daemon/frames/callsign.h"

namespace {

// One id per row of kOptions, each handled in the switch of zevrad_cmdline_parse. That switch has
// no default, so an id without a case would be accepted and do nothing.
enum zevrad_option_id {
    OPT_CALLSIGN,
    OPT_GRID,
    OPT_PASSWORD,
    OPT_AUDIO,
    OPT_TRANSMIT_AT_START,
    OPT_PORT,
    OPT_CONTROL_LAN,
    OPT_LOCAL_ONLY,
    OPT_WS,
    OPT_WEB_LAN,
    OPT_WEB_ROOT,
    OPT_DB,
    OPT_LOG_FILE,
    OPT_NO_LOG_FILE,
    OPT_CAT_WIRE_LOG,
    OPT_VERSION,
    OPT_HELP,
    OPT_HELP_SHORT,
    OPT_LOOPBACK,
    OPT_NODE,
    OPT_NO_TELEMETRY,
    OPT_TELEMETRY,
    OPT_TELEMETRY_OK,
    OPT_FEEDBACK,
    OPT_YES,
    OPT_FETCH_RELEASE_ARCHIVE,
};

// The help's sections in order, each with the text printed before its options.
enum zevrad_help_section {
    HELP_STATION,
    HELP_HARDWARE,
    HELP_INHIBIT,
    HELP_ACCESS,
    HELP_WEB,
    HELP_STORAGE,
    HELP_UPDATES,
    HELP_TESTING,
    HELP_PROGRAM,
    // Not a section but their number: it sizes kSectionTitles and ends the help's loop, so it has
    // to stay last.
    HELP_SECTIONS,
};

// Indexed by zevrad_help_section, so the order must match: HELP_INHIBIT is 2 and takes the third
// text. A title left out would not stop the build; the last entry would be a null pointer handed
// to fprintf.
const char *const kSectionTitles[HELP_SECTIONS] = {
    "Station:\n",
    "Hardware:\n",
    "Transmit inhibit:\n"
    "  By default every launch starts listen-only, whatever relay level is saved. An operator\n"
    "  lifts the inhibit from a signed-in client (the control command set_tx_inhibit with\n"
    "  \"inhibit\":false), or the station starts allowed to transmit:\n",
    "Client access (who can connect to this daemon):\n",
    "Web client (operators use a browser instead of installing anything):\n",
    "Storage:\n",
    "Updates and telemetry (pre-release builds):\n",
    "Testing (no radio involved):\n",
    "This program:\n",
};

// Every option the command line accepts, in the help's order: the parser knows an option only by
// its row, and the help lists every row. help: the description, one line per '\n'.
struct zevrad_option {
    // Compared whole, dashes included.
    const char *name;
    const char *value;  // the value's name in the help, or null for an option without one
    // Selects the parser's case; two names for one action, such as --help and -h, have an id each
    // and share the code there.
    zevrad_option_id id;
    zevrad_help_section section;
    // Must not be empty or end in '\n', because print_option writes the last line's break itself.
    const char *help;
};

// Within a section the help follows the order of these rows. Giving a row a value name also
// changes parsing: the argument after the option is then consumed, and its case receives it in
// value.
const zevrad_option kOptions[] = {
    {.name = "--callsign",
     .value = "CALL",
     .id = OPT_CALLSIGN,
     .section = HELP_STATION,
     .help = "station callsign (default N0CALL, which never transmits). Set your\n"
             "real callsign before going on the air."},
    {.name = "--grid",
     .value = "GRID",
     .id = OPT_GRID,
     .section = HELP_STATION,
     .help = "Maidenhead locator, for example FN31pr (default AA00aa)"},
    {.name = "--password",
     .value = "PASS",
     .id = OPT_PASSWORD,
     .section = HELP_STATION,
     .help = "station password, at most 63 characters; stored and kept for\n"
             "later starts. Until one is set, the password is the built-in\n"
             "default: ZEVRA_DEFAULT_PASSWORD when set, else the build's\n"
             "default (\"zevra\" unless the build names another);\n"
             "set your own before the daemon is reachable beyond this machine."},
    {.name = "--audio",
     .value = "BACKEND",
     .id = OPT_AUDIO,
     .section = HELP_HARDWARE,
     .help = "sound backend: auto (the saved backend; else a sound card once one\n"
             "is chosen, else null), alsa (Linux sound cards) or null (no sound\n"
             "card: silence or the simulated air). Other platforms' backends\n"
             "(pipewire, wasapi, coreaudio, oss, sndio) are not in this build."},
    {.name = "--transmit-at-start",
     .value = nullptr,
     .id = OPT_TRANSMIT_AT_START,
     .section = HELP_INHIBIT,
     .help = "start allowed to transmit (not saved)"},
    {.name = "--port",
     .value = "N",
     .id = OPT_PORT,
     .section = HELP_ACCESS,
     .help = "UDP control port, 1 to 65535 (default 8488), listening on\n"
             "127.0.0.1 only: clients on this machine (and browsers through the\n"
             "web bridge) reach it"},
    {.name = "--control-lan",
     .value = nullptr,
     .id = OPT_CONTROL_LAN,
     .section = HELP_ACCESS,
     .help = "open the control port to the network (every interface), so\n"
             "clients on other computers connect directly; set your own\n"
             "password first (not saved)"},
    {.name = "--local-only",
     .value = nullptr,
     .id = OPT_LOCAL_ONLY,
     .section = HELP_ACCESS,
     .help = "accept clients from this machine only: cancels --control-lan\n"
             "and --web-lan"},
    {.name = "--ws",
     .value = "PORT",
     .id = OPT_WS,
     .section = HELP_WEB,
     .help = "port of the web bridge (default 8489; 0 disables it). No web client\n"
             "is bundled yet: the bridge carries the control interface only."},
    {.name = "--web-lan",
     .value = nullptr,
     .id = OPT_WEB_LAN,
     .section = HELP_WEB,
     .help = "serve the web client to the whole network, not only this machine"},
    {.name = "--web-root",
     .value = "DIR",
     .id = OPT_WEB_ROOT,
     .section = HELP_WEB,
     .help = "folder of the web client's files (normally the web/ folder beside\n"
             "the program)"},
    {.name = "--db",
     .value = "PATH",
     .id = OPT_DB,
     .section = HELP_STORAGE,
     .help = "station database (default zevra.db in the data directory:\n"
             "ZEVRA_DATA_DIR, else $XDG_DATA_HOME/zevra, else\n"
             "~/.local/share/zevra; the same for every launch mode). Its folder\n"
             "is made when missing. Back it up."},
    {.name = "--log-file",
     .value = "PATH",
     .id = OPT_LOG_FILE,
     .section = HELP_STORAGE,
     .help = "run log (default zevrad.log beside the database, or NAME.zevrad.log\n"
             "for a database NAME.db). It keeps the lines the console shows from\n"
             "info up, starts each run with the date, version and git hash, and\n"
             "moves to PATH.1 at 20 MB (about 40 MB at most)."},
    {.name = "--no-log-file", .value = nullptr, .id = OPT_NO_LOG_FILE, .section = HELP_STORAGE, .help = "write no run log"},
    {.name = "--cat-wire-log",
     .value = nullptr,
     .id = OPT_CAT_WIRE_LOG,
     .section = HELP_STORAGE,
     .help = "record every byte to and from the radio's CAT port in the log for\n"
             "this run (about 1.5 MB of log an hour); the control command\n"
             "set_cat_wire_log turns the same record on or off and saves it"},
    {.name = "--no-telemetry",
     .value = nullptr,
     .id = OPT_NO_TELEMETRY,
     .section = HELP_UPDATES,
     .help = "turn field telemetry off (saved)"},
    {.name = "--telemetry",
     .value = nullptr,
     .id = OPT_TELEMETRY,
     .section = HELP_UPDATES,
     .help = "turn field telemetry on (saved)"},
    {.name = "--telemetry-ok",
     .value = nullptr,
     .id = OPT_TELEMETRY_OK,
     .section = HELP_UPDATES,
     .help = "accept the telemetry notice"},
    {.name = "--feedback",
     .value = "TEXT|FILE",
     .id = OPT_FEEDBACK,
     .section = HELP_UPDATES,
     .help = "send feedback with a problem report: a file of 64 KiB at most; the\n"
             "text is cleaned, shown and sent only after you type yes, and then\n"
             "the station runs as usual"},
    {.name = "--yes",
     .value = nullptr,
     .id = OPT_YES,
     .section = HELP_UPDATES,
     .help = "with --feedback: send without asking"},
    {.name = "--version", .value = nullptr, .id = OPT_VERSION, .section = HELP_UPDATES, .help = "print the version and exit"},
    {.name = "--fetch-release-archive",
     .value = "DIR",
     .id = OPT_FETCH_RELEASE_ARCHIVE,
     .section = HELP_UPDATES,
     .help = "download and check the newest signed release's archive into DIR,\n"
             "print its path and exit without starting the station"},
    {.name = "--loopback",
     .value = "ADDR:PORT",
     .id = OPT_LOOPBACK,
     .section = HELP_TESTING,
     .help = "address and port of the simulated-air hub"},
    {.name = "--node",
     .value = "N",
     .id = OPT_NODE,
     .section = HELP_TESTING,
     .help = "this daemon's node number on the simulated air"},
    {.name = "--help", .value = nullptr, .id = OPT_HELP, .section = HELP_PROGRAM, .help = "print this help and exit"},
    {.name = "-h", .value = nullptr, .id = OPT_HELP_SHORT, .section = HELP_PROGRAM, .help = "the same as --help"},
};

// These limits count bytes without the terminating zero, as strlen does: 63 are accepted and 64
// refused, and a letter that takes two bytes in UTF-8 counts twice. They are tested before copying
// so that an overlong value is refused instead of being cut unnoticed.
constexpr size_t kPasswordMax = 63;
constexpr size_t kLogFileMax = 509;
constexpr size_t kDbPathMax = 255;
constexpr size_t kWebRootMax = 599;
constexpr long kNodeMax = 4294967295L;  // node numbers on the air hub are 32-bit
constexpr int kHelpColumn = 20;  // room for "--name VALUE" before the description; a wider one has a line of its own

// Exact match from start to end: "--po" and "--port=8488" both give null. The result points into
// the static table and stays valid. arg must not be null.
const zevrad_option *option_named(const char *arg) {
    for (const zevrad_option &o : kOptions)
        if (strcmp(o.name, arg) == 0) return &o;
    return nullptr;
}

// A whole decimal number; false for empty text, trailing characters or overflow.
bool parse_long(const char *text, long *out) {
    // strtol reports empty text as 0 without an error, so it is turned away first.
    if (!text || !*text) return false;
    // strtol sets errno on overflow but does not reset it on success; a value left by an earlier
    // call would make a good number fail.
    errno = 0;
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    // For "80x" end stops at the x, so the text is refused. Leading blanks and a sign are accepted
    // by strtol: "-1" passes here, which is why callers check the range themselves. On failure
    // *out keeps its old value.
    if (errno != 0 || end == text || *end != '\0') return false;
    *out = v;
    return true;
}

bool known_backend(const char *name) {
    // auto is a way of choosing and not a backend, so it is tested apart from the list, which ends
    // with a null pointer.
    if (strcmp(name, "auto") == 0) return true;
    for (const char *const *b = audio_backend_names(); *b; b++)
        if (strcmp(*b, name) == 0) return true;
    return false;
}

// "  --name VALUE        first line" and the further lines under the first, each option on its
// own line when its name and value are wider than the column.
void print_option(FILE *out, const zevrad_option &o) {
    char usage[64];
    snprintf(usage, sizeof usage, "%s%s%s", o.name, o.value ? " " : "", o.value ? o.value : "");
    // "--feedback TEXT|FILE" is exactly 20 characters and still shares its line with the
    // description; "--fetch-release-archive DIR" is 27 and gets its own. Either way the
    // description begins after 23 characters: two spaces, the 20 of the column and one more, hence
    // the + 3.
    if (static_cast<int>(strlen(usage)) > kHelpColumn)
        fprintf(out, "  %s\n%*s", usage, kHelpColumn + 3, "");
    else
        fprintf(out, "  %-*s ", kHelpColumn, usage);
    // Walks the constant text without copying it: each pass prints the n bytes up to the next
    // '\n', then indents for the following line. The last line has no '\n' and leaves by the
    // break, before another indent is written.
    for (const char *line = o.help; *line;) {
        const char *end = strchr(line, '\n');
        const int n = end ? static_cast<int>(end - line) : static_cast<int>(strlen(line));
        fprintf(out, "%.*s\n", n, line);
        if (!end) break;
        line = end + 1;
        fprintf(out, "%*s", kHelpColumn + 3, "");
    }
}

}  // namespace

// Gives null for an index below 0 or past the last row, so a caller can count up from 0 until null
// to list every option.
const char *zevrad_cmdline_option_name(int i) {
    return i >= 0 && i < static_cast<int>(std::size(kOptions)) ? kOptions[i].name : nullptr;
}

// False covers three cases: an option without a value, an unknown name and a null name.
bool zevrad_cmdline_option_takes_value(const char *name) {
    const zevrad_option *o = name ? option_named(name) : nullptr;
    return o && o->value;
}

void zevrad_print_version(FILE *out) {
    const char *hash = zevra_build_git_hash();
    // The branch word appears only together with a hash: with the hash abc123 the line ends in "
    // master abc123", with an empty one it ends at the closing parenthesis of the platform tag.
    fprintf(out, "zevrad %s%s%s (%s)%s%s\n", zevra_build_version(), zevra_build_is_release() ? " " : "",
            zevra_build_channel(), zevra_build_platform_tag(), hash[0] ? " master " : "", hash);
}

void zevrad_print_help(FILE *out) {
    fputs(
        "zevrad - the Zevra station daemon\n"
        "\n"
        "The daemon runs the radio side of the station: the modems, the on-air protocol, the mail\n"
        "store and the control interface. Run one daemon per radio; any number of operator clients\n"
        "(zevra-client, or any program speaking the control interface) can connect to it.\n"
        "\n"
        "Settings passed on the command line are saved in the station database and stay in effect\n"
        "until changed. Running with no flags reuses the saved configuration.\n"
        "\n"
        "Usage: zevrad [options]\n",
        out);
    // Sections outside, rows inside: each row is printed under its section's title wherever it
    // stands in the table, at the cost of scanning the table once per section.
    for (int s = 0; s < HELP_SECTIONS; s++) {
        fprintf(out, "\n%s", kSectionTitles[s]);
        for (const zevrad_option &o : kOptions)
            if (o.section == s) print_option(out, o);
    }
    const char *base = zevra_build_update_base_url();
    // The three %s are filled in order: the update address for telemetry, the project mail server
    // for problem reports, the update address again for releases. Moving a paragraph that holds
    // one means moving its argument too, and a literal percent sign in this text has to be written
    // %%.
    fprintf(out,
            "\n"
            "Internet (what this station fetches, over https only, and what turns it off):\n"
            "  https://zevra.org/mappacks/manifest.json: the map-pack list, when a client signs in\n"
            "      (at most once an hour); off: the \"Zevra map packs\" source\n"
            "  https://zevra.org/rigs/manifest.json: the rig-file list, asked by a client every\n"
            "      5 minutes, fetched at most once an hour; off: the \"Zevra rig files\" source\n"
            "  https://zevra.org/applets/manifest.json: the applet list, while a client's Applets\n"
            "      window is open; off: the \"Zevra applets\" source\n"
            "  https://zevra.org/forms/manifest.json: the shared forms list (off until turned on)\n"
            "  the address a list names: a map pack, applet, form or rig file the operator chose\n"
            "  the mail server the operator set (none at first): registration, mail checks before\n"
            "      beacons and every 5 minutes, sign-in codes, lists and chat\n"
            "  a weather source (api.weather.gov, wttr.in): a query the operator set up\n"
            "  %s/api/telemetry/: telemetry, about once an hour, only once the telemetry\n"
            "      notice is accepted; off: --no-telemetry\n"
            "  %s/api: a problem report the operator sends\n"
            "  %s/releases/: release builds only, a check every 6 hours\n"
            "  A source is turned off in the client (Internet data, Sources: Toggle Enabled) or\n"
            "  with the control command set_inet_source (\"enabled\":0). A station on the\n"
            "  simulated air (--loopback) sends no telemetry.\n"
            "\n"
            "Exit status:\n"
            "  0  the station ran and was stopped (Ctrl+C, SIGTERM), or --help, --version\n"
            "  1  the station could not start: a data folder that cannot be made or written, a\n"
            "     control port another program holds; the sentence before it says what to do\n"
            "  2  a mistake on the command line: an unknown option, a missing or bad value\n"
            "  3  another zevrad runs on this station database\n",
            base, zevra_build_project_mailserver_url(), base);
    // Written with fputs, so nothing in this text is read as a format.
    fputs(
        "\n"
        "Examples:\n"
        "  First start, listening and allowed to transmit (null audio until a sound card is chosen),\n"
        "  with your own callsign in place of AB1CD:\n"
        "    zevrad --callsign AB1CD --grid FN31pr --transmit-at-start\n"
        "  On a sound card:\n"
        "    zevrad --callsign AB1CD --audio alsa --transmit-at-start\n"
        "  A shack server that operators reach with a browser on port 8489:\n"
        "    zevrad --web-lan\n"
        "  A single-operator box that nothing else on the network can reach:\n"
        "    zevrad --local-only\n",
        out);
}

// Returns ZEVRAD_CMDLINE_RUN to start the station, ZEVRAD_CMDLINE_FETCH for the archive download,
// 0 after --version or --help, and 2 after a mistake that err describes. After a 2, cl holds just
// what was read before the mistake. argv must be writable, since the password is blanked in place.
int zevrad_cmdline_parse(int argc, char **argv, zevrad_cmdline *cl, FILE *out, FILE *err) {
    // Clears flags, texts and pointers in one step, so feedback and fetch_release_archive are null
    // unless given. This holds as long as the structure is plain data without constructors.
    memset(cl, 0, sizeof *cl);
    zevrad_config &c = cl->config;
    // The defaults leave callsign_given and grid_given false, which lets later code tell a default
    // from something the operator typed.
    text_copy(c.callsign, sizeof c.callsign, "N0CALL");
    text_copy(c.grid, sizeof c.grid, "AA00aa");
    c.udp_port = 8488;
    // Three values: -1 when neither option was given, 0 for off, 1 for on. Zero from the memset
    // would read as off.
    c.telemetry = -1;
    cl->ws_port = 8489;
    // The first two remember that an option was typed, for the warnings after the loop; local_only
    // is acted on there as well.
    bool web_lan_given = false, control_lan_given = false, local_only = false;

    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        const zevrad_option *o = option_named(arg);
        // A word without dashes ends here too, since the program takes no positional arguments.
        if (!o) {
            fprintf(err, "zevrad: unknown option '%s' (see zevrad --help)\n", arg);
            return 2;
        }
        const char *value = nullptr;
        if (o->value) {
            // Whatever follows is taken as the value, even if it looks like an option: in "--grid
            // --port" the grid is "--port", which the locator check then refuses. An option at the
            // very end of the line has nothing to take.
            if (i + 1 >= argc) {
                fprintf(err, "zevrad: option '%s' needs a value (see zevrad --help)\n", arg);
                return 2;
            }
            // Moves i as well, so the loop goes on behind the value: for "--port 9000 --yes" the
            // next argument read is --yes. From here on argv[i] is the value, no longer the
            // option.
            value = argv[++i];
        }

        switch (o->id) {
            case OPT_CALLSIGN:
                // A callsign the station cannot send under would be saved and leave it mute.
                if (!callsign_is_valid(value)) {
                    fprintf(err,
                            "zevrad: --callsign '%.40s' is not a callsign. Give your own: 3 to 9 letters and "
                            "digits with at least one of each, not starting with 0 ('/' or '-' may add a "
                            "prefix or suffix), for example DL2XYZ or N0ABC/P.\n",
                            value);
                    return 2;
                }
                text_copy(c.callsign, sizeof c.callsign, value);
                callsign_format(c.callsign);  // stored and shown in capitals, whatever case was typed
                c.callsign_given = true;
                break;
            case OPT_GRID:
                if (!grid_is_valid(value)) {
                    fprintf(
                        err,
                        "zevrad: --grid '%.40s' is not a Maidenhead locator. Give 2, 4, 6 or 8 characters "
                        "in pairs of letters and digits, for example FN31 or FN31pr.\n",
                        value);
                    return 2;
                }
                text_copy(c.grid, sizeof c.grid, value);
                grid_format(c.grid);  // kept in the form set_grid stores, whatever case was typed
                c.grid_given = true;
                break;
            case OPT_PASSWORD:
                if (strlen(value) > kPasswordMax) {
                    // A refused password is blanked as well, and the message gives the limit
                    // without repeating what was typed.
                    explicit_bzero(argv[i], strlen(argv[i]));
                    fprintf(err, "zevrad: --password is too long: give at most %d characters.\n",
                            static_cast<int>(kPasswordMax));
                    return 2;
                }
                // value points at the same bytes as argv[i], so the copy has to come before the
                // blanking.
                text_copy(c.password, sizeof c.password, value);
                c.password_given = true;
                // Other users of this machine can read the process's arguments (ps, /proc): the
                // copy is all the daemon needs, so the argument itself is blanked.
                explicit_bzero(argv[i], strlen(argv[i]));
                break;
            case OPT_AUDIO: {
                char name[16];
                text_copy(name, sizeof name, value);
                // The copy in name is what gets tested and stored, so the backend kept is the one
                // that was checked.
                if (!known_backend(name)) {
                    fprintf(err, "zevrad: --audio '%s' is not a sound backend in this build (", value);
                    for (const char *const *b = audio_backend_names(); *b; b++) fprintf(err, "%s, ", *b);
                    fprintf(err, "or auto)\n");
                    return 2;
                }
                text_copy(c.audio_backend, sizeof c.audio_backend, name);
                c.audio_backend_given = true;
                // False for null alone. auto counts as enabled here, although what it leads to is
                // settled later.
                c.audio_enabled = strcmp(name, "null") != 0;
                break;
            }
            case OPT_TRANSMIT_AT_START:
                c.transmit_at_start = true;
                break;
            case OPT_PORT: {
                long port = 0;
                // 0 is refused here, unlike for --ws, because the control port cannot be turned
                // off.
                if (!parse_long(value, &port) || port < 1 || port > 65535) {
                    fprintf(err, "zevrad: --port '%s' is not a port number (1 to 65535)\n", value);
                    return 2;
                }
                c.udp_port = static_cast<int>(port);
                break;
            }
            case OPT_LOCAL_ONLY:
                local_only = true;
                break;
            case OPT_CONTROL_LAN:
                // Set at once and withdrawn after the loop if --local-only appears anywhere on the
                // line.
                c.control_lan = true;
                control_lan_given = true;
                break;
            case OPT_WS: {
                long port = 0;
                // The lower bound is 0, which means no web bridge; 8489 stays when the option is
                // not given.
                if (!parse_long(value, &port) || port < 0 || port > 65535) {
                    fprintf(err,
                            "zevrad: --ws '%s' is not a port number (1 to 65535, or 0 for no web "
                            "bridge)\n",
                            value);
                    return 2;
                }
                cl->ws_port = static_cast<int>(port);
                break;
            }
            case OPT_WEB_LAN:
                cl->web_lan = true;
                web_lan_given = true;
                break;
            case OPT_WEB_ROOT:
                // Only the length is checked here, as for the two paths below; whether the folder
                // exists is not looked at.
                if (strlen(value) > kWebRootMax) {
                    fprintf(err, "zevrad: --web-root: path too long (max %d characters)\n",
                            static_cast<int>(kWebRootMax));
                    return 2;
                }
                text_copy(cl->web_root, sizeof cl->web_root, value);
                break;
            case OPT_DB:
                if (strlen(value) > kDbPathMax) {
                    fprintf(err, "zevrad: --db: path too long (max %d characters)\n", static_cast<int>(kDbPathMax));
                    return 2;
                }
                text_copy(c.db_path, sizeof c.db_path, value);
                break;
            case OPT_LOG_FILE:
                if (strlen(value) > kLogFileMax) {
                    fprintf(err, "zevrad: --log-file: path too long\n");
                    return 2;
                }
                text_copy(c.log_file, sizeof c.log_file, value);
                break;
            case OPT_NO_LOG_FILE:
                // Does not clear log_file: with both options on the line, both fields reach the
                // caller.
                c.no_log_file = true;
                break;
            case OPT_CAT_WIRE_LOG:
                c.cat_wire_log = true;
                break;
            case OPT_NO_TELEMETRY:
                c.telemetry = 0;
                break;
            case OPT_TELEMETRY:
                c.telemetry = 1;
                break;
            case OPT_TELEMETRY_OK:
                c.telemetry_ok = true;
                break;
            case OPT_FEEDBACK:
                // Keeps a pointer into argv, not a copy, so argv must outlive cl. Whether it is a
                // text or a file name is not decided here.
                cl->feedback = value;
                break;
            case OPT_YES:
                // Accepted without --feedback too; nothing here ties the two together.
                cl->yes = true;
                break;
            case OPT_FETCH_RELEASE_ARCHIVE:
                // Also a pointer into argv. Options before this one have been processed, so a
                // mistake among them has already returned 2; the --local-only step after the loop
                // is skipped.
                cl->fetch_release_archive = value;
                return ZEVRAD_CMDLINE_FETCH;  // nothing after it is examined
            case OPT_LOOPBACK:
                // Passed on through the environment and not through cl. The reload has to follow
                // the change, so that settings already read from the environment are read again.
                // The address is not checked here.
                platform_setenv("MULTI_LOOPBACK_ADDR", value);
                env_settings_reload();
                break;
            case OPT_NODE: {
                long node = 0;
                // The number is used for the range check alone; what goes into the environment is
                // the text as typed. 0 is a valid node.
                if (!parse_long(value, &node) || node < 0 || node > kNodeMax) {
                    fprintf(err,
                            "zevrad: --node '%.40s' is not a node number. Give the whole number (0 to %ld) "
                            "this station has in the air hub's --nodes list, for example --node 1.\n",
                            value, kNodeMax);
                    return 2;
                }
                platform_setenv("MULTI_LOOPBACK_NODE", value);
                env_settings_reload();
                break;
            }
            case OPT_VERSION:
                // Returns at once, as help does, so order matters: "--version --bogus" prints the
                // version and gives 0, "--bogus --version" gives 2.
                zevrad_print_version(out);
                return 0;
            case OPT_HELP:
            case OPT_HELP_SHORT:
                zevrad_print_help(out);
                return 0;
        }
    }
    // Runs after all options are read, so --local-only wins whether it stands before or after
    // --web-lan and --control-lan. The conflict is not an error: each ignored option gets a line
    // on err and the station still starts.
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
