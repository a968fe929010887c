// The held-mail fetch on a loop with a real station database (not running; the step is called
// directly with its clock). W1AW keeps TNET's held mail; N0AAA's mail to the absent N0CCC is
// listed but its body is not here. What the station airs is recorded at the transmitter seam and
// read back through the air decoder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/platform.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/frames/announce.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/msg_integrity.h"
#include "daemon/frames/payload_kind.h"
#include "common/payloads/payload_mail.h"
#include "daemon/frames/relay_frame.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/nets/mail_held.h"
#include "daemon/nets/mail_held_fetch.h"
#include "daemon/air/tx_kind.h"
#include "daemon/nets/net_state.h"
#include "daemon/relay/relay_state.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/messages.h"
#include "daemon/tx/transmitter.h"
#include "daemon/nets/nets.h"
#include "tests/daemon/loop/rx_fixture.h"
#include "tests/daemon/nets/test_nets.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace mail_held_fetch_test {

namespace {

struct Aired {
    tx_submit_kind kind;
    int32_t channel, kind_tag;
    uint8_t frame[11];
};

struct RecordingTx {
    std::vector<Aired> aired;
    bool refuse = false;
    uint64_t keyed_at = 0;  // key-down of the last burst; 0 not keyed yet
};

std::vector<uint8_t> mail_to(const char *to, const char *subject) {
    payload_mail_record m{};
    m.version = 2;
    m.to_count = 1;
    callsign_compress(to, m.to[0]);
    const std::string text = std::string("held for you: ") + subject;
    m.body = reinterpret_cast<const uint8_t *>(text.data());
    m.body_len = uint32_t(text.size());
    std::vector<uint8_t> out(512);
    const int n = payload_mail_encode(&m, out.data(), out.size());
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

uint16_t crc_of(const char *from, const char *to, const std::vector<uint8_t> &body) {
    uint8_t f[6], t[6];
    callsign_compress(from, f);
    callsign_compress(to, t);
    return msg_integrity_crc(f, t, body.data(), body.size());
}

std::vector<uint8_t> packed(const char *cs) {
    std::vector<uint8_t> p(6);
    callsign_compress(cs, p.data());
    return p;
}

class MailHeldFetch : public RxLoopTest {
protected:
    void SetUp() override {
        RxLoopTest::SetUp();
        air_set_tx_inhibit(loop, false, "launch");
        el_transmitter_ops ops{};
        ops.submit = [](transmitter *t, const tx_submit_request *req) {
            RecordingTx *r = reinterpret_cast<RecordingTx *>(t);
            if (r->refuse) return -1;
            Aired a{req->kind, req->channel, req->kind_tag, {}};
            if (req->announce) announce_air_decode(req->announce->announce_air, 23, a.frame);
            r->aired.push_back(a);
            return 0;
        };
        ops.last_submit_seq = [](transmitter *t) {
            return uint64_t(reinterpret_cast<RecordingTx *>(t)->aired.size());
        };
        ops.keyed_ms = [](transmitter *t, uint64_t) { return reinterpret_cast<RecordingTx *>(t)->keyed_at; };
        ops.completed_seq = [](transmitter *) { return uint64_t(0); };
        event_loop_set_transmitter_ops(loop, &ops);
        event_loop_set_transmitter(loop, reinterpret_cast<transmitter *>(&tx));
        net_state_init(ns.get());
        net_name_pack("TNET", &ns->net_packed);
        std::strcpy(ns->net_name, "TNET");
        std::strcpy(ns->nc_callsign, "W1AW");
        std::strcpy(ns->owner, "W1AW");
        net_roster_put(ns.get(), "W1AW", 1, 0);
        net_roster_put(ns.get(), "N0AAA", 2, 0);
        net_roster_put(ns.get(), "N0CCC", 3, 0);
        ns->own_number = 1;
        ns->seat_standing = NET_SEAT_HOLDING;
        nets_attach(loop, ns.rec);
        body = mail_to("N0CCC", "the field day site");
        crc = crc_of("N0AAA", "N0CCC", body);
        ASSERT_EQ(station_manager_mail_held_put(sm, "N0CCC", "N0AAA", crc, "TNET", "listed", 0), 1);
    }
    void TearDown() override {
        nets_attach(loop, nullptr);
        event_loop_set_transmitter(loop, nullptr);
        RxLoopTest::TearDown();
    }
    size_t since(const char *needle) { return lines_since_start(needle).size(); }
    std::string last(const char *needle) {
        const std::vector<std::string> v = lines_since_start(needle);
        return v.empty() ? std::string() : v.back();
    }
    // Steps every 100 ms from `from` until the station has aired `count` bursts or `until` passes;
    // the time of the last step.
    uint64_t step_until_aired(uint64_t from, uint64_t until, size_t count) {
        uint64_t t = from;
        for (; t <= until && tx.aired.size() < count; t += 100) mail_held_fetch_tick(nets_of(loop), t);
        return t;
    }
    // Wanted, then stepped until the request aired; the time after it.
    uint64_t ask(const char *why = "seated") {
        mail_held_fetch_want(nets_of(loop), why, false);
        EXPECT_EQ(ns->held.fetch.state, HELD_FETCH_WANTED);
        const uint64_t t = step_until_aired(platform_time_ms(), platform_time_ms() + 30000, 1);
        EXPECT_EQ(ns->held.fetch.state, HELD_FETCH_ASKED);
        return t;
    }
    // A fetch from a clean record and a transmitter that takes everything and has keyed nothing.
    uint64_t ask_afresh() {
        ns->held.fetch = held_fetch{};
        tx.aired.clear();
        tx.refuse = false;
        tx.keyed_at = 0;
        return ask();
    }
    // The held row's body is on file here now.
    bool body_found() {
        mail_held_row r{};
        std::strcpy(r.recipient_cs, "N0CCC");
        std::strcpy(r.sender_cs, "N0AAA");
        r.crc16 = crc;
        uint8_t *b = nullptr;
        const int64_t n = mail_held_row_body(loop, r, &b);
        const bool same = n == int64_t(body.size()) && std::memcmp(b, body.data(), body.size()) == 0;
        std::free(b);
        return same;
    }

    RecordingTx tx;
    TestNets ns;
    std::vector<uint8_t> body;
    uint16_t crc = 0;
};

TEST_F(MailHeldFetch, WhoWantsAFetchAndWhen) {
    struct Case {
        const char *name;
        bool net_control;
        const char *custodian;  // the list's custodian
        bool after_listing, just_listed;
        bool wanted;
        uint64_t fixed_ms;
    } cases[] = {
        {"net control", true, "", false, false, true, 0},
        {"net control taking a list it was not just listed for", true, "", true, false, true, 60000},
        {"the named custodian just listed", false, "W1AW", true, true, true, 0},
        {"the named custodian listed long ago", false, "W1AW", true, false, true, 60000},
        {"a member named nowhere", false, "N0AAA", false, false, false, 0},
        {"a member of a list naming nobody", false, "", false, false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ns->held.fetch = held_fetch{};
        ns->seat_standing = c.net_control ? NET_SEAT_HOLDING : 0;
        std::strcpy(ns->held.custodian, c.custodian);
        ns->traffic.listed_ms = c.just_listed ? platform_time_ms() : 0;
        const size_t before = since("mail_held_fetch_wanted");
        mail_held_fetch_want(nets_of(loop), "list", c.after_listing);
        EXPECT_EQ(ns->held.fetch.state, c.wanted ? HELD_FETCH_WANTED : HELD_FETCH_IDLE);
        ASSERT_EQ(since("mail_held_fetch_wanted"), before + (c.wanted ? 1 : 0));
        if (!c.wanted) continue;
        const std::string w = last("mail_held_fetch_wanted");
        EXPECT_NE(w.find("orig=N0AAA"), std::string::npos) << w;
        EXPECT_NE(w.find("dest=N0CCC"), std::string::npos) << w;
        EXPECT_NE(w.find("fixed_ms=" + std::to_string(c.fixed_ms)), std::string::npos) << w;
        // Four to eight slots of 1875 ms.
        EXPECT_LT(ns->held.fetch.slot_ms, 8u * 1875u);
    }
}

TEST_F(MailHeldFetch, ACustodianWithEveryBodyAirsNothing) {
    // The stored copy of the mail as heard on the air.
    received_message m{};
    m.body = body.data();
    m.length = int64_t(body.size());
    m.crc16 = crc;
    m.sender = "N0AAA";
    m.receiver = "N0CCC";
    m.orig_crc16 = -1;
    m.kind = PAYLOAD_KIND_MAIL;
    m.complete = true;
    m.channel = -1;
    ASSERT_GT(station_manager_record_message(sm, &m), 0);
    // Own mail and mail to this station are never fetched either.
    ASSERT_EQ(station_manager_mail_held_put(sm, "N0CCC", "W1AW", 0x1111, "TNET", "own", 0), 1);
    ASSERT_EQ(station_manager_mail_held_put(sm, "W1AW", "N0AAA", 0x2222, "TNET", "listed", 0), 1);
    mail_held_fetch_want(nets_of(loop), "seated", false);
    EXPECT_EQ(ns->held.fetch.state, HELD_FETCH_IDLE);
    const std::string all = last("mail_held_fetch_all_held");
    EXPECT_NE(all.find("entries=3"), std::string::npos) << all;
    step_until_aired(platform_time_ms(), platform_time_ms() + 20000, 1);
    EXPECT_TRUE(tx.aired.empty());
}

TEST_F(MailHeldFetch, TheStrongestOfferIsSelectedAndTheMailIsFiledForItsAddressee) {
    ask();
    ASSERT_EQ(tx.aired.size(), 1u);
    // The request's fetch form: the author named, the CRC, only the fetch bit.
    relay_request q{};
    ASSERT_EQ(unpack_relay_request(tx.aired[0].frame, &q), 0);
    EXPECT_EQ(std::memcmp(q.dest, packed("N0AAA").data(), 6), 0);
    EXPECT_EQ(q.msg_crc, crc);
    EXPECT_EQ(tx.aired[0].frame[9], 0x08);
    EXPECT_EQ(tx.aired[0].kind, TX_SUBMIT_ANNOUNCE);
    EXPECT_EQ(tx.aired[0].kind_tag, TX_KIND_ASK_NOW + 1);
    EXPECT_NE(last("tx_mail_held_fetch orig").find("ch=ANNOUNCE_"), std::string::npos);

    const uint64_t t = platform_time_ms();
    struct Offer {
        const char *from;
        uint16_t crc16;
        int8_t snr;
        bool needs_body;
        const char *best_after;
    } offers[] = {
        {"N0BBB", crc, 3, false, "N0BBB"},
        {"N0DDD", crc, 7, false, "N0DDD"},
        {"N0EEE", crc, 7, false, "N0DDD"},                 // equal: not better
        {"N0FFF", crc, 20, true, "N0DDD"},                 // lacks the body itself
        {"N0GGG", uint16_t(crc ^ 1), 30, false, "N0DDD"},  // another mail
        {"N0HHH", crc, -128, false, "N0DDD"},              // no SNR known
    };
    for (const Offer &o : offers) {
        mail_held_fetch_offer_heard(nets_of(loop), packed(o.from).data(), o.crc16, o.snr, o.needs_body,
                                    t + 500);
        EXPECT_STREQ(ns->held.fetch.best, o.best_after) << o.from;
    }
    // The select goes 2 s after the first offer, as a reply naming the 7 dB station.
    mail_held_fetch_tick(nets_of(loop), t + 2400);
    EXPECT_EQ(tx.aired.size(), 1u);
    mail_held_fetch_tick(nets_of(loop), t + 2500);
    ASSERT_EQ(tx.aired.size(), 2u);
    relay_select s{};
    ASSERT_EQ(unpack_relay_select(tx.aired[1].frame, &s), 0);
    EXPECT_EQ(std::memcmp(s.relay, packed("N0DDD").data(), 6), 0);
    EXPECT_EQ(s.msg_crc, crc);
    EXPECT_EQ(tx.aired[1].kind, TX_SUBMIT_REPLY);
    EXPECT_EQ(tx.aired[1].channel, tx.aired[0].channel);
    EXPECT_EQ(ns->held.fetch.state, HELD_FETCH_SELECTED);
    EXPECT_NE(last("tx_mail_held_fetch_select").find("holder=N0DDD"), std::string::npos);

    // The holder's opener moves the deadline; another station's does not.
    const uint64_t deadline = ns->held.fetch.deadline_ms;
    mail_held_fetch_opener_heard(nets_of(loop), packed("N0BBB").data(), deadline + 90000, "bulk");
    EXPECT_EQ(ns->held.fetch.deadline_ms, deadline);
    mail_held_fetch_opener_heard(nets_of(loop), packed("N0DDD").data(), deadline + 90000, "bulk");
    EXPECT_EQ(ns->held.fetch.deadline_ms, deadline + 90000);
    mail_held_fetch_tick(nets_of(loop), deadline + 1000);
    EXPECT_EQ(ns->held.fetch.state, HELD_FETCH_SELECTED);

    // The receive path files the carried mail under the held mail's addressee.
    char dest[16] = "";
    EXPECT_FALSE(mail_held_fetch_dest(nets_of(loop), "N0BBB", crc, dest, sizeof dest));
    ASSERT_TRUE(mail_held_fetch_dest(nets_of(loop), "n0aaa", crc, dest, sizeof dest));
    EXPECT_STREQ(dest, "N0CCC");
    // Another author's mail with the same CRC, another kind, a body that is no mail: not taken.
    const uint8_t junk[4] = {1, 2, 3, 4};
    EXPECT_FALSE(
        mail_held_fetch_intake(nets_of(loop), "N0BBB", crc, PAYLOAD_KIND_MAIL, body.data(), body.size(), 1));
    EXPECT_FALSE(mail_held_fetch_intake(nets_of(loop), "N0AAA", crc, PAYLOAD_KIND_MAIL + 1, body.data(),
                                        body.size(), 1));
    EXPECT_FALSE(
        mail_held_fetch_intake(nets_of(loop), "N0AAA", crc, PAYLOAD_KIND_MAIL, junk, sizeof junk, 1));
    EXPECT_FALSE(body_found());
    ASSERT_TRUE(
        mail_held_fetch_intake(nets_of(loop), "N0AAA", crc, PAYLOAD_KIND_MAIL, body.data(), body.size(), 1));
    EXPECT_TRUE(body_found());
    const std::string got = last("mail_held_fetch_received");
    EXPECT_NE(got.find("via=N0DDD"), std::string::npos) << got;
    EXPECT_NE(got.find("dup=false"), std::string::npos) << got;
    EXPECT_EQ(since("mail_held_fetch_unfiled"), 0u);
    EXPECT_NE(last("mail_held_fetch_ended").find("why=received"), std::string::npos);
    // The next want finds nothing more to fetch.
    EXPECT_EQ(ns->held.fetch.state, HELD_FETCH_IDLE);
    EXPECT_NE(last("mail_held_fetch_all_held").find("why=next"), std::string::npos);
}

TEST_F(MailHeldFetch, AFetchEndedWithoutTheMailWaitsForTheAuthorOrNetControl) {
    struct Case {
        const char *name;
        const char *why;
        bool offer;
        bool refuse_select;
    } cases[] = {
        {"nobody offers", "no_offer", false, false},
        {"the select cannot be sent", "select_not_sent", true, true},
        {"the holder never carries it", "not_delivered", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t t = ask_afresh();
        if (c.offer) mail_held_fetch_offer_heard(nets_of(loop), packed("N0BBB").data(), crc, 5, false, t);
        tx.refuse = c.refuse_select;
        if (!c.offer) {
            // Not keyed yet: the window has not started.
            mail_held_fetch_tick(nets_of(loop), t + 100000);
            EXPECT_EQ(ns->held.fetch.state, HELD_FETCH_ASKED);
            // Keyed late: the window runs 24 s from key-up.
            tx.keyed_at = t + 100000;
            mail_held_fetch_tick(nets_of(loop), t + 100000 + 23900);
            EXPECT_EQ(ns->held.fetch.state, HELD_FETCH_ASKED);
        }
        uint64_t u = t + 124000;
        mail_held_fetch_tick(nets_of(loop), u);
        if (c.offer && !c.refuse_select) {
            EXPECT_EQ(ns->held.fetch.state, HELD_FETCH_SELECTED);
            mail_held_fetch_tick(nets_of(loop), u + relay_result_timeout_ms());
        }
        EXPECT_EQ(ns->held.fetch.state, HELD_FETCH_IDLE);
        EXPECT_NE(last("mail_held_fetch_ended").find(std::string("why=") + c.why), std::string::npos);
        EXPECT_TRUE(ns->held.fetch.wait_hearing);
        // Another station heard: still waiting. The author heard: the same mail is wanted again.
        const size_t wanted = since("mail_held_fetch_wanted");
        mail_held_fetch_heard(nets_of(loop), "N0ZZZ");
        EXPECT_EQ(since("mail_held_fetch_wanted"), wanted);
        mail_held_presence_heard(nets_of(loop), "N0AAA", u);
        ASSERT_EQ(since("mail_held_fetch_wanted"), wanted + 1);
        EXPECT_NE(last("mail_held_fetch_wanted").find("why=heard"), std::string::npos);
        EXPECT_EQ(ns->held.fetch.crc16, crc);
        EXPECT_FALSE(ns->held.fetch.wait_hearing);
    }
}

// Net control may never hear the author of a mail a member holds: a fetch whose holder offered and
// then never carried it (its select lost on the air) is asked again when that holder is heard.
TEST_F(MailHeldFetch, AFetchAHolderOfferedIsAskedAgainWhenThatHolderIsHeard) {
    struct Case {
        const char *name;
        const char *why;
        bool offer;
        bool refuse_select;
        bool again;
    } cases[] = {
        {"nobody offered: the station heard is no holder", "no_offer", false, false, false},
        {"the select cannot be sent", "select_not_sent", true, true, true},
        {"the holder never carries it", "not_delivered", true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t t = ask_afresh();
        if (c.offer) {
            mail_held_fetch_offer_heard(nets_of(loop), packed("N0DDD").data(), crc, 3, false, t);
            mail_held_fetch_offer_heard(nets_of(loop), packed("N0BBB").data(), crc, 5, false, t + 500);
        }
        tx.refuse = c.refuse_select;
        tx.keyed_at = t;
        const uint64_t u = t + 124000;
        mail_held_fetch_tick(nets_of(loop), u);
        if (c.offer && !c.refuse_select) mail_held_fetch_tick(nets_of(loop), u + relay_result_timeout_ms());
        EXPECT_NE(last("mail_held_fetch_ended").find(std::string("why=") + c.why), std::string::npos);
        ASSERT_TRUE(ns->held.fetch.wait_hearing);
        const size_t wanted = since("mail_held_fetch_wanted");
        // The weaker offerer was not selected: its hearing changes nothing.
        mail_held_presence_heard(nets_of(loop), "N0DDD", u);
        EXPECT_EQ(since("mail_held_fetch_wanted"), wanted);
        mail_held_presence_heard(nets_of(loop), "N0BBB", u);
        EXPECT_EQ(since("mail_held_fetch_wanted"), wanted + (c.again ? 1u : 0u));
        EXPECT_EQ(ns->held.fetch.wait_hearing, c.again ? 0 : 1);
        if (c.again) {
            EXPECT_NE(last("mail_held_fetch_wanted").find("why=heard"), std::string::npos);
        }
    }
}

TEST_F(MailHeldFetch, TheStepWaitsWhileTheStationCannotSendAndRetriesARefusedRequest) {
    mail_held_fetch_want(nets_of(loop), "seated", false);
    const uint64_t t = platform_time_ms();
    const uint64_t slot = ns->held.fetch.slot_ms;
    // Inhibited: nothing moves, but the time counts against the slot.
    air_set_tx_inhibit(loop, true, "operator");
    mail_held_fetch_tick(nets_of(loop), t + slot + 5000);
    EXPECT_EQ(ns->held.fetch.state, HELD_FETCH_WANTED);
    EXPECT_TRUE(tx.aired.empty());
    air_set_tx_inhibit(loop, false, "operator");
    // The transmitter refuses: another try after 250 ms of free channel.
    tx.refuse = true;
    mail_held_fetch_tick(nets_of(loop), t + slot + 5100);
    EXPECT_EQ(ns->held.fetch.state, HELD_FETCH_WANTED);
    EXPECT_EQ(ns->held.fetch.slot_ms, HELD_FETCH_RETRY_MS);
    tx.refuse = false;
    mail_held_fetch_tick(nets_of(loop), t + slot + 5200);
    EXPECT_TRUE(tx.aired.empty());
    mail_held_fetch_tick(nets_of(loop), t + slot + 5400);
    ASSERT_EQ(tx.aired.size(), 1u);
    EXPECT_EQ(ns->held.fetch.state, HELD_FETCH_ASKED);
}

TEST_F(MailHeldFetch, AWantedFetchEndsWhenTheMailOrTheSeatIsGone) {
    // The row cleared meanwhile: not lacking any more, and nothing else is.
    mail_held_fetch_want(nets_of(loop), "seated", false);
    ASSERT_TRUE(station_manager_mail_held_set(sm, "N0CCC", "N0AAA", crc, MAIL_HELD_CLEARED, nullptr, 0));
    step_until_aired(platform_time_ms(), platform_time_ms() + 20000, 1);
    EXPECT_TRUE(tx.aired.empty());
    EXPECT_NE(last("mail_held_fetch_ended").find("why=not_lacking"), std::string::npos);
    EXPECT_NE(last("mail_held_fetch_all_held").find("why=next"), std::string::npos);
    // The seat left before the request aired.
    ASSERT_EQ(station_manager_mail_held_put(sm, "N0CCC", "N0AAA", uint16_t(crc ^ 7), "TNET", "listed", 0), 1);
    mail_held_fetch_want(nets_of(loop), "seated", false);
    ASSERT_EQ(ns->held.fetch.state, HELD_FETCH_WANTED);
    ns->seat_standing = 0;
    mail_held_fetch_tick(nets_of(loop), platform_time_ms());
    EXPECT_EQ(ns->held.fetch.state, HELD_FETCH_IDLE);
    EXPECT_NE(last("mail_held_fetch_ended").find("why=not_custodian"), std::string::npos);
    EXPECT_FALSE(ns->held.fetch.wait_hearing);
}

}  // namespace

}  // namespace mail_held_fetch_test
