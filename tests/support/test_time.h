// Wall-clock limits for tests that wait on an event: a limit only ends a wait that has already
// failed, so it is generous, and it grows with the build (the sanitizers run several times slower).
#pragma once

// The factor every wait limit is multiplied by: 4 in a sanitizer build, else 1.
constexpr int test_time_scale() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 4;
#else
    return 1;
#endif
}

// A wait limit of ms on a machine at ease, scaled for the build.
constexpr int test_wait_ms(int ms) { return ms * test_time_scale(); }
