// The simulated-air hub (a test tool): daemons on the null backend's simulated air send it what
// they transmit, one datagram per block, and it sends each of them what it hears, in lock-step:
// for tick k every node gets one air datagram made from the other nodes' transmissions of tick
// k-1, then the hub waits for one transmit datagram per node. Links between nodes have a level
// in dB or are off; a link can be switched while the hub runs (air_hub_set_link, or the datagram
// "link FROM:TO:DB|off" sent to the hub's port, answered "link ok" or "link bad"). A node's radio
// may be off frequency on the audio air (air_hub_set_offset, or the datagram "offset NODE:HZ",
// answered "offset ok" or "offset bad"): what it sends is heard HZ higher, what it hears HZ lower.
// On the audio air a node can hear synthesised WWV instead of the other nodes while its test radio
// sits on a WWV dial. White noise, when asked, lies at a fixed floor under the full-scale level the
// transmitters normalise to (or, as an option, follows the power each node hears), and every link
// of the audio air may fade (Watterson, good, moderate or poor, seeded). A node that sends nothing for gone_after_ms while the tick waits on it (a
// killed daemon) is dropped: the others go on without it, and it is taken back, from the next tick,
// once it sends again (a hello or a block). The hub may hold the air before a given tick (before
// the first with 0), or before the next tick once given nodes have mirrored given events (the
// datagram "hold-on NODE:EVENT[,NODE:EVENT]...", answered "hold-on ok" or "hold-on bad"): no node's
// clock moves while a test acts on the stations, so what it does lands at the same air time run
// after run; the datagram "go" lets the air run on (answered "go ok").
// Mirrored log events go to a timeline of JSON lines, with the hub's own "air_audio_on" and "air_audio_off" when a node's transmission starts and ends
// sounding on the audio air (its monotonic time in "t_us"; the end also its mean power in dB under a
// full-scale sine, "power_db").
// Single-threaded: the
// caller runs air_hub_run on one thread and owns the hub (air_hub_destroy).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum air_hub_air : int {
    AIR_HUB_AUDIO = 0,
    AIR_HUB_FRAMES = 1,
};

struct air_hub_link {
    uint32_t from;
    uint32_t to;
    bool on;
    float db;
};

// Drops one frame from the frames air: the nth (from 1) frame named name (as the transmitter names
// it, "PRESENCE/ACK") that node transmits; no other node hears it.
struct air_hub_drop {
    uint32_t node;
    std::string name;
    uint32_t nth;
};

// Changes frames on the frames air: from the nth (from 1) frame named name that node transmits on,
// byte `byte` of each such frame's payload is XORed with mask (a copy on the air that differs from
// what the node sent, as a replay or a damaged repeat would).
struct air_hub_alter {
    uint32_t node;
    std::string name;
    uint32_t from;
    uint32_t byte;
    uint8_t mask;
};

// A node's radio off frequency by hz (audio air only; 0 puts it back on frequency).
struct air_hub_offset {
    uint32_t node;
    float hz;
};

// Synthesised WWV played into a node while its test radio (the dummy, whose mirrored
// "rig_dummy_set_freq" events the hub follows) sits within 3 kHz below a WWV carrier (2.5, 5, 10,
// 15, 20 or 25 MHz): what the radio hears in USB there, in place of the other nodes. WWV's time is
// the node's wall clock plus delta_ms; the node's wall clock is wall_ms at its first sample (the
// node runs on the sample clock with ZEVRA_SAMPLE_CLOCK_WALL_MS=wall_ms) and counts the samples the
// hub sent it. The radio's error: its dial reads radio_ppm above the real frequency.
struct air_hub_wwv {
    uint32_t node = 0;
    int64_t wall_ms = 0;
    int64_t delta_ms = 0;
    double radio_ppm = 0.0;
    double snr_db = 40.0;  // carrier over noise in 2500 Hz
};

constexpr uint64_t AIR_HUB_GONE_AFTER_MS = 30000;

enum air_hub_noise_mode : int {
    // The noise's power in 2500 Hz lies the set SNR below a full-scale sine's (the level every
    // transmitter normalises its peak to), whatever a node hears: a weaker frame or link is noisier.
    AIR_HUB_NOISE_FLOOR = 0,
    // The noise follows the smoothed power of what each node hears, so every frame sits at the set
    // SNR whatever its level.
    AIR_HUB_NOISE_FOLLOW = 1,
};

// The power of a full-scale sine (peak 1): the fixed floor's reference.
constexpr double AIR_HUB_FULL_SCALE_POWER = 0.5;

struct air_hub_config {
    std::string bind = "127.0.0.1";
    uint16_t port = 0;  // 0: any free port
    std::vector<uint32_t> nodes;
    int air = AIR_HUB_AUDIO;
    bool free_pacing = false;         // else one tick per block of real time
    uint64_t gone_after_ms = AIR_HUB_GONE_AFTER_MS;  // 0: wait for every node for ever
    int64_t hold_at = -1;  // the air is held before this tick until a "go" comes (-1: never held)
    std::vector<air_hub_link> links;  // unlisted pairs: on at 0 dB
    std::vector<air_hub_drop> drops;  // frames air only
    std::vector<air_hub_alter> alters;  // frames air only
    std::vector<air_hub_wwv> wwv;       // audio air only
    bool noise = false;               // audio air: white noise added to what each node hears
    float noise_snr_db = 0.0f;        // the reference's power over the noise's in 2500 Hz
    int noise_mode = AIR_HUB_NOISE_FLOOR;  // the reference (air_hub_noise_mode)
    uint32_t noise_seed = 1;          // the same seed gives the same noise, run after run
    int fading = 0;                   // audio air: air_hub_fading_kind of every link (0: none)
    uint32_t fading_seed = 1;         // the same seed gives the same fading, run after run
    std::vector<air_hub_offset> offsets;  // audio air: radios off frequency
    FILE *timeline = nullptr;         // JSON lines; the caller owns and closes it
    FILE *progress = nullptr;         // "air-hub: tick N" every 100 ticks when given
};

struct air_hub_node_stats {
    uint32_t node;
    uint64_t tx;          // transmit datagrams taken, one per tick
    uint64_t seq_errors;  // transmit sequences that did not rise by 1
    uint64_t extra;       // transmit datagrams beyond one per tick
    uint64_t frames;      // transmit frames taken
    uint64_t dropped;     // frames dropped by a drop rule
    uint64_t gone;        // times the node was dropped for sending nothing
};

struct air_hub_stats {
    uint64_t ticks;
    uint64_t holds;
    std::vector<air_hub_node_stats> nodes;
};

struct air_hub;

// Parses "FROM:TO:DB" or "FROM:TO:off"; false for anything else.
bool air_hub_parse_link(const char *text, air_hub_link *out);
// Parses "NODE:NAME:N" (N from 1); false for anything else.
bool air_hub_parse_drop(const char *text, air_hub_drop *out);
// Parses "NODE:NAME:FROM:BYTE:MASK" (FROM from 1, MASK 1 to 255, decimal or 0x hex); false for
// anything else.
bool air_hub_parse_alter(const char *text, air_hub_alter *out);
// Parses "NODE:HZ" (NODE from 1, |HZ| at most AIR_HUB_OFFSET_MAX_HZ); false for anything else.
constexpr float AIR_HUB_OFFSET_MAX_HZ = 500.0f;
bool air_hub_parse_offset(const char *text, air_hub_offset *out);
// Sets a node's radio offset (replacing the one given before); heard from the next tick on.
void air_hub_set_offset(air_hub *hub, const air_hub_offset &offset);
// Parses "NODE:WALL_MS:DELTA_MS:PPM" or "NODE:WALL_MS:DELTA_MS:PPM:SNR" (delta and ppm may be
// negative); false for anything else.
bool air_hub_parse_wwv(const char *text, air_hub_wwv *out);
// The WWV carrier heard 1 kHz (up to 3 kHz) above a USB dial, or 0 when the dial is on none.
double air_hub_wwv_carrier_of(uint64_t dial_hz);
// The variance of white noise at 12000 samples/s whose share in a 2500 Hz band lies snr_db
// below signal_power.
double air_hub_noise_variance(double signal_power, float snr_db);
// "floor" or "follow"; false for anything else.
bool air_hub_parse_noise_mode(const char *text, int *mode);
// Sets the link from -> to (replacing the one given before); heard from the next tick on.
void air_hub_set_link(air_hub *hub, const air_hub_link &link);
// NULL when the socket cannot be bound (the reason on standard error).
air_hub *air_hub_create(const air_hub_config &config);
uint16_t air_hub_port(const air_hub *hub);
// Runs until stop becomes true (checked at least every 50 ms): true. False when its socket
// failed (the reason on standard error).
bool air_hub_run(air_hub *hub, const std::atomic<bool> &stop);
air_hub_stats air_hub_get_stats(const air_hub *hub);
void air_hub_destroy(air_hub *hub);
