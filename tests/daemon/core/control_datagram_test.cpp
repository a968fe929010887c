/*
 * Drives the control protocol's datagram code in memory, with no socket or clock: headers,
 * fragment rules, reassembly and members inserted into JSON text. A test cuts a text with
 * pieces(), wraps each piece with frag() and feeds it to a ctrl_reasm, along with a sender number
 * and a time it picks itself. The Reasm fixture holds the reassembler, its captured warnings and
 * the finished text, so one step can be checked by result code, log line and output.
 */
#include "daemon/core/control_datagram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Collects the reassembler's warnings. The object reaches the static callback through the user
// pointer, which must therefore point to a Warnings; each text is copied, so it can be compared
// after the call.
struct Warnings {
  std::vector<std::string> lines;
  static void cb(void* u, const char* t) { static_cast<Warnings*>(u)->lines.push_back(t); }
};

// Builds the body that follows the control header: subheader, then piece. Nothing is validated
// here, so tests can also build fragments that must be refused.
std::vector<uint8_t> frag(uint16_t msg_id, uint16_t idx, uint16_t count, const std::string& piece) {
  std::vector<uint8_t> b(CTRL_FRAG_SUBHEADER_BYTES);
  ctrl_frag_write(b.data(), msg_id, idx, count);
  b.insert(b.end(), piece.begin(), piece.end());
  return b;
}

// The pieces of text in index order, cut at 61440 bytes.
std::vector<std::string> pieces(const std::string& text) {
  std::vector<std::string> v;
  for (size_t off = 0; off < text.size(); off += CTRL_PIECE_BYTES) v.push_back(text.substr(off, CTRL_PIECE_BYTES));
  return v;
}

// The letters repeat every 26 bytes and 61440 % 26 is 2, so neighbouring pieces start differently
// (seed 1: 'b', then 'p') and swapping them would show in the comparison.
std::string pattern(size_t n, unsigned seed) {
  std::string s(n, 'a');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return s;
}

// Each TEST_F gets a fresh fixture, so reassembly slots and warnings never carry over between
// tests. Since out is reused by every feed, a test must compare it before the next message
// completes.
class Reasm : public ::testing::Test {
 protected:
  void SetUp() override {
    r.warn = Warnings::cb;
    r.warn_user = &w;
  }
  ctrl_reasm_result feed(uint64_t sender, const std::vector<uint8_t>& b, int64_t now) {
    return ctrl_reasm_feed(&r, sender, b.data(), b.size(), now, &out);
  }
  ctrl_reasm r;
  Warnings w;
  std::string out;
};

}  // namespace

TEST(ControlDatagram, HeaderIsBigEndian) {
  uint8_t h[5];
  ctrl_header_write(h, CTRL_TYPE_RESP, 0x1234, 0xfffe);
  EXPECT_EQ(h[0], 0x02);
  EXPECT_EQ(h[1], 0x12);
  EXPECT_EQ(h[2], 0x34);
  EXPECT_EQ(h[3], 0xff);
  EXPECT_EQ(h[4], 0xfe);
  ctrl_header back;
  // Five bytes are enough although the length field says 65534: reading the header does not
  // compare that field with the buffer, so a receiver has to do so itself.
  ASSERT_TRUE(ctrl_header_read(h, 5, &back));
  EXPECT_EQ(back.seq, 0x1234);
  EXPECT_EQ(back.len, 0xfffe);
  EXPECT_FALSE(ctrl_header_read(h, 4, &back));
}

TEST(ControlDatagram, FragmentValidity) {
  // A fragment before the last must hold exactly 61440 bytes, while the last may hold 1 to 61440.
  // With 69 fragments the last is limited to 16384, because 68 * 61440 + 16384 = 4194304.
  struct Case {
    uint16_t idx, count;
    size_t len;
    bool ok;
  } cases[] = {
      {0, 1, 1, true},          {0, 1, 61440, true},   {0, 1, 0, false},    {0, 1, 61441, false},
      {0, 2, 61439, false},     {0, 2, 61440, true},   {1, 2, 61440, true}, {2, 2, 10, false},
      {68, 69, 16384, true},    {68, 69, 16385, false},  // 4 MiB cap on the whole message
      {0, 70, 61440, false},    {0, 0, 10, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ctrl_fragment_valid(c.idx, c.count, c.len), c.ok) << c.idx << "/" << c.count << " len " << c.len;
  }
  // 65503 = 61440 + 4063, hence two fragments; an exact multiple adds no empty one.
  EXPECT_EQ(ctrl_fragment_count(65503), 2u);
  EXPECT_EQ(ctrl_fragment_count(61440), 1u);
}

TEST_F(Reasm, OutOfOrderWithDuplicateCompletes) {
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
  std::string a = pattern(CTRL_PIECE_BYTES + 5, 2), b = pattern(CTRL_PIECE_BYTES + 9, 3);
  auto pa = pieces(a), pb = pieces(b);
  EXPECT_EQ(feed(100, frag(1, 0, 2, pa[0]), 0), CTRL_REASM_PENDING);
  EXPECT_EQ(feed(200, frag(1, 0, 2, pb[0]), 0), CTRL_REASM_PENDING);
  // The second sender finishes first while the other's half message waits under the same id, so a
  // mix-up would show in out.
  EXPECT_EQ(feed(200, frag(1, 1, 2, pb[1]), 0), CTRL_REASM_COMPLETE);
  EXPECT_EQ(out, b);
  EXPECT_EQ(feed(100, frag(1, 1, 2, pa[1]), 0), CTRL_REASM_COMPLETE);
  EXPECT_EQ(out, a);
}

TEST_F(Reasm, FifthMessageDroppedUntilOneIsIdle) {
  std::string full(CTRL_PIECE_BYTES, 'x');
  // The messages are last heard at 1000, 2000, 3000 and 4000, so at 6001 just the first has passed
  // 5000 ms; the second has been idle for 4001.
  for (uint16_t id = 1; id <= 4; id++) EXPECT_EQ(feed(1, frag(id, 0, 2, full), 1000 * id), CTRL_REASM_PENDING);
  // Message 1 last heard at 1000; at 6000 it has been idle exactly 5000 ms: still fresh.
  EXPECT_EQ(feed(1, frag(5, 0, 2, full), 6000), CTRL_REASM_REFUSED);
  ASSERT_FALSE(w.lines.empty());
  EXPECT_EQ(w.lines.back(), "cmd fragment dropped: all 4 reassembly slots busy");
  EXPECT_EQ(feed(1, frag(5, 0, 2, full), 6001), CTRL_REASM_PENDING);
  EXPECT_EQ(w.lines.back(), "cmd reassembly expired (msg_id=1, 1/2 fragments)");
  // Message 1 is gone: its second half starts a new message that never completes alone.
  EXPECT_EQ(feed(1, frag(5, 1, 2, "end"), 6002), CTRL_REASM_COMPLETE);
  EXPECT_EQ(out, full + "end");
}

TEST_F(Reasm, WireFaultsAreLoggedAndRefused) {
  struct Case {
    // The five-byte body is written by hand because frag() always emits a whole subheader.
    std::vector<uint8_t> body;
    const char* log;
  } cases[] = {
      {{0, 1, 0, 0, 0}, "cmd fragment shorter than its subheader (5 B)"},
      {frag(3, 0, 70, std::string(CTRL_PIECE_BYTES, 'a')), "cmd fragment rejected (msg_id=3 idx=0 count=70 len=61440)"},
      {frag(3, 0, 2, std::string(61439, 'a')), "cmd fragment rejected (msg_id=3 idx=0 count=2 len=61439)"},
      {frag(3, 2, 2, "x"), "cmd fragment rejected (msg_id=3 idx=2 count=2 len=1)"},
      {frag(3, 0, 1, ""), "cmd fragment rejected (msg_id=3 idx=0 count=1 len=0)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(feed(1, c.body, 0), CTRL_REASM_REFUSED);
    ASSERT_FALSE(w.lines.empty());
    EXPECT_EQ(w.lines.back(), c.log);
  }
}

TEST_F(Reasm, CountChangeDiscardsMessage) {
  std::string full(CTRL_PIECE_BYTES, 'x');
  EXPECT_EQ(feed(1, frag(4, 0, 3, full), 0), CTRL_REASM_PENDING);
  // Valid on its own, this fragment is refused because its count of 2 contradicts the 3 already
  // recorded for message 4.
  EXPECT_EQ(feed(1, frag(4, 1, 2, "tail"), 0), CTRL_REASM_REFUSED);
  EXPECT_EQ(w.lines.back(), "cmd fragment count changed mid-document (msg_id=4)");
  // The slot was freed: a fresh 2-piece message with that id assembles.
  EXPECT_EQ(feed(1, frag(4, 0, 2, full), 0), CTRL_REASM_PENDING);
  // The tail has to be sent again: the refused one was not kept, or the piece before this would
  // already have completed the message.
  EXPECT_EQ(feed(1, frag(4, 1, 2, "tail"), 0), CTRL_REASM_COMPLETE);
}

TEST(ControlDatagram, MaximumMessageOf69Fragments) {
  ctrl_reasm r;
  std::string text = pattern(CTRL_LOGICAL_CAP, 5), out;
  auto p = pieces(text);
  ASSERT_EQ(p.size(), 69u);
  for (size_t i = 0; i < p.size(); i++) {
    auto b = frag(7, static_cast<uint16_t>(i), 69, p[i]);
    auto res = ctrl_reasm_feed(&r, 1, b.data(), b.size(), 0, &out);
    // Pieces go in by index, so completion is due at i = 68 and no earlier.
    EXPECT_EQ(res, i + 1 == p.size() ? CTRL_REASM_COMPLETE : CTRL_REASM_PENDING);
  }
  EXPECT_EQ(out, text);
}

TEST(ControlDatagram, ReqIdAndStreamInsertion) {
  // The new member goes first, followed by a comma unless the object was empty; an id of 0 is
  // still written.
  EXPECT_EQ(ctrl_insert_req_id("{\"type\":\"help\"}", 15, 7), "{\"req_id\":7,\"type\":\"help\"}");
  EXPECT_EQ(ctrl_insert_req_id("{}", 2, 0), "{\"req_id\":0}");
  std::string ev = "{\"type\":\"event\",\"x\":1}";
  EXPECT_FALSE(ctrl_has_stream_key(ev.data(), ev.size()));
  EXPECT_EQ(ctrl_insert_stream(ev.data(), ev.size(), "log"), "{\"stream\":\"log\",\"type\":\"event\",\"x\":1}");
  EXPECT_EQ(ctrl_insert_stream("{}", 2, "a\"b"), "{\"stream\":\"a\\\"b\"}");
  // Here the stream key starts at offset 44 and is not found, while at offset 16 below it is: the
  // check covers just the front of the text.
  std::string late = "{\"type\":\"event\",\"padding_padding_padding\":1,\"stream\":\"log\"}";
  EXPECT_FALSE(ctrl_has_stream_key(late.data(), late.size()));
  std::string early = "{\"type\":\"event\",\"stream\":\"log\"}";
  EXPECT_TRUE(ctrl_has_stream_key(early.data(), early.size()));
}
