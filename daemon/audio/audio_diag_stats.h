// Audio trouble counters and slow level statistics of the diagnostic tap: device events, transmit
// bursts that carried no audio, and the RMS, peak and clips of received (60 s) and transmitted
// (10 s) audio windows. Only the audio thread calls these; the tap copies the record for readers.
#pragma once

#include <cstddef>
#include <cstdint>

struct audio_diag_level {
    bool valid;  // false until a first window completes
    double rms;  // linear, full scale 1
    float peak;
    uint32_t clips;
    uint32_t window;  // samples
};

struct audio_diag_accum {
    double sum_sq;
    float peak;
    uint32_t clips;
    uint32_t samples;
};

struct audio_diag_stats {
    uint64_t xruns;
    uint64_t device_losses;
    uint64_t reopens;
    uint64_t short_reads;
    uint64_t short_writes;
    uint64_t read_errors;
    uint64_t tx_bursts;
    uint64_t tx_bursts_with_no_audio;
    uint32_t starved_run;  // consecutive starved samples in the current burst
    uint32_t burst_audio;  // samples of real audio in the current burst
    uint8_t in_burst;
    uint8_t starved;  // the current burst starved for half a second in a row
    audio_diag_accum rx_acc;
    audio_diag_accum tx_acc;
    audio_diag_level rx_level;
    audio_diag_level tx_level;
};

constexpr uint32_t ADS_RX_WINDOW = 720000;  // 60 s at 12000 Hz
constexpr uint32_t ADS_TX_WINDOW = 120000;  // 10 s
constexpr uint32_t ADS_STARVED_RUN = 6000;  // half a second without real audio

void ads_init(audio_diag_stats *s);
void ads_rx_block(audio_diag_stats *s, const float *samples, size_t count, bool skip);
void ads_tx_begin(audio_diag_stats *s);
void ads_tx_block(audio_diag_stats *s, const float *samples, size_t count);
void ads_tx_starved(audio_diag_stats *s, uint32_t count);
bool ads_tx_end(audio_diag_stats *s);  // true when the burst carried no audio or starved
void ads_tx_abort(audio_diag_stats *s);
void ads_xrun(audio_diag_stats *s);
void ads_device_lost(audio_diag_stats *s);
void ads_device_reopened(audio_diag_stats *s);
void ads_short_io(audio_diag_stats *s, bool write);
void ads_read_error(audio_diag_stats *s);
