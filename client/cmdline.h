// The command line of zevra-client: the options read in order into one record, the usage text,
// and the texts and exit statuses of a bad command line. `--daemon-only` is handled before this
// (it must be the first argument; everything after it goes to the daemon). Called once by main.
#pragma once

#include <cstdint>
#include <string>

constexpr int CLIENT_OPEN_MAX = 8;

enum { SHELL_FLAG_NONE = 0, SHELL_FLAG_DESKTOP = 1, SHELL_FLAG_PHONE = 2, SHELL_FLAG_TABLET = 3 };

struct client_options {
    bool set_host = false;  // --host or --no-connect (host empty: start offline)
    char host[64] = {};
    bool set_port = false;
    uint16_t port = 0;
    char port_text[8] = {};
    bool set_password = false;
    char password[64] = {};
    char open_ids[CLIENT_OPEN_MAX][32] = {};
    int open_n = 0;  // later --open values than the 8th are ignored
    bool solo = false, at_min = false;
    int shell_flag = SHELL_FLAG_NONE;
    bool touch = false;
    bool headless = false;
    int headless_frames = 0;
    char nav[32] = {};
    std::string text_log;
    int wcache_flag = -1;  // -1 none given, 0 off, 1 on, 2 verify
    bool draw_stats = false;
    bool no_time_check = false;  // the internet time check never starts
};

// The usage text, every line ending in a line feed, with an empty line at its end.
std::string client_usage_text();

// Reads argv[1..] in order. Returns -1 to go on, or the exit status to end with: 0 after --help
// (the usage text written to *out), 2 for a misplaced --daemon-only, a missing value, a --port
// that is not a whole number from 1 to 65535 or an unknown option (the one line for the error
// stream written to *out). A --password value is
// wiped from argv once read, so it does not show in the process list.
int client_parse_args(int argc, char **argv, client_options *o, std::string *out);
