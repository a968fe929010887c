/*
 * Updates one plain record without any locking of its own. Blocks feed a running accumulator that
 * is published as a level when its window fills. Transmit calls form a burst: ads_tx_begin opens
 * it, blocks and starvation reports are ignored outside it, and ads_tx_end judges it.
 */
#include "daemon/audio/audio_diag_stats.h"

#include <cmath>

namespace {

constexpr float kClipLevel = 0.999f;

// The window is tested once per block, so it can run over: blocks of 1024 samples close a 720000
// window at 720896. The RMS divides by that real count, and the previous level stays visible until
// then.
void accumulate(audio_diag_accum *acc, audio_diag_level *level, const float *x, size_t n, uint32_t window) {
    for (size_t i = 0; i < n; i++) {
        const float a = std::fabs(x[i]);
        acc->sum_sq += static_cast<double>(x[i]) * static_cast<double>(x[i]);
        if (a > acc->peak) acc->peak = a;
        if (a >= kClipLevel) acc->clips++;
    }
    acc->samples += static_cast<uint32_t>(n);
    if (acc->samples < window) return;
    *level = {.valid = true,
              .rms = std::sqrt(acc->sum_sq / acc->samples),
              .peak = acc->peak,
              .clips = acc->clips,
              .window = acc->samples};
    *acc = audio_diag_accum{};
}

}  // namespace

void ads_init(audio_diag_stats *s) {
    if (s) *s = audio_diag_stats{};
}

void ads_rx_block(audio_diag_stats *s, const float *samples, size_t count, bool skip) {
    if (!s || !samples || count == 0 || skip) return;
    accumulate(&s->rx_acc, &s->rx_level, samples, count, ADS_RX_WINDOW);
}

void ads_tx_begin(audio_diag_stats *s) {
    if (!s) return;
    s->tx_bursts++;
    s->starved_run = 0;
    s->burst_audio = 0;
    s->in_burst = 1;
    s->starved = 0;
}

void ads_tx_block(audio_diag_stats *s, const float *samples, size_t count) {
    if (!s || !samples || !s->in_burst || count == 0) return;
    s->burst_audio += static_cast<uint32_t>(count);
    s->starved_run = 0;
    accumulate(&s->tx_acc, &s->tx_level, samples, count, ADS_TX_WINDOW);
}

// Real audio resets the run, so 5000 starved samples on each side of a block do not add up to
// 6000. Once set, starved holds until the next ads_tx_begin.
void ads_tx_starved(audio_diag_stats *s, uint32_t count) {
    if (!s || !s->in_burst) return;
    s->starved_run += count;
    if (s->starved_run >= ADS_STARVED_RUN) s->starved = 1;
}

bool ads_tx_end(audio_diag_stats *s) {
    if (!s || !s->in_burst) return false;
    s->in_burst = 0;
    if (s->burst_audio == 0 || s->starved) {
        s->tx_bursts_with_no_audio++;
        return true;
    }
    return false;
}

// Closes the burst unjudged, so tx_bursts_with_no_audio stays as it was.
void ads_tx_abort(audio_diag_stats *s) {
    if (s) s->in_burst = 0;
}

void ads_xrun(audio_diag_stats *s) {
    if (s) s->xruns++;
}

void ads_device_lost(audio_diag_stats *s) {
    if (s) s->device_losses++;
}

void ads_device_reopened(audio_diag_stats *s) {
    if (s) s->reopens++;
}

void ads_short_io(audio_diag_stats *s, bool write) {
    if (!s) return;
    if (write) {
        s->short_writes++;
    } else {
        s->short_reads++;
    }
}

void ads_read_error(audio_diag_stats *s) {
    if (s) s->read_errors++;
}
