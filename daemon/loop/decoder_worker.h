// Decoder workers: threads that take decode jobs off the loop's decoder queue, run the decoder
// installed for them, and post the outcome to the main queue (announce-lane results in air order
// through the decode order). The daemon creates workers 1 and 2 after the loop and destroys them
// after the loop has stopped (main thread). Workers only post and touch atomic counters.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

struct event_loop;
struct decoder_worker;
struct decode_job;
struct arena;

// The decoder proper, owned by the receive side and plugged in by the daemon. It decodes one job
// on the worker's thread and reports through decoder_post_decoded_payload / decoder_post_outcome;
// returns true when the job decoded. Without one, jobs are completed and dropped undecoded.
typedef bool (*decoder_job_fn)(decoder_worker *worker, decode_job *job, void *user);
void decoder_set_job_fn(decoder_job_fn fn, void *user);

// Starts worker worker_id and returns once it has logged "Decoder worker %d started"; null with
// the cause logged.
decoder_worker *decoder_worker_create(event_loop *loop, int32_t worker_id);
// Stops and joins the worker ("Decoder worker %d stopped: ..."), frees its arenas and it.
void decoder_worker_destroy(decoder_worker *worker);

int32_t decoder_worker_id(const decoder_worker *worker);
event_loop *decoder_worker_loop(decoder_worker *worker);
arena *decoder_worker_arena(decoder_worker *worker);       // per-job scratch, reset after each job
arena *decoder_worker_work_arena(decoder_worker *worker);  // the FEC chain's scratch
uint64_t decoder_worker_decoded(const decoder_worker *worker);
uint64_t decoder_worker_errors(const decoder_worker *worker);

// Measures a decoded payload into a decoded_frame (bytes copied) and hands it on: the first result
// of an ordered job is held for the decode order, any other is posted at once. On failure nothing
// is kept. Fields the caller fills are taken from *frame (lane, freq, snr, ...); frame->payload
// and frame->len are replaced by the copy.
bool decoder_post_decoded_payload(decoder_worker *worker, const decode_job *job,
                                  const struct decoded_frame *frame, const uint8_t *bytes, size_t len);
// Posts any other outcome message (undecoded record, detection without decode): held as the
// job's result when the job is ordered and nothing is held yet, else posted; a failed post frees
// the payload. Returns true when the message was kept or posted.
bool decoder_post_outcome(decoder_worker *worker, const decode_job *job, uint32_t type, void *payload,
                          uint64_t arg);
// The outcome of a job that did not decode: a detection without decode for every lane but
// EMERGENCY, and for the announce lanes (1 to 3, BULK_ANN) with a known sync position the
// undecoded record (held for an ordered job, else posted). notice_hz: NaN when none.
void decoder_post_not_decoded(decoder_worker *worker, const decode_job *job, float notice_hz);
