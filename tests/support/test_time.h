// Wall-clock limits for tests that wait on an event: a limit only ends a wait that has already
// failed, so it is generous, and it grows with the build (the sanitizers run several times slower).
#pragma once

#include <cstdlib>

#include "common/platform.h"
#include "common/version.h"

// The factor every wait limit is multiplied by: 4 in a sanitizer build, else 1.
constexpr int test_time_scale() { return zevra_build_sanitized() ? 4 : 1; }

// A wait limit of ms on a machine at ease, scaled for the build.
constexpr int test_wait_ms(int ms) { return ms * test_time_scale(); }

// Turns the sample clock on for this process; true once it is on. The clock is read once per
// process, so a test calls it before anything asks. Never at program start: the other tests of the
// folder's program, each run in a process of its own, keep the wall clock, and the daemons they
// start inherit the environment.
inline bool test_sample_clock_on() {
    setenv("ZEVRA_SAMPLE_CLOCK", "1", 1);
    return platform_sample_clock_enabled();
}

// Runs every test of one source file on the sample clock: the file says, at namespace scope,
//   const bool g_sample_clock = test_sample_clock_for_file(__FILE__);
// and the sample clock goes on as each of its tests starts, before its fixture is made, and off
// again as it ends (so the file's tests also run so in a whole program run in one process).
bool test_sample_clock_for_file(const char *file);
