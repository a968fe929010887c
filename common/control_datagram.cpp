/*
 * Packs and reads the protocol's big-endian headers, cuts long texts into numbered pieces and puts
 * arriving pieces together again in the slots of a ctrl_reasm. A fragment body passes through the
 * subheader read, the shape and size check and the slot search, then is copied to its place; when
 * the last outstanding piece is in, the buffer moves out to the caller. Time enters only as
 * now_ms, so a silent message is dropped when a new one needs its slot or when ctrl_reasm_expire
 * is called. Separate helpers add a first member to a JSON object by editing its bytes, without
 * parsing it.
 */
#include "common/control_datagram.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/json.h"

void ctrl_header_write(uint8_t out[CTRL_HEADER_BYTES], uint8_t type, uint16_t seq, uint16_t len) {
    out[0] = type;
    out[1] = static_cast<uint8_t>(seq >> 8);
    out[2] = static_cast<uint8_t>(seq & 0xff);
    out[3] = static_cast<uint8_t>(len >> 8);
    out[4] = static_cast<uint8_t>(len & 0xff);
}

// len is handed over as it stands on the wire and is not compared with size. Example: the bytes 03
// 01 02 00 10 give type 3, seq 258 and len 16.
bool ctrl_header_read(const uint8_t *data, size_t size, ctrl_header *out) {
    if (!data || !out || size < CTRL_HEADER_BYTES) return false;
    out->type = data[0];
    out->seq = static_cast<uint16_t>((data[1] << 8) | data[2]);
    out->len = static_cast<uint16_t>((data[3] << 8) | data[4]);
    return true;
}

static void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xff);
}

static uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void ctrl_frag_write(uint8_t out[CTRL_FRAG_SUBHEADER_BYTES], uint16_t msg_id, uint16_t idx, uint16_t count) {
    put16(out, msg_id);
    put16(out + 2, idx);
    put16(out + 4, count);
    // The last two subheader bytes go out as zero; ctrl_frag_read does not look at them.
    put16(out + 6, 0);
}

bool ctrl_frag_read(const uint8_t *body, size_t size, ctrl_frag_header *out) {
    if (!body || !out || size < CTRL_FRAG_SUBHEADER_BYTES) return false;
    out->msg_id = get16(body);
    out->idx = get16(body + 2);
    out->count = get16(body + 4);
    return true;
}

// Rounds up: 61440 bytes give 1 fragment, 61441 give 2. An empty text gives 0, a count that
// ctrl_fragment_valid refuses.
size_t ctrl_fragment_count(size_t len) { return (len + CTRL_PIECE_BYTES - 1) / CTRL_PIECE_BYTES; }

size_t ctrl_fragment_build(uint8_t *out, uint16_t msg_id, size_t idx, size_t count, const void *text,
                           size_t len) {
    // idx has to be below ctrl_fragment_count(len): with off beyond len the unsigned subtraction
    // on the next line would wrap round. For a text of 100000 bytes, idx 0 takes 61440 bytes and
    // idx 1 the remaining 38560.
    const size_t off = idx * CTRL_PIECE_BYTES;
    const size_t piece = len - off < CTRL_PIECE_BYTES ? len - off : CTRL_PIECE_BYTES;
    ctrl_frag_write(out, msg_id, static_cast<uint16_t>(idx), static_cast<uint16_t>(count));
    std::memcpy(out + CTRL_FRAG_SUBHEADER_BYTES, static_cast<const uint8_t *>(text) + off, piece);
    return CTRL_FRAG_SUBHEADER_BYTES + piece;
}

bool ctrl_fragment_valid(uint16_t idx, uint16_t count, size_t piece_len, size_t text_cap) {
    // The bound on count also keeps idx inside a slot's have array, which has CTRL_MAX_FRAGMENTS
    // entries.
    if (count < 1 || count > CTRL_MAX_FRAGMENTS || idx >= count) return false;
    // A piece before the last must be full, because its place in the buffer is computed as idx *
    // CTRL_PIECE_BYTES. text_cap plays no part here, so a message of at most 69 pieces can be
    // found too long only at its last one.
    if (idx + 1u < count) return piece_len == CTRL_PIECE_BYTES;
    // With the 4 MiB cap, 68 full pieces make 4177920 bytes, so a 69th may carry at most 16384.
    if (piece_len < 1 || piece_len > CTRL_PIECE_BYTES) return false;
    // The whole message may not exceed the cap.
    return static_cast<size_t>(count - 1) * CTRL_PIECE_BYTES + piece_len <= text_cap;
}

static void reasm_warn(ctrl_reasm *r, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void reasm_warn(ctrl_reasm *r, const char *fmt, ...) {
    if (!r->warn) return;
    // The line lives on this stack frame, so a warn callback that wants to keep the text has to
    // copy it. Longer texts are cut at 255 characters.
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    r->warn(r->warn_user, line);
}

// Only the fields that mark the slot as free are reset; msg_id, sender, count and have keep old
// values until ctrl_reasm_feed sets the slot up for a new message.
static void slot_free(ctrl_reasm_slot *s) {
    s->active = false;
    s->received = 0;
    s->length = 0;
    s->buf.reset();
}

static void slot_expire(ctrl_reasm *r, ctrl_reasm_slot *s) {
    reasm_warn(r, "reassembly expired (msg_id=%u, %u/%u fragments)", s->msg_id, s->received, s->count);
    slot_free(s);
}

static void slot_evict(ctrl_reasm *r, ctrl_reasm_slot *s, const char *why) {
    reasm_warn(r, "reassembly discarded (msg_id=%u, %u/%u fragments): %s", s->msg_id, s->received, s->count,
               why);
    slot_free(s);
}

// The slot of (sender, msg_id), else a slot for a new message: the sender's unfinished one
// when it may hold only one, a free one, the first one silent for longer than idle_ms (expired),
// else (when evicting) the busy one idle longest, taken from a sender not favoured when there
// is one; null when all are busy and none may be evicted.
static ctrl_reasm_slot *slot_find(ctrl_reasm *r, uint64_t sender, uint16_t msg_id, int64_t now_ms,
                                  bool *fresh) {
    *fresh = false;
    // A known message keeps its slot even after more than idle_ms of silence, as long as nothing
    // has expired it yet.
    for (auto &s : r->slots) {
        if (s.active && s.msg_id == msg_id && s.sender == sender) return &s;
    }
    *fresh = true;
    // This comes before the search for a free slot; otherwise a sender could hold a second slot
    // while others are free.
    if (r->one_slot_per_sender) {
        for (auto &s : r->slots) {
            if (s.active && s.sender == sender) {
                slot_evict(r, &s, "its sender began another message");
                return &s;
            }
        }
    }
    for (auto &s : r->slots) {
        if (!s.active) return &s;
    }
    // All slots are active by now, so each last_ms is meaningful. A slot silent for exactly
    // idle_ms is not taken yet.
    for (auto &s : r->slots) {
        if (now_ms - s.last_ms > r->idle_ms) {
            slot_expire(r, &s);
            return &s;
        }
    }
    if (!r->evict_when_busy) return nullptr;
    ctrl_reasm_slot *victim = nullptr;
    // Read only once a victim is set. A sender not favoured goes before a favoured one whatever
    // their idle times: one idle for 1 s is taken before a favoured one idle for 4 s. Within the
    // same class the older last_ms loses, and without a favoured callback all senders are in one
    // class.
    bool victim_favoured = true;
    for (auto &s : r->slots) {
        const bool fav = r->favoured && r->favoured(r->favoured_user, s.sender);
        if (!victim || (victim_favoured && !fav) || (fav == victim_favoured && s.last_ms < victim->last_ms)) {
            victim = &s;
            victim_favoured = fav;
        }
    }
    slot_evict(r, victim, "all reassembly slots busy; the one idle longest was taken");
    return victim;
}

// A fragment shaped right (index within count, full pieces before the last) whatever the
// message's length.
static bool fragment_shaped(uint16_t idx, uint16_t count, size_t piece_len) {
    if (count < 1 || idx >= count) return false;
    if (idx + 1u < count) return piece_len == CTRL_PIECE_BYTES;
    return piece_len >= 1 && piece_len <= CTRL_PIECE_BYTES;
}

ctrl_reasm_result ctrl_reasm_feed(ctrl_reasm *r, uint64_t sender, const uint8_t *body, size_t size,
                                  int64_t now_ms, ctrl_reasm_text *out) {
    if (!r || !body || !out) return CTRL_REASM_REFUSED;
    ctrl_frag_header fh;
    if (!ctrl_frag_read(body, size, &fh)) {
        reasm_warn(r, "fragment shorter than its subheader (%zu B)", size);
        return CTRL_REASM_REFUSED;
    }
    const size_t piece_len = size - CTRL_FRAG_SUBHEADER_BYTES;
    const uint8_t *piece = body + CTRL_FRAG_SUBHEADER_BYTES;
    if (!ctrl_fragment_valid(fh.idx, fh.count, piece_len, r->text_cap)) {
        // A fragment that fails the check yet is well shaped can only have failed on size: more
        // than 69 pieces, or a whole text above text_cap.
        if (!fragment_shaped(fh.idx, fh.count, piece_len)) {
            reasm_warn(r, "fragment rejected (msg_id=%u idx=%u count=%u len=%zu)", fh.msg_id, fh.idx,
                       fh.count, piece_len);
            return CTRL_REASM_REFUSED;
        }
        // A well-formed message that is too long: dropped as a whole and answered once, at its
        // last fragment.
        for (auto &s : r->slots) {
            // Earlier pieces may already be held, since they pass the check while count is at most
            // 69; they are released now instead of waiting to expire.
            if (s.active && s.msg_id == fh.msg_id && s.sender == sender) slot_free(&s);
        }
        if (fh.idx + 1u < fh.count) return CTRL_REASM_REFUSED;
        reasm_warn(r, "fragment rejected (msg_id=%u idx=%u count=%u len=%zu)", fh.msg_id, fh.idx, fh.count,
                   piece_len);
        out->buf.reset();
        // The length follows from the last fragment alone, whether or not the others arrived:
        // count 70 with a last piece of 100 bytes gives 69 * 61440 + 100 = 4239460.
        out->length = static_cast<size_t>(fh.count - 1) * CTRL_PIECE_BYTES + piece_len;
        return CTRL_REASM_TOO_LARGE;
    }

    bool fresh = false;
    ctrl_reasm_slot *slot = slot_find(r, sender, fh.msg_id, now_ms, &fresh);
    if (!slot) {
        reasm_warn(r, "fragment dropped: all %d reassembly slots busy", CTRL_REASM_SLOTS);
        return CTRL_REASM_REFUSED;
    }
    // A fresh slot comes back inactive and without a buffer. Room for count full pieces is taken
    // at the first fragment, whichever index it has, so pieces may arrive in any order.
    if (fresh) {
        // Not zeroed: every byte up to the text's length is written by its fragment.
        slot->buf.reset(new (std::nothrow)
                            uint8_t[r->headroom + static_cast<size_t>(fh.count) * CTRL_PIECE_BYTES]);
        if (!slot->buf) {
            slot_free(slot);
            return CTRL_REASM_REFUSED;
        }
        // Marks left by the slot's previous message would make new pieces look like duplicates and
        // leave holes in the text.
        std::memset(slot->have, 0, sizeof slot->have);
        slot->active = true;
        slot->msg_id = fh.msg_id;
        slot->sender = sender;
        slot->count = fh.count;
        slot->received = 0;
        slot->length = 0;
        slot->last_ms = now_ms;
    }

    // The buffer was sized by the first fragment's count, so an idx checked against a different
    // count could lie beyond it.
    if (slot->count != fh.count) {
        reasm_warn(r, "fragment count changed mid-document (msg_id=%u)", fh.msg_id);
        slot_free(slot);
        return CTRL_REASM_REFUSED;
    }
    // A repeated piece is neither copied nor counted again, but it still renews last_ms below.
    if (!slot->have[fh.idx]) {
        std::memcpy(slot->buf.get() + r->headroom + static_cast<size_t>(fh.idx) * CTRL_PIECE_BYTES, piece,
                    piece_len);
        slot->have[fh.idx] = 1;
        slot->received++;
        // Only the last piece may be short, so it fixes the length; completion needs all pieces,
        // so length is known by then.
        if (fh.idx + 1u == fh.count)
            slot->length = static_cast<size_t>(fh.count - 1) * CTRL_PIECE_BYTES + piece_len;
    }
    slot->last_ms = now_ms;
    if (slot->received < slot->count) return CTRL_REASM_PENDING;

    // Buffer and length are taken out first, because slot_free resets both.
    out->buf = std::move(slot->buf);
    out->length = slot->length;
    slot_free(slot);
    return CTRL_REASM_COMPLETE;
}

ctrl_reasm_result ctrl_reasm_feed(ctrl_reasm *r, uint64_t sender, const uint8_t *body, size_t size,
                                  int64_t now_ms, std::string *out) {
    if (!r || !out) return CTRL_REASM_REFUSED;
    ctrl_reasm_text text;
    const ctrl_reasm_result res = ctrl_reasm_feed(r, sender, body, size, now_ms, &text);
    // TOO_LARGE is passed on without the message's length here, and *out stays untouched.
    if (res != CTRL_REASM_COMPLETE) return res;
    try {
        // The slot was already released, so if this copy runs out of memory the message is lost
        // and reported as refused.
        out->assign(reinterpret_cast<const char *>(text.buf.get() + r->headroom), text.length);
    } catch (...) {
        return CTRL_REASM_REFUSED;
    }
    return res;
}

void ctrl_reasm_expire(ctrl_reasm *r, int64_t now_ms) {
    if (!r) return;
    for (auto &s : r->slots) {
        if (s.active && now_ms - s.last_ms > r->idle_ms) slot_expire(r, &s);
    }
}

// Unlike expiry, this drops unfinished messages without a word through warn.
void ctrl_reasm_clear(ctrl_reasm *r) {
    if (!r) return;
    for (auto &s : r->slots) slot_free(&s);
}

std::string ctrl_too_large_text(size_t length) {
    // Only two numbers are inserted, so nothing needs escaping, and 200 bytes hold the text even
    // with a 20-digit length.
    char text[200];
    std::snprintf(text, sizeof text,
                  "{\"type\":\"error\",\"error\":\"command too large (%zu bytes); the limit is %zu bytes\","
                  "\"code\":\"command_too_large\"}",
                  length, UDP_MAX_LOGICAL);
    return text;
}

// With id 7, {"a":1} becomes {"req_id":7,"a":1} and {} becomes {"req_id":7}. Text that does not
// start with a brace comes back unchanged, and null gives an empty string.
std::string ctrl_insert_req_id(const char *text, size_t len, int64_t req_id) {
    std::string out;
    if (!text || len == 0 || text[0] != '{') return std::string(text ? text : "", text ? len : 0);
    char num[40];
    int n = std::snprintf(num, sizeof num, "\"req_id\":%lld", static_cast<long long>(req_id));
    out.reserve(len + static_cast<size_t>(n) + 1);
    out.push_back('{');
    out.append(num, static_cast<size_t>(n));
    // Empty object: nothing but blanks before the closing brace.
    size_t i = 1;
    while (i < len && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) i++;
    if (!(i < len && text[i] == '}')) out.push_back(',');
    out.append(text + 1, len - 1);
    return out;
}

bool ctrl_has_stream_key(const char *text, size_t len) {
    static const char key[] = "\"stream\"";
    const size_t klen = sizeof key - 1;
    // The whole quoted word, 8 bytes, must lie in this window, so it can start at offset 40 at the
    // latest; blanks and the colon may follow beyond it.
    const size_t window = len < 48 ? len : 48;
    // A key is the quoted word followed by a colon: the value of {"type":"stream",...} is not one,
    // and neither is an escaped quote inside another string.
    for (size_t i = 0; i + klen <= window; i++) {
        if (std::memcmp(text + i, key, klen) != 0 || (i > 0 && text[i - 1] == '\\')) continue;
        size_t j = i + klen;
        while (j < len && (text[j] == ' ' || text[j] == '\t' || text[j] == '\r' || text[j] == '\n')) j++;
        if (j < len && text[j] == ':') return true;
    }
    return false;
}

void ctrl_json_escape_append(std::string *out, const char *s) {
    char *e = json_escape_string(s ? s : "");
    // A null result is turned into std::bad_alloc, so callers meet one kind of memory failure, the
    // same that std::string throws.
    if (!e) throw std::bad_alloc();
    out->append(e);
    std::free(e);
}

// With stream "rx", {"a":1} becomes {"stream":"rx","a":1}. A "stream" key already in the text is
// not looked for; ctrl_has_stream_key does that.
std::string ctrl_insert_stream(const char *text, size_t len, const char *stream) {
    std::string out;
    if (!text || len == 0 || text[0] != '{') return std::string(text ? text : "", text ? len : 0);
    out.reserve(len + 32);
    out.append("{\"stream\":\"");
    ctrl_json_escape_append(&out, stream ? stream : "");
    out.push_back('"');
    size_t i = 1;
    while (i < len && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) i++;
    if (!(i < len && text[i] == '}')) out.push_back(',');
    out.append(text + 1, len - 1);
    return out;
}
