// The client's datagram transport against a scripted daemon on 127.0.0.1: how command texts are
// cut, which fragments are joined and which dropped, the reassembly slots, and a refused port.
#include "client/core/zevra_proto.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/control_datagram.h"
#include "tests/support/client_driver.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_time.h"

namespace {

// Frames handed over by the transport, kept in order.
struct Frames {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<uint8_t, std::string>> got;

    static void cb(zevra_proto_frame *f, void *user) {
        Frames *self = static_cast<Frames *>(user);
        std::lock_guard<std::mutex> lock(self->mu);
        self->got.emplace_back(f->type, std::string(f->data, f->len));
        std::free(f->data);
        self->cv.notify_all();
    }
    bool wait(size_t n, int ms = test_wait_ms(10000)) {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return got.size() >= n; });
    }
    size_t size() {
        std::lock_guard<std::mutex> lock(mu);
        return got.size();
    }
};

struct Link {
    FakeDaemon fake;
    Frames frames;
    zevra_proto *p = nullptr;
    Link() {
        client_clock_install();
        p = zevra_proto_create("127.0.0.1", fake.port, Frames::cb, &frames);
    }
    ~Link() { zevra_proto_destroy(p); }
    // Makes the fake learn the client's address.
    void hello() {
        ASSERT_EQ(zevra_proto_send_cmd(p, "{}"), 0);
        ASSERT_TRUE(fake.receive(nullptr, test_wait_ms(5000)));
    }
    // A frame the transport must drop, followed by a marker it must hand over: after the marker,
    // nothing else arrived.
    void expect_dropped(const std::string &raw) {
        const size_t before = frames.size();
        fake.send_raw(raw);
        fake.send(CTRL_TYPE_EVENT, "marker");
        ASSERT_TRUE(frames.wait(before + 1));
        std::lock_guard<std::mutex> lock(frames.mu);
        ASSERT_EQ(frames.got.size(), before + 1);
        EXPECT_EQ(frames.got.back().second, "marker");
    }
};

std::string header(uint8_t type, uint16_t seq, uint16_t len) {
    uint8_t h[CTRL_HEADER_BYTES];
    ctrl_header_write(h, type, seq, len);
    return std::string(reinterpret_cast<char *>(h), sizeof h);
}

std::string frag_body(uint16_t id, uint16_t idx, uint16_t count, size_t piece_len, char fill = 'x') {
    uint8_t sub[CTRL_FRAG_SUBHEADER_BYTES];
    ctrl_frag_write(sub, id, idx, count);
    return std::string(reinterpret_cast<char *>(sub), sizeof sub) + std::string(piece_len, fill);
}

TEST(ZevraProto, CommandTextsAreCutAtTheirLimits) {
    struct Case {
        size_t len;
        int rc;
        std::vector<size_t> pieces;  // body lengths less the subheader; empty: one whole datagram
    };
    const Case cases[] = {
        {.len = 65500, .rc = 0, .pieces = {}},
        {.len = 65501, .rc = 0, .pieces = {61440, 4061}},
        {.len = 4194304, .rc = 0, .pieces = std::vector<size_t>(68, 61440)},
        {.len = 4194305, .rc = -1, .pieces = {}},
    };
    Link l;
    ASSERT_NE(l.p, nullptr);
    l.hello();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len);
        std::vector<size_t> expect = c.pieces;
        if (c.len == 4194304) expect.push_back(4194304 - 68 * 61440);
        const std::string text(c.len, 'a');
        // A reader drains the socket while the pieces go, so none is lost in the socket buffer.
        std::vector<FakeDatagram> got;
        const size_t want = c.rc != 0 ? 0 : expect.empty() ? 1 : expect.size();
        std::thread reader([&] {
            FakeDatagram d;
            while (got.size() < want && l.fake.receive(&d, test_wait_ms(5000))) got.push_back(d);
        });
        EXPECT_EQ(zevra_proto_send_cmd(l.p, text.c_str()), c.rc);
        reader.join();
        // Then one marker: nothing else was sent in between.
        ASSERT_EQ(zevra_proto_send_cmd(l.p, "{}"), 0);
        FakeDatagram marker;
        ASSERT_TRUE(l.fake.receive(&marker, test_wait_ms(5000)));
        EXPECT_EQ(marker.body, "{}");
        ASSERT_EQ(got.size(), want);
        if (want == 0) continue;
        if (want == 1 && expect.empty()) {
            EXPECT_EQ(got[0].type, CTRL_TYPE_CMD);
            EXPECT_EQ(got[0].body.size(), c.len);
            continue;
        }
        std::string joined;
        for (size_t i = 0; i < got.size(); i++) {
            ctrl_frag_header fh;
            ASSERT_EQ(got[i].type, CTRL_TYPE_CMD_FRAG);
            ASSERT_TRUE(ctrl_frag_read(reinterpret_cast<const uint8_t *>(got[i].body.data()), got[i].body.size(), &fh));
            EXPECT_EQ(fh.idx, i);
            EXPECT_EQ(fh.count, expect.size());
            EXPECT_EQ(fh.msg_id, got[0].body[1] | (got[0].body[0] << 8));
            EXPECT_EQ(got[i].body.size() - CTRL_FRAG_SUBHEADER_BYTES, expect[i]);
            joined += got[i].body.substr(CTRL_FRAG_SUBHEADER_BYTES);
        }
        EXPECT_TRUE(joined == text) << "joined " << joined.size() << " bytes";
    }
    // Sequence numbers start at 1 and rise by one per datagram.
    for (size_t i = 0; i < l.fake.log.size(); i++) EXPECT_EQ(l.fake.log[i].seq, i + 1);
}

TEST(ZevraProto, FragmentsJoinInAnyOrderOnceAndBadOnesAreDropped) {
    Link l;
    ASSERT_NE(l.p, nullptr);
    l.hello();
    // Pieces out of order and repeated: one message, complete on its last missing piece.
    std::string text(61440 * 2 + 17, 'e');
    text[0] = '{';
    text[70000] = 'M';
    l.fake.send_fragmented(CTRL_TYPE_EVENT_FRAG, text, 9, {2, 0, 2, 1, 1});
    l.fake.send(CTRL_TYPE_EVENT, "marker");
    ASSERT_TRUE(l.frames.wait(2));
    {
        std::lock_guard<std::mutex> lock(l.frames.mu);
        ASSERT_EQ(l.frames.got.size(), 2u);
        EXPECT_EQ(l.frames.got[0].first, CTRL_TYPE_EVENT);
        EXPECT_TRUE(l.frames.got[0].second == text);
    }
    // A count of 69 is taken, 70 is dropped.
    l.fake.send(CTRL_TYPE_RESP_FRAG, frag_body(3, 0, 1, 5, 'r'));
    ASSERT_TRUE(l.frames.wait(3));
    EXPECT_EQ(l.frames.got[2].first, CTRL_TYPE_RESP);
    EXPECT_EQ(l.frames.got[2].second, "rrrrr");
    const std::string big(61440 * 68 + 1, 'b');
    l.fake.send_fragmented(CTRL_TYPE_RESP_FRAG, big, 4);
    ASSERT_TRUE(l.frames.wait(4));
    EXPECT_EQ(l.frames.got[3].second.size(), big.size());

    l.expect_dropped(header(CTRL_TYPE_RESP_FRAG, 1, 8 + 100) + frag_body(5, 69, 70, 100));
    l.expect_dropped(header(CTRL_TYPE_RESP_FRAG, 1, 8 + 61439) + frag_body(6, 0, 2, 61439));  // short non-final
    l.expect_dropped(header(CTRL_TYPE_RESP_FRAG, 1, 8) + frag_body(7, 0, 1, 0));            // empty final
    l.expect_dropped("\x03\x00\x01\x00");                                                     // 4 bytes
    l.expect_dropped(header(CTRL_TYPE_EVENT, 1, 50) + "short");                               // declares more
    // Trailing bytes beyond the declared length are ignored.
    const size_t before_trail = l.frames.size();
    l.fake.send_raw(header(CTRL_TYPE_EVENT, 1, 3) + "abcTRAIL");
    ASSERT_TRUE(l.frames.wait(before_trail + 1));
    EXPECT_EQ(l.frames.got.back().second, "abc");
    // A type-4 datagram from the daemon is handed over whole, as bytes.
    const std::string f4 = frag_body(8, 0, 2, 61440);
    const size_t n = l.frames.size();
    l.fake.send(CTRL_TYPE_CMD_FRAG, f4);
    ASSERT_TRUE(l.frames.wait(n + 1));
    EXPECT_EQ(l.frames.got.back().first, CTRL_TYPE_CMD_FRAG);
    EXPECT_TRUE(l.frames.got.back().second == f4);
}

TEST(ZevraProto, AFifthMessageWaitsForASlotFiveSecondsStale) {
    Link l;
    ASSERT_NE(l.p, nullptr);
    l.hello();
    // Four unfinished messages hold the four slots.
    for (uint16_t id = 1; id <= 4; id++) l.fake.send(CTRL_TYPE_EVENT_FRAG, frag_body(id, 0, 2, 61440));
    // A fifth is dropped while they are fresh: its final piece alone finishes nothing.
    l.expect_dropped(frag_body(5, 0, 1, 3).insert(0, header(CTRL_TYPE_EVENT_FRAG, 1, 8 + 3)));
    client_clock_step(5000);
    l.expect_dropped(frag_body(5, 0, 1, 3).insert(0, header(CTRL_TYPE_EVENT_FRAG, 1, 8 + 3)));
    client_clock_step(1);  // now more than 5,000 ms since the four
    const size_t n = l.frames.size();
    l.fake.send(CTRL_TYPE_EVENT_FRAG, frag_body(5, 0, 1, 3, 'f'));
    ASSERT_TRUE(l.frames.wait(n + 1));
    EXPECT_EQ(l.frames.got.back().second, "fff");
}

TEST(ZevraProto, ARefusedPortLeavesThePeerDeadForGood) {
    Link l;
    ASSERT_NE(l.p, nullptr);
    EXPECT_FALSE(zevra_proto_peer_dead(l.p));
    l.fake.close_port();
    // Each send to the closed port brings back a refusal; wait until the reader has seen one.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(test_wait_ms(10000));
    while (!zevra_proto_peer_dead(l.p) && std::chrono::steady_clock::now() < end) {
        zevra_proto_send_cmd(l.p, "{}");
        std::this_thread::yield();
        std::unique_lock<std::mutex> lock(l.frames.mu);
        l.frames.cv.wait_for(lock, std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(zevra_proto_peer_dead(l.p));
    // A new daemon on another port changes nothing for this transport.
    FakeDaemon other;
    EXPECT_TRUE(zevra_proto_peer_dead(l.p));
    EXPECT_FALSE(zevra_proto_peer_dead(nullptr));
    EXPECT_EQ(zevra_proto_send_cmd(nullptr, "{}"), -1);
    EXPECT_STREQ(zevra_proto_type_name(6), "EVENT_FRAG");
    EXPECT_STREQ(zevra_proto_type_name(7), "?");
}

}  // namespace
