// zevrad's command line: options into the start configuration and the entry's own choices (web
// bridge, feedback), the help text and the version line. Runs on the main thread at start.
// Refusals print their message on the error stream and give the exit code.
#pragma once

#include <cstdio>

#include "daemon/core/zevrad.h"

struct zevrad_cmdline {
    zevrad_config config;
    int ws_port;                        // web bridge port; 0 or less starts no bridge
    char web_root[600];                 // web client folder; empty: found beside the program
    bool web_lan;                       // the bridge listens on every interface
    const char *feedback;               // --feedback value (argv text), or NULL
    bool yes;                           // --yes
    const char *fetch_release_archive;  // --fetch-release-archive folder, or NULL
};

enum {
    ZEVRAD_CMDLINE_RUN = -1,    // go on and start the daemon
    ZEVRAD_CMDLINE_FETCH = -2,  // run the release-archive fetch with out->fetch_release_archive
};

// Fills *out with the defaults, then the options. Returns ZEVRAD_CMDLINE_RUN or
// ZEVRAD_CMDLINE_FETCH to go on, or the exit code: 0 after --help or --version (printed on out),
// 1 or 2 after a refusal (printed on err).
int zevrad_cmdline_parse(int argc, char **argv, zevrad_cmdline *cl, FILE *out, FILE *err);
void zevrad_print_help(FILE *out);
void zevrad_print_version(FILE *out);
// The options the parser accepts, by index from 0 (null past the last), as the help lists them.
const char *zevrad_cmdline_option_name(int i);
// True for an accepted option that takes a value.
bool zevrad_cmdline_option_takes_value(const char *name);
