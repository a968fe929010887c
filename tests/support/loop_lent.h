// For test programs that run an event loop with its transmitter, audio thread or decoder workers:
// the loop's calls are lent once for the whole program, as the daemon's loop part lends them
// (the program links daemon/loop).
#pragma once

#include "daemon/loop/lent_tables.h"

inline const bool test_loop_tables_lent = el_lend_tables(true);
