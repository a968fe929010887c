/*
 * Turns the command line into a client_options record and builds the help text. The parser walks
 * argv once, left to right, writing each option into the record as it meets it, and hands text for
 * the user back through a string instead of printing. The help is assembled from a table the
 * parser does not read, so a new option needs a table row and a parser branch, and one with a
 * value also needs its name in takes_value.
 */
#include "client/cmdline.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/windows/components.h"
#include "client/windows/connect_window.h"
#include "common/text.h"

namespace {

// Unfilled entries of lines are null, which ends a row's text early. A row with all four filled
// has no null at its end, so a reader has to stop at four as well.
struct usage_row {
    const char *option;  // with its value name
    const char *lines[4];
};

// The help shows the rows in this order. A row alone does not make an option work, and the parser
// also takes -h, which has no row.
const usage_row k_usage[] = {
    {.option = "--host HOST", .lines = {"Connect to the daemon on HOST at startup."}},
    {.option = "--port N", .lines = {"Daemon UDP port (default 8488)."}},
    {.option = "--password PASS",
     .lines = {"The station password (or an operator account's). A new",
               "station's is the built-in \"zevra\" until its operator sets",
               "another."}},
    {.option = "--no-connect", .lines = {"Start offline; ignore the saved connection."}},
    {.option = "--daemon-only",
     .lines = {"Run the daemon program that comes with the client instead",
               "of the client; everything after this flag goes to the daemon.",
               "It must be the first argument",
               "(zevra-client --daemon-only --help for its manual)."}},
    {.option = "--open ID", .lines = {"Open a specific window at startup (repeatable)."}},
    {.option = "--solo", .lines = {"With --open: only those windows, maximized."}},
    {.option = "--at-min",
     .lines = {"With --solo: those windows at their minimum size instead",
               "(checking what a window shows when made as small as it goes)."}},
    {.option = "--phone",
     .lines = {"Phone layout: one applet per screen, a Back bar and",
               "a home list in place of windows and the taskbar."}},
    {.option = "--tablet",
     .lines = {"Tablet layout: the desktop's windows filling the screen,",
               "with larger title bars and buttons for a finger."}},
    {.option = "--desktop",
     .lines = {"Desktop layout: windows and a taskbar. Without either",
               "flag the client uses the saved choice, then what the",
               "device reports, and asks when it cannot tell."}},
    {.option = "--touch",
     .lines = {"Treat the pointer as a finger: tap, drag to scroll,",
               "hold for the right-click menu. For a touchscreen",
               "(the OS reports its touches as a mouse)."}},
    {.option = "--headless N",
     .lines = {"Run N frames without a window, print one status line",
               "and exit: 0 signed in, 1 the station refused the sign-in,",
               "3 no answer from the station (or none named) (for scripts",
               "and tests)."}},
    {.option = "--no-time-check",
     .lines = {"Never check this computer's clock against internet time",
               "(see Internet below); the station's clock is then never set",
               "by itself: a difference is asked about."}},
    {.option = "--nav TAG",
     .lines = {"Navigate once at startup, as a clicked toast would:", "e.g. settings:levels, organization:people,",
               "diagnostics, map:39.74,-75.55,10 (the World Map there,", "10 km top to bottom) (screenshot checks)."}},
    {.option = "--text-log FILE",
     .lines = {"Append every distinct piece of text the client draws",
               "to FILE, one per line (test harness use: a check can", "scan what a screen actually says)."}},
    {.option = "--wcache", .lines = {"Draw every frame whole, unchanged windows put back from kept pictures."}},
    {.option = "--no-wcache", .lines = {"Keep no window pictures, whatever display.cfg says."}},
    {.option = "--wcache-verify",
     .lines = {"Draw each reused window both ways and compare the pixels; print any",
               "mismatch with the window's name, and the totals when the client closes."}},
    {.option = "--draw-stats",
     .lines = {"Time the Waterfall's picture, the world map, the map packs and",
               "every frame (the GPU finished before and after); print the median",
               "and 95th percentile of each when the client closes (SIGUSR1",
               "starts the counts again)."}},
    {.option = "--help", .lines = {"This help."}},
};

// Names the options whose branch reads the next argument with argv[++i]. One left out here would
// skip the missing-value check, and as the last argument it would read the null that ends argv.
bool takes_value(const char *a) {
    static const char *const k_valued[] = {"--headless", "--host", "--port", "--password", "--open", "--text-log", "--nav"};
    for (const char *v : k_valued)
        if (std::strcmp(a, v) == 0) return true;
    return false;
}

}  // namespace

std::string client_usage_text() {
    std::string t =
        "zevra-client - the Zevra operator interface\n"
        "\n"
        "usage: zevra-client [options]\n"
        "       zevra-client --daemon-only [daemon options...]\n"
        "\n"
        "With no options, opens the desktop and reconnects to the last-used\n"
        "daemon (or shows the Connect window, whose \"Start local daemon\"\n"
        "starts a station on this machine).\n"
        "\n";
    // Each help line has to fit here with its line feed: after the 20 columns of indent, 138
    // characters of text are the most that do.
    char line[160];
    for (const usage_row &r : k_usage) {
        for (int i = 0; i < 4 && r.lines[i]; i++) {
            // Two spaces and an option padded to 18 put the text at column 20, and the lines after
            // the first are indented by the same 20. Changing one width means changing the other.
            if (i == 0)
                std::snprintf(line, sizeof line, "  %-18s%s\n", r.option, r.lines[i]);
            else
                std::snprintf(line, sizeof line, "%20s%s\n", "", r.lines[i]);
            t += line;
        }
    }
    // The window IDs --open takes: the built-in kinds, then the applets' windows by name.
    t += "\nWindow IDs for --open:\n";
    // The row starts with one space and each word brings its own, so the IDs stand two columns in.
    std::string row = " ";
    for (int i = 0; const char *id = components_id_at(i); i++) {
        // Looks one ID ahead: the last one ends in a semicolon because the sentence goes on below
        // the list.
        const std::string word = std::string(" ") + id + (components_id_at(i + 1) ? "," : ";");
        // Wraps before a word that would pass 78 columns: a row of 68 takes a word of 10, while a
        // row of 70 is written out first and the word starts the next.
        if (row.size() + word.size() > 78) {
            t += row + "\n";
            row = " ";
        }
        row += word;
    }
    // The loop writes a row out only when the next word does not fit, so the last row is still
    // held here.
    t += row + "\n  a window's name works too, as the start menu shows it (mail, \"World Map\");\n"
               "  an applet's window is lua-NAME (lua-chat, or chat for short).\n";
    t += "\n"
         "Files:\n"
         "  Settings in $XDG_CONFIG_HOME/zevra, else ~/.config/zevra (connect.cfg, the last\n"
         "  station; display.cfg, shell.cfg, alerts.cfg, notifications.cfg, waterfall.cfg).\n"
         "  Data (applets, forms, map packs, attachments) in client_data under the station's\n"
         "  data folder: $ZEVRA_DATA_DIR, else ~/.local/share/zevra.\n"
         "\n"
         "Internet:\n"
         "  The client itself reaches only https://zevra.org, one HEAD request read for its\n"
         "  Date: the internet time check, while connected to a station that has no time\n"
         "  source of its own, at most every 9 minutes (--no-time-check turns it off).\n"
         "  Lists and downloads of map packs, applets, forms and rig files go through the\n"
         "  station, which fetches them (zevrad --help says when, and how to turn each off).\n"
         "\n";
    return t;
}

// Returns -1 to go on, or the exit status to end with: 0 for help, 2 for a bad command line, with
// *out set in both cases. It stops at the first of these, so "--port 0 --help" gives the port
// error, and options before the stop are already in the record.
int client_parse_args(int argc, char **argv, client_options *o, std::string *out) {
    char line[400];
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            *out = client_usage_text();
            return 0;
        }
        // Refused at every position, the first included, so a caller has to act on this flag
        // before calling here.
        if (std::strcmp(a, "--daemon-only") == 0) {
            *out = "zevra-client: --daemon-only must be the first argument (see zevra-client --help)\n";
            return 2;
        }
        // One check ahead of the branches keeps each argv[++i] below in range. It tests only that
        // an argument follows, not what it looks like: "--host --port 9000" takes "--port" as the
        // host and then stops at "9000" as an unknown option.
        if (takes_value(a) && i + 1 >= argc) {
            std::snprintf(line, sizeof line, "zevra-client: option '%s' needs a value (see zevra-client --help)\n", a);
            *out = line;
            return 2;
        }
        if (std::strcmp(a, "--host") == 0) {
            o->set_host = true;
            text_copy(o->host, sizeof o->host, argv[++i]);
        } else if (std::strcmp(a, "--port") == 0) {
            // Digits of 1 to 65535 only: a larger number never wraps to another port, nor a
            // number with more after it is taken for its first digits.
            const char *v = argv[++i];
            const int port = connect_port_of(v);
            if (!port) {
                std::snprintf(line, sizeof line,
                              "zevra-client: --port must be a whole number from 1 to 65535, not '%.40s'\n",
                              v);
                *out = line;
                return 2;
            }
            o->set_port = true;
            // The cast loses nothing, as the number is at most 65535 here.
            o->port = static_cast<uint16_t>(port);
            text_copy(o->port_text, sizeof o->port_text, v);
        } else if (std::strcmp(a, "--password") == 0) {
            o->set_password = true;
            char *v = argv[++i];
            text_copy(o->password, sizeof o->password, v);
            // This clears the argument in argv itself, so it must come after the copy.
            // explicit_bzero is used because a compiler may drop a plain memset whose result is
            // not read.
            explicit_bzero(v, std::strlen(v));
        } else if (std::strcmp(a, "--no-connect") == 0) {
            // An empty host that counts as given: client_app_apply_options then overwrites the
            // saved host with it, and a headless run does not connect. Between this and --host,
            // the later one wins.
            o->set_host = true;
            o->host[0] = '\0';
        } else if (std::strcmp(a, "--open") == 0) {
            const char *v = argv[++i];
            // IDs past CLIENT_OPEN_MAX are dropped without an error. Their value has been consumed
            // by then, so parsing goes on with the next option.
            if (o->open_n < CLIENT_OPEN_MAX) text_copy(o->open_ids[o->open_n++], sizeof o->open_ids[0], v);
        } else if (std::strcmp(a, "--solo") == 0) {
            o->solo = true;
        } else if (std::strcmp(a, "--at-min") == 0) {
            o->at_min = true;
        } else if (std::strcmp(a, "--phone") == 0) {
            // The three layout options share one field, so the last one given counts.
            o->shell_flag = SHELL_FLAG_PHONE;
        } else if (std::strcmp(a, "--desktop") == 0) {
            o->shell_flag = SHELL_FLAG_DESKTOP;
        } else if (std::strcmp(a, "--tablet") == 0) {
            o->shell_flag = SHELL_FLAG_TABLET;
        } else if (std::strcmp(a, "--touch") == 0) {
            o->touch = true;
        } else if (std::strcmp(a, "--headless") == 0) {
            o->headless = true;
            char *end = nullptr;
            const char *v = argv[++i];
            const long n = std::strtol(v, &end, 10);
            // No number, zero, a negative or more than 1000000 becomes 60 frames, at least 3 s at
            // the 50 ms client_headless_run sleeps after each. Unlike --port, text after the
            // digits is ignored: "50x" runs 50.
            o->headless_frames = (end == v || n <= 0 || n > 1000000) ? 60 : int(n);
        } else if (std::strcmp(a, "--nav") == 0) {
            text_copy(o->nav, sizeof o->nav, argv[++i]);
        } else if (std::strcmp(a, "--text-log") == 0) {
            o->text_log = argv[++i];
            // Opened just to learn now whether the path can be written. Append mode creates a
            // missing file and keeps what an existing one holds.
            FILE *f = std::fopen(o->text_log.c_str(), "a");
            if (!f) {
                std::snprintf(line, sizeof line, "zevra-client: cannot open --text-log file '%s'\n", o->text_log.c_str());
                *out = line;
                return 2;
            }
            std::fclose(f);
        } else if (std::strcmp(a, "--wcache") == 0) {
            // The three window-picture options also share a field, the last one winning.
            o->wcache_flag = 1;
        } else if (std::strcmp(a, "--no-wcache") == 0) {
            o->wcache_flag = 0;
        } else if (std::strcmp(a, "--wcache-verify") == 0) {
            o->wcache_flag = 2;
        } else if (std::strcmp(a, "--draw-stats") == 0) {
            o->draw_stats = true;
        } else if (std::strcmp(a, "--no-time-check") == 0) {
            o->no_time_check = true;
        } else {
            std::snprintf(line, sizeof line, "zevra-client: unknown option '%s' (see zevra-client --help)\n", a);
            *out = line;
            return 2;
        }
    }
    return -1;
}
