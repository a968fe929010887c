/*
 * Stands in for a sound card in two ways. The plain device returns silence at the configured rate
 * and drops what is written; the loopback device trades UDP datagrams with a hub, and each block
 * read from it advances the sample clock. An open picks the loopback when the configuration or the
 * environment settings name an address. A loopback read sends a filler block if nothing was
 * written since the previous read, waits for the hub's tick and returns its samples, or silence
 * with the decoded frames kept for audio_null_frames_take. The gone flags, the settle hook and the
 * log mirror are shared by the whole process.
 */
#include "daemon/audio/null_audio.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <bit>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/env_settings.h"
#include "common/log.h"
#include "common/platform.h"
#include "daemon/audio/audio_device.h"

struct null_device {
    audio_open_config config;
    std::string loopback_text;
    bool opened = false;
    bool loopback = false;
    uint32_t node = 0;
    // Counts written and filler blocks from 0; audio_null_frames_send has its own count,
    // frames_sent, which starts at 1.
    uint32_t tx_seq = 0;
    uint32_t last_air_seq = 0;
    // Distance between the last two hub sequence numbers. Seen twice in a row it becomes
    // stable_step, against which note_air_seq measures gaps.
    uint32_t prev_step = 0;
    uint32_t stable_step = 0;
    // Together with wrote_since this decides whether a read owes the hub a filler block; the first
    // read after the open never does.
    bool read_seen = false;
    bool wrote_since = false;
    bool hub_heard = false;  // a datagram of the hub has arrived since the open
    int fd = -1;
    bool frames_air = false;
    bool air_mismatch_told = false;
    uint32_t frames_sent = 0;
    uint64_t word_a = 0;
    uint32_t word_b = 0;
    uint32_t frame_count = 0;
    std::unique_ptr<air_frame[]> frames;
    std::vector<uint8_t> rx;
    // The plain device's pacing: when the next block's time is up (none before the first read).
    std::chrono::steady_clock::time_point pace_due{};
};

namespace {

// While set, opens return NULL and audio_has_error_null reports an error; reads and writes on an
// open device do not look at it.
std::atomic<bool> g_null_device_gone{false};
std::atomic<bool> g_hub_gone{false};
// The device on the frames air, for callers that hold no handle. A later open on that air replaces
// it.
std::atomic<null_device *> g_frames_stream{nullptr};

// Guards the hook and its context as a pair, so that advance never calls one registration's
// function with another's context.
std::mutex g_settle_lock;
null_clock_settle_fn g_settle_fn = nullptr;
void *g_settle_ctx = nullptr;

// The log mirror: its socket, node and sequence, changed by opens and closes on the audio thread
// and read by whichever thread logs.
std::mutex g_mirror_lock;
int g_mirror_fd = -1;
uint32_t g_mirror_node = 0;
uint32_t g_mirror_seq = 0;

// Samples below this magnitude, 80 dB under 1.0, count as silence in lb_summarise.
constexpr float kSummaryFloor = 0.0001f;
constexpr int kWaitStepMs = 250;

// The result of the send is dropped: a block that could not go out is not repeated, and a closed
// device's negative descriptor sends nothing.
void send_bytes(int fd, const uint8_t *p, size_t n) {
    if (fd >= 0) (void)::send(fd, p, n, MSG_NOSIGNAL);
}

void send_hello(null_device *d) {
    uint8_t head[LB_HEAD_BYTES];
    lb_put_head(head, LB_HELLO, d->node, 0, 0);
    send_bytes(d->fd, head, sizeof head);
}

// One transmit datagram for the block (zeros when samples is NULL).
void lb_send_tx(null_device *d, const float *samples, int n) {
    // An n below 1 arrives only with samples NULL, since audio_write_null insists on n > 0, so
    // raising it to LB_MAX_BLOCK reads no buffer. A longer block is cut.
    if (n < 1 || n > static_cast<int>(LB_MAX_BLOCK)) n = LB_MAX_BLOCK;
    // On the frames air the samples stay here and only 12 bytes of summary follow the head. The
    // last word tells a written block (1) from a filler (0); a written block that is all silence
    // keeps first 1 and last 0, an empty range.
    if (d->frames_air) {
        uint8_t dg[32];
        uint16_t first = 1, last = 0;
        float ms = 0.0f;
        if (samples) lb_summarise(samples, n, &first, &last, &ms);
        lb_put_head(dg, LB_TX_SUMMARY, d->node, d->tx_seq++, 12);
        lb_put_f32(dg + 20, ms);
        lb_put_u16(dg + 24, first);
        lb_put_u16(dg + 26, last);
        lb_put_u32(dg + 28, samples ? 1 : 0);
        send_bytes(d->fd, dg, sizeof dg);
        return;
    }
    uint8_t dg[LB_AUDIO_RX_BYTES];
    lb_put_head(dg, LB_TX_AUDIO, d->node, d->tx_seq++, static_cast<uint32_t>(n));
    if (samples)
        lb_put_f32s(dg + LB_HEAD_BYTES, samples, static_cast<size_t>(n));
    else
        std::memset(dg + LB_HEAD_BYTES, 0, 4 * static_cast<size_t>(n));
    send_bytes(d->fd, dg, LB_HEAD_BYTES + 4 * static_cast<size_t>(n));
}

// The divisions by the rate go through here, so a configured rate below 1 counts as 12000 instead
// of dividing by zero.
int rate_of(const null_device *d) { return d->config.sample_rate >= 1 ? d->config.sample_rate : 12000; }

// Advances the simulated clock by one block of n samples, after the settle hook when asked.
int advance(null_device *d, int n, bool settle) {
    // Callers pass true only when a tick of the hub ended the wait; the shutdown and silence-limit
    // returns pass false. The hook runs before the clock moves and outside the lock, so it may
    // replace or clear itself.
    if (settle) {
        null_clock_settle_fn fn;
        void *ctx;
        {
            std::lock_guard<std::mutex> hold(g_settle_lock);
            fn = g_settle_fn;
            ctx = g_settle_ctx;
        }
        if (fn) fn(ctx);
    }
    // Multiplies before dividing, in 64 bits: 1024 samples at 12000 Hz advance the clock by 85333
    // us, the fraction dropped.
    platform_sample_clock_advance_us(static_cast<uint64_t>(n) * 1000000u / static_cast<uint64_t>(rate_of(d)));
    return n;
}

void zero(float *samples, int n) {
    if (samples && n > 0) std::memset(samples, 0, sizeof(float) * static_cast<size_t>(n));
}

// Waits up to step_ms for one datagram; its length, or -1 when nothing arrived. Errors the
// kernel queues on the connected socket (an absent hub) are consumed and the wait goes on;
// *refused is set when one said no program holds the hub's port any more.
ssize_t wait_datagram(int fd, uint8_t *buf, size_t size, int step_ms, bool *refused) {
    // The deadline is fixed at entry, so a poll cut short by a signal or a socket error waits only
    // for what is left: after an error at 100 ms of a 250 ms step, the next poll gets 150.
    const uint64_t deadline = platform_raw_ms() + static_cast<uint64_t>(step_ms);
    for (;;) {
        const uint64_t now = platform_raw_ms();
        if (now >= deadline) return -1;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(deadline - now)) <= 0) continue;
        // Never blocks: when the peer is gone, a send on another thread can take the socket error
        // poll reported before this read, and a blocking read would then wait for ever.
        const ssize_t got = ::recv(fd, buf, size, MSG_DONTWAIT);
        if (got >= 0) return got;
        if (errno == ECONNREFUSED) *refused = true;
    }
}

// A station on the sample clock runs only as its hub's air drives it: once the hub it heard
// refuses its blocks through a whole silence limit, the hub is gone and the station stops
// (the audio thread asks the daemon to) instead of running on by itself.
void note_hub_gone(const null_device *d) {
    // The exchange lets one caller through, so the message is logged once until a later loopback
    // open lowers the flag.
    if (g_hub_gone.exchange(true)) return;
    log_write(LOG_ERROR, LOG_CAT_AUDIO,
              "The simulated-air hub at %s is gone: it refuses this station's blocks (node %u) and the air has "
              "been silent for %d s. A station on the sample clock cannot run without its hub: stopping.",
              d->loopback_text.c_str(), d->node, LB_SILENCE_LIMIT_MS / 1000);
}

// Warns when the hub's sequence jumps further than its usual step. With 10, 12, 14 the step 2 is
// seen twice and becomes stable; 20 then gives 6, which is reported, and 22 is back at 2 and
// passes. A larger step that repeats becomes the new stable one, so a lasting change is reported
// once.
void note_air_seq(null_device *d, uint32_t seq) {
    if (d->last_air_seq != 0) {
        // The subtraction is unsigned, so a wrap of the counter still gives the true step, while a
        // sequence that goes backwards gives a huge one.
        const uint32_t step = seq - d->last_air_seq;
        if (step == d->prev_step) {
            d->stable_step = step;
        } else if (d->stable_step != 0 && step > d->stable_step) {
            const log_kv kv[] = {log_kv_u64("got", seq), log_kv_u64("last", d->last_air_seq)};
            log_write_kv(LOG_WARN, LOG_CAT_AUDIO, "fota_rx_seq_jump", kv, 2);
        }
        d->prev_step = step;
    }
    d->last_air_seq = seq;
}

// The hub runs the other air: what this station sends never reaches anyone. Logged once, with the
// fix on either side.
void note_air_mismatch(null_device *d, uint32_t type) {
    if (d->air_mismatch_told) return;
    d->air_mismatch_told = true;
    const char *ours = d->frames_air ? "frames" : "audio";
    const char *hubs = type == LB_AIR_FRAMES ? "frames" : "audio";
    log_write(LOG_WARN, LOG_CAT_AUDIO,
              "The simulated-air hub at %s runs the %s air but this station (node %u) is on the %s air: nothing "
              "it sends arrives. Start zevrad with MULTI_LOOPBACK_AIR=%s, or the hub with --air %s.",
              d->loopback_text.c_str(), hubs, d->node, ours, hubs, ours);
}

// Overwrites the store, so frames of the previous tick that nobody took are lost. The sequence is
// noted without the jump check of note_air_seq.
void take_air_frames(null_device *d, const uint8_t *dg, size_t size) {
    d->frame_count = lb_read_air_frames(dg, size, &d->word_a, &d->word_b, d->frames.get(), AIR_FRAME_STORE);
    d->last_air_seq = lb_get_u32(dg + 12);
}

// The mirror follows the most recent loopback open and leaves an earlier device that is still
// open.
void mirror_point(int fd, uint32_t node) {
    std::lock_guard<std::mutex> hold(g_mirror_lock);
    g_mirror_fd = fd;
    g_mirror_node = node;
}

void close_socket(null_device *d) {
    {
        // The mirror lets go before the close. null_audio_log_sink sends under the same lock, so
        // it cannot write to a descriptor number that the system has already handed out again. The
        // comparison spares a mirror that a newer device has taken over.
        std::lock_guard<std::mutex> hold(g_mirror_lock);
        if (g_mirror_fd == d->fd) g_mirror_fd = -1;
    }
    if (d->fd >= 0) ::close(d->fd);
    d->fd = -1;
}

// Opens the loopback of d to the hub at address; false with the error text set.
bool open_loopback(null_device *d, const audio_open_config *config, const char *address) {
    char host[64];
    uint16_t port = 0;
    if (!null_audio_parse_hub(address, host, sizeof host, &port)) {
        std::fprintf(stderr, "[NULL_AUDIO] bad MULTI_LOOPBACK_ADDR '%s'\n", address);
        audio_error_set(config, "the fake-OTA hub address '%s' is not an IPv4 address with an optional :port",
                        address);
        return false;
    }
    d->node = static_cast<uint32_t>(env_settings_get().loopback_node);
    d->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (d->fd < 0) {
        std::fprintf(stderr, "[NULL_AUDIO] cannot make a UDP socket for '%s'\n", address);
        audio_error_set(config, "cannot make a UDP socket for the fake-OTA hub '%s'", address);
        return false;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    (void)::bind(d->fd, reinterpret_cast<sockaddr *>(&any), sizeof any);
    // Connected: the kernel delivers only the hub's datagrams to this socket.
    sockaddr_in hub{};
    hub.sin_family = AF_INET;
    hub.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &hub.sin_addr);
    (void)::connect(d->fd, reinterpret_cast<sockaddr *>(&hub), sizeof hub);
    send_hello(d);
    d->loopback = true;

    const char *air = env_settings_get().loopback_air.c_str();
    if (air[0] && std::strcmp(air, "audio") != 0) {
        if (std::strcmp(air, "frames") != 0) {
            audio_error_set(config, "MULTI_LOOPBACK_AIR '%s' is not an air (audio or frames)", air);
            // After a failure audio_open_null only deletes the device, and null_device has no
            // destructor that closes the descriptor, so it has to be closed here.
            close_socket(d);
            return false;
        }
        d->frames.reset(new (std::nothrow) air_frame[AIR_FRAME_STORE]);
        if (d->frames) d->rx.resize(LB_FRAMES_RX_BYTES);
        if (!d->frames || d->rx.size() != LB_FRAMES_RX_BYTES) {
            audio_error_set(config, "out of memory for the frames air");
            close_socket(d);
            return false;
        }
        d->frames_air = true;
        // Stored only once the frame store exists, because audio_null_frames_take hands out
        // d->frames as soon as it finds the pointer.
        g_frames_stream.store(d);
    } else {
        d->rx.resize(LB_AUDIO_RX_BYTES);
    }
    mirror_point(d->fd, d->node);
    log_add_publish_sink(null_audio_log_sink);
    std::fprintf(stderr, "[NULL_AUDIO] fake-OTA loopback: node %u -> %s:%d\n", d->node, host, port);
    return true;
}

}  // namespace

// Low byte first whatever the host's order: 0x1234 goes out as 34 12.
void lb_put_u16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void lb_put_u32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void lb_put_u64(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// Sends the bit pattern, not a converted value: 1.0f is 0x3F800000 and goes out as 00 00 80 3F.
void lb_put_f32(uint8_t *p, float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    lb_put_u32(p, u);
}
uint16_t lb_get_u16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t lb_get_u32(const uint8_t *p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}
uint64_t lb_get_u64(const uint8_t *p) {
    // The upper half is widened before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    return lb_get_u32(p) | (static_cast<uint64_t>(lb_get_u32(p + 4)) << 32);
}
float lb_get_f32(const uint8_t *p) {
    const uint32_t u = lb_get_u32(p);
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}

// The wire is little-endian: on such a host a block is one copy.
void lb_put_f32s(uint8_t *p, const float *v, size_t n) {
    if (n == 0) return;  // an empty block may come with no buffer at all
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(p, v, 4 * n);
    else
        for (size_t i = 0; i < n; i++) lb_put_f32(p + 4 * i, v[i]);
}
void lb_get_f32s(float *v, const uint8_t *p, size_t n) {
    if (n == 0) return;
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(v, p, 4 * n);
    else
        for (size_t i = 0; i < n; i++) v[i] = lb_get_f32(p + 4 * i);
}

// The meaning of word depends on the type: a sample count for audio, the number of bytes after the
// head for summaries, frames and log lines, and 0 for a hello.
void lb_put_head(uint8_t *p, uint32_t type, uint32_t node, uint32_t seq, uint32_t word) {
    lb_put_u32(p, LB_MAGIC);
    lb_put_u32(p + 4, type);
    lb_put_u32(p + 8, node);
    lb_put_u32(p + 12, seq);
    lb_put_u32(p + 16, word);
}

// Finds the first and last loud sample and the mean square over everything between them, quiet
// samples included. For 0, 0.5, 0, 0.5, 0 that is first 1, last 3 and 0.5 / 3 = 0.167. The indices
// go out in 16 bits, so n must not exceed 65536.
void lb_summarise(const float *samples, int n, uint16_t *first, uint16_t *last, float *mean_square) {
    *first = 1;
    *last = 0;
    *mean_square = 0.0f;
    int lo = -1, hi = -1;
    for (int i = 0; samples && i < n; i++) {
        if (std::fabs(samples[i]) < kSummaryFloor) continue;
        if (lo < 0) lo = i;
        hi = i;
    }
    if (lo < 0) return;
    double sum = 0.0;
    for (int i = lo; i <= hi; i++) sum += static_cast<double>(samples[i]) * samples[i];
    *first = static_cast<uint16_t>(lo);
    *last = static_cast<uint16_t>(hi);
    *mean_square = static_cast<float>(sum / (hi - lo + 1));
}

// Returns 0 for a short datagram, a wrong magic or any type but the three ticks. Any other result
// means the whole head is present, which audio_read_null relies on when it reads the sequence.
uint32_t lb_air_type(const uint8_t *dg, size_t size) {
    if (!dg || size < LB_HEAD_BYTES || lb_get_u32(dg) != LB_MAGIC) return 0;
    const uint32_t type = lb_get_u32(dg + 4);
    return type == LB_AIR_AUDIO || type == LB_AIR_HOLD || type == LB_AIR_FRAMES ? type : 0;
}

uint32_t lb_read_air_audio(const uint8_t *dg, size_t size, float *samples, int n) {
    if (!samples || n < 1) return 0;
    uint32_t k = 0;
    if (dg && size >= LB_HEAD_BYTES) {
        // The declared count is trimmed to the whole floats that arrived and then to the caller's
        // block. A head declaring 1024 samples with 400 bytes behind it yields 100, and the rest
        // of the block is zeroed.
        k = std::min<uint32_t>(lb_get_u32(dg + 16), static_cast<uint32_t>((size - LB_HEAD_BYTES) / 4));
        k = std::min<uint32_t>(k, static_cast<uint32_t>(n));
        lb_get_f32s(samples, dg + LB_HEAD_BYTES, k);
    }
    zero(samples + k, n - static_cast<int>(k));
    return k;
}

void lb_put_air_frame_head(uint8_t *head, const air_frame &f) {
    // Clears byte 3 and whatever lies past byte 25, which no field fills, so that no stale memory
    // goes out. The offsets must match those in lb_read_air_frames.
    std::memset(head, 0, AIR_FRAME_HEAD_BYTES);
    head[0] = f.kind;
    head[1] = f.lane;
    head[2] = f.flag;
    lb_put_u32(head + 4, static_cast<uint32_t>(f.offset));
    lb_put_u32(head + 8, static_cast<uint32_t>(f.value));
    lb_put_u64(head + 12, f.key);
    lb_put_f32(head + 20, f.level_db);
    lb_put_u16(head + 24, f.payload_len);
}

uint32_t lb_read_air_frames(const uint8_t *dg, size_t size, uint64_t *word_a, uint32_t *word_b,
                            air_frame *frames, uint32_t cap) {
    *word_a = 0;
    *word_b = 0;
    uint32_t declared = 0, count = 0;
    if (!dg || size < AIR_FRAMES_HEAD_BYTES) return 0;
    *word_a = lb_get_u64(dg + 20);
    *word_b = lb_get_u32(dg + 28);
    declared = lb_get_u32(dg + 32);
    size_t at = AIR_FRAMES_HEAD_BYTES;
    while (count < declared && count < cap) {
        if (at + AIR_FRAME_HEAD_BYTES > size) break;
        const uint8_t *h = dg + at;
        const uint16_t len = lb_get_u16(h + 24);
        // The length is checked before a slot is taken, so a cut or oversized record leaves count
        // at the complete frames before it. Parsing ends there, because the start of the next
        // record depends on this length.
        if (len > AIR_FRAME_PAYLOAD_MAX || at + AIR_FRAME_HEAD_BYTES + len > size) break;
        air_frame &f = frames[count++];
        f.kind = h[0];
        f.lane = h[1];
        f.flag = h[2];
        f.offset = static_cast<int32_t>(lb_get_u32(h + 4));
        f.value = static_cast<int32_t>(lb_get_u32(h + 8));
        f.key = lb_get_u64(h + 12);
        f.level_db = lb_get_f32(h + 20);
        f.payload_len = len;
        std::memcpy(f.payload, h + AIR_FRAME_HEAD_BYTES, len);
        at += AIR_FRAME_HEAD_BYTES + len;
    }
    return count;
}

// Splits off an optional port and accepts only a numeric IPv4 host; names are not resolved.
// Without a colon the port is LB_DEFAULT_PORT. host and port are written only on success.
bool null_audio_parse_hub(const char *address, char *host, size_t host_size, uint16_t *port) {
    if (!address || !host || host_size == 0 || !port) return false;
    std::string text(address);
    std::string h = text.substr(0, 63);
    long p = LB_DEFAULT_PORT;
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos && colon <= 63) {
        h = text.substr(0, colon);
        const std::string digits = text.substr(colon + 1);
        // Digits only, so strtol sees no sign or space; at most five of them, so 99999 still
        // reaches the range check without overflow.
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        p = std::strtol(digits.c_str(), nullptr, 10);
        if (p < 1 || p > 65535) return false;
    }
    in_addr a{};
    if (::inet_pton(AF_INET, h.c_str(), &a) != 1 || h.size() >= host_size) return false;
    std::snprintf(host, host_size, "%s", h.c_str());
    *port = static_cast<uint16_t>(p);
    return true;
}

null_device *audio_open_null(const audio_open_config *config) {
    if (g_null_device_gone.load()) return nullptr;
    auto *d = new (std::nothrow) null_device;
    if (!d) return nullptr;
    if (config) d->config = *config;
    d->config.error = nullptr;  // only used during the open, through config
    d->config.error_size = 0;
    d->opened = true;
    const char *address = config && config->loopback && config->loopback[0]
                              ? config->loopback
                              : env_settings_get().loopback_addr.c_str();
    if (address && address[0]) {
        // The device needs its own copy of the address, because note_hub_gone and
        // note_air_mismatch print it long after the open.
        d->loopback_text = address;
        d->config.loopback = d->loopback_text.c_str();
        if (!open_loopback(d, config, address)) {
            delete d;
            return nullptr;
        }
        g_hub_gone.store(false);  // a new hub: the last one's end is no longer news
    }
    // The texts of the configuration belong to the opener; the device keeps none of them.
    d->config.playback_device = nullptr;
    d->config.capture_device = nullptr;
    std::fprintf(stderr, "[NULL_AUDIO] Opened null audio stream @ %d Hz%s\n", rate_of(d),
                 d->loopback ? " (fake-OTA loopback)" : "");
    return d;
}

void audio_close_null(null_device *dev) {
    if (!dev) return;
    null_device *expected = dev;
    // Withdrawn before the delete, so later frame calls find NULL instead of a freed device.
    // expected is a separate variable because a failed exchange writes into it.
    g_frames_stream.compare_exchange_strong(expected, nullptr);
    close_socket(dev);
    if (dev->opened) std::fputs("[NULL_AUDIO] Closed null audio stream\n", stderr);
    delete dev;
}

// Reports the whole block as written in every case, even when nothing was sent, so a writer sees
// no error here.
int audio_write_null(null_device *dev, const float *samples, int n) {
    if (dev && dev->loopback && dev->fd >= 0 && samples && n > 0) {
        lb_send_tx(dev, samples, n);
        dev->wrote_since = true;
    }
    return n;
}

namespace {

// The plain device hands out a block once the block's time has passed. In real time the blocks
// are counted from a running due time, so the stream keeps the device's rate whatever the caller
// spends between reads (whole-ms sleeps after each block ran about 1.6% off at 12000 Hz); after a
// stall of more than a few blocks it starts again from now instead of catching up in a rush. A
// time-out shorter than the block is slept as it is.
void pace_plain(null_device *d, int n, int timeout_ms) {
    const int64_t block_us = static_cast<int64_t>(n) * 1000000 / rate_of(d);
    const bool real_time = !platform_sample_clock_enabled() || platform_sample_clock_halted();
    // A block of 1024 at 12000 Hz lasts 85333 us: a time-out of 50 ms sleeps 50 ms here, while one
    // of 100 ms goes on to the due time below if time is real. A time-out of 0 or less sets no
    // limit. Clearing pace_due makes the next real-time block start from its own now.
    if (!real_time || (timeout_ms > 0 && static_cast<int64_t>(timeout_ms) * 1000 < block_us)) {
        const uint32_t block_ms = static_cast<uint32_t>(block_us / 1000);
        const uint32_t wait = timeout_ms > 0 && static_cast<uint32_t>(timeout_ms) < block_ms
                                  ? static_cast<uint32_t>(timeout_ms)
                                  : block_ms;
        if (wait) platform_sleep_ms(wait);
        d->pace_due = {};
        return;
    }
    const auto block = std::chrono::microseconds(block_us);
    const auto now = std::chrono::steady_clock::now();
    // With blocks of 85333 us the restart comes after more than 341332 us of delay. Up to that,
    // late reads return at once until the due time has caught up with the clock.
    if (d->pace_due == std::chrono::steady_clock::time_point{} || now - d->pace_due > 4 * block)
        d->pace_due = now;
    d->pace_due += block;
    std::this_thread::sleep_until(d->pace_due);
}

}  // namespace

int audio_read_null(null_device *d, float *samples, int n, int timeout_ms) {
    if (!d) {
        zero(samples, n);
        return n;
    }
    if (!d->loopback) {
        if (n < 1) return n;
        pace_plain(d, n, timeout_ms);
        zero(samples, n);
        return n;
    }
    // A read with no write since the last one sends zeros in its place. Frames sent through
    // audio_null_frames_send do not count as a write.
    if (d->read_seen && !d->wrote_since)
        lb_send_tx(d, nullptr, n < static_cast<int>(LB_MAX_BLOCK) ? n : LB_MAX_BLOCK);
    d->read_seen = true;
    d->wrote_since = false;

    // The time-out sets only the length of one wait, 250 ms when it is outside 1 to 249. It does
    // not bound the read, which goes on until a tick, a shutdown or the silence limit.
    const int step = timeout_ms >= 1 && timeout_ms <= 249 ? timeout_ms : kWaitStepMs;
    int waited = 0;
    bool refused = false;
    for (;;) {
        const ssize_t got = wait_datagram(d->fd, d->rx.data(), d->rx.size(), step, &refused);
        if (got < 0) {
            if (platform_sample_clock_halted()) {  // shutting down: do not hold the closing daemon
                zero(samples, n);
                return advance(d, n, false);
            }
            // Repeated after each empty wait, so a hub that starts later still gets a hello from
            // this node.
            send_hello(d);
            waited += step;
        } else {
            const uint8_t *dg = d->rx.data();
            const size_t size = static_cast<size_t>(got);
            const uint32_t type = lb_air_type(dg, size);
            if ((type == LB_AIR_FRAMES && !d->frames_air) || (type == LB_AIR_AUDIO && d->frames_air))
                note_air_mismatch(d, type);
            // This has to come before the decoding below: on the audio air d->frames is empty and
            // there is no store to decode into. The tick still advances the clock.
            if (type == LB_AIR_FRAMES && !d->frames_air) {  // a tick of the other air: silence here
                zero(samples, n);
                return advance(d, n, true);
            }
            const bool ours = type != 0;
            if (ours) d->hub_heard = true;
            if (ours && type == LB_AIR_HOLD) {
                if (platform_sample_clock_halted()) {
                    zero(samples, n);
                    return advance(d, n, false);
                }
                // A hold shows that the hub is there but brings no block: the silence count starts
                // again and the clock stays where it is.
                waited = 0;
                continue;
            }
            if (ours && type == LB_AIR_AUDIO) {
                note_air_seq(d, lb_get_u32(dg + 12));
                lb_read_air_audio(dg, size, samples, n);
                return advance(d, n, true);
            }
            if (ours && type == LB_AIR_FRAMES) {
                take_air_frames(d, dg, size);
                zero(samples, n);
                return advance(d, n, true);
            }
            // A datagram of no known type, even an empty one, counts as a full step of silence
            // however soon it came, so a stream of them cannot hold off the limit.
            waited += step;
        }
        if (waited >= LB_SILENCE_LIMIT_MS) {
            zero(samples, n);
            if (!platform_sample_clock_halted()) {
                const log_kv kv[] = {log_kv_u32("node", d->node),
                                     log_kv_i32("waited_ms", LB_SILENCE_LIMIT_MS),
                                     log_kv_str("channel", "live")};
                log_write_kv(LOG_WARN, LOG_CAT_AUDIO, "fota_air_silence_expired", kv, 3);
                // Silence alone may be a slow hub, and refusals before any datagram may be a hub
                // that has not started yet, so both a refusal and an earlier tick are required.
                // The read still returns a silent block; the stop comes through
                // audio_null_hub_gone.
                if (refused && d->hub_heard && platform_sample_clock_enabled()) note_hub_gone(d);
            }
            return advance(d, n, false);
        }
    }
}

int audio_get_sample_rate_null(const null_device *dev) { return dev ? dev->config.sample_rate : 12000; }

int audio_list_devices_null(audio_device_info *records, int capacity) {
    // All or nothing: with room for a single record the list is empty.
    if (!records || capacity < 2) return 0;
    struct row {
        const char *name, *id;
        int channels;
        bool is_default;
    };
    const row rows[] = {{"Null Audio (no hardware)", "null", 2, true},
                        {"Null Input (silence)", "null_input", 1, false}};
    for (int i = 0; i < 2; i++) {
        std::snprintf(records[i].name, sizeof records[i].name, "%s", rows[i].name);
        std::snprintf(records[i].id, sizeof records[i].id, "%s", rows[i].id);
        records[i].max_sample_rate = 48000;
        records[i].max_channels = rows[i].channels;
        records[i].is_default = rows[i].is_default;
    }
    return 2;
}

void audio_null_set_device_gone(bool gone) { g_null_device_gone.store(gone); }

bool audio_null_hub_gone(void) { return g_hub_gone.load(); }

bool audio_has_error_null(const null_device *) { return g_null_device_gone.load(); }

void audio_null_gone_file_check(void) {
    // The variable is looked up once, at the first call. The file's presence is then followed both
    // ways: creating it marks the device gone, removing it brings the device back, and each check
    // overrides audio_null_set_device_gone.
    static const char *const path = std::getenv("ZEVRA_AUDIO_GONE_FILE");
    if (!path || !*path) return;
    audio_null_set_device_gone(::access(path, F_OK) == 0);
}

bool audio_null_frames_open(void) { return g_frames_stream.load() != nullptr; }

// The words, the store and the count are plain fields that audio_read_null rewrites, so this must
// not overlap a read or a close, and the frames stay valid only until the next frames tick.
uint32_t audio_null_frames_take(uint64_t *word_a, uint32_t *word_b, const air_frame **frames) {
    null_device *d = g_frames_stream.load();
    if (!d) {
        if (frames) *frames = nullptr;
        return 0;
    }
    if (word_a) *word_a = d->word_a;
    if (word_b) *word_b = d->word_b;
    if (frames) *frames = d->frames.get();
    const uint32_t count = d->frame_count;
    // Frames are handed out once: a second call before the next tick returns 0, though both words
    // are still there.
    d->frame_count = 0;
    return count;
}

void audio_null_frames_send(int32_t position, const lair_frame *frame) {
    null_device *d = g_frames_stream.load();
    if (!d || d->fd < 0 || !frame) return;
    const uint16_t len = frame->payload ? std::min<uint16_t>(frame->payload_len, AIR_FRAME_PAYLOAD_MAX) : 0;
    uint8_t dg[LB_TX_FRAME_HEAD_BYTES + AIR_FRAME_PAYLOAD_MAX];
    const uint32_t seq = ++d->frames_sent;
    // The word counts the bytes after the head: 44 fixed ones, offsets 20 to 63, and the payload,
    // so 10 payload bytes give 54.
    lb_put_head(dg, LB_TX_FRAME, d->node, seq, 44u + len);
    lb_put_u32(dg + 20, seq);
    lb_put_u32(dg + 24, static_cast<uint32_t>(position));
    lb_put_u32(dg + 28, static_cast<uint32_t>(frame->length));
    lb_put_u32(dg + 32, static_cast<uint32_t>(frame->index));
    dg[36] = frame->lane;
    dg[37] = frame->sub;
    lb_put_u16(dg + 38, len);
    // Clearing 24 bytes and copying 23 leaves the name ending in a zero. The copy does not stop at
    // the end of a short name, so frame->name must have 23 readable bytes.
    std::memset(dg + 40, 0, 24);
    std::memcpy(dg + 40, frame->name, 23);
    if (len) std::memcpy(dg + LB_TX_FRAME_HEAD_BYTES, frame->payload, len);
    send_bytes(d->fd, dg, LB_TX_FRAME_HEAD_BYTES + len);
}

void audio_null_set_clock_settle(null_clock_settle_fn fn, void *ctx) {
    std::lock_guard<std::mutex> hold(g_settle_lock);
    g_settle_fn = fn;
    g_settle_ctx = ctx;
}

// Clears the hook only while ctx still owns it, so an owner that leaves late cannot remove its
// successor's. A call that advance has already begun may still be running with ctx on return.
void audio_null_clock_settle_clear(void *ctx) {
    std::lock_guard<std::mutex> hold(g_settle_lock);
    if (g_settle_ctx != ctx) return;
    g_settle_fn = nullptr;
    g_settle_ctx = nullptr;
}

void null_audio_log_sink(const char *json, size_t length) {
    if (!json || length == 0 || std::string_view(json, length).find("\"event\":") == std::string_view::npos)
        return;
    std::lock_guard<std::mutex> hold(g_mirror_lock);
    if (g_mirror_fd < 0) return;
    // A longer line is cut here, so its copy may end in the middle of the JSON; the head carries
    // the cut length.
    const size_t n = length < LB_LOG_MAX ? length : LB_LOG_MAX;
    uint8_t dg[LB_HEAD_BYTES + LB_LOG_MAX];
    lb_put_head(dg, LB_LOG_EVENT, g_mirror_node, g_mirror_seq++, static_cast<uint32_t>(n));
    std::memcpy(dg + LB_HEAD_BYTES, json, n);
    send_bytes(g_mirror_fd, dg, LB_HEAD_BYTES + n);
}
