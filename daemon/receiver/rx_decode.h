// The decoder workers' decode body: decodes one job on a worker's thread, posts the decoded
// frame or the undecoded outcome through the worker, and reports the result to the receiver.
// Jobs of the simulated frames air carry their true air block and are decoded from it; jobs in
// real audio go through the announce demodulator, the FZevra carriage decoder, the bulk OFDM chain
// with its FEC chain, or the FZevra OFDM decoder. Each worker thread makes its demodulator state
// on its first job; distress frames go through the worker's emergency receiver and the combiner.
// The daemon installs it with decoder_set_job_fn(rx_decode_job, its receiver).
#pragma once

struct decoder_worker;
struct decode_job;

// user: the receiver (may be null: no decode statistics). True when the job decoded.
bool rx_decode_job(decoder_worker *worker, decode_job *job, void *user);
// Why this thread's last job did not decode ("decode", or the stage that gave up); "" when it did.
const char *rx_decode_last_reason();
