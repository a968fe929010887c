// The Bluetooth LE side of the MeshCore link: notifications re-framed into the ring whole or not
// at all, a failed stream read out before it reports the failure, the transport's frame check,
// waiting across threads, the address and PIN checks, and a scan refused without a backend.
#include "daemon/meshcore/mc_ble.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "daemon/meshcore/mc_link.h"
#include "daemon/meshcore/mc_proto.h"

namespace {

using bytes = std::vector<uint8_t>;

TEST(McBleStream, NotificationsEnterWholeOrNotAtAll) {
    mc_ble_stream *s = mc_ble_stream_create();
    ASSERT_NE(s, nullptr);
    // 176 bytes is the longest payload a push takes. One byte more is refused whole rather than
    // cut, and so is a length of zero.
    const bytes big(176, 0x42), too_big(177, 0x42);
    EXPECT_TRUE(mc_ble_stream_push(s, big.data(), big.size()));
    EXPECT_FALSE(mc_ble_stream_push(s, too_big.data(), too_big.size()));
    EXPECT_FALSE(mc_ble_stream_push(s, big.data(), 0));
    // A payload refused for its length does not count as dropped. The counter goes up further
    // down, where a payload of legal length finds too little room.
    EXPECT_EQ(mc_ble_stream_dropped(s), 0u);
    uint8_t out[400];
    // The one accepted push comes back with three bytes in front, '>' and the length with its low
    // byte first, so 3 + 176 = 179.
    ASSERT_EQ(mc_ble_stream_read(s, out, sizeof out, 0), 179);
    EXPECT_EQ(out[0], '>');
    EXPECT_EQ(out[1], 176);
    EXPECT_EQ(out[2], 0);
    // The deframer reads the ring's bytes as a serial radio's stream.
    mc_deframer d;
    mc_deframer_init(&d);
    mc_deframer_push(&d, out, 179, 0);
    uint8_t payload[MC_PAYLOAD_MAX];
    EXPECT_EQ(mc_deframer_next(&d, 0, payload), 176u);

    // Fill the ring up to 10 bytes of room (65536 - 10), across its end: a 10-byte payload needs 13.
    const bytes fill(173, 1);
    size_t queued = 0;
    // A 173-byte payload takes 176 ring bytes with its header. The loop stops at queued = 65472,
    // which leaves 64 bytes of room; rest is then 64 - 10 - 3 = 51, and its 54 bytes bring the
    // room down to exactly 10. The 10 + 3 in the condition keeps rest from going below zero.
    while (65536 - queued >= 176 + 10 + 3) {
        ASSERT_TRUE(mc_ble_stream_push(s, fill.data(), fill.size()));
        queued += 176;
    }
    const size_t rest = 65536 - queued - 10 - 3;
    ASSERT_TRUE(mc_ble_stream_push(s, fill.data(), rest));
    const bytes ten(10, 7);
    EXPECT_FALSE(mc_ble_stream_push(s, ten.data(), ten.size()));
    EXPECT_EQ(mc_ble_stream_dropped(s), 1u);
    mc_ble_stream_flush(s);
    EXPECT_EQ(mc_ble_stream_wait(s, 0), 0);
    // After the flush the ring wraps: a payload written across its end reads back whole.
    EXPECT_TRUE(mc_ble_stream_push(s, ten.data(), ten.size()));
    ASSERT_EQ(mc_ble_stream_read(s, out, sizeof out, 0), 13);
    EXPECT_EQ(bytes(out + 3, out + 13), ten);
    mc_ble_stream_destroy(s);
}

TEST(McBleStream, FailedStreamIsReadOutFirst) {
    mc_ble_stream *s = mc_ble_stream_create();
    const bytes p(17, 3);
    ASSERT_TRUE(mc_ble_stream_push(s, p.data(), p.size()));  // 20 bytes queued
    // After the failure no new payload gets in, but the 20 queued bytes stay readable. The wait
    // keeps answering 1 while some remain, and the reads take 8, 8 and 4 before -1 appears.
    mc_ble_stream_fail(s);
    EXPECT_FALSE(mc_ble_stream_push(s, p.data(), p.size()));
    EXPECT_EQ(mc_ble_stream_wait(s, 50), 1);
    uint8_t out[8];
    EXPECT_EQ(mc_ble_stream_read(s, out, 8, 0), 8);
    EXPECT_EQ(mc_ble_stream_wait(s, 0), 1);
    EXPECT_EQ(mc_ble_stream_read(s, out, 8, 0), 8);
    EXPECT_EQ(mc_ble_stream_read(s, out, 8, 0), 4);
    EXPECT_EQ(mc_ble_stream_wait(s, 50), -1);
    EXPECT_EQ(mc_ble_stream_read(s, out, 8, 50), -1);
    mc_ble_stream_destroy(s);
}

TEST(McBleStream, WaiterWakesOnPushFromAnotherThread) {
    mc_ble_stream *s = mc_ble_stream_create();
    std::thread pusher([&] {
        const uint8_t p[] = {0x83};
        mc_ble_stream_push(s, p, 1);
    });
    // Either thread may come first: a push made before the wait is found in the ring, a later one
    // ends the wait. The 60 seconds are an upper limit, not a delay.
    EXPECT_EQ(mc_ble_stream_wait(s, 60000), 1);
    // The wait can return while the other thread is still inside its push, so the thread is joined
    // before the stream is destroyed.
    pusher.join();
    mc_ble_stream_destroy(s);
}

// What the transport hands the backend.
struct Sent {
    std::vector<bytes> payloads;
    bool closed = false;
    // The connection holds plain function pointers, so these functions are static and find their
    // object through ctx. The bytes are copied, which keeps them readable after the call.
    static int send(void *ctx, const uint8_t *p, size_t n) {
        static_cast<Sent *>(ctx)->payloads.emplace_back(p, p + n);
        return 0;
    }
    static void close(void *ctx) { static_cast<Sent *>(ctx)->closed = true; }
};

TEST(McBleTransport, WritesBarePayloadsOfWholeFramesOnly) {
    Sent sent;
    const mc_ble_conn conn{&sent, Sent::send, Sent::close};
    EXPECT_EQ(mc_ble_transport_create(nullptr, &conn), nullptr);
    const mc_ble_conn no_send{&sent, nullptr, Sent::close};
    // A refused create leaves the stream with the caller, so the test destroys this one itself.
    mc_ble_stream *orphan = mc_ble_stream_create();
    EXPECT_EQ(mc_ble_transport_create(orphan, &no_send), nullptr);
    mc_ble_stream_destroy(orphan);

    mc_ble_stream *s = mc_ble_stream_create();
    mc_transport *t = mc_ble_transport_create(s, &conn);
    ASSERT_NE(t, nullptr);
    uint8_t frame[MC_FRAME_MAX];
    const size_t n = mc_enc_app_start(frame, sizeof frame, "zevra");
    EXPECT_EQ(t->ops->write(t, frame, n), 0);
    ASSERT_EQ(sent.payloads.size(), 1u);
    EXPECT_EQ(sent.payloads[0], bytes(frame + 3, frame + n));
    const uint8_t lying[9] = {'<', 5, 0, 1, 2, 3, 4, 5, 6};  // says 5, holds 6
    EXPECT_EQ(t->ops->write(t, lying, sizeof lying), -1);
    // The length is right here, 4 - 3 = 1, so the refusal comes from the mark alone: '<' goes to
    // the radio, '>' comes from it.
    const uint8_t wrong_way[4] = {'>', 1, 0, 0};
    EXPECT_EQ(t->ops->write(t, wrong_way, sizeof wrong_way), -1);
    EXPECT_EQ(sent.payloads.size(), 1u);
    // A notification reaches the reader as one framed payload.
    const uint8_t ok[] = {0x00};
    ASSERT_TRUE(mc_ble_stream_push(s, ok, 1));
    EXPECT_EQ(t->ops->wait(t, 100), 1);
    uint8_t buf[8];
    ASSERT_EQ(t->ops->read(t, buf, sizeof buf, 3), 4);
    EXPECT_EQ(bytes(buf, buf + 4), (bytes{'>', 1, 0, 0}));
    // An empty stream that has not failed gives 0 after the timeout, where a failed one gives -1.
    EXPECT_EQ(t->ops->read(t, buf, sizeof buf, 3), 0);
    t->ops->close(t);
    EXPECT_TRUE(sent.closed);
}

TEST(McBleChecks, AddressesPinsAndNames) {
    struct row {
        const char *text;
        bool ok;
    } addresses[] = {
        {"aa:bb:cc:dd:ee:ff", true},
        {"AA:BB:CC:DD:EE:0F", true},
        {"0123abcd-4567-89ab-cdef-0123456789ab", true},
        {"aa-bb-cc-dd-ee-ff", false},
        {"aa:bb:cc:dd:ee:fg", false},
        {"aa:bb:cc:dd:ee:f", false},
        {"0123abcd-4567-89ab-cdef-0123456789a", false},
        {"", false},
        {nullptr, false},
    };
    for (const row &r : addresses) EXPECT_EQ(mc_ble_address_valid(r.text), r.ok) << (r.text ? r.text : "null");
    // A PIN that is empty or null is valid; otherwise it must be exactly six digits.
    row pins[] = {{"", true}, {nullptr, true}, {"123456", true}, {"12345", false}, {"1234567", false}, {"12a456", false}};
    for (const row &r : pins) EXPECT_EQ(mc_ble_pin_valid(r.text), r.ok) << (r.text ? r.text : "null");
    // 40 bytes hold the longer address form, 36 characters, with its terminator.
    char address[40];
    EXPECT_TRUE(mc_ble_port_address("ble:aa:bb:cc:dd:ee:ff", address, sizeof address));
    EXPECT_STREQ(address, "aa:bb:cc:dd:ee:ff");
    EXPECT_FALSE(mc_ble_port_address("/dev/ttyACM0", address, sizeof address));
    // Either sign is enough: the name without the flag, or the flag with an empty name.
    EXPECT_TRUE(mc_ble_looks_like_meshcore("MeshCore-Base", false));
    EXPECT_TRUE(mc_ble_looks_like_meshcore("", true));
    EXPECT_FALSE(mc_ble_looks_like_meshcore("Headphones", false));
}

TEST(McBleScan, RefusedWithoutABackend) {
    // An empty backend name means there is none. With one present the start below could begin a
    // real scan, so the test is skipped.
    if (mc_ble_backend()[0]) GTEST_SKIP() << "this build has a Bluetooth backend";
    char text[200];
    EXPECT_FALSE(mc_ble_scan_start(5, text, sizeof text));
    EXPECT_STREQ(text, "this system has no Bluetooth support in Zevra");
    mc_ble_scan_result r;
    mc_ble_scan_state(&r);
    EXPECT_FALSE(r.running);
    EXPECT_FALSE(r.done);
    mc_ble_scan_shutdown();
}

}  // namespace
