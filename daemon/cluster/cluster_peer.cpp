// Peer calls: one command datagram (or type-4 pieces for a long one) to another member's control
// port and one answer back on a socket of the call's own; the signing and checking of requests
// and answers; the digests the signed texts hold.
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/control_datagram.h"
#include "common/json.h"
#include "common/platform.h"
#include "daemon/cluster/cluster_auth.h"
#include "daemon/cluster/cluster_internal.h"
#include "daemon/control/command_dispatch.h"
#include "daemon/control/control_log.h"
#include "daemon/control/control_reply.h"
#include "daemon/frames/msg_time.h"
#include "daemon/stationdb/cluster_journal.h"
#include "daemon/stationdb/cluster_members.h"

namespace {

// One counter serves all calls in the process, so it is atomic. It wraps at 65536. A command in
// three pieces that draws 7 as its message id sends its datagrams under 8, 9 and 10 if no other
// call draws in between.
std::atomic<uint16_t> g_datagram_id{0};

// Body size of each answer piece except the last. Piece i belongs at i * 61440, so pieces can be
// stored in whatever order they arrive.
constexpr size_t ANSWER_PIECE = 61440;
// Must not go above 64: cluster_rpc marks arrived pieces as bits of one 64-bit word. 64 pieces
// hold 3932160 bytes at most.
constexpr int ANSWER_PIECES_MAX = 64;

// Closes the call's socket on each return path of cluster_rpc; -1 means there is nothing to close.
struct socket_guard {
    int fd = -1;
    ~socket_guard() {
        if (fd >= 0) close(fd);
    }
};

// Sends without retry. False means the command did not leave whole, and cluster_rpc then gives up
// at once instead of waiting for an answer.
bool send_command(int fd, const std::string &request) {
    // For a short command this is the datagram's own id. For a long one it is the message id
    // written into each piece, which ties the pieces together.
    const uint16_t id = g_datagram_id.fetch_add(1);
    if (request.size() <= CTRL_CLIENT_FRAG_THRESHOLD) {
        std::vector<uint8_t> d(CTRL_HEADER_BYTES + request.size());
        ctrl_header_write(d.data(), CTRL_TYPE_CMD, id, uint16_t(request.size()));
        std::memcpy(d.data() + CTRL_HEADER_BYTES, request.data(), request.size());
        return send(fd, d.data(), d.size(), 0) == ssize_t(d.size());
    }
    const size_t count = ctrl_fragment_count(request.size());
    // Tested before the first send, so a command that is too long puts no piece on the wire.
    if (count > CTRL_MAX_FRAGMENTS) return false;
    // One buffer sized for a full piece serves all of them. The last piece may be shorter, which
    // is why the send below uses the body length and not the buffer size.
    std::vector<uint8_t> d(CTRL_HEADER_BYTES + CTRL_FRAG_SUBHEADER_BYTES + CTRL_PIECE_BYTES);
    for (size_t i = 0; i < count; i++) {
        const size_t body = ctrl_fragment_build(d.data() + CTRL_HEADER_BYTES, id, i, count, request.data(),
                                                request.size());
        ctrl_header_write(d.data(), CTRL_TYPE_CMD_FRAG, g_datagram_id.fetch_add(1), uint16_t(body));
        if (send(fd, d.data(), CTRL_HEADER_BYTES + body, 0) != ssize_t(CTRL_HEADER_BYTES + body)) return false;
    }
    return true;
}

}  // namespace

// Blocks the caller: name lookup first, then up to timeout_ms for the answer. The request goes out
// once, so a lost datagram costs the full timeout. On false, *answer is empty. True means only
// that a complete answer came; checking its code is left to the caller, see cluster_answer_verify.
bool cluster_rpc(const char *host, int port, const std::string &request, std::string *answer, size_t cap,
                 int timeout_ms) {
    answer->clear();
    if (!host || !host[0] || port < 1 || port > 65535) return false;
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    char service[8];
    std::snprintf(service, sizeof service, "%d", port);
    if (getaddrinfo(host, service, &hints, &res) != 0 || !res) return false;
    socket_guard s;
    s.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Connecting a datagram socket makes the kernel drop datagrams from other addresses and lets
    // send work without a destination. The result is kept in a flag so that the address list is
    // freed before any return.
    const bool connected = s.fd >= 0 && connect(s.fd, res->ai_addr, res->ai_addrlen) == 0;
    freeaddrinfo(res);
    // A control server answers a source without a session with at most 8 bytes per request byte;
    // blanks before the closing brace let the answer fill the capacity asked for.
    std::string padded = request;
    // With cap 8000, want is 1000, so a request of 300 bytes gets 700 blanks. The upper bound
    // keeps padding alone from pushing a request into pieces.
    const size_t want = std::min<size_t>(cap / 8, CTRL_CLIENT_FRAG_THRESHOLD);
    // Blanks before the closing brace are plain JSON whitespace. The code in the request covers a
    // separately built text and not these bytes, so padding does not invalidate it.
    if (!padded.empty() && padded.back() == '}' && padded.size() < want)
        padded.insert(padded.size() - 1, want - padded.size(), ' ');
    if (!connected || !send_command(s.fd, padded)) return false;

    const uint64_t deadline = platform_raw_ms() + uint64_t(timeout_ms);
    // Larger than any UDP payload, so recv cannot cut a datagram short and the length test below
    // compares true sizes.
    std::vector<uint8_t> dgram(65535);
    std::unique_ptr<uint8_t[]> reasm;
    uint16_t msg_id = 0, count = 0, received = 0;
    uint64_t have = 0;
    size_t total = 0;
    bool last_seen = false;
    for (;;) {
        const uint64_t now = platform_raw_ms();
        // Tested on each round, so a stream of datagrams that are skipped cannot stretch the wait
        // beyond the deadline.
        if (now >= deadline) return false;
        pollfd p{s.fd, POLLIN, 0};
        // A timeout, an interrupted wait and an error all go back to the deadline test, which
        // alone ends the loop without an answer.
        if (poll(&p, 1, int(deadline - now)) <= 0) continue;
        const ssize_t n = recv(s.fd, dgram.data(), dgram.size(), 0);
        ctrl_header h{};
        // The signed comparison with 6 comes first because n is -1 when recv fails, which would
        // turn into a huge size_t. A datagram whose header length differs from what arrived is
        // skipped, not treated as a failed call.
        if (n < 6 || !ctrl_header_read(dgram.data(), size_t(n), &h) || h.len != size_t(n) - CTRL_HEADER_BYTES)
            continue;
        const uint8_t *body = dgram.data() + CTRL_HEADER_BYTES;
        if (h.type == CTRL_TYPE_RESP) {
            // The answer must be shorter than cap: one of exactly cap bytes fails the call. The
            // same limit holds for an answer in pieces.
            if (h.len >= cap) return false;
            answer->assign(reinterpret_cast<const char *>(body), h.len);
            return true;
        }
        if (h.type != CTRL_TYPE_RESP_FRAG || h.len <= CTRL_FRAG_SUBHEADER_BYTES) continue;
        ctrl_frag_header f{};
        ctrl_frag_read(body, h.len, &f);
        const size_t piece = h.len - CTRL_FRAG_SUBHEADER_BYTES;
        // The first usable piece, whatever its index, fixes the message id and the piece count and
        // sizes the buffer. Later pieces have to agree with it.
        if (!reasm) {
            // Bounding the count before allocating also keeps each index below 64, so the shift
            // that marks a piece stays defined.
            if (f.count == 0 || f.count > ANSWER_PIECES_MAX) continue;
            reasm.reset(new (std::nothrow) uint8_t[size_t(f.count) * ANSWER_PIECE + 1]);
            if (!reasm) return false;
            msg_id = f.msg_id;
            count = f.count;
        }
        if (f.msg_id != msg_id || f.idx >= count) continue;
        const bool last = f.idx == count - 1;
        // A shorter piece in the middle would leave a gap before the next offset, so only the last
        // one may differ from the full size.
        if (!last && piece != ANSWER_PIECE) continue;
        if (piece > ANSWER_PIECE) continue;
        std::memcpy(reasm.get() + size_t(f.idx) * ANSWER_PIECE, body + CTRL_FRAG_SUBHEADER_BYTES, piece);
        // A repeated piece is copied again but counted once. With three pieces, arrivals 0, 0, 1
        // leave received at 2 and the loop goes on waiting.
        if (!(have & (1ull << f.idx))) {
            have |= 1ull << f.idx;
            received++;
        }
        // Only the last piece reveals the full length: with three pieces and 100 bytes in the
        // last, total is 2 * 61440 + 100 = 122980. It may arrive before the others, so the total
        // is kept until the count is complete.
        if (last) {
            last_seen = true;
            total = size_t(f.idx) * ANSWER_PIECE + piece;
        }
        if (last_seen && received == count) {
            if (total >= cap) return false;
            answer->assign(reinterpret_cast<const char *>(reasm.get()), total);
            return true;
        }
    }
}

void send_error_code(zevrad_daemon *d, const char *code, const char *text) {
    command_send_error_code(d, nullptr, code, text);
}

// The context holds its own copy of the cluster secret, wiped here on each way out of the scope
// that owns it.
cluster_peer_ctx::~cluster_peer_ctx() { cluster_wipe(secret, sizeof secret); }

// Opens the handling of a member's request. On false the error answer has already been sent, so
// the caller just returns. On true the caller works on a snapshot that stays consistent if
// membership changes meanwhile.
bool cluster_peer_begin(zevrad_daemon *d, cluster_peer_ctx *ctx) {
    cluster_state *c = cluster_of(d);
    if (!c) {
        command_send_error(d, "cluster unavailable");
        return false;
    }
    bool in;
    {
        std::lock_guard<std::recursive_mutex> g(c->mu);
        in = c->in_cluster;
        std::memcpy(ctx->secret, c->secret, 32);
        std::memcpy(ctx->member_id, c->member_id, sizeof ctx->member_id);
        std::memcpy(ctx->label, c->label, sizeof ctx->label);
    }
    if (!in) {
        send_error_code(d, "cluster_not_member", "this daemon is not in a cluster");
        return false;
    }
    return true;
}

// The counterpart of cluster_peer_begin for background work: nobody waits for an answer, so it
// fails silently. It does not fill ctx->label.
bool cluster_job_begin(zevrad_daemon *d, cluster_peer_ctx *ctx) {
    cluster_state *c = cluster_of(d);
    if (!c || !cluster_running(d)) return false;
    std::lock_guard<std::recursive_mutex> g(c->mu);
    if (!c->in_cluster) return false;
    std::memcpy(ctx->secret, c->secret, 32);
    std::memcpy(ctx->member_id, c->member_id, sizeof ctx->member_id);
    return true;
}

// A member that is listed without a host or port counts as not found, and *out is then left
// untouched.
bool cluster_member_address(zevrad_daemon *d, const char *id, cluster_member_record *out) {
    cluster_member_record rows[CLUSTER_TRACK_MAX];
    const int n = station_manager_cluster_members(cluster_store(d), rows, CLUSTER_TRACK_MAX);
    for (int i = 0; i < n; i++)
        if (std::strcmp(rows[i].member_id, id) == 0 && rows[i].host[0] && rows[i].port > 0) {
            *out = rows[i];
            return true;
        }
    return false;
}

// Members of one cluster share a callsign, so the member id is added to keep the replay records of
// different members apart.
static std::string replay_sender(const char *callsign, const char *member_id) {
    return std::string(callsign) + "/" + member_id;
}

namespace {

// Why a call is refused before its code is checked.
struct call_refusal {
    const char *event;  // logged
    const char *code;   // answered
    const char *text;   // after "<verb>: "
};

// The refusal of a call that does not name this cluster and this member; null when it does.
const call_refusal *call_misdirected(const cluster_peer_sender &peer, const char *identity,
                                     const char *own_id) {
    static const call_refusal outdated = {
        "cluster_call_outdated", "cluster_version_mismatch",
        "the calling member speaks an older cluster protocol; run the same version on every member"};
    static const call_refusal other = {"cluster_call_other_cluster", "cluster_other_cluster",
                                       "this call was made for another cluster"};
    static const call_refusal misaddressed = {"cluster_call_misaddressed", "cluster_misaddressed",
                                              "this call is addressed to another member"};
    // Empty fields are tested first; otherwise a call without a cluster name would be reported as
    // meant for another cluster and not as an outdated caller.
    if (!peer.to[0] || !peer.cluster[0]) return &outdated;
    if (std::strcmp(peer.cluster, identity) != 0) return &other;
    if (std::strcmp(peer.to, own_id) != 0) return &misaddressed;
    return nullptr;
}

}  // namespace

// Checks the addressing, then the code, then the callsign. On false the error answer has been sent
// and the caller must only return. Call it once per request, since a second check of the same call
// counts as a repeat.
bool cluster_peer_verify(zevrad_daemon *d, const char *verb, const uint8_t secret[32],
                         const cluster_peer_sender &peer, int64_t ts, const std::string &signed_text) {
    cluster_state *c = cluster_of(d);
    char own[17], identity[17];
    {
        std::lock_guard<std::recursive_mutex> g(c->mu);
        std::memcpy(own, c->member_id, sizeof own);
    }
    cluster_identity_hex(secret, identity);
    if (const call_refusal *why = call_misdirected(peer, identity, own)) {
        // Refused before any check of the code: the lines count against the sender's budget.
        if (ctl_refusal_due())
            ctl_log_event(
                CTL_WARN, CTL_CAT_GENERAL, why->event,
                {ctl_kv::str("verb", verb), ctl_kv::str("from", peer.member_id), ctl_kv::str("to", peer.to)});
        const std::string text = std::string(verb) + ": " + why->text;
        send_error_code(d, why->code, text.c_str());
        return false;
    }
    int result;
    {
        // The replay record is shared by threads, so the check runs under the lock. Logging and
        // answering happen after it is released.
        std::lock_guard<std::recursive_mutex> g(c->mu);
        result = cluster_mac_verify(secret, c->replay, peer.callsign, own,
                                    replay_sender(peer.callsign, peer.member_id).c_str(), uint32_t(ts),
                                    peer.mac, signed_text.data(), signed_text.size(), platform_real_wall_ms(),
                                    CLUSTER_SKEW_S);
    }
    // A matching code is not enough: the callsign must also be this station's, ignoring case. A
    // bad_mac log line that shows the OK result therefore means the callsign differed.
    if (result == CLUSTER_VERIFY_OK && strcasecmp(peer.callsign, cluster_callsign(d).c_str()) == 0)
        return true;
    const std::string event = std::string(verb) + "_bad_mac";
    ctl_log_event(CTL_WARN, CTL_CAT_GENERAL, event.c_str(),
                  {ctl_kv::str("claimed", peer.callsign), ctl_kv::num("result", result)});
    // The caller gets the same text for each of these failures; the result number appears only in
    // the log.
    const std::string text = std::string(verb) + ": authentication failed";
    send_error_code(d, "cluster_bad_mac", text.c_str());
    return false;
}

// Returns the result of the check and sends or logs nothing. Answers carry no callsign, so this
// station's own is used, and the code must have been made for this member's id.
int cluster_answer_verify(zevrad_daemon *d, const uint8_t secret[32], const char *member_id, int64_t ts,
                          const char *mac, const std::string &signed_text) {
    cluster_state *c = cluster_of(d);
    const std::string callsign = cluster_callsign(d);
    std::lock_guard<std::recursive_mutex> g(c->mu);
    return cluster_mac_verify(
        secret, c->replay, callsign.c_str(), c->member_id, replay_sender(callsign.c_str(), member_id).c_str(),
        uint32_t(ts), mac, signed_text.data(), signed_text.size(), platform_real_wall_ms(), CLUSTER_SKEW_S);
}

// The verifier rebuilds signed_text from the fields it receives, so both sides must format it byte
// for byte alike. The to, cluster, ts and mac of one cluster_sig belong together and must travel
// together.
bool cluster_sign(zevrad_daemon *d, const uint8_t secret[32], const char *to, const std::string &signed_text,
                  cluster_sig *out) {
    if (!to || !to[0]) return false;
    // The code is computed over this clipped copy, which is also the one sent, so both ends use
    // the same id.
    std::snprintf(out->to, sizeof out->to, "%.16s", to);
    cluster_identity_hex(secret, out->cluster);
    // Members on different clocks (one on the sample clock) still agree on the real time.
    out->ts = unix_ms_to_zevra_epoch_s(platform_real_wall_ms());
    return cluster_mac_compute(secret, cluster_callsign(d).c_str(), out->to, out->ts, signed_text.data(),
                               signed_text.size(), out->mac);
}

std::string cluster_fmt(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char small[512];
    va_list ap2;
    // The first vsnprintf uses up ap, so a second pass over the arguments needs its own copy.
    va_copy(ap2, ap);
    const int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    std::string out;
    if (n < 0) {
        va_end(ap2);
        return out;
    }
    // A result of 511 characters fits with its terminator. At 512 the text was cut, and it is
    // formatted again at full size.
    if (size_t(n) < sizeof small) {
        out.assign(small, size_t(n));
    } else {
        // vsnprintf writes a terminator, so one extra byte is reserved and then trimmed off.
        out.resize(size_t(n) + 1);
        std::vsnprintf(out.data(), out.size(), fmt, ap2);
        out.resize(size_t(n));
    }
    va_end(ap2);
    return out;
}

// ---- digests ----

static constexpr char US = 0x1f, RS = 0x1e;

// Sender and receiver hash the same lines in the same order, or the code over the digest fails.
// The separators keep "ab","c" apart from "a","bc". Lines beyond the eighth are not covered; no
// lines at all still give a digest.
void chat_digest_hex(const cluster_chat_wire *lines, int n, char out[65]) {
    std::string t;
    for (int i = 0; i < n && i < 8; i++) {
        const cluster_chat_wire &l = lines[i];
        t += cluster_fmt("%s%c%u%c%s%c%lld%c%s%c", l.origin, US, l.seq, US, l.from, US,
                         static_cast<long long>(l.ms), US, l.text, RS);
    }
    cluster_sha256_hex(t.data(), t.size(), out);
}

// The order of the heads is part of the digest, so they must be hashed in the order in which they
// are sent.
void cursor_digest(const cluster_journal_head *h, int n, char out[65]) {
    std::string t;
    for (int i = 0; i < n; i++)
        t += cluster_fmt("%s%c%lld%c", h[i].origin, US, static_cast<long long>(h[i].seq), RS);
    cluster_sha256_hex(t.data(), t.size(), out);
}

void batch_digest(const cluster_journal_entry *e, int n, const cluster_journal_head *h, int hn, char out[65]) {
    std::string t;
    for (int i = 0; i < n; i++)
        t += cluster_fmt("%s%c%lld%c%lld%c%s%c%s%c", e[i].origin, US, static_cast<long long>(e[i].seq), US,
                         static_cast<long long>(e[i].ts_ms), US, e[i].kind, US, e[i].detail, RS);
    // Marks where the entries end and the heads begin. It is written even for empty lists, so an
    // empty batch hashes the single character "|".
    t += '|';
    for (int i = 0; i < hn; i++)
        t += cluster_fmt("%s%c%lld%c", h[i].origin, US, static_cast<long long>(h[i].seq), RS);
    cluster_sha256_hex(t.data(), t.size(), out);
}

// A text member that may be absent (left empty); present but unreadable it reads as "?",
// which no member id or cluster identity equals.
static void read_optional(const char *request, const char *key, char *out, size_t cap) {
    // This keeps an absent field apart from a malformed one: call_misdirected reports the first as
    // an outdated caller and the second as a wrong cluster or member.
    if (!json_get_string_key_strict(request, key, out, cap) &&
        json_member(request, key).kind != JSON_KIND_ABSENT)
        std::snprintf(out, cap, "?");
}

// A missing to or cluster does not fail the read; it is left for cluster_peer_verify, which can
// then answer with a version mismatch instead of a plain bad request.
bool cluster_peer_sender_read(const char *request, cluster_peer_sender *out) {
    read_optional(request, "to", out->to, sizeof out->to);
    read_optional(request, "cluster", out->cluster, sizeof out->cluster);
    return json_get_string_key_strict(request, "callsign", out->callsign, sizeof out->callsign) &&
           json_get_string_key_strict(request, "member_id", out->member_id, sizeof out->member_id) &&
           json_get_string_key_strict(request, "mac", out->mac, sizeof out->mac);
}

// Writes the envelope, to which the caller adds the fields of its command. The sig must have been
// made for the member this request goes to.
ReplyObject &cluster_request_begin(ReplyObject &req, zevrad_daemon *d, const char *command,
                                   const char *member_id, const cluster_sig &sig) {
    return req.str("command", command)
        .str("callsign", cluster_callsign(d).c_str())
        .str("member_id", member_id)
        .str("to", sig.to)
        .str("cluster", sig.cluster)
        .num("ts", sig.ts)
        .str("mac", sig.mac);
}
