// The WWV receive tap: while a WWV check listens, the audio thread hands it every block of
// receive audio (12000 Hz floats) and it keeps the block down-converted to 2400 Hz baseband, with
// the wall-clock time of the first sample. The check thread creates and installs one tap,
// restarts it whenever it retunes, reads what it holds and uninstalls it. One tap at a time; the
// audio path takes no lock, allocates nothing and costs nothing while no tap is installed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/calibration/wwv_carrier.h"

struct wwv_tap;

// Null when memory runs out. Owned by the check thread.
wwv_tap *wwv_tap_create(size_t capacity);
void wwv_tap_destroy(wwv_tap *tap);
void wwv_tap_install(wwv_tap *tap);
// Clears the installed tap and returns once no audio-side call is inside it.
void wwv_tap_uninstall();
// The next audio block starts the buffer afresh.
void wwv_tap_restart(wwv_tap *tap);
// Samples held since the last restart: 0 (no buffer, start NaN, lost false) until the audio side
// has carried out a restart, or without a tap. start_s: wall-clock seconds of the first sample,
// NaN when unknown. lost: audio went missing since the restart.
size_t wwv_tap_held(wwv_tap *tap, const wwv_iq **samples, double *start_s, bool *lost);
size_t wwv_tap_capacity(const wwv_tap *tap);

// Audio thread: a received block (lost: the device dropped audio before it), and a device that
// stopped delivering. Both do nothing without an installed tap.
void wwv_tap_rx(const float *samples, size_t count, bool lost);
void wwv_tap_lost();
