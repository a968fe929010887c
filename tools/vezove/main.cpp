/*
 * Runs the log summary tool on the process's arguments and standard streams.
 */
#include <cstdio>

#include "tools/vezove/cmdline.h"

int main(int argc, char **argv) { return logsum_main(argc, argv, stdout, stderr); }
