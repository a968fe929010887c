// The receiver's record and the calls its modules make of each other (receiver core, pending
// detections and dispatch, cleaners, emergency detection and pins, logical air). Audio thread
// only, except the fields marked atomic, which other threads read or write without a lock.
// Included by the receiver's own files and its tests; the daemon uses receiver.h.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "daemon/dsp/fft.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/frames/bulk_grid.h"
#include "daemon/modem/fzevra_render_params.h"
#include "daemon/modem/ofdm.h"
#include "daemon/receiver/cfar.h"
#include "daemon/receiver/fm_squelch.h"
#include "daemon/receiver/receiver.h"

struct arena;

enum : uint64_t {
    RX_LANES = 6,
    RX_ANN_DETECTORS = 4,
    RX_FFT = 4096,       // window of the announce, bulk and FZevra detectors
    RX_HALF_BINS = 2049,
    RX_ANN_TMPL_MAX = 1792,
    RX_ANN_VARIANTS = 3,
    RX_FZ_TMPL_MAX = 2048,
    RX_FZ_OFDM_TMPL_MAX = 256,
    RX_BULK_PRE = 352,
    RX_HIST = 32,          // announce success and failure rings
    RX_LOOK_AGAIN = 8,     // look-again inbox slots per announce detector
    RX_DISPATCH_HIST = 8,  // dispatch history per announce detector
    RX_BULK_LINES = 8,
    RX_CARRIERS = 4,
    RX_ANN_DEC = 256,     // lags of the folded coarse correlation (every 16th)
    RX_DETECTORS = 5,     // the audio detectors a block may run (receiver.cpp)
    RX_POWER_HIST = 64,   // idle lane and free-band power rings

    EMERG_TEMPLATES = 5,
    EMERG_TAPS = 81,
    EMERG_DECIM = 8,
    EMERG_SYNC = 11520,
    EMERG_PAYLOAD = 119040,
    EMERG_BURST = 130560,  // one emergency frame: sync and payload
    EMERG_DEC_TAPS = 1430,
    EMERG_WINDOW = 15872,
    EMERG_MARGIN = 5760,  // job margin on each side of the payload
    EMERG_NEAR = 6553,    // offers this close are the same burst
    EMERG_CANDS = 16,
    EMERG_JOBS = 32,
    EMERG_RECENT = 64,

    LAIR_ENTRIES = 64,
};

// One lane's detection state; `pending` and `sync_abs` are read by the event loop.
struct rx_lane_state {
    std::atomic<bool> pending;
    std::atomic<uint64_t> sync_abs;
    float score;
    float margin;
    float phase;
    float offset_hz;
    float snr_db;
    float coh;
    float mix_hz;
    uint64_t span;
    uint64_t deadline;
    uint64_t fm_k;
    uint64_t cooldown_lo, cooldown_hi;
    uint64_t last_dispatched;
    bool on_grid;
    float last_offset_hz, last_score;
    uint64_t last_detect_ms;
    int32_t dispatched;
};

struct emerg_cand {
    std::atomic<bool> used;  // read by receiver_any_pending
    uint8_t pinned;
    uint8_t shadowed;
    uint64_t sync;
    float score;
    float margin;
    float seen_score, seen_margin;
    float oob;
    float hint_hz;
    float snr_db;
};

// A prepared emergency job waiting for its span (the decode_job fields filled at dispatch).
struct emerg_job {
    uint8_t used;
    uint64_t start;
    uint64_t count;
    float offset_hz;
    float score;
    float snr_db;
    float margin;
    int32_t rung;
    uint64_t sync_abs;
    float search_hz;
    uint8_t pinned;
};

// Arming requests of the event loop, taken whole by the audio thread at the start of a block.
struct rx_arming {
    bool bulk_set;     // a bulk request waits: arm when bulk_arm, else disarm
    bool bulk_arm;
    uint64_t origin;
    bulk_arm_grid grid;
    bool provisional;
    bool emerg_set;
    uint64_t emerg_sync;
    float emerg_hz;
    uint32_t emerg_frames;
    bool rate_set;
    int32_t rate;
    bool expect_set;  // a distress call was identified: its further copies are expected
    uint64_t expect_until;
    float expect_hz;
    bool pass_set;  // the next pass of an identified call is expected (emerg_pass)
    uint64_t pass_sync;
    uint32_t pass_frames;
    uint32_t pass_index;  // the decoded frame's index: the frames before it are in the ring
    float pass_hz;
    uint32_t pass_gap_lo_ms, pass_gap_hi_ms;
};

// Where the next pass of an identified distress call is searched for: its first frame between lo
// and hi (samples), near hz. The search couples the pass's first frames in time: every lag from lo
// on keeps its best sync (as a share of its template's threshold, EMERG_PASS_STEP samples a step),
// and the pass is taken where the shares of its first frames, a frame apart, add up most.
constexpr int EMERG_PASS_COUPLED = 3;    // frames a place's score adds up at most
constexpr int EMERG_PASS_STEP = 48;      // samples between the lags a place is scored at
constexpr int EMERG_PASS_TRACE = 11200;  // scored lags: the window and the frames after it
struct emerg_pass_watch {
    bool armed;
    uint64_t lo, hi;
    float hz;
    uint32_t frames;
    uint32_t gap_lo_ms, gap_hi_ms;
    uint32_t found;                 // passes taken so far for this call
    bool blind;                     // armed by a pass found before its call was known
    float trace[EMERG_PASS_TRACE];  // from lo on: the best share at each lag
    int8_t tmpl[EMERG_PASS_TRACE];  // the template it came from (-1: none yet)
};

// The search for a pass of a call not yet identified: every scanned lag keeps, per template, its
// best share of the template's threshold (place i holds the lags from i * EMERG_PASS_STEP), and once
// the place two frames on is scanned, the three places a frame apart are scored together. A sync
// alone fires at a share of 1; three frames of one pass reach a sum that noise does not, though none
// of them fires.
constexpr int EMERG_BLIND_PLACES = 8192;  // two frames of places and a window, with room
struct emerg_blind_watch {
    uint64_t tag[EMERG_BLIND_PLACES];  // place + 1 held in the slot; 0: none
    float share[EMERG_BLIND_PLACES][EMERG_TEMPLATES];
    uint64_t scored;  // first frames below this place are scored
    bool held;        // best_* hold the strongest place of the run being looked at
    uint64_t best_first;
    float best_sum;
    int8_t best_tmpl;  // the template whose three frames there add up most
};

// One burst heard on the simulated frames air.
struct lair_entry {
    bool in_use;
    bool has_payload;
    bool bulk_note_seen;
    bool bulk_note_consumed;
    float snr_db;
    uint8_t lane;
    uint64_t key;  // the burst's identity
    uint64_t sync;
    uint32_t span;
    bool payload_flag;
    uint16_t payload_len;
    uint8_t payload[LAIR_PAYLOAD_MAX];
};

struct ann_dispatch {
    uint64_t sync_abs;
    float coh;
};

struct anncomb;

struct receiver {
    receiver_config config;
    rx_lane_state lanes[RX_LANES];

    std::atomic<uint64_t> dispatches, look_agains, look_again_cpu_us;
    anncomb *ann_comb;  // the announce frames kept for a repeat (owned; null when memory failed)

    std::atomic<bool> logical;
    lair_entry *lair;  // LAIR_ENTRIES, allocated on first use
    std::atomic<uint64_t> lair_dropped;  // frames-air records outside their block, dropped
    int64_t lair_drop_logged_ms;         // when the last such drop was logged

    float ring[RX_RING_SAMPLES];
    std::atomic<uint64_t> head;  // samples ever written; newest at head - 1

    // Detector scratch, reused by every detector call.
    cf32 analytic[RX_FFT];
    cf32 corr[RX_ANN_VARIANTS * 2 * RX_FFT];
    cf32 half_spectrum[RX_HALF_BINS];
    cf32 fft_work[RX_FFT];

    // Emergency templates: full rate, and low-passed and decimated by 8.
    float emerg_taps[EMERG_TAPS];
    float emerg_full[EMERG_TEMPLATES][EMERG_SYNC];
    float emerg_dec[EMERG_TEMPLATES][EMERG_DEC_TAPS];
    uint64_t emerg_scan_end;
    float emerg_norm[EMERG_TEMPLATES];
    float emerg_full_norm[EMERG_TEMPLATES];
    float emerg_shift[EMERG_TEMPLATES];
    // Emergency scratch: the search window, its decimated form and a fine-timing span.
    float emerg_win[EMERG_WINDOW];
    float emerg_y[EMERG_WINDOW / EMERG_DECIM];
    // The low-pass outputs of the last pass (before the band-pass): emerg_lowpass_count of them,
    // the first for the input sample at emerg_lowpass_start.
    float emerg_lowpass[EMERG_WINDOW / EMERG_DECIM];
    uint64_t emerg_lowpass_start, emerg_lowpass_count;
    float emerg_fine[EMERG_SYNC + 2 * 96];

    // Announce detectors (lanes 1, 2, 3, 5).
    float ann_window[RX_FFT];
    cf32 ann_dec[RX_ANN_VARIANTS * 2][RX_ANN_DEC];
    cf32 ann_spec_x[RX_HALF_BINS];  // the window's spectrum, kept for the look-again and free level
    float lane_power_hist[RX_ANN_DETECTORS][RX_POWER_HIST];
    uint64_t lane_power_count[RX_ANN_DETECTORS];
    float free_power_hist[RX_POWER_HIST];
    uint64_t free_power_count;
    uint32_t carrier_pass, line_pass;
    cf32 ann_tmpl[RX_ANN_DETECTORS][RX_ANN_TMPL_MAX];
    float ann_norm[RX_ANN_DETECTORS];
    uint64_t ann_len[RX_ANN_DETECTORS];
    cf32 ann_spec[RX_ANN_DETECTORS][RX_ANN_VARIANTS][2][RX_HALF_BINS];
    uint64_t ann_split[RX_ANN_DETECTORS];

    // FZevra carriage detector.
    fzevra_render_params fz_params;
    cf32 fz_tmpl[RX_FZ_TMPL_MAX];
    uint64_t fz_len;
    float fz_norm;
    cf32 fz_spec[RX_HALF_BINS];
    uint64_t fz_longest_span;
    uint64_t fz_stride;
    arena *fz_arena;

    // FZevra OFDM detector: the preamble template of the default OFDM parameters, its spectrum
    // and norm, and the frame stride.
    cf32 fz_ofdm_tmpl[RX_FZ_OFDM_TMPL_MAX];
    cf32 fz_ofdm_spec[RX_HALF_BINS];
    uint64_t fz_ofdm_len;
    uint64_t fz_ofdm_stride;
    float fz_ofdm_norm;

    // Bulk OFDM detector: the bulk lane's complete preamble, with its slice scratch (a slice is
    // at most one window) and its OFDM parameters, made once.
    cf32 bulk_pre[RX_BULK_PRE];
    uint64_t bulk_pre_len;
    float bulk_x[2 * RX_FFT];
    cf32 bulk_y[3 * RX_FFT];
    ofdm_params bulk_ofdm;
    // The look-again's block.
    float look_block[RX_FFT];

    // Bulk arming.
    bool bulk_armed;
    uint64_t grid_origin;
    float grid_mix_hz;
    uint16_t grid_count;
    bulk_arm_grid grid;
    bool grid_provisional;
    bool frame0_found;
    uint8_t lookback_state;

    // Emergency arming and pins.
    bool emerg_next_armed;
    uint64_t emerg_next_lo, emerg_next_hi;
    float emerg_next_hz;
    // A distress call identified at this offset: until the sample emerg_expect_until the detector
    // takes its further copies (its other frames, its repeats) at a lower threshold.
    uint64_t emerg_expect_until;
    float emerg_expect_hz;
    emerg_pass_watch emerg_pass;
    emerg_blind_watch emerg_blind;
    bool emerg_pinning;
    uint64_t emerg_last_pin;
    uint64_t emerg_pin_until;
    float emerg_pin_hz;
    // The pins come from a sync search (a template's sync lies off in time as far as the call lies
    // off its frequency): their frames are read where the frequency found puts them.
    bool emerg_pin_sought;
    bool emerg_repin_request;
    uint64_t emerg_repin_at;
    emerg_cand emerg_cands[EMERG_CANDS];
    emerg_job emerg_jobs[EMERG_JOBS];
    uint64_t emerg_recent[EMERG_RECENT];
    uint32_t emerg_recent_next;

    // Exactly zero samples up to the head (a null sound device, a muted input).
    uint64_t zero_run;
    uint64_t quiet_blocks;  // blocks the detectors rested on
    // Per detector (in the receiver's detector order: emergency, announce, bulk, FZevra carriage,
    // FZevra OFDM): the head at its last pass, and the blocks it rested on with nothing followed.
    uint64_t detector_pass_head[RX_DETECTORS];
    uint64_t detector_rested[RX_DETECTORS];

    // Own-transmission gap.
    uint64_t own_tx_end;
    bool in_gap;
    std::atomic<uint64_t> gap_start, gap_end;
    std::atomic<uint32_t> gap_count;

    fm_squelch squelch;
    std::atomic<bool> squelch_busy, squelch_open, squelch_reseed, squelch_ungated;

    float emerg_floor_db, ann_floor_db;
    float guard_amp;
    bool guard_amp_set;
    float bulk_search_floor_db;
    float bulk_excised_hz;

    float bulk_lines[RX_BULK_LINES][2];
    int32_t bulk_line_count;

    float bulk_floor_db, fzevra_floor_db, fzevra_ofdm_floor_db;
    bool bulk_floor_set, emerg_floor_set, ann_floor_set, bulk_search_floor_set, fzevra_floor_set,
        fzevra_ofdm_floor_set;

    float level_rms, level_peak;
    uint64_t offset_warn_ms[RX_LANES];
    uint64_t level_warn_ms;

    cfar_estimator emerg_cfar[EMERG_TEMPLATES];
    cfar_estimator emerg_oob_cfar;
    cfar_estimator ann_cfar[RX_ANN_DETECTORS];
    cfar_estimator bulk_cfar;
    cfar_estimator fz_cfar;
    cfar_estimator fz_ofdm_cfar;

    int32_t expected_bulk_rate;

    int32_t carrier_count;
    double carrier_hz[RX_CARRIERS];
    // Interference tracking and lane health (announce pass only).
    float carrier_spectrum[RX_HALF_BINS];
    bool carrier_spectrum_set;
    uint64_t carrier_log_pos;
    float bulk_spectrum[RX_HALF_BINS];
    bool bulk_spectrum_set;
    uint64_t sat_log_pos[RX_ANN_DETECTORS];
    uint64_t false_start_report_pos;
    // Failed syncs taken from the inbox, waiting for their span (audio thread only).
    uint64_t look_again_list[RX_ANN_DETECTORS][RX_LOOK_AGAIN];
    // Dispatched announce syncs whose places one frame step before and after still wait to be
    // searched (audio thread only).
    uint64_t look_beside_list[RX_ANN_DETECTORS][RX_LOOK_AGAIN];
    // Syncs the look-again and look-beside searches themselves offered (audio thread only): no
    // search is made around one of them that failed (nor, on a lane saturated with failures, before
    // it decoded), so that on a lane where data looks like syncs (an OFDM frame under the bulk
    // announce lane) one false find does not seed the next, frame step after frame step.
    uint64_t searched_finds[RX_ANN_DETECTORS][RX_HIST];
    uint32_t searched_count[RX_ANN_DETECTORS];
    uint64_t look_again_fed[RX_ANN_DETECTORS];  // last absolute lag fed to the lane estimator

    float hann[RX_FFT];

    // Announce decode history, written by the decoder workers.
    std::atomic<uint64_t> ann_ok[RX_ANN_DETECTORS][RX_HIST];
    std::atomic<uint64_t> ann_fail[RX_ANN_DETECTORS][RX_HIST];
    std::atomic<uint32_t> ann_ok_count[RX_ANN_DETECTORS], ann_fail_count[RX_ANN_DETECTORS];
    std::atomic<bool> saturated[RX_ANN_DETECTORS];
    std::atomic<uint32_t> sat_fails[RX_ANN_DETECTORS];
    std::atomic<uint64_t> false_starts[RX_LANES], decoded[RX_LANES];
    std::atomic<uint64_t> look_again_inbox[RX_ANN_DETECTORS][RX_LOOK_AGAIN];
    ann_dispatch ann_history[RX_ANN_DETECTORS][RX_DISPATCH_HIST];
    uint32_t ann_history_count[RX_ANN_DETECTORS];

    // Arming mailbox: the event loop writes under the lock; the audio thread drains when flagged.
    std::mutex arm_lock;
    rx_arming arm_box;
    std::atomic<bool> arm_waiting;
};

// Dot product of a[n] and b[n] over eight running sums, so the compiler can use vector lanes
// without reordering one sum (the correlators' inner loop).
float rx_dot(const float *a, const float *b, size_t n);

struct rx_band {
    float lo, hi;  // Hz
};
// Bands of the four announce detectors' lanes.
extern const rx_band RX_ANN_LANE_BANDS[RX_ANN_DETECTORS];
// The gaps between the first three lanes, where no announce signal reaches (about 50 dB down):
// free of signal, they measure the noise.
inline constexpr rx_band RX_ANN_GAP_BANDS[] = {{695, 755}, {1045, 1105}, {1395, 1455}};
// Bins of [b.lo, b.hi] in an n-point spectrum at fs, the upper bin capped at cap.
void rx_band_bins(rx_band b, float fs, size_t n, size_t cap, size_t *lo, size_t *hi);

// Lanes of the four announce detectors.
extern const int32_t ANN_SLOT_CH[RX_ANN_DETECTORS];
// Announce detector of a lane (0..3), -1 for the others.
int32_t rx_ann_detector(int32_t lane);
bool rx_is_announce_lane(int32_t lane);
// Payload samples after the sync of a lane.
uint64_t rx_payload_samples(const receiver *rx, int32_t lane);

// Core: copies [start, start + count) out of the ring when it is there (see receiver_copy_span).
bool rx_ring_copy(const receiver *rx, uint64_t start, uint64_t count, float *out);
// Sends a level event when a callback exists.
void rx_level_event_send(receiver *rx, int32_t kind, int32_t lane, float value);

// Pending detections and dispatch.
void update_pending(receiver *rx, int32_t lane, uint64_t sync, uint64_t span, float score, float frequency_hz,
                    float phase, float snr_db, float noise, float coh);
void try_dispatch_pending(receiver *rx, int32_t lane);
void rx_cancel_carriers(receiver *rx, float *samples, size_t count, bool update);
void rx_blank_impulses(float *samples, size_t count);
// The forms the detectors use on their 4096-sample search windows (the canceller never updates).
void rx_cancel_carriers_window(receiver *rx, float window[RX_FFT]);
void rx_blank_impulses_window(float window[RX_FFT]);
// margin in dB for "rx_dispatch": 20 log10(margin), -120 for margins at most 1e-6.
double rx_margin_db(float margin);

// Announce sync detection: one pass over the newest window, and the pieces the look-again reuses.
void run_announce_sync_detection(receiver *rx);
// Full-resolution correlations of rx->ann_spec_x with detector k's six templates, into rx->corr
// (hypothesis h, part p at (h * 2 + p) * RX_FFT).
void ann_lane_correlate(receiver *rx, int32_t k);
// The folded coarse form of the same from the lane band's bins: lags 0, 16, ... 4080 into rx->ann_dec.
void ann_coarse_correlate(receiver *rx, int32_t k);
// Free-band amplitude over [offset, offset + length) of spectrum relative to its usual level; 0 when
// it cannot be computed.
float free_level_at(receiver *rx, const cf32 *spectrum, uint64_t offset, uint64_t length);
bool ann_trace_on();
// Median of the first min(count, 64) values of a power history ring.
float rx_median(const float *hist, uint64_t count);
// The weighted score of one lag from six correlation values (hypotheses 0, +16, -16; two parts).
float rx_ann_lag_score(const cf32 *c[6], size_t v);
// Analytic signal of detector k's band from an n-point half spectrum, into rx->analytic.
void rx_ann_lane_analytic(receiver *rx, const cf32 *x, size_t n, int32_t k);
// The SNR a decoded announce burst was heard at, in dB over the noise in 2500 Hz, from its samples
// on detector k's lane starting at start; samples before air_from are not the air's (our own
// transmission) and are not read. NaN when it cannot be measured.
float rx_announce_snr_db(arena *a, const float *samples, int64_t count, int64_t start, int32_t k,
                         int64_t air_from);
// SNR estimate in dB of a sync correlation of magnitude mag on detector k (-127 when none).
float rx_ann_snr(const receiver *rx, int32_t k, float mag);

// Interference tracking and lane health, steps of the announce pass on its raw window[RX_FFT]:
// the carrier finder (when not busy) and the bulk line finder, each on every eighth pass.
void rx_track_interference(receiver *rx, const float *window, bool busy);
// The saturation check of the announce lanes and the per-minute false-start report.
void rx_lane_health(receiver *rx);
// Look-again: searches the spans hidden behind failed announce syncs once more (lane detector k).
void rx_look_again(receiver *rx, int32_t k);

// Bulk and FZevra detection: one call each per block, after the announce pass.
void run_bulk_sync_detection(receiver *rx);
void run_fzevra_sync_detection(receiver *rx);
void run_fzevra_ofdm_sync_detection(receiver *rx);
// Searches count ring samples from start for a bulk preamble; grid_frame is the armed grid frame the
// armed search expects, lookback the one-time frame-0 look-back (no floor gate).
void bulk_search_slice(receiver *rx, uint64_t start, size_t count, int32_t grid_frame, bool lookback);
// Moves a preamble peak found at k of y[n] to a stronger copy 128 samples on or a sharp earlier
// path (the direct one in front of an echo); returns the position.
size_t bulk_echo_place(const cf32 *y, size_t n, const cf32 *t, size_t L, size_t k, float c, float T, size_t g,
                       size_t lowest);

// Emergency lane.
void run_emergency_sync_detection(receiver *rx);
void emerg_cand_offer(receiver *rx, uint64_t sync, float score, float margin, float hint_hz, float snr_db,
                      bool pinned, float oob);
bool emerg_recent_near(const receiver *rx, uint64_t sync);
// Whether a distress burst the emergency detector follows (a pin or a strong candidate, or its
// job waiting for its span) is on the air at the absolute sample position abs.
bool rx_distress_covers(const receiver *rx, uint64_t abs);
void emerg_serve_pin_request(receiver *rx);
void emerg_try_dispatch(receiver *rx);
void emerg_sched_pin(receiver *rx, uint64_t first);
void emerg_pin_at(receiver *rx, uint64_t position);
// Arms the search for the pass after the one whose first frame is at pass_sync (see
// receiver_expect_emergency_pass); a later pass already awaited stays.
void emerg_pass_arm(receiver *rx, uint64_t pass_sync, uint32_t frames, float hz, uint32_t gap_lo_ms,
                    uint32_t gap_hi_ms);
bool emerg_trace_on();
// Pins the frames of a pass whose first frame starts at at, a frame apart, near hz: those already
// whole in the ring at once, the rest as they come; a frame already taken is not taken again.
void emerg_pin_pass(receiver *rx, uint64_t at, uint32_t frames, float hz, bool sought);

// Logical air.
void lair_bulk_pass(receiver *rx);
void lair_attach(receiver *rx, decode_job *job);
void lair_table_free(receiver *rx);
