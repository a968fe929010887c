/*
 * Passes the arguments to zevrad_main and returns its result as exit status.
 */
#include "daemon/core/zevrad_main.h"

int main(int argc, char **argv) { return zevrad_main(argc, argv); }
