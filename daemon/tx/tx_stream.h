// Burst streaming, pre-render and render timing of the transmitter: rendering a transmission's or
// short burst's first part ahead of its grant (event-loop thread), the render speed figures (any
// thread), and the sample-clock support the audio thread and the clock driver read. The streaming
// itself runs inside the transmitter (encoder thread and the audio thread's pull).
#pragma once

#include <cstdint>

#include "daemon/tx/tx_build.h"

struct transmitter;

// Queues a pre-render of the record's first part under token (not 0); 0 or -1. No sequence
// number, no report; a later submission with the same token uses it while it still matches.
int transmitter_prerender_shortburst(transmitter *t, const tx_shortburst *sb, int32_t channel, uint64_t token);
int transmitter_prerender_transmission(transmitter *t, const tx_transmission *tx, int32_t channel, uint64_t token);
// Forgets the pre-render of token (0: whichever there is).
void transmitter_prerender_drop(transmitter *t, uint64_t token);
// 0 none (or another token), 1 queued or rendering, 2 ready.
int transmitter_prerender_state(transmitter *t, uint64_t token);

// Render speed of the bulk class (bulk true) or the short-burst class: low 32 bits ms per
// frame, high 32 bits the samples behind it; in sample-clock mode 4 x 2^32 + the configured time.
uint64_t transmitter_render_figure(transmitter *t, bool bulk);
uint64_t transmitter_render_ms_per_frame(transmitter *t, bool bulk);

// Sample-clock support: whether a render still counts as pending (a render only waiting out its
// simulated time does not), and whether the simulated hold is due.
bool transmitter_render_pending(transmitter *t);
bool transmitter_sim_hold_due(transmitter *t);
