// The calls the event loop lends the lower parts that must ask it something: the audio thread's
// pacing questions on the sample clock, the transmitter's two reports (a burst done, a refusal),
// and the decoder worker's calls for the receiver's decode body. They take the loop (or the
// worker) as their first argument, so one table serves every loop of the process. The loop's
// part lends them once after making the loop and takes them back after destroying it.
#pragma once

struct audio_loop_ops;
struct tx_loop_ops;
struct rx_worker_ops;

extern const audio_loop_ops EL_AUDIO_OPS;
extern const tx_loop_ops EL_TX_OPS;
extern const rx_worker_ops EL_RX_WORKER_OPS;

// Installs the three tables (lend) or empties them; false when one was refused (logged).
bool el_lend_tables(bool lend);
