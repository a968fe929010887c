// Transmit rendering: built records (bulk transmissions, short bursts, replies, beacons, chains)
// laid out in time as 12000 Hz mono float samples on the announce lanes of the FDM plan, with
// silent guards, the bulk lead, start and end ramps, and one "tx_frame" narration and tap record
// per placed frame. Called only on the transmitter's encoder thread, one render at a time, with
// its scratch arena. A returned burst is one malloc'd buffer the caller frees; arena scratch lives
// until the caller resets the arena. Under the FZevra profile the records go to the FZevra
// renderers reached through tx_render_kin.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/modem/psk_sync.h"
#include "daemon/tx/tx_build.h"

struct arena;
struct bulk_encoder;
struct tx_tune_sweep;

// Results of every render call; on failure the output is null and the count 0.
enum tx_render_result : int {
    TX_RENDER_OK = 0,
    TX_RENDER_BAD_ARG = -1,  // missing argument, lane not 1, 2, 3 or 5, count out of range, wrong profile
    TX_RENDER_FAILED = -2,   // modulation or allocation failed
    TX_RENDER_STOPPED = -3,  // the stop check asked to stop
};

// Fixed sizes of the FDM layouts, in samples at 12000 per second.
constexpr size_t TX_ANN_FRAME_SAMPLES = ANN_BURST_SAMPLES;  // one announce frame, 660 ms
constexpr size_t TX_GUARD_SAMPLES = ANN_GUARD_SAMPLES;     // silence between two announce frames
constexpr size_t TX_BULK_LEAD_SAMPLES = 1800;     // after the opener, before the first bulk frame
constexpr size_t TX_BULK_LEAD_IN_SAMPLES = 1024;  // the end of that lead the bulk encoder fills
constexpr size_t TX_BULK_FRAME_SAMPLES = 71808;   // one bulk OFDM frame
constexpr size_t TX_RAMP_SAMPLES = 240;           // raised-cosine start and end ramps

// Asked before each frame after the first; true stops the render (-3).
struct tx_stop_check {
    bool (*fn)(void *user);
    void *user;
};

// The layout of a tune burst (leading frame, then the tone).
struct tx_tune_layout {
    uint64_t lead_end;    // end of the leading frame
    uint64_t tone_start;  // first tone sample
    uint64_t tone_samples;
};

// Renderers kept in their own modules (shaping, bulk encoder, FZevra, tune), reached through one
// table that starts filled with them (tx_render_kin_fill); tests put stand-ins in its slots. An empty shaping slot
// leaves frames as modulated; a kind whose renderer slot is empty fails (-2 with its error line,
// FZevra -1).
struct tx_render_kin {
    // Announce shaping around the lane's centre; frame shaping by index (0: peak normalisation).
    int (*shape_announce)(float centre_hz, float *samples, size_t count);
    int (*shape_frame)(int index, float lo_hz, float hi_hz, float *samples, size_t count, float *scale_out);
    // The bulk encoder on a burst plan and payload (allocated from the arena).
    int (*bulk_open)(const bulk_plan *plan, const uint8_t *payload, size_t payload_len, arena *a,
                     bulk_encoder **out);
    void (*bulk_set_shaping)(bulk_encoder *e, int on);
    int (*bulk_frame)(bulk_encoder *e, uint32_t index, float *out);  // 71808 samples
    int (*bulk_lead_in)(bulk_encoder *e, float *samples);            // adds into 1024 samples
    // FZevra profile: the bulk burst; a carriage chain of air blocks with the slow-hear flag.
    int (*fzevra_transmission)(const tx_transmission *tx, int32_t lane, arena *a, float **out, size_t *count);
    int (*fzevra_chain)(int32_t lane, const uint8_t (*blocks)[TX_AIR_LEN], size_t n, bool slow, arena *a,
                        float **out, size_t *count);
    // FZevra emergency burst of n 11-byte frames.
    int (*fm_emergency)(const uint8_t *bytes, size_t n, arena *a, float **out, size_t *count);
    // A tune: the leading frame, then seconds of tone.
    int (*tune)(const tx_beacon *lead, int32_t lane, uint32_t seconds, arena *a, float **out, size_t *count,
                tx_tune_layout *layout);
    int (*tune_sweep)(const tx_beacon *lead, int32_t lane, const tx_tune_sweep *sweep, arena *a, float **out,
                      size_t *count, tx_tune_layout *layout);
    float (*tune_tone_hz)();
    // Ramps a tone down over count samples in place (a tune stopped during its tone).
    void (*tune_ramp_down)(float *samples, size_t count);
};
// Copies kin into the table; null puts the built-in renderers back.
void tx_render_set_kin(const tx_render_kin *kin);
const tx_render_kin *tx_render_kin_get();  // never null

// Code rate of a bulk rung: "1/2", "3/4", "5/6"; "?" for another rung.
const char *tx_bulk_rate_name(int32_t rung);
// For the kin renderers: one "tx_frame" event with its tap record (bytes optional, slot < 0 none),
// and one air block modulated and shaped as an announce frame (TX_ANN_FRAME_SAMPLES on the arena;
// null for a bad lane or a failure).
void tx_render_narrate_frame(uint32_t seq, uint32_t n, const char *name, int32_t lane, uint64_t off,
                             uint64_t len, const char *rate, const uint8_t *bytes, size_t byte_count,
                             int32_t slot);
float *tx_render_announce_frame(int32_t lane, const uint8_t *air, arena *a);

// Frame counts in air order (see each layout).
uint32_t tx_render_transmission_nframes(const tx_transmission *tx);  // 0 for none
uint32_t tx_render_shortburst_nframes(const tx_shortburst *sb);      // 0 for none
uint32_t tx_render_reply_nframes(const tx_announce *reply);          // 2 for none
// The kind of a reply or announce for the log: its last frame's name with '_' for '/'
// ("PRESENCE_ACK", "BULK_DNAK", "PRESENCE_RTS", "RELAY_REQUEST", ...), written into out
// (cap bytes, at least 1); "ANNOUNCE" when that frame does not decode.
void tx_render_reply_kind(const tx_announce *reply, char *out, size_t cap);
uint32_t tx_render_emerg_chain_nframes(const tx_chain *chain);       // 0 for none

// The raised-cosine ramps over the first / last TX_RAMP_SAMPLES of a span (nothing when shorter).
void tx_render_ramp_start(float *samples, size_t count);
void tx_render_ramp_end(float *samples, size_t count);
// The end ramp over the TX_RAMP_SAMPLES that end just before end; null does nothing.
void tx_render_burst_ramp_end(float *end);

// Bulk transmissions: whole; only the front (identity to the end of the 1800-sample lead) with a
// stop check, quietly (no narration) or narrated. The front forms are -1 under the FZevra profile.
int tx_render_transmission(const tx_transmission *tx, int32_t lane, arena *a, float **out, size_t *count);
int tx_render_transmission_front_stop(const tx_transmission *tx, int32_t lane, arena *a,
                                      const tx_stop_check *stop, float **out, size_t *count);
int tx_render_transmission_front_quiet(const tx_transmission *tx, int32_t lane, arena *a, float **out,
                                       size_t *count);
int tx_render_transmission_front(const tx_transmission *tx, int32_t lane, arena *a, float **out,
                                 size_t *count);
// "tx_frame" events of a streamed transmission at nominal lengths, bulk frame 0 at first_bulk.
void tx_render_transmission_narrate(const tx_transmission *tx, int32_t lane, uint64_t first_bulk);
bool tx_render_transmission_streamable();

// Short bursts (1 to 16 data frames).
int tx_render_shortburst_stop(const tx_shortburst *sb, int32_t lane, arena *a, const tx_stop_check *stop,
                              float **out, size_t *count);
int tx_render_shortburst(const tx_shortburst *sb, int32_t lane, arena *a, float **out, size_t *count);
bool tx_render_shortburst_streamable(const tx_shortburst *sb);
size_t tx_render_shortburst_slot_samples(bool with_guard);  // 8176 with the guard, 7920 without
// Air frame index into dst (7920 samples for index 0, else 256 of guard and the frame); the
// arena is left as found.
int tx_render_shortburst_frame(const tx_shortburst *sb, int32_t lane, uint32_t index, arena *a, float *dst);
// "tx_frame" events of a streamed short burst (lane 0 is logged as "EMERGENCY").
void tx_render_shortburst_narrate(const tx_shortburst *sb, int32_t lane);

// Replies and announces, beacons (one 23-byte block) and emergency chains (1 to 15 frames).
int tx_render_reply(const tx_announce *reply, int32_t lane, arena *a, float **out, size_t *count);
int tx_render_beacon(const uint8_t *air, int32_t lane, arena *a, float **out, size_t *count);
int tx_render_emerg_chain(const tx_chain *chain, int32_t lane, arena *a, float **out, size_t *count);
