/*
 * Drives the relay mail routing with built frames and checks what becomes of the station's own
 * outbox rows. A fixture gives W1AW a net controlled by K7NC, adds mail rows and computes the CRC
 * that a frame must name to reach them. Mail-taken frames go through relay_mail_route with the
 * facts drawn from the same input, and relay-for frames go through relay_route, which leaves the
 * record of who carried which mail. The tests then read the row state, the client send queue, the
 * published statuses, the notices and the log. Order matters: gateway capability, net control or
 * an overheard carry must be in place before the word that relies on it.
 */
#include "daemon/relay/relay_mail_route.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/arena.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/net_frame.h"
#include "daemon/frames/msg_integrity.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/mac/announce_decode.h"
#include "daemon/air/client_send_queue.h"
#include "daemon/loop/event_loop.h"
#include "daemon/nets/net_state.h"
#include "daemon/relay/relay_route.h"
#include "daemon/relay/relay_state.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/relay_pending.h"
#include "daemon/stationdb/stations.h"
#include "daemon/rules/frame_chain.h"
#include "daemon/rules/mac_input.h"
#include "tests/daemon/loop/rx_fixture.h"
#include "tests/daemon/nets/test_nets.h"

namespace {

// Holds copies of what the publisher callback receives, so a test can read them after the call has
// returned. A null error is stored as an empty string.
struct TxStatus {
    uint64_t id;
    std::string state, error;
};

class MailRoute : public RxLoopTest {
protected:
    void SetUp() override {
        // The base set-up comes first because the steps below use its loop.
        RxLoopTest::SetUp();
        // The station's net EVENING, whose net control is K7NC.
        net_state_init(net.get());
        // The packed name is what marks the net as present: a later test zeroes it, leaves both
        // texts in place, and K7NC no longer counts as net control.
        net_name_pack("EVENING", &net->net_packed);
        std::strcpy(net->net_name, "EVENING");
        std::strcpy(net->nc_callsign, "K7NC");
        nets_attach(loop, net.rec);
        // The lambda captures nothing so that it converts to a plain function pointer; the vector
        // reaches it through ctx instead.
        event_loop_set_tx_status_publisher(
            loop,
            [](void *ctx, uint64_t id, const char *state, const char *error) {
                static_cast<std::vector<TxStatus> *>(ctx)->push_back({id, state, error ? error : ""});
            },
            &statuses);
    }
    // An own MAIL row to dst in state, and its message CRC.
    int64_t own_row(const char *dst, int32_t state, uint16_t *crc) {
        static const uint8_t body[] = "mail for you";
        // The length drops the literal's closing zero, so 12 bytes are stored. The CRC below must
        // cover the same 12 bytes, or no frame would match the row.
        const int64_t id = station_manager_outbox_add(sm, nullptr, dst, 0, body, sizeof body - 1, state,
                                                      OUTBOX_KIND_MAIL);
        uint8_t own[6], dest[6];
        EXPECT_TRUE(callsign_compress("W1AW", own));
        EXPECT_TRUE(callsign_compress(dst, dest));
        *crc = msg_integrity_crc(own, dest, body, sizeof body - 1);
        return id;
    }
    // Returns -1 when the row can't be read, which keeps a missing row apart from the states the
    // tests expect.
    int32_t row_state(int64_t id, std::string *error = nullptr) {
        arena *a = arena_create(0);
        outbox_item item{};
        const int32_t state = station_manager_outbox_get(sm, id, a, &item) == 1 ? item.state : -1;
        // The text is copied before the arena given to the read is destroyed, so the caller never
        // holds a pointer into it.
        if (error) *error = item.error ? item.error : "";
        arena_destroy(a);
        return state;
    }
    // The speaker and the named station travel apart: from becomes the sender of the input, while
    // named goes into the frame's courier field, where the tests put the mail's author. In these
    // tests status 3 from the net control holds a pending row, 2 from the holder marks it sent,
    // and 0 or 1 deposits a deferred one.
    void taken(const char *from, const char *named, uint16_t crc, uint8_t status) {
        mail_taken q{.type = MAIL_TYPE_TAKEN, .courier = {}, .mail_crc = crc, .status = status};
        ASSERT_TRUE(callsign_compress(named, q.courier));
        uint8_t f[11];
        ASSERT_EQ(pack_mail_taken(&q, f), 0);
        announce_route r{};
        r.kind = FC_MAIL_TAKEN;
        r.lane = 0;
        r.frame = f;
        mac_input in{};
        // The word is heard at a fixed 1000 ms, so a carry meant to back it has to be noted
        // earlier, as the 500 and 900 used below are.
        in.now_ms = 1000;
        std::strcpy(in.sender_text, from);
        ASSERT_TRUE(callsign_compress(from, in.sender));
        relay_mail_route(loop, &r, &in, relay_mail_facts_of(loop, &in));
    }
    // A relay-for frame from `from` naming the mail crc of `origin`, heard at now_ms.
    void relay_for_heard(const char *from, const char *origin, uint16_t crc, uint64_t now_ms,
                         bool probe = false) {
        // The dest field carries the mail's author here, not its addressee. With the CRC and the
        // sender it forms the carry that relay_own_mail_carrier later looks up.
        relay_for q{.type = RELAY_TYPE_FOR, .dest = {}, .msg_crc = crc, .probe = uint8_t(probe)};
        ASSERT_TRUE(callsign_compress(origin, q.dest));
        uint8_t f[16] = {};
        ASSERT_EQ(pack_relay_for(&q, f), 0);
        announce_route r{};
        r.kind = FC_RELAY_FOR;
        r.lane = 0;
        r.frame = f;
        mac_input in{};
        in.now_ms = now_ms;
        std::strcpy(in.sender_text, from);
        ASSERT_TRUE(callsign_compress(from, in.sender));
        relay_route(loop, &r, &in);
    }
    std::vector<TxStatus> statuses;
    TestNets net;
};

// The sender must equal the net control's whole callsign, ignoring case: k7nc matches, K7NCX does
// not, and an empty sender matches nobody. Without an attached net even K7NC is an ordinary
// station.
TEST_F(MailRoute, TheStationsNetNamesTheNetControl) {
    struct Case {
        const char *sender;
        bool with_net, net_control;
    } cases[] = {
        {"K7NC", true, true}, {"k7nc", true, true}, {"K7NCX", true, false}, {"", true, false}, {"K7NC", false, false},
    };
    for (const Case &c : cases) {
        nets_attach(loop, c.with_net ? net.rec : nullptr);
        mac_input in{};
        std::strcpy(in.sender_text, c.sender);
        EXPECT_EQ(relay_mail_facts_of(loop, &in).sender_is_net_control, c.net_control) << c.sender << c.with_net;
    }
    net->net_packed = 0;  // no net left
    nets_attach(loop, net.rec);
    mac_input in{};
    std::strcpy(in.sender_text, "K7NC");
    EXPECT_FALSE(relay_mail_facts_of(loop, &in).sender_is_net_control);
}

TEST_F(MailRoute, OnlyTheNetControlHoldsOwnMailAndOnlyOwnMail) {
    uint16_t crc = 0;
    const int64_t id = own_row("K9DST", OUTBOX_PENDING, &crc);
    ASSERT_GT(id, 0);
    send_request *queued = send_request_create("K9DST", 0, "x", 1);
    // The queued request takes the row's id, which ties the two together: holding the row must
    // also take the request out of the queue.
    queued->id = uint32_t(id);
    ASSERT_EQ(csq_push(air_client_send_queue(loop), queued, 0, 0, nullptr, nullptr), 0);

    struct Case {
        const char *from, *named;
    };
    // Each case breaks one condition: K6ANY names the right author but is not net control, and
    // K7NC is net control but names another author's mail. Row and queue must both stay as they
    // were.
    for (Case c : {Case{"K6ANY", "W1AW"}, Case{"K7NC", "K5OTH"}}) {
        taken(c.from, c.named, crc, 3);
        EXPECT_EQ(row_state(id), OUTBOX_PENDING) << c.from << " " << c.named;
        EXPECT_EQ(csq_depth(air_client_send_queue(loop)), 1u);
    }
    EXPECT_EQ(logged("rx_mail_taken_refused courier=K6ANY"), 1u);

    taken("K7NC", "W1AW", crc, 3);
    std::string error;
    EXPECT_EQ(row_state(id, &error), OUTBOX_HELD);
    EXPECT_EQ(error, "held by net control K7NC");
    EXPECT_EQ(csq_depth(air_client_send_queue(loop)), 0u);
    // One status in total also shows that the two refused words published nothing.
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].state, "held");
    EXPECT_GE(logged(("relay_resolved_held tx_id=" + std::to_string(id) + " ").c_str()), 1u);
    EXPECT_GE(logged("by=K7NC via=pending_row"), 1u);
}

TEST_F(MailRoute, DepositsCountFromAGatewayAndHeldRowsOnlyFromTheirNetControl) {
    uint16_t crc = 0;
    // A deferred row matches by its CRC without an addressee.
    static const uint8_t body[] = "mail for you";
    const int64_t deferred = station_manager_outbox_add(sm, nullptr, "K9DST", 0, body, sizeof body - 1,
                                                        OUTBOX_DEFERRED, OUTBOX_KIND_MAIL);
    uint8_t own[6];
    ASSERT_TRUE(callsign_compress("W1AW", own));
    // This CRC leaves out the addressee although the row has K9DST, so it differs in its input
    // from the one own_row computes. A deferred row must be found by it all the same.
    const uint16_t bare = msg_integrity_crc(own, nullptr, body, sizeof body - 1);
    taken("K6OTH", "W1AW", bare, 1);  // not a gateway: nothing settles
    EXPECT_EQ(row_state(deferred), OUTBOX_DEFERRED);
    EXPECT_EQ(logged("rx_mail_taken_refused courier=K6OTH crc16="), 1u);
    // From here K5GW counts as a gateway through its inet capability. The word that K6OTH could
    // not make count is then repeated unchanged from K5GW and deposits the row.
    station_manager_update(sm, "K5GW", nullptr, 0.0f, false);
    ASSERT_TRUE(station_manager_set_caps_inet(sm, "K5GW", true, 1));
    taken("K5GW", "W1AW", bare, 1);
    EXPECT_EQ(row_state(deferred), OUTBOX_DEPOSITED);
    EXPECT_GE(logged(("mail_pickup_deposited tx_id=" + std::to_string(deferred)).c_str()), 1u);
    ASSERT_FALSE(cap.notices.empty());
    EXPECT_EQ(cap.notices.back(), "mail_deposited|0|Mail deposited at the mailserver by K5GW");

    // A row held by K7NC is settled by K7NC, not by another net control.
    const int64_t held = own_row("K9DST", OUTBOX_PENDING, &crc);
    relay_resolve_held(loop, held, crc, "K7NC", "test");
    ASSERT_EQ(row_state(held), OUTBOX_HELD);
    // K5GW is still a gateway, but that gives it no say over a held row: the same word with status
    // 2 settles it when it comes from K7NC, the holder named above.
    taken("K5GW", "W1AW", crc, 2);
    EXPECT_EQ(row_state(held), OUTBOX_HELD);
    taken("K7NC", "W1AW", crc, 2);
    std::string error;
    EXPECT_EQ(row_state(held, &error), OUTBOX_SENT);
    EXPECT_EQ(error, "delivered to its recipient by net control K7NC");
    EXPECT_GE(logged(("relay_resolved_held_row tx_id=" + std::to_string(held)).c_str()), 1u);
}

// A courier that is no gateway settles the author's row once it was heard carrying that very mail.
TEST_F(MailRoute, AStationHeardCarryingTheMailSpeaksForIt) {
    static const uint8_t body[] = "mail for you";
    const int64_t id = station_manager_outbox_add(sm, nullptr, "", 0, body, sizeof body - 1, OUTBOX_DEFERRED,
                                                  OUTBOX_KIND_MAIL);
    uint8_t own[6];
    ASSERT_TRUE(callsign_compress("W1AW", own));
    const uint16_t crc = msg_integrity_crc(own, nullptr, body, sizeof body - 1);
    struct Case {
        const char *carrier, *origin;
        uint16_t crc;
        bool probe;
    } unheard[] = {
        {"K6CAR", "K5OTH", crc, false},               // another author's mail
        {"K6CAR", "W1AW", uint16_t(crc ^ 1), false},  // another of our mails
        {"K6CAR", "W1AW", crc, true},                 // a probe carries nothing
        {"K6ELS", "W1AW", crc, false},                // another carrier
    };
    // All four carries are heard before one word is spoken, so a single refusal shows that none of
    // them vouches for K6CAR. The CRC xor 1 differs in its lowest bit, so it can't equal the real
    // one.
    for (const Case &c : unheard) relay_for_heard(c.carrier, c.origin, c.crc, 500, c.probe);
    taken("K6CAR", "W1AW", crc, 1);
    EXPECT_EQ(row_state(id), OUTBOX_DEFERRED);
    EXPECT_EQ(logged("rx_mail_taken_refused courier=K6CAR"), 1u);

    // Same carrier, author and CRC, and no probe: this one carry turns the refused word into a
    // deposit.
    relay_for_heard("K6CAR", "W1AW", crc, 900);
    taken("K6CAR", "W1AW", crc, 1);
    EXPECT_EQ(row_state(id), OUTBOX_DEPOSITED);
    ASSERT_FALSE(cap.notices.empty());
    EXPECT_EQ(cap.notices.back(), "mail_deposited|0|Mail deposited at the mailserver by K6CAR");
    // The last valid moment is included: heard at 900, the carry still counts at 900 plus the
    // lifetime and is gone one millisecond later.
    EXPECT_TRUE(relay_own_mail_carrier(loop, "K6CAR", crc, 900 + deferred_lifetime_ms(0, 0)));
    EXPECT_FALSE(relay_own_mail_carrier(loop, "K6CAR", crc, 901 + deferred_lifetime_ms(0, 0)));
}

TEST_F(MailRoute, OwnRowsAreFoundByStateAndCrc) {
    uint16_t crc = 0;
    const int64_t id = own_row("K9DST", OUTBOX_FAILED, &crc);
    // The lookup returns the row id, or 0 when state or CRC differ. The cast on crc + 1 keeps the
    // sum in 16 bits, so 0xFFFF wraps to 0.
    EXPECT_EQ(relay_own_directed_row(loop, OUTBOX_FAILED, crc), id);
    EXPECT_EQ(relay_own_directed_row(loop, OUTBOX_PENDING, crc), 0);
    EXPECT_EQ(relay_own_directed_row(loop, OUTBOX_FAILED, uint16_t(crc + 1)), 0);
    // A text row never matches.
    static const uint8_t body[] = "mail for you";
    // Addressee and body are those of the mail row, so the kind is what keeps this row from
    // matching.
    station_manager_outbox_add(sm, nullptr, "K9DST", 0, body, sizeof body - 1, OUTBOX_AIRING, OUTBOX_KIND_TEXT);
    EXPECT_EQ(relay_own_directed_row(loop, OUTBOX_AIRING, crc), 0);
    // Without a station manager the lookup gives 0, even for the failed row it found before. This
    // comes last because the loop has no store afterwards.
    event_loop_set_station_manager(loop, nullptr);
    EXPECT_EQ(relay_own_directed_row(loop, OUTBOX_FAILED, crc), 0);
}

// Mail to one addressee whose relay search was put off is settled by a gateway's word naming its
// CRC over that addressee, and its seeking rows go: the station asks nobody again for it.
TEST_F(MailRoute, ADeferredMailToOneAddresseeTakenByAGatewayAsksNoRelayAgain) {
    station_manager_update(sm, "K5GW", nullptr, 0.0f, false);
    ASSERT_TRUE(station_manager_set_caps_inet(sm, "K5GW", true, 1));
    struct Case {
        const char *name;
        const char *from;
        int32_t state;
        int32_t settled;  // the row's state after the word
    } cases[] = {
        {"a gateway, deferred row", "K5GW", OUTBOX_DEFERRED, OUTBOX_DEPOSITED},
        {"not a gateway", "K6OTH", OUTBOX_DEFERRED, OUTBOX_DEFERRED},
        {"a row still pending", "K5GW", OUTBOX_PENDING, OUTBOX_PENDING},
    };
    for (const Case &c : cases) {
        uint16_t crc = 0;
        const int64_t id = own_row("K9DST", c.state, &crc);
        // The seeking row is tied to the mail by CRC, addressee and outbox id. It must vanish with
        // a deposit and survive a word that settles nothing.
        ASSERT_GT(station_manager_relay_pending_seek(sm, crc, "K9DST", id, 1 << 30, 0, false, 12, 0), 0)
            << c.name;
        taken(c.from, "W1AW", crc, 0);
        EXPECT_EQ(row_state(id), c.settled) << c.name;
        const bool settled = c.settled == OUTBOX_DEPOSITED;
        EXPECT_EQ(station_manager_relay_pending_has_seeking(sm, crc, "K9DST"), !settled) << c.name;
        if (settled) {
            EXPECT_GE(logged(("mail_pickup_deposited tx_id=" + std::to_string(id)).c_str()), 1u) << c.name;
            ASSERT_FALSE(statuses.empty());
            EXPECT_EQ(statuses.back().id, uint64_t(id));
            EXPECT_EQ(statuses.back().state, "deposited");
        }
        // The cases share addressee and body, hence the CRC. A row or seeking entry left behind by
        // one case could be found by the next, so both are removed.
        station_manager_outbox_delete(sm, id);
        station_manager_relay_pending_drop_own(sm, id);
    }
}

}  // namespace
