// The null sound backend (number 5): alone a silent device paced in real time; given a hub
// address it is this daemon's end of a simulated air shared with other daemons over UDP, one
// datagram per block each way, whose air datagrams drive the sample clock. All device calls run
// on the audio thread; the log mirror (null_audio_log_sink) on any thread that logs an event.
// The audio_device front owns the record (audio_close_null frees it).
#pragma once

#include <cstddef>
#include <cstdint>

struct audio_open_config;
struct audio_device_info;
struct null_device;

// Wire constants of the simulated air.
constexpr uint32_t LB_MAGIC = 0x7A565131;  // the bytes "1QVz"
constexpr size_t LB_HEAD_BYTES = 20;
constexpr uint32_t LB_MAX_BLOCK = 512;
constexpr size_t LB_AUDIO_RX_BYTES = LB_HEAD_BYTES + LB_MAX_BLOCK * 4;  // 2068
constexpr size_t LB_FRAMES_RX_BYTES = 65000;
constexpr size_t LB_LOG_MAX = 2048;
constexpr uint16_t LB_DEFAULT_PORT = 16942;
constexpr int LB_SILENCE_LIMIT_MS = 5000;
constexpr size_t AIR_FRAME_STORE = 48;
constexpr size_t AIR_FRAME_PAYLOAD_MAX = 1536;
constexpr size_t AIR_FRAME_HEAD_BYTES = 28;
constexpr size_t AIR_FRAMES_HEAD_BYTES = 36;
constexpr size_t LB_TX_FRAME_HEAD_BYTES = 64;

enum lb_type : uint32_t {
    LB_HELLO = 1,
    LB_TX_AUDIO = 2,
    LB_AIR_AUDIO = 3,
    LB_LOG_EVENT = 6,
    LB_AIR_HOLD = 7,
    LB_TX_SUMMARY = 8,
    LB_TX_FRAME = 9,
    LB_AIR_FRAMES = 10,
};

// One frame heard on the frames air, copied unchanged from the wire.
struct air_frame {
    uint8_t kind;  // 1 a burst found on a lane, 2 the data of a burst
    uint8_t lane;
    uint8_t flag;
    int32_t offset;  // samples from the start of the block
    int32_t value;
    uint64_t key;
    float level_db;
    uint16_t payload_len;
    uint8_t payload[AIR_FRAME_PAYLOAD_MAX];
};

// One logical frame of this daemon's own transmission, as the frames air announces it.
struct lair_frame {
    int32_t index;  // within its transmission
    uint8_t lane;
    uint8_t sub;  // 0 none, else the sub-index + 1
    char name[24];
    int32_t start;         // samples from the start of the burst
    int32_t length;        // samples
    uint16_t payload_len;  // at most AIR_FRAME_PAYLOAD_MAX
    const uint8_t *payload;
};

// Readers of one air datagram as it came from the hub (bytes from the network, checked here).
// The datagram's kind when it is one of the hub's (magic and head present): LB_AIR_AUDIO,
// LB_AIR_HOLD or LB_AIR_FRAMES; else 0.
uint32_t lb_air_type(const uint8_t *dg, size_t size);
// An audio block: its samples into samples[0, n), the rest of n zeroed; the samples copied.
uint32_t lb_read_air_audio(const uint8_t *dg, size_t size, float *samples, int n);
// Writes the AIR_FRAME_HEAD_BYTES head of one frames-air frame (the payload follows it on the wire).
void lb_put_air_frame_head(uint8_t *head, const air_frame &f);
// A frames bundle: its two words and up to cap whole frames (a frame running past the datagram or
// longer than AIR_FRAME_PAYLOAD_MAX ends the list); the frames copied.
uint32_t lb_read_air_frames(const uint8_t *dg, size_t size, uint64_t *word_a, uint32_t *word_b,
                            air_frame *frames, uint32_t cap);

// Splits "a.b.c.d[:port]" into host and port. False (nothing written) unless the host is a dotted
// IPv4 address and the port, when given, is 1 to 65535.
bool null_audio_parse_hub(const char *address, char *host, size_t host_size, uint16_t *port);

null_device *audio_open_null(const audio_open_config *config);
void audio_close_null(null_device *dev);
int audio_read_null(null_device *dev, float *samples, int n, int timeout_ms);  // always n
int audio_write_null(null_device *dev, const float *samples, int n);           // always n
int audio_get_sample_rate_null(const null_device *dev);
int audio_list_devices_null(audio_device_info *records, int capacity);
// While set, the null device is gone: the open fails and an open device reports the error (a
// running station loses its sound device and cannot get it back until it is cleared).
void audio_null_set_device_gone(bool gone);
bool audio_has_error_null(const null_device *dev);
// Test hook for a running daemon: with ZEVRA_AUDIO_GONE_FILE set, the null device is gone while
// that file exists (checked on each call). Unset: nothing is looked at.
void audio_null_gone_file_check(void);
// True once the hub of a station on the sample clock is gone (logged once, when it is found):
// the station must stop, as nothing drives its clock any more.
bool audio_null_hub_gone(void);

// Frames air (the open frames-air device; nothing without one).
bool audio_null_frames_open(void);
// The last bundle's words and frames (valid until the next read); its frame count, then 0.
uint32_t audio_null_frames_take(uint64_t *word_a, uint32_t *word_b, const air_frame **frames);
// Sends one LB_TX_FRAME; position counts from the start of the block being written.
void audio_null_frames_send(int32_t position, const lair_frame *frame);

// Called before each clock advance that follows an air datagram (sample-clock pacing).
typedef void (*null_clock_settle_fn)(void *ctx);
void audio_null_set_clock_settle(null_clock_settle_fn fn, void *ctx);
void audio_null_clock_settle_clear(void *ctx);  // only when ctx is the installed one

// The log mirror registered with the logger by every loopback open: structured events only.
void null_audio_log_sink(const char *json, size_t length);

// Wire helpers shared with the hub and the tests (little-endian).
void lb_put_u16(uint8_t *p, uint16_t v);
void lb_put_u32(uint8_t *p, uint32_t v);
void lb_put_u64(uint8_t *p, uint64_t v);
void lb_put_f32(uint8_t *p, float v);
uint16_t lb_get_u16(const uint8_t *p);
uint32_t lb_get_u32(const uint8_t *p);
uint64_t lb_get_u64(const uint8_t *p);
float lb_get_f32(const uint8_t *p);
// A block of samples at once: n floats to or from 4n wire bytes.
void lb_put_f32s(uint8_t *p, const float *v, size_t n);
void lb_get_f32s(float *v, const uint8_t *p, size_t n);
void lb_put_head(uint8_t *p, uint32_t type, uint32_t node, uint32_t seq, uint32_t word);
// The transmit summary of a block: first and last index at or above 0.0001 and the mean square
// between them (first 1, last 0, 0 for a silent block).
void lb_summarise(const float *samples, int n, uint16_t *first, uint16_t *last, float *mean_square);
