#include "tools/air-hub/air_hub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string_view>

#include "common/json.h"
#include "daemon/audio/null_audio.h"
#include "tools/air-hub/air_hub_fading.h"
#include "tools/air-hub/air_hub_shift.h"
#include "tests/support/wwv_synth.h"

namespace {

constexpr double kBlockSeconds = 512.0 / 12000.0;
constexpr uint64_t kHoldEveryMs = 1000;
constexpr int kPollMs = 50;
constexpr double kSampleRate = 12000.0;
constexpr double kNoiseBandHz = 2500.0;
// Blocks quieter than this carry no signal and leave the noise level where it was.
constexpr double kSilentPower = 1e-9;
// Before a node has heard any signal its noise sits this far below full scale's power.
constexpr double kDefaultSignalPower = 0.01;

struct tx_frame {
    uint32_t seq;
    int32_t position;
    int32_t length;
    uint8_t lane;
    std::vector<uint8_t> payload;
};

struct hub_node {
    uint32_t number = 0;
    sockaddr_in addr{};
    bool known = false;
    bool answered = false;
    bool gone = false;  // sent nothing for gone_after_ms: not waited for, sent no air
    bool seq_known = false;
    uint32_t last_seq = 0;
    std::vector<float> tx;       // this tick's transmitted block (audio air)
    std::vector<float> prev_tx;  // last tick's, mixed into the others' air
    std::vector<tx_frame> frames, prev_frames;
    air_hub_node_stats stats{};
    std::mt19937 noise_rng;                      // seeded from the hub's seed and the node number
    double signal_power = kDefaultSignalPower;  // smoothed power of the signal this node hears
    bool heard_signal = false;
    bool air_mismatch_told = false;  // the node sends the other air's datagrams: said once
    bool off_frequency = false;      // its radio has (or had) an offset: both shifters run
    air_hub_shifter tx_shift, rx_shift;  // what it sends up by the offset, what it hears down
    const air_hub_wwv *wwv = nullptr;  // WWV is played into this node on a WWV dial
    uint64_t dial_hz = 0;              // its test radio's dial (0: not heard yet)
    uint64_t playing_dial = 0;         // the dial the stream was started for (0: none)
    std::unique_ptr<wwv_synth_stream> stream;
    bool sounding = false;  // its last block carried sound (audio air)
    // The transmission sounding now: its energy and samples from its first sounding sample to its
    // last so far, and the silent samples after that last one.
    double sound_energy = 0.0;
    uint64_t sound_samples = 0, sound_gap = 0;
    // With fading: the analytic signal of last tick's block, and the history that makes it.
    std::vector<float> analytic_history, prev_i, prev_q;
};

uint64_t now_ms() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

// Datagrams taken per receive call.
constexpr unsigned kRecvBatch = 16;
constexpr size_t kRecvBytes = 70000;

struct air_hub {
    air_hub_config config;
    // Reused every tick: one air datagram per node, sent in one call.
    std::vector<std::vector<uint8_t>> air;
    std::vector<mmsghdr> send_msgs;
    std::vector<iovec> send_iov;
    // Reused by every receive: a batch of datagrams taken in one call.
    std::vector<uint8_t> recv_buf;
    std::vector<sockaddr_in> recv_from;
    std::vector<mmsghdr> recv_msgs;
    std::vector<iovec> recv_iov;
    int fd = -1;
    uint16_t port = 0;
    int failed_errno = 0;  // the socket's error that stopped the run (0: none)
    std::vector<hub_node> nodes;
    uint64_t tick = 0;
    bool started = false;
    uint64_t tick_started_ms = 0;
    uint64_t last_hold_ms = 0;
    uint64_t run_start_ms = 0;
    uint64_t holds = 0;
    // A hold is asked (hold_at) and no "go" came yet: every node known is sent holds, and the air
    // stands before tick hold_at.
    bool held = false;
    bool hold_told = false;
    // "hold-on": the air is held before the next tick once each of these nodes has mirrored its
    // event (the first such, seen is then set).
    struct hold_trigger {
        uint32_t node;
        std::string event;
        bool seen;
    };
    std::vector<hold_trigger> hold_on;
    std::vector<uint32_t> drop_seen;  // frames seen so far per drop rule
    std::vector<uint32_t> alter_seen;  // frames seen so far per alter rule
    std::vector<air_hub_fader> faders;  // with fading: link from nodes[i] to nodes[j] at i * N + j
};

namespace {

hub_node *node_by_number(air_hub *h, uint32_t number) {
    for (hub_node &n : h->nodes)
        if (n.number == number) return &n;
    return nullptr;
}

const air_hub_link *link_of(const air_hub *h, uint32_t from, uint32_t to) {
    for (const air_hub_link &l : h->config.links)
        if (l.from == from && l.to == to) return &l;
    return nullptr;
}

bool link_on(const air_hub *h, uint32_t from, uint32_t to, float *db) {
    const air_hub_link *l = link_of(h, from, to);
    *db = l ? l->db : 0.0f;
    return !l || l->on;
}

void send_to(air_hub *h, const hub_node &n, const uint8_t *p, size_t size) {
    (void)::sendto(h->fd, p, size, 0, reinterpret_cast<const sockaddr *>(&n.addr), sizeof n.addr);
}

// The tick's air datagrams go out together, in one call.
void flush_air(air_hub *h) {
    size_t count = 0;
    for (size_t i = 0; i < h->nodes.size(); i++) {
        if (h->nodes[i].gone) continue;
        h->send_iov[count] = {h->air[i].data(), h->air[i].size()};
        h->send_msgs[count] = mmsghdr{};
        h->send_msgs[count].msg_hdr.msg_name = &h->nodes[i].addr;
        h->send_msgs[count].msg_hdr.msg_namelen = sizeof h->nodes[i].addr;
        h->send_msgs[count].msg_hdr.msg_iov = &h->send_iov[count];
        h->send_msgs[count].msg_hdr.msg_iovlen = 1;
        count++;
    }
    size_t sent = 0;
    while (sent < count) {
        const int n = ::sendmmsg(h->fd, h->send_msgs.data() + sent, static_cast<unsigned>(count - sent), 0);
        if (n <= 0) break;  // a node that cannot be reached only misses its air
        sent += static_cast<size_t>(n);
    }
}

// Adds white noise to a node's block at the set SNR. On the fixed floor its level is the same for
// every node and block; in the follow mode it follows the power of the signal the node hears
// (smoothed over its non-silent blocks), so a weak link is as noisy as a strong one.
void add_noise(air_hub *h, hub_node &to, float *mix, size_t count) {
    if (h->config.noise_mode == AIR_HUB_NOISE_FLOOR) {
        std::normal_distribution<float> gauss(
            0.0f, float(std::sqrt(air_hub_noise_variance(AIR_HUB_FULL_SCALE_POWER, h->config.noise_snr_db))));
        for (size_t i = 0; i < count; i++) mix[i] += gauss(to.noise_rng);
        return;
    }
    double power = 0.0;
    for (size_t i = 0; i < count; i++) power += double(mix[i]) * mix[i];
    power /= double(count);
    if (power > kSilentPower) {
        to.signal_power = to.heard_signal ? 0.8 * to.signal_power + 0.2 * power : power;
        to.heard_signal = true;
    }
    std::normal_distribution<float> gauss(0.0f, float(std::sqrt(air_hub_noise_variance(to.signal_power,
                                                                                          h->config.noise_snr_db))));
    for (size_t i = 0; i < count; i++) mix[i] += gauss(to.noise_rng);
}

// WWV as the node's radio hears it in this tick's block, when its dial is on a WWV carrier; false
// (nothing written) when it is not. A new dial starts the signal afresh.
bool put_wwv(air_hub *h, hub_node &to, float *mix, size_t count) {
    const double carrier = to.wwv ? air_hub_wwv_carrier_of(to.dial_hz) : 0.0;
    if (carrier == 0.0) {
        to.playing_dial = 0;
        return false;
    }
    if (to.playing_dial != to.dial_hz) {
        const air_hub_wwv &w = *to.wwv;
        // The node dates sample j of the block of tick k at its wall clock plus (k x 512 + j) samples.
        const double block_s = double(h->tick) * double(LB_MAX_BLOCK) / kSampleRate;
        wwv_synth_config cfg;
        cfg.utc_start = double(w.wall_ms + w.delta_ms) / 1000.0 + block_s;
        cfg.carrier_hz = carrier;
        // The dial reads high by radio_ppm: the radio is really tuned below it.
        const double real_hz = double(to.dial_hz) / (1.0 + w.radio_ppm * 1e-6);
        cfg.doppler_hz = carrier - real_hz - 1000.0;
        cfg.snr_db = w.snr_db;
        cfg.seed = to.number;
        if (!to.stream) to.stream = std::make_unique<wwv_synth_stream>();
        wwv_synth_stream_start(to.stream.get(), cfg);
        to.playing_dial = to.dial_hz;
    }
    wwv_synth_stream_fill(to.stream.get(), mix, count);
    return true;
}

// A mirrored "rig_dummy_set_freq" of a node that hears WWV moves its dial.
void follow_dial(hub_node &n, const uint8_t *text, size_t len) {
    if (!n.wwv) return;
    const std::string event(reinterpret_cast<const char *>(text), len);
    if (event.find("\"event\":\"rig_dummy_set_freq\"") == std::string::npos) return;
    const int64_t hz = json_get_int64(event.c_str(), "hz", -1);
    if (hz > 0) n.dial_hz = uint64_t(hz);
}

void put_audio_air(air_hub *h, hub_node &to, std::vector<uint8_t> &out) {
    float mix[LB_MAX_BLOCK] = {};
    const bool on_wwv = put_wwv(h, to, mix, LB_MAX_BLOCK);
    for (const hub_node &from : h->nodes) {
        if (on_wwv) break;  // the radio is away from the others' frequency
        float db = 0.0f;
        if (&from == &to || !link_on(h, from.number, to.number, &db)) continue;
        const float gain = std::pow(10.0f, db / 20.0f);
        if (!h->faders.empty()) {
            const size_t from_at = size_t(&from - h->nodes.data()), to_at = size_t(&to - h->nodes.data());
            air_hub_fader_mix(&h->faders[from_at * h->nodes.size() + to_at], from.prev_i.data(), from.prev_q.data(),
                              LB_MAX_BLOCK, gain, mix);
            continue;
        }
        for (size_t i = 0; i < from.prev_tx.size() && i < LB_MAX_BLOCK; i++) mix[i] += gain * from.prev_tx[i];
    }
    if (to.off_frequency) air_hub_shift_block(&to.rx_shift, mix, LB_MAX_BLOCK);
    if (h->config.noise) add_noise(h, to, mix, LB_MAX_BLOCK);
    out.resize(LB_AUDIO_RX_BYTES);
    lb_put_head(out.data(), LB_AIR_AUDIO, 0, static_cast<uint32_t>(h->tick + 1), LB_MAX_BLOCK);
    lb_put_f32s(out.data() + LB_HEAD_BYTES, mix, LB_MAX_BLOCK);
}

void put_air_frame(std::vector<uint8_t> &out, uint8_t kind, const tx_frame &f, uint32_t from, float db,
                   bool with_payload) {
    air_frame head_rec{};
    head_rec.kind = kind;
    head_rec.lane = f.lane;
    head_rec.flag = 1;
    head_rec.offset = static_cast<int32_t>(f.position);
    head_rec.value = static_cast<int32_t>(f.length);
    head_rec.key = (static_cast<uint64_t>(from) << 32) | f.seq;
    head_rec.level_db = db;
    head_rec.payload_len = with_payload ? static_cast<uint16_t>(f.payload.size()) : 0;
    uint8_t head[AIR_FRAME_HEAD_BYTES];
    lb_put_air_frame_head(head, head_rec);
    out.insert(out.end(), head, head + sizeof head);
    if (with_payload) out.insert(out.end(), f.payload.begin(), f.payload.end());
}

void put_frames_air(air_hub *h, const hub_node &to, std::vector<uint8_t> &out) {
    out.assign(AIR_FRAMES_HEAD_BYTES, 0);
    uint32_t count = 0;
    for (const hub_node &from : h->nodes) {
        float db = 0.0f;
        if (&from == &to || !link_on(h, from.number, to.number, &db)) continue;
        for (const tx_frame &f : from.prev_frames) {
            if (out.size() + 2 * AIR_FRAME_HEAD_BYTES + f.payload.size() > LB_FRAMES_RX_BYTES) break;
            put_air_frame(out, 1, f, from.number, db, false);
            put_air_frame(out, 2, f, from.number, db, true);
            count += 2;
        }
    }
    lb_put_head(out.data(), LB_AIR_FRAMES, 0, static_cast<uint32_t>(h->tick + 1), 16);
    lb_put_u64(out.data() + 20, h->tick);
    lb_put_u32(out.data() + 28, 0);
    lb_put_u32(out.data() + 32, count);
}

// With fading: the analytic signal of the block a node sent last tick (silence when it sent less).
void analytic_of_prev(hub_node &n) {
    float block[LB_MAX_BLOCK] = {};
    for (size_t i = 0; i < n.prev_tx.size() && i < LB_MAX_BLOCK; i++) block[i] = n.prev_tx[i];
    n.prev_i.resize(LB_MAX_BLOCK);
    n.prev_q.resize(LB_MAX_BLOCK);
    air_hub_analytic_block(&n.analytic_history, block, LB_MAX_BLOCK, n.prev_i.data(), n.prev_q.data());
}

// Sends tick's air to every node and waits for their transmissions of it.
void begin_tick(air_hub *h) {
    for (hub_node &n : h->nodes) {
        n.prev_tx.swap(n.tx);
        n.tx.clear();
        n.prev_frames.swap(n.frames);
        n.frames.clear();
        if (!h->faders.empty()) analytic_of_prev(n);
    }
    for (size_t i = 0; i < h->nodes.size(); i++) {
        if (h->config.air == AIR_HUB_FRAMES)
            put_frames_air(h, h->nodes[i], h->air[i]);
        else
            put_audio_air(h, h->nodes[i], h->air[i]);
        h->nodes[i].answered = h->nodes[i].gone;
    }
    flush_air(h);
    h->tick_started_ms = h->last_hold_ms = now_ms();
}

bool all_answered(const air_hub *h) {
    for (const hub_node &n : h->nodes)
        if (!n.answered) return false;
    return true;
}

void write_timeline(air_hub *h, uint32_t node, const uint8_t *text, size_t len) {
    if (!h->config.timeline) return;
    std::string event(reinterpret_cast<const char *>(text), len);
    const bool object = !event.empty() && event.front() == '{' && event.back() == '}';
    if (object) {
        std::fprintf(h->config.timeline, "{\"node\":%u,\"tick\":%llu,\"event\":%s}\n", node,
                     static_cast<unsigned long long>(h->tick), event.c_str());
    } else {
        char *escaped = json_escape_string(event.c_str());  // a text cut short is kept as a string
        std::fprintf(h->config.timeline, "{\"node\":%u,\"tick\":%llu,\"event\":\"%s\"}\n", node,
                     static_cast<unsigned long long>(h->tick), escaped ? escaped : "");
        std::free(escaped);
    }
    std::fflush(h->config.timeline);
}

// An off-frequency node's block, shifted up by its offset; a silent block (a summary) still runs
// through, so the shifter's delayed tail of the last burst is sent.
void shift_tx(hub_node &n) {
    if (!n.off_frequency) return;
    if (n.tx.size() < LB_MAX_BLOCK) n.tx.resize(LB_MAX_BLOCK, 0.0f);
    air_hub_shift_block(&n.tx_shift, n.tx.data(), n.tx.size());
}

// Adds a sounding block, from sample first on, to the transmission's level.
void add_sound(hub_node &n, size_t first) {
    for (size_t i = first; i < n.tx.size(); i++) {
        const double v = n.tx[i];
        if (v == 0.0) {
            n.sound_gap++;
            continue;
        }
        n.sound_samples += n.sound_gap + 1;
        n.sound_gap = 0;
        n.sound_energy += v * v;
    }
}

// A node's transmission starting or ending to sound on the audio air goes to the timeline with
// the monotonic time it came ("t_us") and, for a start, the first sounding sample of its block
// ("at"): a test lines it up with what the node's radio was told and when. An end also gives the
// transmission's mean power from its first sounding sample to its last, in dB under a full-scale
// sine ("power_db"): on the fixed floor its SNR is the hub's SNR plus that and the link's level.
void note_sound(air_hub *h, hub_node &n, uint32_t type) {
    size_t first = 0;
    while (type == LB_TX_AUDIO && first < n.tx.size() && n.tx[first] == 0.0f) first++;
    const bool sounding = type == LB_TX_AUDIO && first < n.tx.size();
    if (sounding && n.sounding) add_sound(n, 0);
    if (sounding == n.sounding) return;
    n.sounding = sounding;
    if (sounding) {
        n.sound_energy = 0.0;
        n.sound_samples = n.sound_gap = 0;
        add_sound(n, first);
    }
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const unsigned long long us =
        static_cast<unsigned long long>(ts.tv_sec) * 1000000ull + static_cast<unsigned long long>(ts.tv_nsec) / 1000ull;
    char text[160];
    int len = 0;
    if (sounding) {
        len = std::snprintf(text, sizeof text, "{\"event\":\"air_audio_on\",\"t_us\":%llu,\"at\":%zu}", us, first);
    } else {
        const double power = n.sound_samples ? n.sound_energy / double(n.sound_samples) : 0.0;
        const double db = power > 0.0 ? 10.0 * std::log10(power / AIR_HUB_FULL_SCALE_POWER) : -999.0;
        len = std::snprintf(text, sizeof text, "{\"event\":\"air_audio_off\",\"t_us\":%llu,\"at\":0,\"power_db\":%.2f}",
                            us, db);
    }
    write_timeline(h, n.number, reinterpret_cast<const uint8_t *>(text), size_t(len));
}

void take_tx(air_hub *h, hub_node &n, const uint8_t *dg, size_t size, uint32_t type) {
    if (n.answered) {
        n.stats.extra++;
        return;
    }
    const uint32_t seq = lb_get_u32(dg + 12);
    if (n.seq_known && seq != n.last_seq + 1) n.stats.seq_errors++;
    n.seq_known = true;
    n.last_seq = seq;
    n.answered = true;
    n.stats.tx++;
    if (type == LB_TX_AUDIO) {
        const uint32_t count =
            std::min<uint32_t>(lb_get_u32(dg + 16), static_cast<uint32_t>((size - LB_HEAD_BYTES) / 4));
        n.tx.resize(count);
        lb_get_f32s(n.tx.data(), dg + LB_HEAD_BYTES, count);
    }
    if (h->config.air == AIR_HUB_AUDIO) note_sound(h, n, type);
    shift_tx(n);
}

// True when a drop rule takes this frame of node n off the air.
bool dropped_by_rule(air_hub *h, const hub_node &n, const uint8_t *dg) {
    const std::string name(reinterpret_cast<const char *>(dg + 40), strnlen(reinterpret_cast<const char *>(dg + 40), 23));
    bool drop = false;
    for (size_t i = 0; i < h->config.drops.size(); i++) {
        const air_hub_drop &d = h->config.drops[i];
        if (d.node == n.number && d.name == name && ++h->drop_seen[i] == d.nth) drop = true;
    }
    return drop;
}

// The alter rules' changes to a frame of node n that stays on the air.
void alter_by_rules(air_hub *h, const hub_node &n, const uint8_t *dg, std::vector<uint8_t> &payload) {
    const std::string name(reinterpret_cast<const char *>(dg + 40), strnlen(reinterpret_cast<const char *>(dg + 40), 23));
    for (size_t i = 0; i < h->config.alters.size(); i++) {
        const air_hub_alter &a = h->config.alters[i];
        if (a.node != n.number || a.name != name) continue;
        if (++h->alter_seen[i] >= a.from && a.byte < payload.size()) payload[a.byte] ^= a.mask;
    }
}

void take_frame(air_hub *h, hub_node &n, const uint8_t *dg, size_t size) {
    if (size < LB_TX_FRAME_HEAD_BYTES) return;
    if (dropped_by_rule(h, n, dg)) {
        n.stats.dropped++;
        return;
    }
    tx_frame f;
    f.seq = lb_get_u32(dg + 20);
    f.position = static_cast<int32_t>(lb_get_u32(dg + 24));
    f.length = static_cast<int32_t>(lb_get_u32(dg + 28));
    f.lane = dg[36];
    const size_t len = std::min<size_t>(lb_get_u16(dg + 38), size - LB_TX_FRAME_HEAD_BYTES);
    f.payload.assign(dg + LB_TX_FRAME_HEAD_BYTES,
                     dg + LB_TX_FRAME_HEAD_BYTES + std::min(len, AIR_FRAME_PAYLOAD_MAX));
    alter_by_rules(h, n, dg, f.payload);
    n.frames.push_back(std::move(f));
    n.stats.frames++;
}

const char *air_name(int air) { return air == AIR_HUB_FRAMES ? "frames" : "audio"; }

// A node on the other air sends what this hub never mixes: nothing it sends arrives. Said once
// per node, with the fix on either side.
void check_air_kind(air_hub *h, hub_node &n, uint32_t type) {
    const int node_air = type == LB_TX_AUDIO ? AIR_HUB_AUDIO : AIR_HUB_FRAMES;
    if (node_air == h->config.air || n.air_mismatch_told) return;
    n.air_mismatch_told = true;
    std::fprintf(stderr,
                 "air-hub: node %u is on the %s air but this hub runs the %s air: nothing it sends arrives. "
                 "Start it with MULTI_LOOPBACK_AIR=%s, or this hub with --air %s.\n",
                 n.number, air_name(node_air), air_name(h->config.air), air_name(h->config.air),
                 air_name(node_air));
    std::fflush(stderr);
}

// "link FROM:TO:DB|off" from anyone on the hub's port switches that link from the next tick on;
// the sender gets "link ok" or "link bad".
bool take_link_command(air_hub *h, const uint8_t *dg, size_t size, const sockaddr_in &from) {
    constexpr std::string_view kWord = "link ";
    const std::string_view text(reinterpret_cast<const char *>(dg), size);
    if (text.substr(0, kWord.size()) != kWord) return false;
    air_hub_link l{};
    const std::string value(text.substr(kWord.size()));
    const bool ok = air_hub_parse_link(value.c_str(), &l);
    if (ok) air_hub_set_link(h, l);
    const char *answer = ok ? "link ok" : "link bad";
    (void)::sendto(h->fd, answer, std::strlen(answer), 0, reinterpret_cast<const sockaddr *>(&from), sizeof from);
    return true;
}

// "offset NODE:HZ" from anyone on the hub's port sets that node's radio offset from the next tick
// on; the sender gets "offset ok" or "offset bad" (also for a node the hub does not know, or on the
// frames air, which carries no audio to shift).
bool take_offset_command(air_hub *h, const uint8_t *dg, size_t size, const sockaddr_in &from) {
    constexpr std::string_view kWord = "offset ";
    const std::string_view text(reinterpret_cast<const char *>(dg), size);
    if (text.substr(0, kWord.size()) != kWord) return false;
    air_hub_offset o{};
    const std::string value(text.substr(kWord.size()));
    const bool ok = h->config.air == AIR_HUB_AUDIO && air_hub_parse_offset(value.c_str(), &o) &&
                    node_by_number(h, o.node);
    if (ok) air_hub_set_offset(h, o);
    const char *answer = ok ? "offset ok" : "offset bad";
    (void)::sendto(h->fd, answer, std::strlen(answer), 0, reinterpret_cast<const sockaddr *>(&from),
                   sizeof from);
    return true;
}

// "hold-on NODE:EVENT[,NODE:EVENT]..." from anyone on the hub's port: once each node named has
// mirrored its event (the event word of a log line) from now on, the air is held before the next
// tick until a "go", so a test acts at that air time however late it runs. The sender gets
// "hold-on ok" or "hold-on bad" (a node the hub does not know, an empty event); a new "hold-on"
// replaces one not reached yet.
bool take_hold_on_command(air_hub *h, const uint8_t *dg, size_t size, const sockaddr_in &from) {
    constexpr std::string_view kWord = "hold-on ";
    const std::string_view text(reinterpret_cast<const char *>(dg), size);
    if (text.substr(0, kWord.size()) != kWord) return false;
    std::vector<air_hub::hold_trigger> triggers;
    bool ok = true;
    std::string_view rest = text.substr(kWord.size());
    for (bool more = true; ok && more;) {
        const size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        more = comma != std::string_view::npos;
        if (more) rest = rest.substr(comma + 1);
        const size_t colon = item.find(':');
        const std::string number(item.substr(0, colon));
        char *end = nullptr;
        const unsigned long node = std::strtoul(number.c_str(), &end, 10);
        ok = colon != std::string_view::npos && colon + 1 < item.size() && !number.empty() && *end == 0 &&
             node_by_number(h, uint32_t(node));
        if (ok) triggers.push_back({uint32_t(node), std::string(item.substr(colon + 1)), false});
    }
    if (ok) h->hold_on = std::move(triggers);
    const char *answer = ok ? "hold-on ok" : "hold-on bad";
    (void)::sendto(h->fd, answer, std::strlen(answer), 0, reinterpret_cast<const sockaddr *>(&from),
                   sizeof from);
    return true;
}

// A node's mirrored log line meets the hold asked: once every event is seen, the air is held
// before the next tick.
void follow_hold_on(air_hub *h, uint32_t node, const uint8_t *text, size_t len) {
    if (h->hold_on.empty()) return;
    const std::string_view line(reinterpret_cast<const char *>(text), len);
    bool all = true;
    for (air_hub::hold_trigger &t : h->hold_on) {
        if (!t.seen && t.node == node && line.find("\"event\":\"" + t.event + "\"") != std::string_view::npos)
            t.seen = true;
        all = all && t.seen;
    }
    if (!all) return;
    h->hold_on.clear();
    h->held = true;
    h->hold_told = false;
    h->config.hold_at = int64_t(h->started ? h->tick + 1 : 0);
}

// "go" from anyone on the hub's port lets a held air run on; the sender gets "go ok" (also when the
// air was not held, or not held yet: the hold is then passed over).
bool take_go_command(air_hub *h, const uint8_t *dg, size_t size, const sockaddr_in &from) {
    if (std::string_view(reinterpret_cast<const char *>(dg), size) != "go") return false;
    h->held = false;
    const char *answer = "go ok";
    (void)::sendto(h->fd, answer, std::strlen(answer), 0, reinterpret_cast<const sockaddr *>(&from),
                   sizeof from);
    return true;
}

// A dropped node that sends again is waited for from the next tick on; a block it sends now is
// taken as this tick's.
void take_back(hub_node &n, uint32_t type) {
    if (!n.gone || (type != LB_HELLO && type != LB_TX_AUDIO && type != LB_TX_SUMMARY)) return;
    n.gone = false;
    n.seq_known = false;
    if (type != LB_HELLO) n.answered = false;
    std::fprintf(stderr, "air-hub: node %u sends again: taken back\n", n.number);
    std::fflush(stderr);
}

void take_datagram(air_hub *h, const uint8_t *dg, size_t size, const sockaddr_in &from) {
    if (take_link_command(h, dg, size, from)) return;
    if (take_offset_command(h, dg, size, from)) return;
    if (take_go_command(h, dg, size, from)) return;
    if (take_hold_on_command(h, dg, size, from)) return;
    if (size < LB_HEAD_BYTES || lb_get_u32(dg) != LB_MAGIC) return;
    const uint32_t type = lb_get_u32(dg + 4);
    const uint32_t number = lb_get_u32(dg + 8);
    hub_node *n = node_by_number(h, number);
    if (!n) return;
    n->addr = from;
    n->known = true;
    take_back(*n, type);
    switch (type) {
        case LB_HELLO:
            break;  // never answered with air: the lock-step sends air once per tick
        case LB_TX_AUDIO:
        case LB_TX_SUMMARY:
            check_air_kind(h, *n, type);
            if (h->started) take_tx(h, *n, dg, size, type);
            break;
        case LB_TX_FRAME:
            check_air_kind(h, *n, type);
            if (h->started) take_frame(h, *n, dg, size);
            break;
        case LB_LOG_EVENT: {
            const size_t len = std::min<size_t>(lb_get_u32(dg + 16), size - LB_HEAD_BYTES);
            write_timeline(h, number, dg + LB_HEAD_BYTES, len);
            follow_dial(*n, dg + LB_HEAD_BYTES, len);
            follow_hold_on(h, number, dg + LB_HEAD_BYTES, len);
            break;
        }
        default:
            break;
    }
}

// Nodes that answered wait for a slow one, and every node known waits while the air is held: a
// hold each second keeps their reads from expiring.
void send_holds(air_hub *h) {
    const uint64_t now = now_ms();
    if (now - h->last_hold_ms < kHoldEveryMs) return;
    h->last_hold_ms = now;
    uint8_t hold[LB_HEAD_BYTES];
    lb_put_head(hold, LB_AIR_HOLD, 0, 0, 0);
    for (const hub_node &n : h->nodes)
        if ((n.answered || (h->held && n.known)) && !n.gone) {
            send_to(h, n, hold, sizeof hold);
            h->holds++;
        }
}

// Nodes that sent nothing for gone_after_ms since the tick began (a killed daemon) are dropped, so
// the others' clock does not stop with them.
void drop_silent(air_hub *h) {
    if (h->config.gone_after_ms == 0 || now_ms() - h->tick_started_ms < h->config.gone_after_ms) return;
    for (hub_node &n : h->nodes) {
        if (n.answered) continue;
        n.gone = true;
        n.answered = true;
        n.stats.gone++;
        std::fprintf(stderr, "air-hub: node %u sent nothing for %llu ms: dropped until it sends again\n",
                     n.number, static_cast<unsigned long long>(h->config.gone_after_ms));
        std::fflush(stderr);
    }
}

bool all_known(const air_hub *h) {
    for (const hub_node &n : h->nodes)
        if (!n.known) return false;
    return !h->nodes.empty();
}

// Whether the air is held before tick (until a "go"); said once on the progress output, "air-hub:
// held at tick N", when every node waits for it.
bool hold_before(air_hub *h, uint64_t tick) {
    if (!h->held || uint64_t(h->config.hold_at) != tick) return false;
    if (!h->hold_told) {
        h->hold_told = true;
        h->last_hold_ms = 0;  // the first hold goes at once
        if (h->config.progress) {
            std::fprintf(h->config.progress, "air-hub: held at tick %llu\n", static_cast<unsigned long long>(tick));
            std::fflush(h->config.progress);
        }
    }
    return true;
}

// Real-time pacing: the next tick's start in ms since the run began.
uint64_t tick_due_ms(const air_hub *h) {
    return h->run_start_ms + static_cast<uint64_t>(static_cast<double>(h->tick) * kBlockSeconds * 1000.0);
}

// Takes the datagrams queued now, a batch per call; with wait, the first call blocks until one
// comes or the socket's receive time-out passes. False when nothing came.
bool take_queued(air_hub *h, bool wait) {
    bool any = false;
    for (;;) {
        for (unsigned i = 0; i < kRecvBatch; i++) {
            h->recv_msgs[i] = mmsghdr{};
            h->recv_msgs[i].msg_hdr.msg_name = &h->recv_from[i];
            h->recv_msgs[i].msg_hdr.msg_namelen = sizeof h->recv_from[i];
            h->recv_msgs[i].msg_hdr.msg_iov = &h->recv_iov[i];
            h->recv_msgs[i].msg_hdr.msg_iovlen = 1;
        }
        const int flags = wait && !any ? MSG_WAITFORONE : MSG_DONTWAIT;
        const int got = ::recvmmsg(h->fd, h->recv_msgs.data(), kRecvBatch, flags, nullptr);
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) h->failed_errno = errno;
        if (got <= 0) return any;
        any = true;
        for (int i = 0; i < got; i++)
            take_datagram(h, static_cast<const uint8_t *>(h->recv_iov[i].iov_base), h->recv_msgs[i].msg_len,
                          h->recv_from[i]);
        if (static_cast<unsigned>(got) < kRecvBatch) return true;  // the queue is empty
    }
}

// The fields of a "A:B:C" option text, empty ones kept.
std::vector<std::string> colon_fields(const char *text) {
    std::vector<std::string> parts;
    for (const char *p = text;;) {
        const char *c = std::strchr(p, ':');
        parts.emplace_back(p, c ? size_t(c - p) : std::strlen(p));
        if (!c) break;
        p = c + 1;
    }
    return parts;
}

}  // namespace

bool air_hub_parse_wwv(const char *text, air_hub_wwv *out) {
    if (!text || !out) return false;
    const std::vector<std::string> parts = colon_fields(text);
    if (parts.size() != 4 && parts.size() != 5) return false;
    for (const std::string &t : parts)
        if (t.empty()) return false;
    air_hub_wwv w;
    char *end = nullptr;
    const unsigned long node = std::strtoul(parts[0].c_str(), &end, 10);
    if (*end != '\0' || parts[0][0] == '-' || node == 0 || node > 0xFFFFFFFFul) return false;
    w.node = uint32_t(node);
    w.wall_ms = std::strtoll(parts[1].c_str(), &end, 10);
    if (*end != '\0' || w.wall_ms <= 0) return false;
    w.delta_ms = std::strtoll(parts[2].c_str(), &end, 10);
    if (*end != '\0') return false;
    w.radio_ppm = std::strtod(parts[3].c_str(), &end);
    if (*end != '\0' || !std::isfinite(w.radio_ppm) || std::fabs(w.radio_ppm) > 1000.0) return false;
    if (parts.size() == 5) {
        w.snr_db = std::strtod(parts[4].c_str(), &end);
        if (*end != '\0' || !std::isfinite(w.snr_db)) return false;
    }
    *out = w;
    return true;
}

double air_hub_wwv_carrier_of(uint64_t dial_hz) {
    static const double carriers[] = {2.5e6, 5e6, 10e6, 15e6, 20e6, 25e6};
    for (double c : carriers)
        if (double(dial_hz) < c && c - double(dial_hz) <= 3000.0) return c;
    return 0.0;
}

double air_hub_noise_variance(double signal_power, float snr_db) {
    // White noise spreads its variance evenly over 0..rate/2; the band holds its share of that.
    return signal_power / std::pow(10.0, double(snr_db) / 10.0) * (kSampleRate / 2.0) / kNoiseBandHz;
}

bool air_hub_parse_noise_mode(const char *text, int *mode) {
    if (!text || !mode) return false;
    if (std::strcmp(text, "floor") == 0) {
        *mode = AIR_HUB_NOISE_FLOOR;
    } else if (std::strcmp(text, "follow") == 0) {
        *mode = AIR_HUB_NOISE_FOLLOW;
    } else {
        return false;
    }
    return true;
}

bool air_hub_parse_link(const char *text, air_hub_link *out) {
    if (!text || !out) return false;
    unsigned from = 0, to = 0;
    int used = 0;
    if (std::sscanf(text, "%u:%u:%n", &from, &to, &used) != 2 || used == 0) return false;
    const char *level = text + used;
    air_hub_link l{from, to, true, 0.0f};
    if (std::string_view(level) == "off") {
        l.on = false;
    } else {
        char *end = nullptr;
        l.db = std::strtof(level, &end);
        if (end == level || *end != '\0' || !std::isfinite(l.db)) return false;
    }
    *out = l;
    return true;
}

void air_hub_set_link(air_hub *h, const air_hub_link &link) {
    for (air_hub_link &l : h->config.links)
        if (l.from == link.from && l.to == link.to) {
            l = link;
            return;
        }
    h->config.links.push_back(link);
}

bool air_hub_parse_offset(const char *text, air_hub_offset *out) {
    if (!text || !out) return false;
    char *end = nullptr;
    const unsigned long node = std::strtoul(text, &end, 10);
    if (end == text || *end != ':' || node == 0 || node > 0xFFFFFFFFul || text[0] == '-' || text[0] == '+')
        return false;
    const char *value = end + 1;
    const float hz = std::strtof(value, &end);
    if (end == value || *end != '\0' || !std::isfinite(hz) || std::fabs(hz) > AIR_HUB_OFFSET_MAX_HZ)
        return false;
    *out = {uint32_t(node), hz};
    return true;
}

void air_hub_set_offset(air_hub *h, const air_hub_offset &offset) {
    hub_node *n = h ? node_by_number(h, offset.node) : nullptr;
    if (!n) return;
    if (!n->off_frequency) {
        // Both streams start delayed from here on; a node put back on frequency stays delayed.
        n->off_frequency = true;
        air_hub_shift_init(&n->tx_shift, 0.0);
        air_hub_shift_init(&n->rx_shift, 0.0);
    }
    n->tx_shift.hz = offset.hz;
    n->rx_shift.hz = -offset.hz;
}

bool air_hub_parse_drop(const char *text, air_hub_drop *out) {
    if (!text || !out) return false;
    const char *colon = std::strchr(text, ':');
    const char *last = std::strrchr(text, ':');
    if (!colon || last == colon) return false;
    char *end = nullptr;
    const unsigned long node = std::strtoul(text, &end, 10);
    const unsigned long nth = std::strtoul(last + 1, &end, 10);
    if (end == last + 1 || *end != '\0' || colon == text || nth == 0 || node == 0) return false;
    out->node = uint32_t(node);
    out->name.assign(colon + 1, last);
    out->nth = uint32_t(nth);
    return !out->name.empty();
}

bool air_hub_parse_alter(const char *text, air_hub_alter *out) {
    if (!text || !out) return false;
    // NODE first, then the three numbers after the name (a name holds no ':').
    const std::vector<std::string> parts = colon_fields(text);
    if (parts.size() != 5 || parts[1].empty()) return false;
    unsigned long v[4];
    const size_t at[4] = {0, 2, 3, 4};
    for (int i = 0; i < 4; i++) {
        const std::string &t = parts[at[i]];
        char *end = nullptr;
        if (t.empty() || t[0] == '-' || t[0] == '+') return false;
        v[i] = std::strtoul(t.c_str(), &end, 0);
        if (*end != '\0' || v[i] > 0xFFFFFFFFul) return false;
    }
    if (v[0] == 0 || v[1] == 0 || v[3] == 0 || v[3] > 0xFF) return false;
    *out = {uint32_t(v[0]), parts[1], uint32_t(v[1]), uint32_t(v[2]), uint8_t(v[3])};
    return true;
}

air_hub *air_hub_create(const air_hub_config &config) {
    auto h = std::make_unique<air_hub>();
    h->config = config;
    h->air.resize(config.nodes.size());
    h->send_msgs.resize(config.nodes.size());
    h->send_iov.resize(config.nodes.size());
    h->recv_buf.resize(kRecvBatch * kRecvBytes);
    h->recv_from.resize(kRecvBatch);
    h->recv_msgs.resize(kRecvBatch);
    h->recv_iov.resize(kRecvBatch);
    for (unsigned i = 0; i < kRecvBatch; i++) h->recv_iov[i] = {h->recv_buf.data() + i * kRecvBytes, kRecvBytes};
    h->held = config.hold_at >= 0;
    h->drop_seen.assign(config.drops.size(), 0);
    h->alter_seen.assign(config.alters.size(), 0);
    for (uint32_t number : config.nodes) {
        hub_node n;
        n.number = number;
        n.stats.node = number;
        n.noise_rng.seed(config.noise_seed * 1000003u + number);
        for (const air_hub_wwv &w : h->config.wwv)
            if (w.node == number) n.wwv = &w;
        h->nodes.push_back(std::move(n));
    }
    if (config.air == AIR_HUB_AUDIO)
        for (const air_hub_offset &o : config.offsets) air_hub_set_offset(h.get(), o);
    if (config.air == AIR_HUB_AUDIO && air_hub_fading_profile_of(config.fading)) {
        // Each direction of each pair fades on its own, from a seed of its own.
        const size_t count = h->nodes.size();
        h->faders.resize(count * count);
        for (size_t i = 0; i < count; i++)
            for (size_t j = 0; j < count; j++) {
                std::seed_seq seq{config.fading_seed, h->nodes[i].number, h->nodes[j].number};
                uint64_t words[2];
                seq.generate(words, words + 2);
                air_hub_fader_init(&h->faders[i * count + j], config.fading, words[0] << 32 | words[1]);
            }
    }
    h->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(config.port);
    if (h->fd < 0 || ::inet_pton(AF_INET, config.bind.c_str(), &a.sin_addr) != 1 ||
        ::bind(h->fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        std::fprintf(stderr, "air-hub: cannot listen on %s:%u: %s\n", config.bind.c_str(), config.port,
                     std::strerror(errno));
        if (h->fd >= 0) ::close(h->fd);
        return nullptr;
    }
    socklen_t len = sizeof a;
    ::getsockname(h->fd, reinterpret_cast<sockaddr *>(&a), &len);
    h->port = ntohs(a.sin_port);
    const int buffer = 4 << 20;
    (void)::setsockopt(h->fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // A blocking receive gives up after a poll interval, so stops and holds are still seen.
    const timeval wait{0, kPollMs * 1000};
    (void)::setsockopt(h->fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return h.release();
}

uint16_t air_hub_port(const air_hub *hub) { return hub ? hub->port : 0; }

bool air_hub_run(air_hub *h, const std::atomic<bool> &stop) {
    while (!stop.load() && !h->failed_errno) {
        if (!h->started && all_known(h) && !hold_before(h, 0)) {
            h->started = true;
            h->run_start_ms = now_ms();
            begin_tick(h);
        }
        if (h->started && all_answered(h) && !hold_before(h, h->tick + 1)) {
            const bool due = h->config.free_pacing || now_ms() >= tick_due_ms(h);
            if (due) {
                h->tick++;
                if (h->config.progress && h->tick % 100 == 0) {
                    std::fprintf(h->config.progress, "air-hub: tick %llu\n",
                                 static_cast<unsigned long long>(h->tick));
                    std::fflush(h->config.progress);
                }
                begin_tick(h);
                continue;
            }
        }
        int wait = kPollMs;
        if (h->started && all_answered(h) && !h->config.free_pacing) {
            const uint64_t due = tick_due_ms(h), now = now_ms();
            wait = due > now ? static_cast<int>(std::min<uint64_t>(due - now, kPollMs)) : 0;
        }
        if (wait == kPollMs) {
            take_queued(h, true);  // blocks at most the socket's time-out, kPollMs
        } else {
            pollfd p{h->fd, POLLIN, 0};
            if (::poll(&p, 1, wait) > 0) take_queued(h, false);
        }
        if (h->started && !all_answered(h)) {
            send_holds(h);
            drop_silent(h);
        } else if (h->held) {
            send_holds(h);
        }
    }
    if (!h->failed_errno) return true;
    std::fprintf(stderr, "air-hub: receiving on port %u failed at tick %llu: %s. The hub stops.\n", h->port,
                 static_cast<unsigned long long>(h->tick), std::strerror(h->failed_errno));
    std::fflush(stderr);
    return false;
}

air_hub_stats air_hub_get_stats(const air_hub *h) {
    air_hub_stats s{};
    if (!h) return s;
    s.ticks = h->tick;
    s.holds = h->holds;
    for (const hub_node &n : h->nodes) s.nodes.push_back(n.stats);
    return s;
}

void air_hub_destroy(air_hub *h) {
    if (!h) return;
    if (h->fd >= 0) ::close(h->fd);
    delete h;
}
