// The hardware fault timeline: every fault of the sound device, the USB devices and the CAT link
// with the keying state at that moment, the time spent in the transmit window and in receive, and
// incidents (hard faults close together). Statistics, verdicts and the report read it. The health
// monitor owns one and calls every operation with its mutex held; the timeline has no lock, never
// calls out and allocates only in ft_create. Name, class and band look-ups are pure.
#pragma once

#include <cstdint>

struct audio_health_verdict;
struct json_builder;

enum fault_kind : uint8_t {
    FAULT_AUDIO_DEVICE_LOST = 0,
    FAULT_AUDIO_REOPENED = 1,
    FAULT_AUDIO_READ_ERROR = 2,
    FAULT_AUDIO_SHORT_READ = 3,
    FAULT_AUDIO_SHORT_WRITE = 4,
    FAULT_AUDIO_XRUN = 5,
    FAULT_TX_NO_AUDIO = 6,
    FAULT_CAT_TIMEOUT = 7,
    FAULT_CAT_IO_ERROR = 8,
    FAULT_CAT_PORT_LOST = 9,
    FAULT_CAT_REOPENED = 10,
    FAULT_CAT_KEY_FAILED = 11,
    FAULT_USB_AUDIO_REENUMERATED = 12,
    FAULT_USB_CAT_REENUMERATED = 13,
    FAULT_USB_AUDIO_GONE = 14,
    FAULT_USB_CAT_GONE = 15,
    FAULT_KERNEL_USB_RESET = 16,
    FAULT_AUDIO_TX_UNDERRUN = 17,
    FAULT_AUDIO_CALL_ACTIVE = 18,
    FAULT_AUDIO_FOREIGN_PLAYBACK = 19,
    FAULT_AUDIO_CAPTURE_SILENCED = 20,
    FAULT_AUDIO_ROUTE_LOST = 21,
    FAULT_KINDS = 22,
};

constexpr int16_t FT_DRIVE_UNKNOWN = -32768;
constexpr int FT_EVENTS = 256;
constexpr int FT_INCIDENTS = 64;
constexpr int FT_RX_INCIDENT_TIMES = 16;

struct fault_event {
    uint64_t wall_ms;
    uint64_t mono_ms;
    uint8_t kind;
    bool keyed;
    bool tx;               // keyed, or at most 1000 ms after the last key-up
    int32_t since_key_ms;  // -1 before any key change
    uint64_t freq_hz;
    int16_t drive_dbfs_x10;  // FT_DRIVE_UNKNOWN when unknown
    uint32_t detail;
};

struct fault_incident {
    bool tx;
    uint64_t freq_hz;
    int16_t drive_dbfs_x10;
    uint64_t wall_ms;
};

struct fault_timeline {
    fault_event events[FT_EVENTS];
    uint32_t events_total;
    uint32_t counts[FAULT_KINDS][2];  // receive, transmit
    bool keyed;
    bool key_seen;
    uint64_t key_change_ms, key_down_ms, key_up_ms;
    bool tail_open;
    double tx_window_ms;
    uint64_t created_ms;
    uint64_t freq_hz;
    int16_t drive_dbfs_x10;
    bool incident_open;
    uint64_t incident_last_ms;
    uint32_t incidents_tx, incidents_rx;
    uint32_t tx_audio, tx_cat, rx_audio, rx_cat;
    bool incident_tx, incident_audio, incident_cat;
    fault_incident incidents[FT_INCIDENTS];
    uint32_t incidents_total;
    uint64_t first_tx_incident_wall_ms;
    uint64_t rx_incident_ms[FT_RX_INCIDENT_TIMES];
    uint32_t rx_incidents_total;
};

struct fault_stats {
    uint32_t incidents_tx, incidents_rx, tx_audio, tx_cat, rx_audio, rx_cat;
    double tx_s, rx_s;
    uint32_t xruns_tx, xruns_rx;
    uint32_t counts[FAULT_KINDS][2];
    char band[8];
    float drive_dbfs;
    bool drive_known;
    double p_value;
    uint64_t first_tx_incident_wall_ms;
};

fault_timeline *ft_create(uint64_t now_mono_ms);  // NULL when memory is short
void ft_destroy(fault_timeline *t);
void ft_key(fault_timeline *t, bool keyed, uint64_t now_mono_ms);
void ft_set_context(fault_timeline *t, uint64_t freq_hz, bool drive_known, float drive_dbfs);
// Records a fault and returns the event as stored; all zero without a timeline or for a kind above 21.
fault_event ft_note(fault_timeline *t, int kind, uint32_t detail, uint64_t now_mono_ms, uint64_t now_wall_ms);
const char *ft_kind_name(int kind);  // "unknown" for other codes
bool ft_kind_hard(int kind);         // starts or joins an incident
bool ft_kind_audio(int kind);        // a fault of the audio side
const char *ft_band_of_hz(uint64_t hz);  // "" outside the band table

// Statistics at a monotonic time; all zero without a timeline.
void ft_stats(const fault_timeline *t, uint64_t now_mono_ms, fault_stats *out);
// P(X >= k) for X binomial with n trials and success probability p.
double ft_binom_tail(int32_t k, int32_t n, double p);
// Writes at most max verdicts ("faults_during_transmit" or "usb_unstable", "xruns_during_transmit",
// "xruns_frequent") and returns how many.
int ft_verdicts(const fault_timeline *t, uint64_t now_mono_ms, audio_health_verdict *out, int max);
// Appends the "fault_timeline" member to a report.
void ft_render(const fault_timeline *t, uint64_t now_mono_ms, json_builder *b);
