/*
 * Keeps one companion radio connected over a serial port or Bluetooth, with one thread per link
 * that does all the work on the port. link_main opens a transport, introduces the station, reads
 * the channels, then goes round a loop: handle pushes, fetch messages, refresh statistics and
 * contacts when due, carry out one queued request, wait for input. Other threads copy the status
 * and contacts or add to the request ring, under mu; results come back through the sink, called on
 * the link thread with mu free. A new command goes out only after the wait for the previous answer
 * has ended. When a connection fails, the status is marked disconnected before the queue is
 * emptied, and the port is opened again after a growing pause.
 */
#include "daemon/meshcore/mc_link.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/env_settings.h"
#include "common/log.h"
#include "common/platform.h"
#include "common/thread_start.h"
#include "daemon/meshcore/mc_ble.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_port.h"
#include "daemon/rig/rig_serial.h"

// The keys of these two channels are derived from the names, and read_channels finds them on the
// radio by key. Changing a name here therefore makes the link look for, and add, a different
// channel.
const char *const MC_CHAT_CHANNEL = "#zevra";
const char *const MC_DATA_CHANNEL = "#zevradata";

namespace {

constexpr uint64_t kSettleMs = 1000;
// The pause between attempts doubles from the first value to the maximum: 1, 2, 4, 8, 16, then 30
// seconds.
constexpr uint32_t kBackoffFirstMs = 1000;
constexpr uint32_t kBackoffMaxMs = 30000;
// A fetch is made this often even without a push from the radio, so a lost push delays messages
// but does not strand them.
constexpr uint64_t kFetchEveryMs = 30000;
constexpr uint64_t kStatsEveryMs = 30000;
// Between full contact reads only the changes are asked for. Since merging changes never removes a
// contact, the slower full read is what brings the list back in step with the radio.
constexpr uint64_t kContactsEveryMs = 300000;
constexpr uint64_t kFullContactsEveryMs = 1800000;
// A connection has to last this long before the pause goes back to its first value. Without it, a
// radio that connects and drops at once would be reopened every second.
constexpr uint64_t kStableConnectionMs = 60000;
// More than this many dropped bytes since the last mark ask for a new introduction, at most once
// per kJunkQuietMs.
constexpr uint32_t kJunkReintroduce = 16;
constexpr uint64_t kJunkQuietMs = 60000;
constexpr uint64_t kReintroduceDeadlineMs = 15000;
constexpr uint64_t kReintroduceRetryMs = 2000;
// Upper bound for one fetch, so a radio with a long backlog cannot keep statistics, contacts and
// queued requests from their turn.
constexpr int kMaxFetch = 32;
constexpr const char *kAppName = "zevra";

uint64_t now_ms() { return platform_raw_ms(); }

// A serial port as the link's transport.
int serial_wait(mc_transport *t, int ms) { return rig_serial_wait_input(static_cast<rig_serial *>(t->state), ms); }
int serial_read(mc_transport *t, uint8_t *buf, size_t size, int ms) {
    return rig_serial_read(static_cast<rig_serial *>(t->state), buf, size, ms);
}
int serial_write(mc_transport *t, const uint8_t *frame, size_t len) {
    return rig_serial_write(static_cast<rig_serial *>(t->state), frame, len);
}
void serial_flush(mc_transport *t) { rig_serial_flush_input(static_cast<rig_serial *>(t->state)); }
// Ends both the port and the transport that open_port allocated, so t must not be used afterwards;
// close_transport clears its pointer for that reason.
void serial_close(mc_transport *t) {
    rig_serial_close(static_cast<rig_serial *>(t->state));
    delete t;
}
const mc_transport_ops SERIAL_OPS = {
    .wait = serial_wait, .read = serial_read, .write = serial_write, .flush = serial_flush, .close = serial_close};

// Copies at most size - 1 bytes and always ends the text. The size must be at least 1, since size
// - 1 would wrap at zero. The cut is made by bytes: 10 bytes into a field of 8 leave the first 7
// and the terminator.
void cut_copy(char *dst, size_t size, const char *src, size_t len) {
    const size_t n = std::min(len, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// A text the radio sent (node, channel and contact names, firmware, maker) as printable text:
// control bytes become '?' byte for byte, so lengths stay and clients show no control sequences.
void radio_text_copy(char *dst, size_t size, const char *src, size_t len) {
    cut_copy(dst, size, src, len);
    log_neutralise_controls(dst);
}

void key_hex8(const uint8_t *key, char out[9]) { std::snprintf(out, 9, "%02x%02x%02x%02x", key[0], key[1], key[2], key[3]); }

// What one wait for an answer gave.
enum wait_result { W_GOT, W_ERROR, W_NONE, W_FATAL };

// The answers one command accepts. With p1 set, the second byte of the frame must match too:
// asking for channel slot 3 then passes over a late answer for slot 2.
struct mc_want {
    uint8_t codes[6];
    int count;
    int p1;  // -1: any
};

struct queued_request {
    mc_request req;
    uint32_t id;
};

// Shared by every link in the process, so an id is not reused when a link is stopped and a new one
// created.
std::atomic<uint32_t> g_request_ids{0};

// Zero is skipped when the counter wraps, because mc_link_post_why returns 0 for a refused
// request.
uint32_t next_request_id() {
    uint32_t id;
    do id = g_request_ids.fetch_add(1) + 1;
    while (id == 0);
    return id;
}

}  // namespace

// The thread is the only user of the fields below the link-thread mark, so they need no lock. The
// status, the queue with head and count, and the contacts with contacts_ms are shared and need mu.
// The port, address, pin, identity and sink are filled in before the thread starts and only read
// after that.
struct mc_link {
    std::atomic<bool> running{false};
    platform_thread *thread = nullptr;
    thread_start started;
    // Not recursive, and both record_recent and set_error take it. Release it before calling them,
    // and before calling the sink, which may come back into the link.
    std::mutex mu;
    mc_status status{};
    std::string port;
    char ble_address[40] = "";
    char pin[7] = "";
    mc_port_id identity{};
    mc_link_sink sink{};
    // A ring: head is the oldest request and count the number waiting, so the next free place is
    // (head + count) modulo MC_QUEUE.
    queued_request queue[MC_QUEUE]{};
    int head = 0, count = 0;
    std::vector<mc_contact> contacts;
    uint64_t contacts_ms = 0;  // last completed read, 0 none

    // Link thread only.
    mc_transport *tr = nullptr;
    mc_deframer df{};
    uint8_t rx[MC_PAYLOAD_MAX]{};
    // Dropped bytes of earlier connections. The deframer counts from its own start, so the total
    // shown is this plus its current count.
    uint64_t dropped_before = 0;
    // Waits that ran out in a row with no whole frame in between. The third ends the connection.
    int misses = 0;
    bool clock_ahead = false;
    uint64_t next_stats = 0, next_contacts = 0, last_contacts = 0, last_full = 0, last_fetch = 0;
    // The newest change time the radio has reported for its contacts; the next partial read asks
    // only for what is newer. 0 asks for the whole list.
    uint32_t since = 0;
    // Flags set while another exchange may be under way and acted on later by the main loop, so
    // that no second command is sent in the middle of a wait.
    bool messages_waiting = false, reintro_wanted = false, reboot_asked = false;
    uint64_t reintro_deadline = 0, reintro_next = 0, last_junk_reintro = 0;
    bool reintro_active = false, junk_reintro_seen = false;
    // The deframer's dropped count when junk was last judged; only bytes beyond it count toward
    // the next introduction.
    uint32_t junk_mark = 0;
    // The successful open is logged once and then again only after a failed open, so a connection
    // that keeps dropping does not repeat the line.
    bool open_ok_logged = false;
    int last_open_error = -1;
    // The text of the last failure to open or start. open_port compares against it so that a
    // failure repeated on every attempt is logged once.
    std::string last_fail;
};

// ---- checks and identities ----

const char *mc_req_name(uint32_t kind) {
    static const char *const names[] = {"?",           "refresh",      "set_name",   "set_radio",
                                        "set_tx_power", "set_position", "set_options", "set_channel",
                                        "send_advert", "reboot",       "send_channel_text", "send_direct_text"};
    return kind < sizeof names / sizeof names[0] ? names[kind] : "?";
}

// Runs twice for a request that gets through: in mc_link_post_why, to refuse at once with a
// reason, and again on the link thread, because the status can change while the request waits in
// the queue. It only reads the status and sends nothing. The text is optional and is written only
// on a refusal.
bool mc_req_check(const mc_status *st, const mc_request *r, char *text, size_t size) {
    auto refuse = [&](const char *fmt, auto... args) {
        if (text && size) std::snprintf(text, size, fmt, args...);
        return false;
    };
    // A scratch buffer whose content is never sent. The encoders return 0 for values they refuse,
    // so building the frame here checks the ranges in the same place that later builds the real
    // one.
    uint8_t buf[MC_FRAME_MAX];
    switch (r->kind) {
    case MC_REQ_REFRESH:
    case MC_REQ_SEND_ADVERT:
    case MC_REQ_REBOOT:
        return true;
    case MC_REQ_SET_NAME:
        if (!mc_enc_set_name(buf, sizeof buf, r->name)) return refuse("%s", "a name is 1 to 31 characters, with no control characters");
        return true;
    case MC_REQ_SET_RADIO:
        if (!mc_enc_set_radio(buf, sizeof buf, r->freq_khz, r->bw_hz, r->sf, r->cr, -1))
            return refuse("%s", "the radio takes 150 to 2500 MHz, 7 to 500 kHz bandwidth, spreading factor 5 to 12 and "
                                "coding rate 5 to 8");
        return true;
    case MC_REQ_SET_TX_POWER:
        if (!mc_enc_set_tx_power(buf, sizeof buf, r->power_dbm, st->max_tx_power))
            return refuse("this radio takes -9 to %d dBm", int(st->max_tx_power));
        return true;
    case MC_REQ_SET_POSITION:
        if (!mc_enc_set_position(buf, sizeof buf, r->lat, r->lon))
            return refuse("%s", "latitude is -90 to 90 and longitude -180 to 180");
        return true;
    case MC_REQ_SET_OPTIONS:
        // -1 stands for an option to leave as it is, so three of them ask for nothing.
        if (r->share_position == -1 && r->manual_add_contacts == -1 && r->multi_acks == -1)
            return refuse("%s", "nothing to change");
        return true;
    case MC_REQ_SET_CHANNEL:
        // Slots count from 0: with max_channels 8, slot 7 is the last one taken. A negative slot
        // is refused here, so the two tests below cannot match a station channel whose slot is
        // still -1.
        if (r->slot < 0 || r->slot >= st->max_channels) return refuse("this radio has slots 0 to %d", int(st->max_channels) - 1);
        if (r->slot == st->chat_slot) return refuse("slot %d holds %s, which Zevra uses", int(r->slot), MC_CHAT_CHANNEL);
        if (r->slot == st->data_slot) return refuse("slot %d holds %s, which Zevra uses", int(r->slot), MC_DATA_CHANNEL);
        if (!r->remove && (!r->name[0] || std::strlen(r->name) >= 32)) return refuse("%s", "a channel name is 1 to 31 characters");
        return true;
    case MC_REQ_SEND_CHANNEL_TEXT:
        if (r->slot < 0 || r->slot >= st->max_channels) return refuse("%s", "the radio has no channel in that slot");
        // The text goes by its length, not by a terminator, so a zero byte inside it has to be
        // looked for explicitly.
        if (r->text_len < 1 || r->text_len > MC_TEXT_MAX || std::memchr(r->text, 0, r->text_len))
            return refuse("a line is 1 to %d bytes and holds no zero byte", int(MC_TEXT_MAX));
        return true;
    case MC_REQ_SEND_DIRECT_TEXT:
        if (r->text_len < 1 || r->text_len > MC_TEXT_MAX || std::memchr(r->text, 0, r->text_len) || r->attempt > 3)
            return refuse("a message is 1 to %d bytes and holds no zero byte", int(MC_TEXT_MAX));
        return true;
    default:
        return refuse("%s", "unknown request");
    }
}

bool mc_port_is_ble(const char *text) { return mc_ble_port_address(text, nullptr, 0); }

bool mc_port_setting_valid(const char *text) {
    // A plain port name may be any text of 1 to 255 bytes. Only one that begins with "ble:" is
    // held to a form, that of a Bluetooth address.
    if (!text || !text[0] || std::strlen(text) >= 256) return false;
    return std::strncmp(text, "ble:", 4) != 0 || mc_port_is_ble(text);
}

// Chooses by USB vendor number which DTR setting open_port uses. It is asked only for a port the
// port lookup lists; any other port gets the setting for false.
bool mc_port_dtr_high(uint32_t vid) {
    return vid == 0x239A || vid == 0x2886 || vid == 0x1915 || vid == 0x2E8A || vid == 0x303A;
}

bool mc_port_id_empty(const mc_port_id *id) { return !id || (id->vid == 0 && !id->name[0] && !id->serial[0]); }

// The vendor number and the name are compared only when both sides have one, so a system that
// cannot tell them does not cause a mismatch. The serial number is stricter: a stored serial of
// "77" does not match a device without one, nor the other way round. An empty identity matches
// every port. open_port applies the same rules itself, so a change belongs in both.
bool mc_port_id_matches(const mc_port_id *id, uint32_t vid, const char *name, const char *serial) {
    if (mc_port_id_empty(id)) return true;
    if (id->vid && vid && id->vid != vid) return false;
    if (id->name[0] && name && name[0] && std::strcmp(id->name, name) != 0) return false;
    return std::strcmp(id->serial, serial ? serial : "") == 0;
}

// Writes vendor number in hex, name and serial with a tab between them, the form mc_port_id_parse
// reads. Vendor 0x1a2b, name Node and serial 77 give 1a2b, tab, Node, tab, 77. An empty identity
// gives an empty text.
void mc_port_id_format(const mc_port_id *id, char *text, size_t size) {
    if (!text || !size) return;
    if (mc_port_id_empty(id)) {
        text[0] = '\0';
        return;
    }
    std::snprintf(text, size, "%04x\t%s\t%s", unsigned(id->vid), id->name, id->serial);
}

// The output is cleared first, so it is an empty identity after any failure. The empty text that
// the format function writes for an empty identity also answers false and leaves it empty.
bool mc_port_id_parse(const char *text, mc_port_id *id) {
    if (!id) return false;
    *id = mc_port_id{};
    if (!text) return false;
    const char *t1 = std::strchr(text, '\t');
    const char *t2 = t1 ? std::strchr(t1 + 1, '\t') : nullptr;
    // Exactly two tabs are required. A third is refused, so neither the name nor the serial can
    // contain one.
    if (!t1 || !t2 || std::strchr(t2 + 1, '\t')) return false;
    const size_t vid_len = size_t(t1 - text), name_len = size_t(t2 - t1 - 1), serial_len = std::strlen(t2 + 1);
    // Fields that would not fit whole are refused, not cut: a shortened serial would never match
    // the device again.
    if (vid_len < 1 || vid_len > 4 || name_len >= sizeof id->name || serial_len >= sizeof id->serial) return false;
    uint32_t vid = 0;
    for (const char *p = text; p < t1; p++) {
        const char c = *p;
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) return false;
        // Each digit shifts the value by one hex place: 1a2b goes 1, 26, 418, 6699, which is
        // 0x1a2b. At most four digits were let through, so it cannot overflow.
        vid = vid * 16 + uint32_t(v);
    }
    id->vid = vid;
    cut_copy(id->name, sizeof id->name, t1 + 1, name_len);
    cut_copy(id->serial, sizeof id->serial, t2 + 1, serial_len);
    return true;
}

// ---- the link thread's conversation ----

namespace {

void log_port(int level, const char *event, const mc_link *l, const char *reason = nullptr) {
    log_kv kv[2] = {log_kv_str("port", l->port.c_str())};
    size_t n = 1;
    if (reason) kv[n++] = log_kv_str("reason", reason);
    log_write_kv(level, LOG_CAT_GENERAL, event, kv, n);
}

// Besides the text, this marks the link as disconnected, after which mc_link_post_why refuses new
// requests. link_main calls it before drop_queue, so nothing can be added behind the emptied
// queue.
void set_error(mc_link *l, const std::string &text) {
    std::lock_guard<std::mutex> hold(l->mu);
    cut_copy(l->status.error, sizeof l->status.error, text.c_str(), text.size());
    l->status.connected = false;
}

void note_bad_frame(mc_link *l, uint8_t code, size_t len) {
    uint64_t total;
    {
        std::lock_guard<std::mutex> hold(l->mu);
        total = ++l->status.bad_frames;
    }
    // The first five are logged and then every hundredth (100, 200 and so on), so a noisy line
    // cannot flood the log. The status still counts them all.
    if (total <= 5 || total % 100 == 0) {
        const log_kv kv[] = {log_kv_i32("code", code), log_kv_u64("len", len), log_kv_u64("total", total)};
        log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "meshcore_frame_rejected", kv, 3);
    }
}

// Pushes can arrive in the middle of any wait, so this must not send anything: the answer would
// get mixed up with the one being waited for. It changes flags, times and lists, and leaves the
// sending to the main loop.
void handle_push(mc_link *l, const mc_frame &f) {
    const uint64_t now = now_ms();
    switch (f.kind) {
    case MC_MESSAGES_WAITING:
        l->messages_waiting = true;
        break;
    case MC_SEND_CONFIRMED:
        if (l->sink.confirmed) l->sink.confirmed(l->sink.user, f.ack_code, f.round_trip_ms);
        break;
    case MC_ADVERT: {
        {
            std::lock_guard<std::mutex> hold(l->mu);
            l->status.rx_adverts++;
        }
        // An advert brings the next contact read forward to 3 seconds from now, but not closer
        // than a minute to the last one. With the last read at 100 s and an advert at 110 s, the
        // read is due at 160 s. It is never pushed back, so steady adverts cannot postpone it.
        const uint64_t when = std::max(now + 3000, l->last_contacts + 60000);
        if (when < l->next_contacts) l->next_contacts = when;
        break;
    }
    case MC_CONTACT_DELETED: {
        std::lock_guard<std::mutex> hold(l->mu);
        auto &c = l->contacts;
        // Removed here at once, because the merge of a partial contact read adds and replaces but
        // does not delete.
        c.erase(std::remove_if(c.begin(), c.end(),
                               [&](const mc_contact &x) { return std::memcmp(x.public_key, f.public_key, 32) == 0; }),
                c.end());
        break;
    }
    default:
        break;
    }
}

// Reads what the transport holds into the deframer (waiting up to ms); false when it failed.
bool pump_wait(mc_link *l, int ms) {
    // With a full deframer there is no room to read into, so the wait is skipped and the caller
    // must take frames out first. Otherwise at most the free space is read, so the push below
    // cannot overrun it.
    if (l->df.fill < MC_DEFRAMER_SIZE) {
        const int r = l->tr->ops->wait(l->tr, ms);
        if (r < 0) return false;
        if (r > 0) {
            uint8_t buf[MC_DEFRAMER_SIZE];
            const int n = l->tr->ops->read(l->tr, buf, MC_DEFRAMER_SIZE - size_t(l->df.fill), 3);
            if (n < 0) return false;
            if (n > 0) mc_deframer_push(&l->df, buf, size_t(n), now_ms());
        }
    }
    std::lock_guard<std::mutex> hold(l->mu);
    l->status.junk_bytes = l->dropped_before + l->df.dropped;
    return true;
}

// The next whole frame, decoded; pushes are handled and bad frames counted here. False when none.
bool next_frame(mc_link *l, mc_frame *f, bool *is_response) {
    // Goes on past rejected frames and pushes until an answer turns up or no whole frame is left.
    // The raw bytes of the frame returned stay in rx until the next call, which await_want relies
    // on.
    for (size_t n; (n = mc_deframer_next(&l->df, now_ms(), l->rx)) > 0;) {
        // Any whole frame shows that the radio is alive, even one that cannot be decoded.
        l->misses = 0;
        if (!mc_decode(l->rx, n, f)) {
            note_bad_frame(l, l->rx[0], n);
            continue;
        }
        // Codes from 0x80 up are messages the radio sends on its own; those below are answers to a
        // command.
        if (f->code >= 0x80) {
            handle_push(l, *f);
            continue;
        }
        *is_response = true;
        return true;
    }
    return false;
}

// Throws whole frames away for up to a second; false only when the transport failed.
bool settle(mc_link *l) {
    // Run after a wait that timed out, so a late answer is not taken for the answer to the next
    // command. Pushes met on the way are still handled, since next_frame does that itself.
    const uint64_t start = now_ms();
    while (now_ms() - start < kSettleMs) {
        mc_frame f;
        bool resp = false;
        while (next_frame(l, &f, &resp)) {
        }
        if (l->df.fill >= MC_DEFRAMER_SIZE) break;
        const uint64_t before = l->df.fill + l->df.dropped;
        if (!pump_wait(l, 150)) return false;
        // 150 ms without a new byte mean the line is quiet, so the full second is used only while
        // data keeps coming. Dropped bytes are added in because junk can leave the fill unchanged
        // although something arrived.
        if (l->df.fill + l->df.dropped == before) break;
    }
    return true;
}

// Frames already received are looked at before the clock, so an answer that came in just before
// the limit still counts. W_NONE means no answer but a usable connection, or that the link is
// being stopped; W_FATAL means the transport failed or the third wait in a row ran out.
wait_result await_want(mc_link *l, const mc_want &want, mc_frame *f) {
    const uint64_t start = now_ms();
    for (;;) {
        if (!l->running.load()) return W_NONE;
        bool resp = false;
        while (next_frame(l, f, &resp)) {
            // An error answer is taken as the reply to the current command whatever was wanted,
            // which works because only one command is open at a time.
            if (f->code == MC_RESP_ERROR) return W_ERROR;
            for (int i = 0; i < want.count; i++)
                if (f->code == want.codes[i] && (want.p1 < 0 || (l->rx[1] == uint8_t(want.p1)))) return W_GOT;
        }
        const uint64_t waited = now_ms() - start;
        const uint64_t answer_ms = env_settings_get().mc_answer_ms;
        if (waited >= answer_ms) {
            if (++l->misses >= 3) return W_FATAL;
            return settle(l) ? W_NONE : W_FATAL;
        }
        // Waits in slices of 100 ms at most, so a stop request is noticed soon even with a long
        // answer time.
        if (!pump_wait(l, int(std::min<uint64_t>(100, answer_ms - waited)))) return W_FATAL;
    }
}

mc_want want1(uint8_t code, int p1 = -1) { return mc_want{{code}, 1, p1}; }

// A length of 0, as an encoder returns for values it refuses, counts as a failed write. exchange
// turns that into W_FATAL and the connection would end, so values from a request must be checked
// before they get here.
bool send_frame(mc_link *l, const uint8_t *frame, size_t len) { return len && l->tr->ops->write(l->tr, frame, len) == 0; }

// Sends a frame and waits for one of the answers; a failed write is fatal.
wait_result exchange(mc_link *l, const uint8_t *frame, size_t len, const mc_want &want, mc_frame *f) {
    if (!send_frame(l, frame, len)) return W_FATAL;
    return await_want(l, want, f);
}

// The radio's own settings from a self info.
void store_self(mc_status *st, const mc_frame &f) {
    // The caller holds mu when st is the shared status. A field added here has to be added to
    // copy_self too, or a new introduction would not carry it over.
    radio_text_copy(st->name, sizeof st->name, f.name, f.name_len);
    std::memcpy(st->public_key, f.public_key, 32);
    st->freq_khz = f.freq_khz;
    st->bw_hz = f.bw_hz;
    st->sf = f.sf;
    st->cr = f.cr;
    st->tx_power = f.tx_power;
    st->max_tx_power = f.max_tx_power;
    st->lat = f.lat;
    st->lon = f.lon;
    st->multi_acks = f.multi_acks;
    st->manual_add_contacts = f.manual_add_contacts;
    st->advert_loc_policy = f.advert_loc_policy;
    st->telemetry_modes = f.telemetry_modes;
}

// The status's self-info fields from another status (used after a re-introduce).
void copy_self(mc_status *st, const mc_status &from) {
    std::memcpy(st->name, from.name, sizeof st->name);
    std::memcpy(st->public_key, from.public_key, 32);
    st->freq_khz = from.freq_khz;
    st->bw_hz = from.bw_hz;
    st->sf = from.sf;
    st->cr = from.cr;
    st->tx_power = from.tx_power;
    st->max_tx_power = from.max_tx_power;
    st->lat = from.lat;
    st->lon = from.lon;
    st->multi_acks = from.multi_acks;
    st->manual_add_contacts = from.manual_add_contacts;
    st->advert_loc_policy = from.advert_loc_policy;
    st->telemetry_modes = from.telemetry_modes;
}

// 0 introduced, 1 failed (not fatal), 2 fatal; the reason in *why. The radio's facts go to intro.
int introduce(mc_link *l, int attempts, mc_status *intro, std::string *why) {
    uint8_t buf[MC_FRAME_MAX];
    mc_frame f;
    bool got = false;
    for (int i = 0; i < attempts && !got && l->running.load(); i++) {
        // Without this reset the third silent attempt would count as fatal, and the eight attempts
        // given at start would never be used up.
        l->misses = 0;
        const wait_result r = exchange(l, buf, mc_enc_app_start(buf, sizeof buf, kAppName), want1(MC_RESP_SELF_INFO), &f);
        if (r == W_FATAL) return *why = "port failed", 2;
        got = r == W_GOT;
    }
    // Also reached when the link is stopped during the attempts; link_main then leaves its loop
    // after the clean-up.
    if (!got) return *why = "no answer to app start (not a MeshCore companion?)", 1;
    store_self(intro, f);
    wait_result r = exchange(l, buf, mc_enc_device_query(buf, sizeof buf), want1(MC_RESP_DEVICE_INFO), &f);
    if (r == W_FATAL) return *why = "port failed", 2;
    if (r != W_GOT) return *why = "no answer to device query", 1;
    intro->firmware_code = f.fw_code;
    intro->max_channels = f.max_channels;
    intro->repeat = f.repeat;
    radio_text_copy(intro->firmware, sizeof intro->firmware, f.fw_version, f.fw_version_len);
    radio_text_copy(intro->manufacturer, sizeof intro->manufacturer, f.manufacturer, f.manufacturer_len);
    const uint32_t wall = uint32_t(platform_real_wall_ms() / 1000);
    r = exchange(l, buf, mc_enc_set_device_time(buf, sizeof buf, wall), want1(MC_RESP_OK), &f);
    if (r == W_FATAL) return *why = "port failed", 2;
    if (r == W_NONE) return *why = "no answer to set time", 1;
    // An error answer to set time does not fail the introduction; it is only remembered for the
    // log line of the connection. Silence does fail it.
    l->clock_ahead = r == W_ERROR;
    return 0;
}

void log_channel(int level, const char *event, const char *name, int slot, const char *reason) {
    log_kv kv[3] = {log_kv_str("name", name), log_kv_i32("slot", slot)};
    size_t n = 2;
    if (reason) kv[n++] = log_kv_str("reason", reason);
    log_write_kv(level, LOG_CAT_GENERAL, event, kv, n);
}

// Reads the radio's channels and adds the station channels that are missing. 0, 1 failed, 2 fatal.
int read_channels(mc_link *l, int max_channels) {
    uint8_t buf[MC_FRAME_MAX];
    mc_frame f;
    struct station_channel {
        const char *name;
        uint8_t key[16];
        bool key_ok;
        int slot;
    } ours[2] = {{MC_CHAT_CHANNEL, {}, false, -1}, {MC_DATA_CHANNEL, {}, false, -1}};
    for (auto &c : ours) c.key_ok = mc_hashtag_secret(c.name, c.key);
    std::vector<mc_channel> list;
    // Two places are enough, because no more than the two station channels can be missing.
    int free_slots[2] = {-1, -1};
    const int slots = std::min(max_channels, MC_MAX_CHANNELS);
    for (int slot = 0; slot < slots; slot++) {
        const wait_result r = exchange(l, buf, mc_enc_get_channel(buf, sizeof buf, uint8_t(slot)),
                                       want1(MC_RESP_CHANNEL_INFO, slot), &f);
        if (r == W_FATAL) return 2;
        // An error answer ends the list without being a failure: the slots read so far are used.
        // Silence, in contrast, makes the whole read fail.
        if (r == W_ERROR) break;
        if (r == W_NONE) return 1;
        char name[33];
        radio_text_copy(name, sizeof name, f.name, f.name_len);
        if (mc_channel_slot_free(name, f.key)) {
            if (free_slots[0] < 0) free_slots[0] = slot;
            else if (free_slots[1] < 0) free_slots[1] = slot;
            continue;
        }
        mc_channel c{};
        c.slot = uint8_t(slot);
        std::memcpy(c.name, name, sizeof c.name);
        std::memcpy(c.key, f.key, 16);
        list.push_back(c);
        for (auto &o : ours)
            if (o.key_ok && o.slot < 0 && std::memcmp(o.key, f.key, 16) == 0) o.slot = slot;
    }
    int next_free = 0;
    for (auto &o : ours) {
        if (o.slot >= 0 || !o.key_ok) continue;
        // Each missing channel takes the next remembered free slot. With slots 1 and 3 free and
        // only the chat channel missing, it goes to 1 and slot 3 stays free.
        const int slot = next_free < 2 ? free_slots[next_free] : -1;
        if (slot < 0) {
            const log_kv kv[] = {log_kv_str("name", o.name), log_kv_i32("slots", slots)};
            log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "meshcore_channel_no_room", kv, 2);
            continue;
        }
        // Moves on even if the write below fails, so the second channel does not try the slot that
        // was just refused.
        next_free++;
        const wait_result r = exchange(l, buf, mc_enc_set_channel(buf, sizeof buf, uint8_t(slot), o.name, o.key),
                                       want1(MC_RESP_OK), &f);
        if (r == W_FATAL) return 2;
        if (r == W_GOT) {
            o.slot = slot;
            if (list.size() < size_t(MC_MAX_CHANNELS)) {
                mc_channel c{};
                c.slot = uint8_t(slot);
                std::snprintf(c.name, sizeof c.name, "%s", o.name);
                std::memcpy(c.key, o.key, 16);
                list.push_back(c);
            }
            log_channel(LOG_INFO, "meshcore_channel_added", o.name, slot, nullptr);
        } else {
            // A station channel that could not be added keeps slot -1 and is only logged; the
            // connection goes on without it.
            log_channel(LOG_WARN, "meshcore_channel_add_failed", o.name, slot,
                        r == W_ERROR ? mc_err_name(f.error_code) : "no answer");
        }
    }
    // Added channels were put at the end, so the order by slot has to be made again.
    std::sort(list.begin(), list.end(), [](const mc_channel &a, const mc_channel &b) { return a.slot < b.slot; });
    std::lock_guard<std::mutex> hold(l->mu);
    l->status.channel_count = int32_t(list.size());
    std::copy(list.begin(), list.end(), l->status.channels);
    l->status.chat_slot = ours[0].slot;
    l->status.data_slot = ours[1].slot;
    return 0;
}

void deliver_message(mc_link *l, const mc_frame &f) {
    // A message without a signal-to-noise value is of the older form; a new introduction is asked
    // for, which the main loop carries out later.
    if (f.no_snr) l->reintro_wanted = true;
    const bool direct = f.kind == MC_CONTACT_TEXT;
    const char *kind = direct ? "direct_text" : f.kind == MC_CHANNEL_DATA ? "channel_data" : "channel_text";
    mc_rx_message m{};
    {
        // The message is completed under the lock from the channel and contact lists, and the sink
        // is called after it is released.
        std::lock_guard<std::mutex> hold(l->mu);
        mc_status &st = l->status;
        if (direct) st.rx_direct_texts++;
        else if (f.kind == MC_CHANNEL_DATA) st.rx_channel_data++;
        else st.rx_channel_texts++;
        std::memcpy(m.board, st.public_key, 32);
        if (!direct) {
            for (int i = 0; i < st.channel_count; i++)
                if (st.channels[i].slot == f.slot) {
                    std::memcpy(m.channel_name, st.channels[i].name, sizeof m.channel_name);
                    std::memcpy(m.channel_key, st.channels[i].key, 16);
                    m.channel_key_known = true;
                }
        } else {
            int found = 0;
            // Direct messages name their sender by the first 6 bytes of the key. The first match
            // is copied and further ones are counted.
            for (const mc_contact &c : l->contacts)
                if (std::memcmp(c.public_key, f.prefix, 6) == 0 && found++ == 0) std::memcpy(m.contact, c.public_key, 32);
            // Only a single match gives the full key. With none, or with two contacts sharing the
            // 6 bytes, the sender is not certain, so the prefix alone is passed on and marked as
            // one.
            if (found != 1) {
                std::memset(m.contact, 0, 32);
                std::memcpy(m.contact, f.prefix, 6);
                m.contact_is_prefix = true;
            }
        }
    }
    const log_kv kv[] = {log_kv_str("kind", kind),
                         log_kv_i32("chan", direct ? -1 : f.slot),
                         log_kv_str("chan_name", m.channel_name),
                         log_kv_f3("snr_db", f.snr_q * 0.25),
                         log_kv_bool("snr_known", !f.no_snr),
                         log_kv_bool("flood", f.path_len != 255),
                         log_kv_i32("hops", mc_path_hops(f.path_len)),
                         log_kv_u64("bytes", f.kind == MC_CHANNEL_DATA ? f.data_len : f.text_len)};
    log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "meshcore_rx", kv, 8);
    // The raw sink gets every message, including channel data and direct texts of other types,
    // which the text sink below does not see.
    if (l->sink.raw) l->sink.raw(l->sink.user, &f, m.channel_name);
    if (f.kind == MC_CHANNEL_DATA || (direct && f.text_type != 0 && f.text_type != 2)) return;
    if (!l->sink.message) return;
    m.direct = direct;
    m.channel_slot = direct ? -1 : f.slot;
    m.text = f.text;
    m.text_len = f.text_len;
    m.sender_time = f.sender_time;
    m.snr_known = !f.no_snr;
    m.snr_q = f.snr_q;
    m.direct_route = f.path_len == 255;
    // The low six bits are the hop count, so a path length of 0x42 is 2 hops. 255 is a special
    // value for a direct route and would wrongly give 63.
    m.hops = f.path_len == 255 ? 0 : f.path_len & 0x3F;
    m.received_ms = platform_real_wall_ms();
    // The message lives on this stack and its text is the frame's own pointer, so the sink must
    // copy whatever it keeps before it returns.
    l->sink.message(l->sink.user, &m);
}

// Fetches what the radio holds; false when the connection failed.
bool drain(mc_link *l) {
    // Cleared before the fetch, so a push that arrives during it sets the flag again and leads to
    // another round.
    l->messages_waiting = false;
    l->last_fetch = now_ms();
    uint8_t buf[MC_FRAME_MAX];
    const mc_want want{{MC_RESP_CHANNEL_TEXT, MC_RESP_CONTACT_TEXT, MC_RESP_CHANNEL_DATA, MC_RESP_NO_MORE_MESSAGES,
                        MC_RESP_CHANNEL_TEXT_OLD, MC_RESP_CONTACT_TEXT_OLD},
                       6, -1};
    for (int i = 0; i < kMaxFetch; i++) {
        mc_frame f;
        const wait_result r = exchange(l, buf, mc_enc_sync_next(buf, sizeof buf), want, &f);
        if (r == W_FATAL) return false;
        // A refusal or one missing answer ends this fetch but not the connection. The next push or
        // the regular fetch tries again.
        if (r != W_GOT || f.kind == MC_NO_MORE_MESSAGES) return true;
        deliver_message(l, f);
    }
    return true;
}

// 0, 1 failed (no answer), 2 fatal.
int refresh_stats(mc_link *l) {
    uint8_t buf[MC_FRAME_MAX];
    mc_frame f;
    bool any = false;
    // The settings are read along with the statistics, so a change made on the radio by other
    // means shows up too. They do not count as statistics for the result.
    wait_result r = exchange(l, buf, mc_enc_app_start(buf, sizeof buf, kAppName), want1(MC_RESP_SELF_INFO), &f);
    if (r == W_FATAL) return 2;
    if (r == W_GOT) {
        std::lock_guard<std::mutex> hold(l->mu);
        store_self(&l->status, f);
    }
    for (uint8_t type = 0; type <= 2; type++) {
        r = exchange(l, buf, mc_enc_get_stats(buf, sizeof buf, type), want1(MC_RESP_STATS, type), &f);
        if (r == W_FATAL) return 2;
        // A type the radio refuses or does not answer is skipped and its old values stay, so one
        // unsupported type does not hide the others.
        if (r != W_GOT || f.kind != MC_STATS) continue;
        any = true;
        std::lock_guard<std::mutex> hold(l->mu);
        mc_status &st = l->status;
        if (type == 0) {
            st.battery_mv = f.battery_mv;
            st.uptime_s = f.uptime_s;
            st.queue_len = f.queue_len;
        } else if (type == 1) {
            st.noise_floor = f.noise_floor;
            st.last_rssi = f.last_rssi;
            st.last_snr = float(f.last_snr_q) * 0.25f;
            st.tx_air_s = f.tx_air_s;
            st.rx_air_s = f.rx_air_s;
        } else {
            std::memcpy(st.packets, f.packets, sizeof st.packets);
        }
    }
    r = exchange(l, buf, mc_enc_get_batt_and_storage(buf, sizeof buf), want1(MC_RESP_BATTERY), &f);
    if (r == W_FATAL) return 2;
    std::lock_guard<std::mutex> hold(l->mu);
    if (r == W_GOT) {
        any = true;
        l->status.battery_mv = f.battery_mv;
        l->status.storage_used_kb = f.storage_used_kb;
        l->status.storage_total_kb = f.storage_total_kb;
    }
    if (any) l->status.stats_ms = now_ms();
    return any ? 0 : 1;
}

// 0, 1 failed, 2 fatal.
int refresh_contacts(mc_link *l, bool full) {
    const uint64_t start = now_ms();
    // Set at the start and also when the read fails, so adverts cannot trigger another attempt
    // within a minute.
    l->last_contacts = start;
    uint8_t buf[MC_FRAME_MAX];
    mc_frame f;
    const uint32_t since = full ? 0 : l->since;
    wait_result r = exchange(l, buf, mc_enc_get_contacts(buf, sizeof buf, since), want1(MC_RESP_CONTACTS_START), &f);
    if (r == W_FATAL) return 2;
    if (r != W_GOT) return 1;
    std::vector<mc_contact> got;
    for (;;) {
        r = await_want(l, mc_want{{MC_RESP_CONTACT, MC_RESP_END_OF_CONTACTS}, 2, -1}, &f);
        if (r == W_FATAL) return 2;
        // A list that breaks off is discarded whole. The since time has not moved yet, so the next
        // read asks for the same contacts again.
        if (r != W_GOT) return 1;
        if (f.kind == MC_END_OF_CONTACTS) break;
        // Contacts beyond the limit are still read and dropped, because the radio sends the list
        // to its end and the rest would otherwise arrive during the next command.
        if (got.size() >= size_t(MC_MAX_CONTACTS)) continue;
        mc_contact c{};
        radio_text_copy(c.name, sizeof c.name, f.name, f.name_len);
        std::memcpy(c.public_key, f.public_key, 32);
        c.type = f.contact_type;
        c.hops = mc_path_hops(f.out_path_len);
        c.last_advert = f.last_advert;
        c.lat = f.lat;
        c.lon = f.lon;
        got.push_back(c);
    }
    // Here f is the closing frame, which carries the newest change time. The maximum keeps the
    // time from going back.
    l->since = std::max(l->since, f.most_recent_modified);
    std::lock_guard<std::mutex> hold(l->mu);
    // A read from 0 delivers everything, so it replaces the list and contacts gone from the radio
    // disappear. Otherwise the changes are merged by full key.
    if (since == 0) {
        l->contacts = std::move(got);
    } else {
        for (const mc_contact &c : got) {
            auto it = std::find_if(l->contacts.begin(), l->contacts.end(),
                                   [&](const mc_contact &x) { return std::memcmp(x.public_key, c.public_key, 32) == 0; });
            if (it != l->contacts.end()) *it = c;
            else if (l->contacts.size() < size_t(MC_MAX_CONTACTS)) l->contacts.push_back(c);
        }
    }
    l->contacts_ms = now_ms();
    if (full) l->last_full = start;
    return 0;
}

void record_recent(mc_link *l, uint32_t id, uint32_t kind, bool ok, const char *reason) {
    const log_kv kv[] = {log_kv_str("what", mc_req_name(kind)), log_kv_u32("id", id), log_kv_bool("ok", ok),
                         log_kv_str("reason", reason)};
    log_write_kv(ok ? LOG_INFO : LOG_WARN, LOG_CAT_GENERAL, "meshcore_request", kv, 4);
    // Chat sends are reported through the progress sink instead, so a busy chat does not push the
    // settings requests out of the short list.
    if (kind == MC_REQ_SEND_CHANNEL_TEXT || kind == MC_REQ_SEND_DIRECT_TEXT) return;
    std::lock_guard<std::mutex> hold(l->mu);
    mc_status &st = l->status;
    // The newest entry is last; with the list full, the oldest is moved out at the front.
    if (st.recent_count == MC_QUEUE) {
        std::memmove(st.recent, st.recent + 1, sizeof st.recent[0] * (MC_QUEUE - 1));
        st.recent_count--;
    }
    mc_recent_request &r = st.recent[st.recent_count++];
    r.id = id;
    r.kind = kind;
    r.ok = ok;
    std::snprintf(r.reason, sizeof r.reason, "%s", reason);
}

// Fills in which request the result belongs to, so callers set only the outcome: 0 taken by the
// radio, 1 refused or unanswered, 2 connection gone. run_send and drop_queue call it once per
// request, so each chat send taken off the queue gets exactly one result.
void report_send(mc_link *l, const mc_request &req, uint32_t id, mc_send_progress p) {
    p.tag = req.tag;
    p.kind = req.kind;
    p.attempt = req.attempt;
    record_recent(l, id, req.kind, p.result == 0, p.reason);
    if (l->sink.progress) l->sink.progress(l->sink.user, &p);
}

void drop_queue(mc_link *l, const char *reason) {
    // The queue is emptied into a local list first, because reporting takes mu again and calls the
    // sink, neither of which may happen while it is held.
    std::vector<queued_request> dropped;
    {
        std::lock_guard<std::mutex> hold(l->mu);
        for (; l->count > 0; l->count--, l->head = (l->head + 1) % MC_QUEUE) dropped.push_back(l->queue[l->head]);
    }
    for (const queued_request &q : dropped) {
        if (q.req.kind == MC_REQ_SEND_CHANNEL_TEXT || q.req.kind == MC_REQ_SEND_DIRECT_TEXT) {
            mc_send_progress p{};
            p.result = 2;
            std::snprintf(p.reason, sizeof p.reason, "%s", reason);
            report_send(l, q.req, q.id, p);
        } else {
            record_recent(l, q.id, q.req.kind, false, reason);
        }
    }
}

// Gives the link thread a consistent copy to work from, so it does not hold mu while it waits for
// the radio and other threads are not blocked.
mc_status status_copy(mc_link *l) {
    std::lock_guard<std::mutex> hold(l->mu);
    return l->status;
}

// One chat send; false when the connection ended.
bool run_send(mc_link *l, const mc_request &req, uint32_t id) {
    mc_send_progress p{};
    const mc_status st = status_copy(l);
    char text[96];
    // The status may have changed since the request was accepted, for instance through a reconnect
    // to a radio with fewer slots.
    if (!mc_req_check(&st, &req, text, sizeof text)) {
        p.result = 1;
        std::snprintf(p.reason, sizeof p.reason, "%s", text);
        report_send(l, req, id, p);
        return true;
    }
    uint8_t buf[MC_FRAME_MAX];
    mc_frame f;
    wait_result r;
    if (req.kind == MC_REQ_SEND_CHANNEL_TEXT) {
        r = exchange(l, buf, mc_enc_channel_text(buf, sizeof buf, uint8_t(req.slot), req.sender_time, req.text, req.text_len),
                     want1(MC_RESP_OK), &f);
    } else {
        if (req.reset_path) {
            r = exchange(l, buf, mc_enc_reset_path(buf, sizeof buf, req.contact_key), want1(MC_RESP_OK), &f);
            if (r == W_FATAL) {
                p.result = 2;
                std::snprintf(p.reason, sizeof p.reason, "the MeshCore radio went away");
                report_send(l, req, id, p);
                return false;
            }
            // A refused or unanswered path reset does not stop the message; the report only tells
            // whether the reset was made.
            p.path_reset = r == W_GOT;
        }
        r = exchange(l, buf,
                     mc_enc_direct_text(buf, sizeof buf, req.attempt, req.sender_time, req.contact_key, req.text, req.text_len),
                     want1(MC_RESP_SENT), &f);
        if (r == W_GOT) {
            p.flood = f.flood;
            // Kept for the caller to match with the confirmation that may come later as a push. A
            // channel text has no such code, so success there means only that the radio took it.
            p.expected_ack = f.ack_code;
            p.timeout_ms = f.timeout_ms;
        }
    }
    if (r == W_ERROR) {
        p.result = 1;
        std::snprintf(p.reason, sizeof p.reason, "the MeshCore radio refused it (%s)", mc_err_name(f.error_code));
    } else if (r == W_NONE) {
        p.result = 1;
        std::snprintf(p.reason, sizeof p.reason, "the MeshCore radio did not answer");
    } else if (r == W_FATAL) {
        p.result = 2;
        std::snprintf(p.reason, sizeof p.reason, "the MeshCore radio went away");
    }
    report_send(l, req, id, p);
    return r != W_FATAL;
}

// One settings request; false when the connection ended.
bool run_setting(mc_link *l, const mc_request &req, uint32_t id) {
    auto done = [&](bool ok, const char *reason) { record_recent(l, id, req.kind, ok, reason); };
    uint8_t buf[MC_FRAME_MAX];
    mc_frame f;
    if (req.kind == MC_REQ_REFRESH) {
        const int a = refresh_stats(l);
        // The contacts are read even if the statistics got no answer, but not on a failed
        // connection. Both must succeed for the request to count as done.
        const int b = a == 2 ? 2 : refresh_contacts(l, true);
        done(a == 0 && b == 0, a == 0 && b == 0 ? "" : "the MeshCore radio did not answer");
        return a != 2 && b != 2;
    }
    if (req.kind == MC_REQ_SET_OPTIONS) {
        // One frame carries all these options together, so the current ones are read afresh first.
        // If only multi_acks is given, the others are sent back as just read and a change made
        // elsewhere is not undone.
        const wait_result r = exchange(l, buf, mc_enc_app_start(buf, sizeof buf, kAppName), want1(MC_RESP_SELF_INFO), &f);
        if (r != W_GOT) {
            done(false, "the MeshCore radio did not answer");
            return r != W_FATAL;
        }
        std::lock_guard<std::mutex> hold(l->mu);
        store_self(&l->status, f);
    }
    const mc_status st = status_copy(l);
    char text[96];
    if (!mc_req_check(&st, &req, text, sizeof text)) {
        done(false, text);
        return true;
    }
    size_t len = 0;
    static const uint8_t kZeroKey[16] = {};
    switch (req.kind) {
    case MC_REQ_SET_NAME: len = mc_enc_set_name(buf, sizeof buf, req.name); break;
    case MC_REQ_SET_RADIO: len = mc_enc_set_radio(buf, sizeof buf, req.freq_khz, req.bw_hz, req.sf, req.cr, st.repeat); break;
    case MC_REQ_SET_TX_POWER: len = mc_enc_set_tx_power(buf, sizeof buf, req.power_dbm, st.max_tx_power); break;
    case MC_REQ_SET_POSITION: len = mc_enc_set_position(buf, sizeof buf, req.lat, req.lon); break;
    case MC_REQ_SET_OPTIONS:
        len = mc_enc_set_other(buf, sizeof buf,
                               uint8_t(req.manual_add_contacts >= 0 ? req.manual_add_contacts : st.manual_add_contacts),
                               st.telemetry_modes,
                               uint8_t(req.share_position >= 0 ? (req.share_position ? 1 : 0) : st.advert_loc_policy),
                               uint8_t(req.multi_acks >= 0 ? req.multi_acks : st.multi_acks));
        break;
    case MC_REQ_SET_CHANNEL:
        len = req.remove ? mc_enc_set_channel(buf, sizeof buf, uint8_t(req.slot), "", kZeroKey)
                         : mc_enc_set_channel(buf, sizeof buf, uint8_t(req.slot), req.name, req.key);
        break;
    case MC_REQ_SEND_ADVERT: len = mc_enc_send_advert(buf, sizeof buf, req.flood); break;
    case MC_REQ_REBOOT: len = mc_enc_reboot(buf, sizeof buf); break;
    default: break;
    }
    // The encoder refused the values. This is caught here because an empty frame would otherwise
    // count as a failed port and end the connection.
    if (!len) {
        done(false, "the value is out of range");
        return true;
    }
    if (req.kind == MC_REQ_REBOOT) {
        if (!send_frame(l, buf, len)) {
            done(false, "the port failed");
            return false;
        }
        // No answer is waited for after a reboot. The flag makes link_main close the port right
        // after this request and treat the loss as expected.
        l->reboot_asked = true;
        done(true, "");
        return true;
    }
    if (!send_frame(l, buf, len)) {
        done(false, "the MeshCore radio did not answer");
        return false;
    }
    const wait_result r = await_want(l, want1(MC_RESP_OK), &f);
    if (r == W_GOT) {
        int after = 0;
        // What changed is read back, so the status shows what the radio really holds. This comes
        // before the request is reported as done, so a client that sees it finished also sees the
        // new values. Only a lost connection matters in the result; a read that merely fails does
        // not undo the success.
        if (req.kind == MC_REQ_SET_CHANNEL) after = read_channels(l, st.max_channels);
        else if (req.kind != MC_REQ_SEND_ADVERT) after = refresh_stats(l) == 2 ? 2 : 0;
        done(true, "");
        return after != 2;
    }
    char reason[96];
    if (r == W_ERROR) std::snprintf(reason, sizeof reason, "the MeshCore radio refused it (%s)", mc_err_name(f.error_code));
    else std::snprintf(reason, sizeof reason, "the MeshCore radio did not answer");
    done(false, reason);
    return r != W_FATAL;
}

// Carries out the request at the head of the queue; false when the connection ended.
bool run_one_request(mc_link *l) {
    // The request is copied out and its place freed before it runs, so mu is free during the
    // exchange with the radio and others can post meanwhile. One request per round lets pushes and
    // fetches in between.
    queued_request q;
    {
        std::lock_guard<std::mutex> hold(l->mu);
        if (l->count == 0) return true;
        q = l->queue[l->head];
        l->head = (l->head + 1) % MC_QUEUE;
        l->count--;
    }
    if (q.req.kind == MC_REQ_SEND_CHANNEL_TEXT || q.req.kind == MC_REQ_SEND_DIRECT_TEXT) return run_send(l, q.req, q.id);
    return run_setting(l, q.req, q.id);
}

// Opens the port as a transport, or reports why not.
mc_transport *open_port(mc_link *l, std::string *why) {
    if (l->ble_address[0]) {
        char text[200] = "";
        mc_transport *t = mc_ble_open(l->ble_address, l->pin, &l->running, text, sizeof text);
        if (!t) {
            const char *reason = text[0] ? text : "the board did not connect";
            *why = std::string("cannot connect over Bluetooth (") + reason + ")";
            // Logged only when it differs from the last failure, as the same attempt is repeated
            // for as long as the board stays away.
            if (*why != l->last_fail) log_port(LOG_WARN, "meshcore_open_failed", l, reason);
            return nullptr;
        }
        if (!l->open_ok_logged) {
            const log_kv kv[] = {log_kv_str("port", l->port.c_str()), log_kv_str("transport", "bluetooth"),
                                 log_kv_str("backend", mc_ble_backend())};
            log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "meshcore_port_open", kv, 3);
            l->open_ok_logged = true;
        }
        return t;
    }
    rig_port_info info{};
    const bool listed = rig_port_lookup(l->port.c_str(), -1, &info, nullptr) == 1;
    // The identity can be compared only for a port the lookup lists. It catches a port name that
    // the system gave to another device after replugging, before anything is sent to that device.
    if (listed && !mc_port_id_empty(&l->identity)) {
        const bool vid_ok = !l->identity.vid || !info.usb_vid || l->identity.vid == info.usb_vid;
        const bool name_ok = !l->identity.name[0] || !info.usb_product[0] || std::strcmp(l->identity.name, info.usb_product) == 0;
        if (!vid_ok || !name_ok || std::strcmp(l->identity.serial, info.usb_serial) != 0) {
            const char *now = info.usb_product[0] ? info.usb_product : "no name";
            const char *chosen = l->identity.name[0] ? l->identity.name : "no name";
            const std::string text = std::string("another device is on this port now (") + now +
                                     "), not the MeshCore radio chosen (" + chosen +
                                     "): plug the radio in, or find its port again";
            if (l->last_fail != text) {
                const log_kv kv[] = {log_kv_str("port", l->port.c_str()), log_kv_str("now", now), log_kv_str("chosen", chosen)};
                log_write_kv(LOG_WARN, LOG_CAT_GENERAL, "meshcore_port_other_device", kv, 3);
            }
            *why = text;
            return nullptr;
        }
    }
    const bool dtr_high = listed && mc_port_dtr_high(info.usb_vid);
    rig_serial_params p;
    p.device = l->port.c_str();
    p.baud = 115200;
    p.ptt_line = RIG_PTT_NONE;
    p.dtr_override = dtr_high ? 2 : 1;
    p.rts_override = 1;
    p.no_wire_log = true;
    int error = 0;
    rig_serial *s = rig_serial_open(&p, &error);
    if (!s) {
        const char *code = rig_open_error_name(error);
        // Only a change of the error code is logged; -1 stands for no failure since the last
        // successful open.
        if (error != l->last_open_error) log_port(LOG_WARN, "meshcore_open_failed", l, code);
        l->last_open_error = error;
        *why = std::string("cannot open the port (") + code + ")";
        return nullptr;
    }
    l->last_open_error = -1;
    auto *t = new (std::nothrow) mc_transport{&SERIAL_OPS, s};
    if (!t) {
        // No transport owns the port yet, so it has to be closed here.
        rig_serial_close(s);
        *why = "cannot open the port (OPEN)";
        return nullptr;
    }
    if (!l->open_ok_logged) {
        const log_kv kv[] = {log_kv_str("port", l->port.c_str()), log_kv_hex("usb_vid", info.usb_vid),
                             log_kv_bool("dtr_high", dtr_high)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "meshcore_port_open", kv, 3);
        l->open_ok_logged = true;
    }
    return t;
}

void close_transport(mc_link *l) {
    // May be called again when nothing is open, as link_main does on its way out.
    if (!l->tr) return;
    l->tr->ops->close(l->tr);
    l->tr = nullptr;
    // Must come before the deframer is set up again, or the count of this connection would be lost
    // from the total.
    l->dropped_before += l->df.dropped;
    mc_deframer_init(&l->df);
}

void wait_while_running(mc_link *l, uint64_t ms) {
    // Sleeps in steps of 100 ms, so stopping the link does not have to sit out a pause of up to 30
    // seconds.
    for (uint64_t waited = 0; waited < ms && l->running.load(); waited += 100)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// A re-introduce when junk or an old-form message asks for one; false when the connection ended.
bool maybe_reintroduce(mc_link *l) {
    const uint64_t now = now_ms();
    // Called on every round. Once started, it stays active and tries every 2 seconds until the
    // introduction succeeds or 15 seconds have passed; giving up leaves the connection open.
    if (!l->reintro_active) {
        bool start = l->reintro_wanted;
        const uint32_t dropped = l->df.dropped;
        // With the mark at 40, a count of 56 is still let pass and 57 starts it.
        if (dropped > l->junk_mark + kJunkReintroduce) {
            // Junk re-introduces at most once a minute; junk in between only moves the mark.
            if (!l->junk_reintro_seen || now - l->last_junk_reintro >= kJunkQuietMs) {
                start = true;
                l->junk_reintro_seen = true;
                l->last_junk_reintro = now;
            }
            l->junk_mark = dropped;
        }
        if (!start) return true;
        l->reintro_active = true;
        l->reintro_wanted = false;
        l->reintro_deadline = now + kReintroduceDeadlineMs;
        l->reintro_next = now;
    }
    if (now < l->reintro_next) return true;
    // introduce resets this count. It is put back after a failed try, so that the try neither adds
    // to the silent waits nor wipes out earlier ones.
    const int misses = l->misses;
    mc_status intro = status_copy(l);
    std::string why;
    const int r = introduce(l, 1, &intro, &why);
    // Bytes dropped during the introduction itself must not set off the next one.
    l->junk_mark = l->df.dropped;
    if (r == 2) return false;
    if (r == 0) {
        l->reintro_active = false;
        std::lock_guard<std::mutex> hold(l->mu);
        // Only the radio's own settings are taken over; channels, statistics and counters stay as
        // they are.
        copy_self(&l->status, intro);
        log_port(LOG_INFO, "meshcore_reintroduced", l);
        return true;
    }
    l->misses = misses;
    if (now_ms() >= l->reintro_deadline) {
        l->reintro_active = false;
        log_port(LOG_WARN, "meshcore_reintroduce_failed", l, why.c_str());
    } else {
        l->reintro_next = now_ms() + kReintroduceRetryMs;
    }
    return true;
}

}  // namespace

uint32_t mc_link_next_backoff(uint32_t ms) { return ms * 2 > kBackoffMaxMs ? kBackoffMaxMs : ms * 2; }

namespace {

void link_main(void *arg) {
    auto *l = static_cast<mc_link *>(arg);
    // Must be the first step: mc_link_create_ex waits for it, and a slow or missing radio must not
    // hold up the creation.
    thread_start_report(&l->started, 1);
    uint32_t backoff = kBackoffFirstMs;
    // The sink hears of a lost radio once, and again only after a connection has held for a
    // minute, so a flapping link does not repeat the news.
    bool gone_told = false;
    while (l->running.load()) {
        std::string why;
        l->tr = open_port(l, &why);
        if (!l->tr) {
            l->open_ok_logged = false;
            l->last_fail = why;
            set_error(l, why);
            drop_queue(l, "the MeshCore radio is not connected");
            wait_while_running(l, backoff);
            backoff = mc_link_next_backoff(backoff);
            continue;
        }
        l->last_fail.clear();
        // Start.
        l->tr->ops->flush(l->tr);
        l->dropped_before += l->df.dropped;
        mc_deframer_init(&l->df);
        l->misses = 0;
        l->reintro_active = l->reintro_wanted = l->reboot_asked = false;
        l->junk_mark = 0;
        mc_status intro{};
        intro.chat_slot = intro.data_slot = -1;
        int r = introduce(l, 8, &intro, &why);
        if (r == 0) {
            {
                std::lock_guard<std::mutex> hold(l->mu);
                mc_status &st = l->status;
                const mc_status old = st;
                // The new radio's facts replace the old ones whole, so nothing of another radio
                // lingers. The port, the counters, the recent requests and the last error belong
                // to the link and are carried over. The link still counts as disconnected here, so
                // no request is accepted before the channels are known.
                st = intro;
                std::memcpy(st.port, old.port, sizeof st.port);
                st.rx_channel_texts = old.rx_channel_texts;
                st.rx_channel_data = old.rx_channel_data;
                st.rx_direct_texts = old.rx_direct_texts;
                st.rx_adverts = old.rx_adverts;
                st.bad_frames = old.bad_frames;
                st.junk_bytes = old.junk_bytes;
                st.connects = old.connects;
                st.recent_count = old.recent_count;
                std::memcpy(st.recent, old.recent, sizeof st.recent);
                std::memcpy(st.error, old.error, sizeof st.error);
                st.chat_slot = st.data_slot = -1;
            }
            r = read_channels(l, intro.max_channels);
            if (r != 0) why = r == 2 ? "port failed" : "could not read the channels";
        }
        if (r != 0) {
            log_port(LOG_WARN, "meshcore_start_failed", l, why.c_str());
            // This comes before the queue is emptied, so a late request is refused instead of
            // being left behind.
            set_error(l, why);
            close_transport(l);
            drop_queue(l, "the MeshCore radio did not start");
            l->last_fail = why;
            wait_while_running(l, backoff);
            backoff = mc_link_next_backoff(backoff);
            continue;
        }
        // Connected.
        mc_status st;
        {
            std::lock_guard<std::mutex> hold(l->mu);
            l->status.connects++;
            l->status.connected = true;
            l->status.error[0] = '\0';
            st = l->status;
        }
        char key[9];
        key_hex8(st.public_key, key);
        const log_kv kv[] = {log_kv_str("port", l->port.c_str()), log_kv_str("name", st.name), log_kv_str("key", key),
                             log_kv_str("firmware", st.firmware), log_kv_u32("freq_khz", st.freq_khz),
                             log_kv_u32("bw_hz", st.bw_hz), log_kv_i32("sf", st.sf), log_kv_i32("cr", st.cr),
                             log_kv_i32("channels", st.channel_count), log_kv_i32("zevra", st.chat_slot),
                             log_kv_i32("zevradata", st.data_slot), log_kv_bool("clock_ahead", l->clock_ahead)};
        log_write_kv(LOG_INFO, LOG_CAT_GENERAL, "meshcore_connected", kv, 12);
        const uint64_t connected_at = now_ms();
        l->next_stats = connected_at;
        l->next_contacts = connected_at;
        // Forgetting both times forces a full contact read, because another radio may be on the
        // port now.
        l->last_full = 0;
        l->since = 0;
        // Messages are fetched before the first statistics and contacts, which can take much
        // longer.
        bool ok = drain(l);
        bool first_contacts = true;
        std::string reason = "port failed";
        while (ok && l->running.load()) {
            mc_frame f;
            bool resp = false;
            // Takes care of the pushes. An answer found here belongs to no open command and is
            // dropped.
            while (next_frame(l, &f, &resp)) {
            }
            ok = maybe_reintroduce(l);
            // Taken after the introduction, which can last several answer times; an older value
            // would distort the due times below.
            const uint64_t now = now_ms();
            if (ok && (l->messages_waiting || now - l->last_fetch >= kFetchEveryMs)) ok = drain(l);
            if (ok && now >= l->next_stats) {
                ok = refresh_stats(l) != 2;
                l->next_stats = now_ms() + kStatsEveryMs;
            }
            if (ok && now >= l->next_contacts) {
                const bool full = first_contacts || l->last_full == 0 || now - l->last_full >= kFullContactsEveryMs;
                ok = refresh_contacts(l, full) != 2;
                first_contacts = false;
                l->next_contacts = now_ms() + kContactsEveryMs;
            }
            if (ok) ok = run_one_request(l);
            if (ok && l->reboot_asked) {
                reason = "rebooted on request";
                break;
            }
            // Success has to be proven by time: only a connection that held for a minute resets
            // the pause and allows a new notice of its loss.
            if (now - connected_at >= kStableConnectionMs) {
                backoff = kBackoffFirstMs;
                gone_told = false;
            }
            if (ok) ok = pump_wait(l, 100);
        }
        // Tells silence from a failed port: the count reaches three only through waits that ran
        // out.
        if (!ok && l->misses >= 3) reason = "the device stopped answering";
        close_transport(l);
        // A wanted stop is not a lost radio, so neither the warning nor the notice to the sink is
        // given.
        if (!l->running.load()) break;
        const bool rebooted = l->reboot_asked;
        log_port(rebooted ? LOG_INFO : LOG_WARN, rebooted ? "meshcore_rebooting" : "meshcore_disconnected", l,
                 reason.c_str());
        set_error(l, reason);
        if (!rebooted && !gone_told && l->sink.gone) {
            l->sink.gone(l->sink.host, l->port.c_str(), reason.c_str());
            gone_told = true;
        }
        drop_queue(l, "the MeshCore radio went away before the change was made");
        if (rebooted) {
            // After a requested reboot the pause is a set one and the backoff does not grow, since
            // the radio is expected back.
            wait_while_running(l, env_settings_get().mc_reboot_pause_ms);
        } else {
            wait_while_running(l, backoff);
            backoff = mc_link_next_backoff(backoff);
        }
    }
    close_transport(l);
    // Requests still waiting get a result even at the stop, so a client is not left waiting for
    // one.
    drop_queue(l, "the MeshCore link was stopped");
}

}  // namespace

// Answers null for a bad port or pin, for lack of memory or when the thread does not start.
// Everything the thread reads has to be in place before it starts, so new settings belong above
// that call. The link is returned without waiting for the radio; the status tells when it is
// connected.
mc_link *mc_link_create_ex(const char *port, const mc_port_id *identity, const char *pin, const mc_link_sink *sink) {
    if (!mc_port_setting_valid(port) || !mc_ble_pin_valid(pin)) return nullptr;
    auto *l = new (std::nothrow) mc_link;
    if (!l) return nullptr;
    l->port = port;
    mc_ble_port_address(port, l->ble_address, sizeof l->ble_address);
    if (pin) std::snprintf(l->pin, sizeof l->pin, "%s", pin);
    if (identity) l->identity = *identity;
    if (sink) l->sink = *sink;
    std::snprintf(l->status.port, sizeof l->status.port, "%s", port);
    l->status.chat_slot = l->status.data_slot = l->status.repeat = -1;
    l->contacts.reserve(MC_MAX_CONTACTS);
    mc_deframer_init(&l->df);
    l->running.store(true);
    l->thread = thread_start_and_wait(link_main, l, &l->started, 5000, nullptr);
    if (!l->thread) {
        delete l;
        return nullptr;
    }
    log_port(LOG_INFO, "meshcore_link_started", l);
    return l;
}

mc_link *mc_link_create(const char *port, const mc_link_sink *sink) { return mc_link_create_ex(port, nullptr, nullptr, sink); }

// Waits for the thread, which can take as long as its current operation. Results for waiting
// requests still reach the sink during that time, so the sink must outlive this call. It must not
// be called from a sink function, which would make the thread wait for itself, and no other thread
// may use the link any more.
void mc_link_destroy(mc_link *l) {
    if (!l) return;
    l->running.store(false);
    platform_thread_join(l->thread);
    log_port(LOG_INFO, "meshcore_link_stopped", l);
    delete l;
}

void mc_link_status(mc_link *l, mc_status *out) {
    if (!out) return;
    if (!l) {
        *out = mc_status{};
        // 0 would be a real slot, so the unknown values have to be -1.
        out->chat_slot = out->data_slot = out->repeat = -1;
        return;
    }
    std::lock_guard<std::mutex> hold(l->mu);
    *out = l->status;
}

// Returns an id once the request is queued, which says nothing about its success; that comes later
// through the recent requests or the progress sink. On a refusal it returns 0 and sets why: 1 the
// queue is full, 2 no link or radio, 3 a bad request.
uint32_t mc_link_post_why(mc_link *l, const mc_request *req, char *text, size_t size, int *why) {
    auto refuse = [&](int w, const char *t) {
        if (why) *why = w;
        if (text && size && t) std::snprintf(text, size, "%s", t);
        return 0u;
    };
    if (!l) return refuse(2, "the MeshCore link is off (turn it on in Settings)");
    if (!req) return refuse(3, "unknown request");
    // Held from the test for a connection to the insertion. Otherwise the connection could end in
    // between and drop_queue would miss the new request.
    std::lock_guard<std::mutex> hold(l->mu);
    if (!l->status.connected) return refuse(2, "the MeshCore radio is not connected");
    // No text is passed on here, since the check has already written the reason.
    if (!mc_req_check(&l->status, req, text, size)) return refuse(3, nullptr);
    if (l->count == MC_QUEUE) return refuse(1, "the MeshCore radio is busy; try again in a moment");
    const uint32_t id = next_request_id();
    // With a queue of 8, head 6 and 3 waiting, the new one goes to place 1. The full queue was
    // ruled out above, so no waiting request is overwritten.
    l->queue[(l->head + l->count) % MC_QUEUE] = queued_request{*req, id};
    l->count++;
    if (why) *why = 0;
    if (text && size) text[0] = '\0';
    return id;
}

uint32_t mc_link_post(mc_link *l, const mc_request *req, char *text, size_t size) {
    return mc_link_post_why(l, req, text, size, nullptr);
}

// Copies up to max contacts and returns how many. The age counts from the last completed read and
// is -1 when there was none or no link. Without an output the answer is 0 but the age is still
// given.
int mc_link_contacts(mc_link *l, mc_contact *out, int max, int64_t *age_ms) {
    if (age_ms) *age_ms = -1;
    if (!l) return 0;
    std::lock_guard<std::mutex> hold(l->mu);
    const int n = std::min<int>(max, int(l->contacts.size()));
    if (out && n > 0) std::copy(l->contacts.begin(), l->contacts.begin() + n, out);
    if (age_ms && l->contacts_ms) *age_ms = int64_t(now_ms() - l->contacts_ms);
    // A negative max makes n negative, which must not reach the caller as a count.
    return out ? std::max(n, 0) : 0;
}
