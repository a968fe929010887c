// What the daemon tells the audio health monitor beyond the audio thread's blocks: the channel
// plan's three ranges, the announce lanes once a second, and each decode job's outcome. Every call
// copes with no monitor installed (nothing is done).
#pragma once

struct audio_analysis_range;
struct audio_health;
struct channel_plan;
struct decode_job;
struct decoder_worker;
struct receiver;

// The ranges "emergency", "announce" and "bulk" the plan's slots in use cover, in that order,
// leaving out a range no slot fills; returns how many were written (at most 3).
int health_plan_ranges(const channel_plan *plan, audio_analysis_range out[3]);
// One reading of the four watched announce lanes (ANNOUNCE_0 to 2 and BULK_ANN) with their
// centres in the active plan and the receiver's saturation and unreadable-detection count.
void health_lanes_feed(audio_health *h, const receiver *rx);
// The decoder workers' job: the receiver's decode, then its outcome handed to the installed
// monitor (decode clips and failure notes). user: the receiver.
bool health_decode_job(decoder_worker *worker, decode_job *job, void *user);
