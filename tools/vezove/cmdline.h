// The entry of zevra-vezove: reads the command line, finds the log and its older rotations,
// feeds every file into one log_summary (or, with two logs, into a pair) and prints one report.
// One thread; everything it makes is freed before it returns.
#pragma once

#include <cstdio>

// The --help text, printed whole.
extern const char *const ls_usage;

#define LS_MAX_NAMES 8

// The readable files of the log at path, oldest first, into names (LS_MAX_NAMES of 520 bytes);
// returns their number (0 when nothing is readable).
int ls_collect(const char *path, char names[][520]);
// The program: exit status 0 after a report, --help or --version; 1 for a usage error; 2 when a
// log cannot be read or memory runs out.
int logsum_main(int argc, char **argv, FILE *out, FILE *err);
