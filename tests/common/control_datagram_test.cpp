/*
 * Tests the control datagram format and the reassembly of messages cut into pieces of 61440 bytes.
 * Helpers cut a text and put a subheader before each piece; the fixture feeds the pieces to a
 * reassembler with a chosen sender and clock and collects its warnings. A message is tracked by
 * sender and message id until its last missing piece arrives, and its slot is then freed. The
 * remaining tests cover the limits: busy slots, idle expiry, the size cap and malformed fragments.
 * JSON key insertion is tested separately on plain strings.
 */
#include "common/control_datagram.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Collects warnings through a plain function pointer; the user pointer carries the object, which
// must outlive the reassembler's use of it.
struct Warnings {
    std::vector<std::string> lines;
    static void cb(void *u, const char *t) { static_cast<Warnings *>(u)->lines.push_back(t); }
};

// Nothing is checked here on purpose of use: the index, count and piece go in as given, so the
// tests can also build fragments that a receiver has to refuse.
std::vector<uint8_t> frag(uint16_t msg_id, uint16_t idx, uint16_t count, const std::string &piece) {
    std::vector<uint8_t> b(CTRL_FRAG_SUBHEADER_BYTES);
    ctrl_frag_write(b.data(), msg_id, idx, count);
    b.insert(b.end(), piece.begin(), piece.end());
    return b;
}

// The pieces of text in index order, cut at 61440 bytes.
std::vector<std::string> pieces(const std::string &text) {
    std::vector<std::string> v;
    for (size_t off = 0; off < text.size(); off += CTRL_PIECE_BYTES)
        v.push_back(text.substr(off, CTRL_PIECE_BYTES));
    return v;
}

// The letters repeat every 26 bytes, and 61440 leaves a remainder of 2 when divided by 26. Each
// piece thus starts 14 letters further on than the one before, and swapping two neighbours would
// change the text. The seed shifts the whole sequence, so different messages differ from their
// first byte.
std::string pattern(size_t n, unsigned seed) {
    std::string s(n, 'a');
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
    return s;
}

class Reasm : public ::testing::Test {
protected:
    void SetUp() override {
        r.warn = Warnings::cb;
        r.warn_user = &w;
    }
    // Time is passed in by the caller, so tests can reach idle limits without waiting. A completed
    // text lands in out, which keeps its content for the comparison that follows.
    ctrl_reasm_result feed(uint64_t sender, const std::vector<uint8_t> &b, int64_t now) {
        return ctrl_reasm_feed(&r, sender, b.data(), b.size(), now, &out);
    }
    ctrl_reasm r;
    Warnings w;
    std::string out;
};

}  // namespace

TEST(ControlDatagram, HeaderIsBigEndian) {
    uint8_t h[5];
    // The type takes one byte, then seq and len take two each with the high byte first. Four bytes
    // are one too few to read back.
    ctrl_header_write(h, CTRL_TYPE_RESP, 0x1234, 0xfffe);
    EXPECT_EQ(h[0], 0x02);
    EXPECT_EQ(h[1], 0x12);
    EXPECT_EQ(h[2], 0x34);
    EXPECT_EQ(h[3], 0xff);
    EXPECT_EQ(h[4], 0xfe);
    ctrl_header back;
    ASSERT_TRUE(ctrl_header_read(h, 5, &back));
    EXPECT_EQ(back.seq, 0x1234);
    EXPECT_EQ(back.len, 0xfffe);
    EXPECT_FALSE(ctrl_header_read(h, 4, &back));
}

TEST(ControlDatagram, FragmentValidity) {
    // Every piece but the last must be exactly 61440 bytes, and the last may hold 1 to 61440. For
    // 69 pieces the cap leaves 4194304 - 68 * 61440 = 16384 bytes for the last, so 16385 is
    // refused.
    struct Case {
        uint16_t idx, count;
        size_t len;
        bool ok;
    } cases[] = {
        {0, 1, 1, true},       {0, 1, 61440, true},    {0, 1, 0, false},    {0, 1, 61441, false},
        {0, 2, 61439, false},  {0, 2, 61440, true},    {1, 2, 61440, true}, {2, 2, 10, false},
        {68, 69, 16384, true}, {68, 69, 16385, false},  // 4 MiB cap on the whole message
        {0, 70, 61440, false}, {0, 0, 10, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ctrl_fragment_valid(c.idx, c.count, c.len), c.ok)
            << c.idx << "/" << c.count << " len " << c.len;
    }
    EXPECT_EQ(ctrl_fragment_count(65503), 2u);
    EXPECT_EQ(ctrl_fragment_count(61440), 1u);
}

TEST_F(Reasm, OutOfOrderWithDuplicateCompletes) {
    // The three pieces are 61440, 61440 and 61340 bytes long. Sending the short last one first
    // means that it must be placed by its index, not by order of arrival.
    std::string text = pattern(3 * CTRL_PIECE_BYTES - 100, 1);
    auto p = pieces(text);
    EXPECT_EQ(feed(1, frag(9, 2, 3, p[2]), 0), CTRL_REASM_PENDING);
    EXPECT_EQ(feed(1, frag(9, 0, 3, p[0]), 1), CTRL_REASM_PENDING);
    // A duplicate with different bytes is ignored.
    EXPECT_EQ(feed(1, frag(9, 0, 3, std::string(CTRL_PIECE_BYTES, 'Z')), 2), CTRL_REASM_PENDING);
    EXPECT_EQ(feed(1, frag(9, 1, 3, p[1]), 3), CTRL_REASM_COMPLETE);
    EXPECT_EQ(out, text);
    EXPECT_TRUE(w.lines.empty());
}

TEST_F(Reasm, TwoSendersSameMsgIdKeptApart) {
    // The lengths differ by four bytes and the seeds differ too, so a piece credited to the wrong
    // sender would show in the text. The message that started second finishes first, which must
    // leave the other one's slot untouched.
    std::string a = pattern(CTRL_PIECE_BYTES + 5, 2), b = pattern(CTRL_PIECE_BYTES + 9, 3);
    auto pa = pieces(a), pb = pieces(b);
    EXPECT_EQ(feed(100, frag(1, 0, 2, pa[0]), 0), CTRL_REASM_PENDING);
    EXPECT_EQ(feed(200, frag(1, 0, 2, pb[0]), 0), CTRL_REASM_PENDING);
    EXPECT_EQ(feed(200, frag(1, 1, 2, pb[1]), 0), CTRL_REASM_COMPLETE);
    EXPECT_EQ(out, b);
    EXPECT_EQ(feed(100, frag(1, 1, 2, pa[1]), 0), CTRL_REASM_COMPLETE);
    EXPECT_EQ(out, a);
}

TEST_F(Reasm, BusySlotsGiveWayToTheNewMessage) {
    // Four fresh messages from senders 1..4, heard last at 1000..4000; a fifth sender arrives at
    // 6000, when none has been idle more than 5000 ms. The slot idle longest goes, among senders
    // not favoured when there are any.
    struct Case {
        // With 0b10100 senders 2 and 4 are favoured, which leaves 1 and 3, and 1 has been idle
        // longer. With 0b11110 all four are favoured, so the preference decides nothing and sender
        // 1 goes again.
        uint64_t favoured_mask;  // bit n: sender n is favoured
        uint16_t evicted;        // msg_id (= sender) whose slot the newcomer takes
    } cases[] = {{0, 1}, {0b00010, 2}, {0b00110, 3}, {0b01110, 4}, {0b11110, 1}, {0b10100, 1}};
    const std::string full(CTRL_PIECE_BYTES, 'x');
    // Without eviction (the bridge and clients, whose one sender is the daemon) the newcomer is dropped.
    for (uint16_t id = 1; id <= 4; id++)
        EXPECT_EQ(feed(id, frag(id, 0, 2, full), 1000 * id), CTRL_REASM_PENDING);
    EXPECT_EQ(feed(9, frag(9, 0, 2, full), 6000), CTRL_REASM_REFUSED);
    EXPECT_EQ(w.lines.back(), "fragment dropped: all 4 reassembly slots busy");
    r.evict_when_busy = true;
    for (const auto &k : cases) {
        // Empties the slots that the previous round left behind. The settings have to survive this
        // call, since evict_when_busy is set once before the loop and the warning callback once in
        // SetUp.
        ctrl_reasm_clear(&r);
        w.lines.clear();
        uint64_t mask = k.favoured_mask;
        // The lambda captures nothing and reads the mask through the user pointer. That pointer
        // refers to a local of this loop round, so the callback must be removed once the loop
        // ends.
        r.favoured = [](void *u, uint64_t sender) {
            return ((*static_cast<uint64_t *>(u) >> sender) & 1) != 0;
        };
        r.favoured_user = &mask;
        for (uint16_t id = 1; id <= 4; id++)
            EXPECT_EQ(feed(id, frag(id, 0, 2, full), 1000 * id), CTRL_REASM_PENDING);
        EXPECT_EQ(feed(9, frag(9, 0, 2, full), 6000), CTRL_REASM_PENDING) << k.favoured_mask;
        ASSERT_EQ(w.lines.size(), 1u);
        EXPECT_EQ(w.lines[0],
                  "reassembly discarded (msg_id=" + std::to_string(k.evicted) +
                      ", 1/2 fragments): all reassembly slots busy; the one idle longest was taken")
            << k.favoured_mask;
        // The newcomer completes; the others still do, except the one evicted.
        EXPECT_EQ(feed(9, frag(9, 1, 2, "end"), 6001), CTRL_REASM_COMPLETE);
        EXPECT_EQ(out, full + "end");
        for (uint16_t id = 1; id <= 4; id++) {
            // The evicted sender's second half finds no first half any more and opens a new slot,
            // hence pending; the other three still have theirs and complete.
            EXPECT_EQ(feed(id, frag(id, 1, 2, "end"), 6002),
                      id == k.evicted ? CTRL_REASM_PENDING : CTRL_REASM_COMPLETE)
                << k.favoured_mask << " sender " << id;
        }
    }
    r.favoured = nullptr;
    // A slot silent for longer than the idle time is expired, as before, rather than evicting.
    ctrl_reasm_clear(&r);
    w.lines.clear();
    for (uint16_t id = 1; id <= 4; id++)
        EXPECT_EQ(feed(id, frag(id, 0, 2, full), 1000 * id), CTRL_REASM_PENDING);
    // Sender 1 was last heard at 1000 and has now been silent for 6001 ms. The newcomer gets in
    // through expiry, so the warning is the expiry line and not the one about eviction.
    EXPECT_EQ(feed(9, frag(9, 0, 2, full), 7001), CTRL_REASM_PENDING);
    ASSERT_EQ(w.lines.size(), 1u);
    EXPECT_EQ(w.lines[0], "reassembly expired (msg_id=1, 1/2 fragments)");
}

TEST_F(Reasm, OneSlotPerSenderWhenAsked) {
    const std::string full(CTRL_PIECE_BYTES, 'x');
    for (bool one : {false, true}) {
        ctrl_reasm_clear(&r);
        w.lines.clear();
        // With one slot per sender, message 2 displaces message 1. The second half of message 1
        // then displaces message 2, and the second half of message 2 displaces that in turn, so
        // neither completes. Without the setting both messages sit side by side and finish.
        r.one_slot_per_sender = one;
        EXPECT_EQ(feed(1, frag(1, 0, 2, full), 0), CTRL_REASM_PENDING);
        EXPECT_EQ(feed(1, frag(2, 0, 2, full), 0), CTRL_REASM_PENDING);
        int active = 0;
        for (const auto &sl : r.slots) active += sl.active;
        EXPECT_EQ(active, one ? 1 : 2);
        EXPECT_EQ(feed(1, frag(1, 1, 2, "a"), 0), one ? CTRL_REASM_PENDING : CTRL_REASM_COMPLETE);
        EXPECT_EQ(feed(1, frag(2, 1, 2, "b"), 0), one ? CTRL_REASM_PENDING : CTRL_REASM_COMPLETE);
        if (one) {
            // Later fragments displace slots as well and may add warnings, so just the first line
            // is pinned.
            ASSERT_GE(w.lines.size(), 1u);
            EXPECT_EQ(w.lines[0],
                      "reassembly discarded (msg_id=1, 1/2 fragments): its sender began another message");
        }
    }
}

TEST_F(Reasm, OverlongMessageIsReportedOnceAtItsLastFragment) {
    // A count of 69 is acceptable until the last piece proves one byte too long, so the earlier
    // pieces are held as pending. Counts of 70 and 300 are refused from the first piece, but
    // without a warning. In each case the last piece reveals the full length, for example 69 *
    // 61440 + 1, and gives the single warning.
    struct Case {
        uint16_t count;
        size_t last_piece;
        size_t length;
        const char *log;
    } cases[] = {
        {69, 16385, UDP_MAX_LOGICAL + 1, "fragment rejected (msg_id=5 idx=68 count=69 len=16385)"},
        {70, 1, 69 * CTRL_PIECE_BYTES + 1, "fragment rejected (msg_id=5 idx=69 count=70 len=1)"},
        {300, CTRL_PIECE_BYTES, 300 * CTRL_PIECE_BYTES,
         "fragment rejected (msg_id=5 idx=299 count=300 len=61440)"},
    };
    const std::string full(CTRL_PIECE_BYTES, 'x');
    for (const auto &k : cases) {
        w.lines.clear();
        ctrl_reasm_text t;
        for (uint16_t i = 0; i + 1u < k.count; i++) {
            const auto b = frag(5, i, k.count, full);
            EXPECT_EQ(ctrl_reasm_feed(&r, 1, b.data(), b.size(), 0, &t),
                      k.count <= 69 ? CTRL_REASM_PENDING : CTRL_REASM_REFUSED);
        }
        const auto b = frag(5, k.count - 1, k.count, std::string(k.last_piece, 'y'));
        EXPECT_EQ(ctrl_reasm_feed(&r, 1, b.data(), b.size(), 0, &t), CTRL_REASM_TOO_LARGE);
        // The length is reported although no text is delivered, so a receiver can say how large
        // the refused message was.
        EXPECT_EQ(t.length, k.length);
        ASSERT_EQ(w.lines.size(), 1u) << k.count;
        EXPECT_EQ(w.lines[0], k.log);
        // The first case had collected 68 pieces by now; refusing the last must release them too.
        for (const auto &sl : r.slots) EXPECT_FALSE(sl.active);
    }
}

TEST_F(Reasm, WireFaultsAreLoggedAndRefused) {
    // The fragment with count 70 is logged here because its piece is 100 bytes, not a full 61440.
    // Full pieces of an overlong message stay silent until the last one arrives.
    struct Case {
        std::vector<uint8_t> body;
        const char *log;
    } cases[] = {
        {{0, 1, 0, 0, 0}, "fragment shorter than its subheader (5 B)"},
        {frag(3, 0, 70, std::string(100, 'a')), "fragment rejected (msg_id=3 idx=0 count=70 len=100)"},
        {frag(3, 0, 2, std::string(61439, 'a')), "fragment rejected (msg_id=3 idx=0 count=2 len=61439)"},
        {frag(3, 2, 2, "x"), "fragment rejected (msg_id=3 idx=2 count=2 len=1)"},
        {frag(3, 0, 1, ""), "fragment rejected (msg_id=3 idx=0 count=1 len=0)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(feed(1, c.body, 0), CTRL_REASM_REFUSED);
        ASSERT_FALSE(w.lines.empty());
        EXPECT_EQ(w.lines.back(), c.log);
    }
}

TEST_F(Reasm, CountChangeDiscardsMessage) {
    std::string full(CTRL_PIECE_BYTES, 'x');
    EXPECT_EQ(feed(1, frag(4, 0, 3, full), 0), CTRL_REASM_PENDING);
    // This fragment would be valid alone, as the last of two. It is refused because the slot was
    // opened for three pieces, and the whole message goes with it.
    EXPECT_EQ(feed(1, frag(4, 1, 2, "tail"), 0), CTRL_REASM_REFUSED);
    EXPECT_EQ(w.lines.back(), "fragment count changed mid-document (msg_id=4)");
    // The slot was freed: a fresh 2-piece message with that id assembles.
    EXPECT_EQ(feed(1, frag(4, 0, 2, full), 0), CTRL_REASM_PENDING);
    EXPECT_EQ(feed(1, frag(4, 1, 2, "tail"), 0), CTRL_REASM_COMPLETE);
}

TEST(ControlDatagram, MaximumMessageOf69Fragments) {
    ctrl_reasm r;
    std::string text = pattern(UDP_MAX_LOGICAL, 5), out;
    auto p = pieces(text);
    ASSERT_EQ(p.size(), 69u);
    for (size_t i = 0; i < p.size(); i++) {
        // The last of the 69 pieces is 16384 bytes, which brings the total to exactly
        // UDP_MAX_LOGICAL, so the limit itself is still accepted.
        auto b = frag(7, static_cast<uint16_t>(i), 69, p[i]);
        auto res = ctrl_reasm_feed(&r, 1, b.data(), b.size(), 0, &out);
        EXPECT_EQ(res, i + 1 == p.size() ? CTRL_REASM_COMPLETE : CTRL_REASM_PENDING);
    }
    EXPECT_EQ(out, text);
}

TEST(ControlDatagram, ReqIdAndStreamInsertion) {
    // The new key goes straight after the opening brace, and a comma follows only when the object
    // already had members. An id of 0 is written like any other.
    EXPECT_EQ(ctrl_insert_req_id("{\"type\":\"help\"}", 15, 7), "{\"req_id\":7,\"type\":\"help\"}");
    EXPECT_EQ(ctrl_insert_req_id("{}", 2, 0), "{\"req_id\":0}");
    std::string ev = "{\"type\":\"event\",\"x\":1}";
    EXPECT_FALSE(ctrl_has_stream_key(ev.data(), ev.size()));
    EXPECT_EQ(ctrl_insert_stream(ev.data(), ev.size(), "log"),
              "{\"stream\":\"log\",\"type\":\"event\",\"x\":1}");
    // The stream name is escaped as a JSON string, so a quote inside it cannot end the value
    // early.
    EXPECT_EQ(ctrl_insert_stream("{}", 2, "a\"b"), "{\"stream\":\"a\\\"b\"}");
    // The key starts at offset 44 here and goes unnoticed, while the one at offset 16 below is
    // found: the check does not search the whole text.
    std::string late = "{\"type\":\"event\",\"padding_padding_padding\":1,\"stream\":\"log\"}";
    EXPECT_FALSE(ctrl_has_stream_key(late.data(), late.size()));
    std::string early = "{\"type\":\"event\",\"stream\":\"log\"}";
    EXPECT_TRUE(ctrl_has_stream_key(early.data(), early.size()));
    // The word as a value, or quoted inside another string, is no key: such events still get one.
    std::string as_value = "{\"type\":\"stream\",\"x\":1}";
    EXPECT_FALSE(ctrl_has_stream_key(as_value.data(), as_value.size()));
    std::string quoted = "{\"note\":\"say \\\"stream\\\": no\"}";
    EXPECT_FALSE(ctrl_has_stream_key(quoted.data(), quoted.size()));
    std::string spaced = "{\"stream\" : \"log\"}";
    EXPECT_TRUE(ctrl_has_stream_key(spaced.data(), spaced.size()));
}

TEST(ControlDatagram, FragmentsBuiltFromATextReassembleToIt) {
    for (size_t len : {size_t{1}, CTRL_PIECE_BYTES, CTRL_PIECE_BYTES + 1, 3 * CTRL_PIECE_BYTES - 7}) {
        const std::string text = pattern(len, 4);
        const size_t count = ctrl_fragment_count(len);
        ctrl_reasm r;
        std::string out;
        // One buffer serves all pieces and is overwritten in each round. The reassembler must
        // therefore have copied a piece before the next is built, which the final comparison
        // confirms.
        std::vector<uint8_t> body(CTRL_FRAG_SUBHEADER_BYTES + CTRL_PIECE_BYTES);
        for (size_t i = 0; i < count; i++) {
            const size_t n = ctrl_fragment_build(body.data(), 0xBEEF, i, count, text.data(), text.size());
            // The last piece holds what remains: for 3 * 61440 - 7 bytes that is 61433, and for
            // 61441 bytes it is 1.
            const size_t want = i + 1 < count ? CTRL_PIECE_BYTES : len - i * CTRL_PIECE_BYTES;
            ASSERT_EQ(n, CTRL_FRAG_SUBHEADER_BYTES + want) << len << " piece " << i;
            ctrl_frag_header fh;
            ASSERT_TRUE(ctrl_frag_read(body.data(), n, &fh));
            EXPECT_EQ(fh.msg_id, 0xBEEF);
            EXPECT_EQ(fh.idx, i);
            EXPECT_EQ(fh.count, count);
            EXPECT_EQ(body[6], 0);  // reserved
            EXPECT_EQ(body[7], 0);
            EXPECT_EQ(ctrl_reasm_feed(&r, 1, body.data(), n, 0, &out),
                      i + 1 == count ? CTRL_REASM_COMPLETE : CTRL_REASM_PENDING);
        }
        EXPECT_EQ(out, text) << len;
    }
}

TEST(ControlDatagram, CompletedTextIsHandedOverBehindTheHeadroom) {
    ctrl_reasm r;
    // The completed buffer begins with 15 bytes reserved for the receiver, and length counts the
    // text alone. Overwriting the reserve must leave the text intact, so the two may not overlap.
    r.headroom = 15;
    const std::string text = pattern(CTRL_PIECE_BYTES + 3, 6);
    auto p = pieces(text);
    ctrl_reasm_text t;
    auto b1 = frag(2, 1, 2, p[1]);
    auto b0 = frag(2, 0, 2, p[0]);
    EXPECT_EQ(ctrl_reasm_feed(&r, 6, b1.data(), b1.size(), 0, &t), CTRL_REASM_PENDING);
    EXPECT_EQ(ctrl_reasm_feed(&r, 6, b0.data(), b0.size(), 0, &t), CTRL_REASM_COMPLETE);
    ASSERT_TRUE(t.buf);
    ASSERT_EQ(t.length, text.size());
    std::memset(t.buf.get(), 0xAA, 15);  // the headroom is the receiver's to write
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(t.buf.get()) + 15, t.length), text);
    for (const auto &s : r.slots) EXPECT_FALSE(s.active);
}

TEST_F(Reasm, ExpiryFreesOnlySlotsSilentLongerThanTheLimit) {
    r.idle_ms = 300;
    std::string full(CTRL_PIECE_BYTES, 'x');
    EXPECT_EQ(feed(1, frag(1, 0, 2, full), 1000), CTRL_REASM_PENDING);
    EXPECT_EQ(feed(1, frag(2, 0, 2, full), 1200), CTRL_REASM_PENDING);
    ctrl_reasm_expire(&r, 1300);  // exactly 300 ms: kept
    EXPECT_TRUE(w.lines.empty());
    ctrl_reasm_expire(&r, 1301);
    ASSERT_EQ(w.lines.size(), 1u);
    EXPECT_EQ(w.lines[0], "reassembly expired (msg_id=1, 1/2 fragments)");
    int active = 0;
    for (const auto &s : r.slots) active += s.active;
    EXPECT_EQ(active, 1);
    // Message 2 was last heard at 1200, so at 1400 it has been silent for 200 ms and can still
    // complete.
    EXPECT_EQ(feed(1, frag(2, 1, 2, "end"), 1400), CTRL_REASM_COMPLETE);
    EXPECT_EQ(out, full + "end");
}

TEST_F(Reasm, TextCapBoundsTheWholeMessage) {
    // 69 full fragments: beyond 4 MiB, refused under the default cap, whole under a larger one.
    std::string last(CTRL_PIECE_BYTES, 'z');
    // One last fragment is enough to refuse the message: 68 * 61440 + 61440 = 4239360 bytes
    // exceeds the cap of 4194304, whatever came before.
    EXPECT_EQ(feed(1, frag(8, 68, 69, last), 0), CTRL_REASM_TOO_LARGE);
    EXPECT_EQ(w.lines.back(), "fragment rejected (msg_id=8 idx=68 count=69 len=61440)");
    r.text_cap = CTRL_MAX_FRAGMENTS * CTRL_PIECE_BYTES;
    for (uint16_t i = 0; i < 69; i++) {
        EXPECT_EQ(feed(1, frag(8, i, 69, last), 0), i == 68 ? CTRL_REASM_COMPLETE : CTRL_REASM_PENDING);
    }
    EXPECT_EQ(out.size(), CTRL_MAX_FRAGMENTS * CTRL_PIECE_BYTES);
}
