// The decoder workers' decode body: decodes one job on a worker's thread, posts the decoded
// frame or the undecoded outcome through the worker, and reports the result to the receiver.
// Jobs of the simulated frames air carry their true air block and are decoded from it; announce
// jobs in real audio go through the announce demodulator, whose state each worker thread makes on
// its first job. Audio jobs of the other lanes end undecoded until their decoders are wired.
// The daemon installs it with decoder_set_job_fn(rx_decode_job, its receiver).
#pragma once

struct decoder_worker;
struct decode_job;

// user: the receiver (may be null: no decode statistics). True when the job decoded.
bool rx_decode_job(decoder_worker *worker, decode_job *job, void *user);
