// Net control answers relay requests for its members' mail by holding it: on a loop with a real
// station database (not running; handlers called directly). W1AW is net control of TNET with
// N0AAA and N0CCC as members; N0XXX is not a member.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/arena.h"
#include "common/env_settings.h"
#include "common/platform.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/frames/callsign.h"
#include "daemon/frames/msg_integrity.h"
#include "common/payloads/payload_mail.h"
#include "common/payloads/payload_mailctl.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/nets/held_list.h"
#include "daemon/nets/mail_held.h"
#include "daemon/nets/mail_held_air.h"
#include "daemon/loop/mail_taken.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/nets/net_state.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/messages.h"
#include "daemon/stationdb/outbox.h"
#include "daemon/stationdb/stations.h"
#include "daemon/nets/nets.h"
#include "tests/daemon/loop/rx_fixture.h"
#include "tests/daemon/nets/test_nets.h"

namespace {

// Encodes a version 2 mail. The record only points at the text, so text must live until the
// encoder has run.
std::vector<uint8_t> mail_to(const std::vector<const char *> &to, const char *subject) {
    payload_mail_record m{};
    m.version = 2;
    m.to_count = uint8_t(to.size());
    for (size_t i = 0; i < to.size(); i++) callsign_compress(to[i], m.to[i]);
    // The text differs with the subject, so each mail has its own CRC-16.
    const std::string text = std::string("meet at the field day site: ") + subject;
    m.body = reinterpret_cast<const uint8_t *>(text.data());
    m.body_len = uint32_t(text.size());
    // The buffer is cut to the encoded length; an encoder result of 0 or less gives an empty
    // vector, which a caller sees as an empty body.
    std::vector<uint8_t> out(512);
    const int n = payload_mail_encode(&m, out.data(), out.size());
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

// The CRC covers packed author, packed addressee and body, so one body has a different CRC under
// each author. The hop scan test depends on that.
uint16_t crc_of(const char *from, const char *to, const std::vector<uint8_t> &body) {
    uint8_t f[6], t[6];
    callsign_compress(from, f);
    callsign_compress(to, t);
    return msg_integrity_crc(f, t, body.data(), body.size());
}

// Sets up a station that may hold mail: transmit inhibit lifted, relay policy 3, net control seat
// held. Handlers are called directly and the sweeps take the time as an argument, so tests pass
// over waits of many seconds without sleeping.
class MailHeldAir : public RxLoopTest {
protected:
    void SetUp() override {
        // The base goes first because the calls below work on its loop.
        RxLoopTest::SetUp();
        air_set_tx_inhibit(loop, false, "launch");
        event_loop_set_relay_policy(loop, 3);
        // Initialised before any field is written, so that the net name, seat and roster below are
        // set on a clean state.
        net_state_init(ns.get());
        net_name_pack("TNET", &ns->net_packed);
        std::strcpy(ns->net_name, "TNET");
        std::strcpy(ns->nc_callsign, "W1AW");
        std::strcpy(ns->owner, "W1AW");
        net_roster_put(ns.get(), "W1AW", 1, 0);
        net_roster_put(ns.get(), "N0AAA", 2, 0);
        net_roster_put(ns.get(), "N0CCC", 3, 0);
        // Must agree with the number W1AW was given in the roster above.
        ns->own_number = 1;
        ns->seat_standing = NET_SEAT_HOLDING;
        // Attached last, once the state is complete.
        nets_attach(loop, ns.rec);
    }
    void TearDown() override {
        // Detached before the base is torn down, so the loop does not keep a pointer to a state
        // that goes away with this fixture.
        nets_attach(loop, nullptr);
        RxLoopTest::TearDown();
    }
    // A mail from author heard on the air and stored; its CRC-16.
    uint16_t heard_mail(const char *author, const std::vector<const char *> &to, const char *subject = "hi") {
        const std::vector<uint8_t> body = mail_to(to, subject);
        // Computed over the first addressee only, also for a mail with several; requests in the
        // tests name the mail by this value.
        const uint16_t crc = crc_of(author, to[0], body);
        received_message m{};
        m.body = body.data();
        m.length = int64_t(body.size());
        m.crc16 = crc;
        m.sender = author;
        m.receiver = to[0];
        m.orig_crc16 = -1;
        m.kind = 4;
        m.complete = true;
        m.channel = -1;
        EXPECT_GT(station_manager_record_message(sm, &m), 0);
        return crc;
    }
    // Gives -1 when the lookup finds no row, so a test can tell "not kept" from each of the row
    // states.
    int32_t row_state(const char *to, const char *from, uint16_t crc) {
        int32_t state = -1;
        return station_manager_mail_held_find(sm, to, from, crc, &state) == 1 ? state : -1;
    }
    // Counts add up over the whole test, so a later expectation includes the lines logged by
    // earlier steps.
    size_t since(const char *needle) { return lines_since_start(needle).size(); }
    // An empty string when nothing was logged: a find on it then fails the expectation instead of
    // reading past an empty vector.
    std::string last(const char *needle) {
        const std::vector<std::string> v = lines_since_start(needle);
        return v.empty() ? std::string() : v.back();
    }

    // Attached to the loop in SetUp, so what the handlers change can be read, and set, through
    // ns->held.
    TestNets ns;
};

// N0CCC has just been heard, which alone would give "addressee_heard". The cases for a foreign
// sender, a missing seat and a lower relay policy also address N0CCC, so they show that those
// words take precedence over it.
TEST_F(MailHeldAir, RefusalWordsOneFactAtATime) {
    station_manager_update(sm, "N0CCC", nullptr, 0, false);
    struct Case {
        const char *author, *addressee;
        bool net_control;
        int32_t policy;
        const char *word;  // null: may be kept
    } cases[] = {
        {"N0AAA", "N0BBB", true, 3, "addressee_not_member"},
        {"N0AAA", "N0CCC", true, 3, "addressee_heard"},
        {"N0XXX", "N0CCC", true, 3, "sender_not_member"},
        {"N0AAA", "N0CCC", false, 3, "not_net_control"},
        {"N0AAA", "N0CCC", true, 2, "relay_policy"},
        {"W1AW", "N0AAA", true, 3, "own"},
        {"", "N0AAA", true, 3, "no_callsign"},
        {"N0CCC", "N0AAA", true, 3, nullptr},
    };
    for (const Case &c : cases) {
        // Seat and policy are set anew for each case, because a change made for one case would
        // otherwise carry over to the next.
        ns->seat_standing = c.net_control ? NET_SEAT_HOLDING : 0;
        event_loop_set_relay_policy(loop, c.policy);
        const char *got = mail_held_refusal(loop, c.author, c.addressee, 0x1234);
        // EXPECT_STREQ accepts a null pointer and matches it only with another null, so the last
        // case passes only when there is no refusal word.
        EXPECT_STREQ(got, c.word) << c.author << " -> " << c.addressee;
    }
}

TEST_F(MailHeldAir, ARequestArmsOneAnswerThatKeepsTheMailWhenItFallsDue) {
    const uint16_t crc = heard_mail("N0AAA", {"N0CCC"});
    const uint64_t before = platform_time_ms();
    ASSERT_TRUE(mail_held_request_heard(nets_of(loop), "N0AAA", "N0CCC", crc, 1));
    // A repeated request is accepted with true but neither arms a second answer nor logs another
    // line; slot 1 staying inactive shows the same.
    ASSERT_TRUE(mail_held_request_heard(nets_of(loop), "N0AAA", "N0CCC", crc, 1));  // the same request again
    const std::vector<std::string> armed = lines_since_start("mail_held_armed");
    ASSERT_EQ(armed.size(), 1u);
    const held_answer &a = ns->held.answers[0];
    ASSERT_TRUE(a.active);
    const uint64_t wait = a.due_ms - a.armed_ms;
    // The wait takes one of three values 500 ms apart, so the test accepts each of them and then
    // checks the log against the one used.
    EXPECT_TRUE(wait == 18541 || wait == 19041 || wait == 19541) << wait;
    EXPECT_NE(armed[0].find("wait_ms=" + std::to_string(wait)), std::string::npos) << armed[0];
    EXPECT_FALSE(ns->held.answers[1].active);

    // One millisecond early nothing may be kept; the asks test below sweeps at exactly due_ms and
    // finds the row, so the due time itself counts as due.
    mail_held_sweep(nets_of(loop), a.due_ms - 1);
    EXPECT_EQ(row_state("N0CCC", "N0AAA", crc), -1) << "kept before the answer is due";
    // The longest wait is 19541 ms from arming, and arming followed directly on reading before, so
    // 20000 ms lies past the due time for all three waits.
    mail_held_sweep(nets_of(loop), before + 20000);
    EXPECT_FALSE(ns->held.answers[0].active);
    EXPECT_EQ(row_state("N0CCC", "N0AAA", crc), MAIL_HELD);
    // The needle goes on to "orig=" because "mail_held" alone would also match lines such as
    // mail_held_armed.
    const std::vector<std::string> held = lines_since_start("mail_held orig=");
    ASSERT_EQ(held.size(), 1u);
    EXPECT_NE(held[0].find("overheard"), std::string::npos) << held[0];
    EXPECT_NE(held[0].find("said=true"), std::string::npos) << held[0];
    // The row is listed: the next request for it arms again ("again"), a cleared one is silent.
    ASSERT_TRUE(mail_held_request_heard(nets_of(loop), "N0AAA", "N0CCC", crc, 1));
    EXPECT_NE(last("mail_held_armed").find("again=true"), std::string::npos);
}

// Ceding gives up only the transmission. The mail is still kept as MAIL_HELD, but with said=false,
// so that this station can step in if the other party fails.
TEST_F(MailHeldAir, AnotherPartyMakesTheAnswerCedeAndKeepTheRowQuietly) {
    struct Case {
        const char *heard;
        const char *to;
    } cases[] = {{"select", "selected_relay"},
                 {"offer", "offer"},
                 {"result", "relay_result"},
                 {"taken", "rival_taken"}};
    for (const Case &c : cases) {
        // The event name serves as the subject, which gives each case its own CRC and therefore
        // its own answer and row.
        const uint16_t crc = heard_mail("N0AAA", {"N0CCC"}, c.heard);
        ASSERT_TRUE(mail_held_request_heard(nets_of(loop), "N0AAA", "N0CCC", crc, 1)) << c.heard;
        if (!std::strcmp(c.heard, "select")) mail_held_select_heard(nets_of(loop), crc);
        if (!std::strcmp(c.heard, "offer")) mail_held_offer_heard(nets_of(loop), crc);
        // This result comes before the row exists, so it only makes the answer cede and the sweep
        // still keeps the mail. A delivered result that comes after the row is kept clears it, as
        // the failed-relay test shows.
        if (!std::strcmp(c.heard, "result")) mail_held_result_heard(nets_of(loop), "N0RLY", crc, false);
        if (!std::strcmp(c.heard, "taken")) {
            uint8_t author[6];
            callsign_compress("N0AAA", author);
            // The taken notice goes in through the loop's own record, not a held-mail handler. Its
            // time is 1 ms ahead so that it counts as later than the arming even when both fall in
            // the same millisecond.
            el_taken_note(loop, author, crc, platform_time_ms() + 1);
        }
        // Past the longest wait, so the answer armed in this round is settled before the next case
        // starts.
        mail_held_sweep(nets_of(loop), platform_time_ms() + 20000);
        const std::vector<std::string> ceded = lines_since_start("mail_held_ceded");
        ASSERT_FALSE(ceded.empty()) << c.heard;
        EXPECT_NE(ceded.back().find(std::string("to=") + c.to), std::string::npos) << ceded.back();
        EXPECT_EQ(row_state("N0CCC", "N0AAA", crc), MAIL_HELD) << c.heard;
        EXPECT_NE(last("mail_held orig=").find("said=false"), std::string::npos) << c.heard;
    }
}

TEST_F(MailHeldAir, RequestsThatAreNotAnsweredHere) {
    // No copy heard: nothing to answer, nothing logged.
    EXPECT_FALSE(mail_held_request_heard(nets_of(loop), "N0AAA", "N0CCC", 0x4242, 1));
    // A body with two addressees is refused with its word.
    const uint16_t two = heard_mail("N0AAA", {"N0CCC", "W1AW"});
    // The request names only the first addressee; the second is found in the stored body, so this
    // refusal depends on a copy having been heard.
    EXPECT_FALSE(mail_held_request_heard(nets_of(loop), "N0AAA", "N0CCC", two, 1));
    ASSERT_EQ(since("mail_held_refused"), 1u);
    EXPECT_NE(lines_since_start("mail_held_refused")[0].find("several_addressees"), std::string::npos);
    // Four answers armed: a fifth request is skipped.
    for (int i = 0; i < EL_HELD_ANSWERS; i++) {
        // Each mail needs its own subject: a repeated CRC would count as the same request and
        // would not take another slot.
        const uint16_t crc = heard_mail("N0AAA", {"N0CCC"}, ("subject " + std::to_string(i)).c_str());
        ASSERT_TRUE(mail_held_request_heard(nets_of(loop), "N0AAA", "N0CCC", crc, 1));
    }
    const uint16_t fifth = heard_mail("N0AAA", {"N0CCC"}, "fifth");
    // True although nothing was armed: the return value does not tell whether a slot was free,
    // only the log line does.
    EXPECT_TRUE(mail_held_request_heard(nets_of(loop), "N0AAA", "N0CCC", fifth, 1));
    ASSERT_EQ(since("mail_held_wait_skipped"), 1u);
    EXPECT_NE(lines_since_start("mail_held_wait_skipped")[0].find("waits_full"), std::string::npos);
    // The author aborts one: its answer is dropped.
    mail_held_abort_heard(nets_of(loop), "N0AAA", ns->held.answers[2].crc16);
    // An abort needs the author and the CRC of the mail; it frees the slot at once, with no sweep
    // in between.
    EXPECT_FALSE(ns->held.answers[2].active);
    EXPECT_NE(last("mail_held_ceded").find("sender_aborted"), std::string::npos);
}

// The body comes with the call here, so no copy has to be heard first, and the row is kept at once
// instead of after a wait.
TEST_F(MailHeldAir, AHandedBodyIsKeptOrRememberedAsRefused) {
    const std::vector<uint8_t> one = mail_to({"N0CCC"}, "one");
    const uint16_t crc_one = crc_of("N0AAA", "N0CCC", one);
    EXPECT_TRUE(mail_held_handed(nets_of(loop), "N0AAA", "N0CCC", crc_one, one.data(), one.size(), true));
    EXPECT_EQ(row_state("N0CCC", "N0AAA", crc_one), MAIL_HELD);
    EXPECT_NE(last("mail_held orig=").find("how=handed"), std::string::npos);

    const std::vector<uint8_t> two = mail_to({"N0CCC", "N0AAA"}, "two");
    const uint16_t crc_two = crc_of("N0AAA", "N0CCC", two);
    EXPECT_FALSE(mail_held_handed(nets_of(loop), "N0AAA", "N0CCC", crc_two, two.data(), two.size(), true));
    EXPECT_NE(last("mail_held_refused").find("several_addressees"), std::string::npos);
    // The refusal is remembered by mail: the same author and addressee are turned down for crc_two
    // but still accepted for crc_one, which was kept.
    EXPECT_STREQ(mail_held_refusal(loop, "N0AAA", "N0CCC", crc_two), "not_kept_before");
    EXPECT_EQ(mail_held_refusal(loop, "N0AAA", "N0CCC", crc_one), nullptr);
    // The last argument alone changes the outcome: this one-addressee body was kept above when it
    // was true, and is refused as not clear mail when it is false.
    EXPECT_FALSE(mail_held_handed(nets_of(loop), "N0AAA", "N0CCC", 0x77, one.data(), one.size(), false));
    EXPECT_NE(last("mail_held_refused").find("not_clear_mail"), std::string::npos);
}

TEST_F(MailHeldAir, TakenNoticesMoveTheRows) {
    const uint16_t crc = heard_mail("N0AAA", {"N0CCC"});
    // The row is put in directly, so no answer is armed and only the notices act on it.
    ASSERT_EQ(station_manager_mail_held_put(sm, "N0CCC", "N0AAA", crc, "TNET", "overheard", 0), 1);
    uint8_t author[6];
    callsign_compress("N0AAA", author);
    // Status 3 is also what this station sends when it holds a mail itself, so from another
    // station it says nothing about delivery and leaves the row alone.
    mail_held_taken_heard(nets_of(loop), author, crc, 3, "N0GGG");  // another net control's word: nothing
    EXPECT_EQ(row_state("N0CCC", "N0AAA", crc), MAIL_HELD);
    // Status 1 moves the row to taken, logged as a deposit; status 2 below means delivered and
    // clears it.
    mail_held_taken_heard(nets_of(loop), author, crc, 1, "N0GGG");
    EXPECT_EQ(row_state("N0CCC", "N0AAA", crc), MAIL_HELD_TAKEN);
    ASSERT_EQ(since("mail_held_deposited"), 1u);
    mail_held_taken_heard(nets_of(loop), author, crc, 2, "N0GGG");
    EXPECT_EQ(row_state("N0CCC", "N0AAA", crc), MAIL_HELD_CLEARED);
    EXPECT_NE(last("mail_held_cleared").find("delivered_elsewhere"), std::string::npos);
}

// Follows one mail through both moments at which a relay can fail: before the answer falls due,
// where the wait goes on, and after it, where the row already exists.
TEST_F(MailHeldAir, AFailedRelayGivesTheAnswerBackAndAFallenDueOneIsSaid) {
    const uint16_t crc = heard_mail("N0AAA", {"N0CCC"});
    ASSERT_TRUE(mail_held_request_heard(nets_of(loop), "N0AAA", "N0CCC", crc, 1));
    mail_held_select_heard(nets_of(loop), crc);
    // The last argument true means the relay failed. The answer returns to phase 0, as if no relay
    // had been selected, and will speak when it falls due.
    mail_held_result_heard(nets_of(loop), "N0RLY", crc, true);
    EXPECT_EQ(ns->held.answers[0].phase, 0);
    EXPECT_NE(last("mail_held_relay_failed").find("then=wait_says"), std::string::npos);
    // Ceded to a selected relay that later fails: the row kept quietly is said now.
    mail_held_select_heard(nets_of(loop), crc);
    // The answer falls due while ceded, so the row is kept without being announced; the next
    // failure therefore has something left to say.
    mail_held_sweep(nets_of(loop), platform_time_ms() + 20000);
    ASSERT_EQ(row_state("N0CCC", "N0AAA", crc), MAIL_HELD);
    mail_held_result_heard(nets_of(loop), "N0RLY", crc, true);
    EXPECT_NE(last("mail_held_relay_failed").find("then=say_held"), std::string::npos);
    EXPECT_NE(last("mail_held orig=").find("said=true"), std::string::npos);
    // A relay that delivered it clears the row.
    mail_held_result_heard(nets_of(loop), "N0RLY", crc, false);
    EXPECT_EQ(row_state("N0CCC", "N0AAA", crc), MAIL_HELD_CLEARED);
    EXPECT_EQ(since("mail_held_relay_delivered"), 1u);
}

// What the held mail asks of the send side waits, oldest first, until its caller hands it on; the
// outcome given back is logged as the held mail logs it, and a TAKEN not queued frees the list.
TEST_F(MailHeldAir, AsksWaitForTheCallerAndTheirOutcomeIsLoggedWhenGivenBack) {
    const uint16_t crc = heard_mail("N0AAA", {"N0CCC"});
    ASSERT_TRUE(mail_held_request_heard(nets_of(loop), "N0AAA", "N0CCC", crc, 1));
    // A copy, not a reference: the sweep releases the slot, while due_ms and armed_ms are still
    // needed afterwards.
    const held_answer armed = ns->held.answers[0];
    mail_held_sweep(nets_of(loop), armed.due_ms);
    ASSERT_EQ(row_state("N0CCC", "N0AAA", crc), MAIL_HELD);
    EXPECT_EQ(ns->held.taken_pending, 1) << "the list waits for the TAKEN asked for";
    EXPECT_EQ(since("mail_held_taken_not_queued"), 0u) << "nothing is decided before it is handed on";

    const std::vector<uint8_t> body = mail_to({"N0CCC"}, "hi");
    // Leaves a second ask behind the TAKEN one: a delivery overheard, then acknowledged by its
    // addressee. 0x5151 identifies the hop and is not the CRC of the mail.
    mail_held_delivery_seen(nets_of(loop), "N0RLY", "N0CCC", "N0AAA", crc, 0x5151, body.data(), body.size());
    mail_held_ack_heard(nets_of(loop), "N0CCC", 0x5151);

    held_ask a{};
    // The TAKEN was asked for first and must come out first, although the acknowledgement has come
    // in since.
    ASSERT_TRUE(mail_held_ask_next(nets_of(loop), &a));
    EXPECT_EQ(a.kind, HELD_ASK_TAKEN);
    EXPECT_STREQ(a.author, "N0AAA");
    EXPECT_EQ(a.crc16, crc);
    EXPECT_EQ(a.status, 3);
    // The ask carries the time of arming, not the time it was queued, so the whole wait is
    // counted.
    EXPECT_EQ(a.since_ms, armed.armed_ms);
    // Marks the ask whose outcome ends the wait counted in taken_pending; giving it back below
    // lowers that count to 0.
    EXPECT_TRUE(a.settles);
    // False means the send side did not queue it. The list is released all the same, as it would
    // otherwise wait for a TAKEN that never goes out.
    mail_held_ask_done(nets_of(loop), a, false);
    EXPECT_EQ(ns->held.taken_pending, 0);
    ASSERT_EQ(since("mail_held_taken_not_queued"), 1u);
    EXPECT_NE(last("mail_held_taken_not_queued").find("crc16=" + std::to_string(crc)), std::string::npos);

    ASSERT_TRUE(mail_held_ask_next(nets_of(loop), &a));
    EXPECT_EQ(a.kind, HELD_ASK_OVERHEARD);
    EXPECT_STREQ(a.author, "N0AAA");
    EXPECT_STREQ(a.addressee, "N0CCC");
    EXPECT_EQ(a.crc16, crc);
    uint8_t packed[6];
    ASSERT_TRUE(callsign_compress("N0AAA", packed));
    // The addressee is null here, so this CRC covers only author and body and differs from crc16,
    // which names the mail.
    EXPECT_EQ(a.body_crc, msg_integrity_crc(packed, nullptr, body.data(), body.size())) << "the body's own CRC";
    // The queue is empty from here on, which the filling loop further down needs in order to fit
    // exactly HELD_ASKS_MAX asks.
    EXPECT_FALSE(mail_held_ask_next(nets_of(loop), &a)) << "each ask is handed on once";

    // A courier carry is logged only when the send side armed it.
    held_ask carry{};
    carry.kind = HELD_ASK_CARRY;
    carry.crc16 = 0x4242;
    std::strcpy(carry.author, "N0AAA");
    std::strcpy(carry.addressee, "N0CCC");
    std::strcpy(carry.gateway, "N0GGG");
    // The carry was never queued: an outcome is logged from the fields of the ask passed in, so
    // one built by hand will do.
    mail_held_ask_done(nets_of(loop), carry, false);
    EXPECT_EQ(since("mail_held_deposit_armed"), 0u);
    mail_held_ask_done(nets_of(loop), carry, true);
    ASSERT_EQ(since("mail_held_deposit_armed"), 1u);
    const std::string line = last("mail_held_deposit_armed");
    // The log writes the CRC in decimal: 0x4242 is 16962.
    for (const char *kv : {"dest=N0CCC", "orig=N0AAA", "gateway=N0GGG", "crc16=16962"})
        EXPECT_NE(line.find(kv), std::string::npos) << kv << " in " << line;

    // With no room left a TAKEN is not asked for: refused and logged at once.
    for (int i = 0; i < HELD_ASKS_MAX; i++)
        ASSERT_NE(mail_held_ask_add(ns.get(), HELD_ASK_CARRY, "N0AAA", 1), nullptr);
    // A full queue is reported by a null pointer, so a caller must check it before filling in the
    // ask.
    EXPECT_EQ(mail_held_ask_add(ns.get(), HELD_ASK_CARRY, "N0AAA", 1), nullptr);
    EXPECT_FALSE(mail_held_taken_say(nets_of(loop), "N0AAA", 0x7777, 2, 0, false));
    // The second such line of this test; the first came from the TAKEN given back as not queued.
    EXPECT_EQ(since("mail_held_taken_not_queued"), 2u);
    int left = 0;
    while (mail_held_ask_next(nets_of(loop), &a)) left++;
    // Exactly the accepted asks come out, so neither the refused carry nor the refused TAKEN left
    // anything in the queue.
    EXPECT_EQ(left, HELD_ASKS_MAX);
}

TEST_F(MailHeldAir, AnOverheardDeliveryClearsTheRowWhenTheAddresseeAcknowledgesIt) {
    const std::vector<uint8_t> body = mail_to({"N0CCC"}, "hi");
    const uint16_t crc = heard_mail("N0AAA", {"N0CCC"});
    ASSERT_EQ(station_manager_mail_held_put(sm, "N0CCC", "N0AAA", crc, "TNET", "overheard", 0), 1);
    // Seeing the delivery changes no row yet; it is remembered by addressee and hop CRC until an
    // acknowledgement matches both.
    mail_held_delivery_seen(nets_of(loop), "N0RLY", "N0CCC", "N0AAA", crc, 0x5151, body.data(), body.size());
    ASSERT_EQ(since("mail_delivery_overheard"), 1u);
    mail_held_ack_heard(nets_of(loop), "N0XXX", 0x5151);  // someone else's acknowledgement
    mail_held_ack_heard(nets_of(loop), "N0CCC", 0x5152);  // another hop
    // Each of the two acknowledgements had one of the values right, and neither was enough.
    EXPECT_EQ(row_state("N0CCC", "N0AAA", crc), MAIL_HELD);
    mail_held_ack_heard(nets_of(loop), "N0CCC", 0x5151);
    EXPECT_EQ(row_state("N0CCC", "N0AAA", crc), MAIL_HELD_CLEARED);
    EXPECT_EQ(since("mail_delivery_overheard_acked"), 1u);
    EXPECT_NE(last("mail_held_cleared").find("how=overheard"), std::string::npos);
}

TEST_F(MailHeldAir, TheHopScanFindsAMailHeldUnderAnotherAuthor) {
    // N0CCC's mail for N0AAA is held here; N0XXX asks a relay for the same body as its own.
    const std::vector<uint8_t> body = mail_to({"N0AAA"}, "hi");
    // The default subject is "hi", so the stored body equals the one built above; the hop scan
    // depends on the two being the same.
    const uint16_t held = heard_mail("N0CCC", {"N0AAA"});
    ASSERT_EQ(station_manager_mail_held_put(sm, "N0AAA", "N0CCC", held, "TNET", "overheard", 0), 1);
    // The same body with N0XXX as author has another CRC, so comparing it with the CRC of the row
    // finds nothing; the match needs the held body reckoned under the asking station's name.
    const uint16_t as_other = crc_of("N0XXX", "N0AAA", body);
    EXPECT_TRUE(mail_held_hop_scan(nets_of(loop), "N0XXX", "N0AAA", as_other));
    EXPECT_FALSE(mail_held_hop_scan(nets_of(loop), "N0CCC", "N0AAA", held))
        << "the author's own mail is no hop";
    // One bit off, the CRC no longer fits the held body, so asking about the right addressee is
    // not enough.
    EXPECT_FALSE(mail_held_hop_scan(nets_of(loop), "N0XXX", "N0AAA", uint16_t(as_other ^ 1)));
    // Finds the same match as the scan and also logs the refusal, naming the asker as not the
    // author.
    EXPECT_TRUE(mail_held_hop_refused(nets_of(loop), "N0XXX", "N0AAA", as_other));
    EXPECT_NE(last("mail_held_refused").find("not_the_author"), std::string::npos);
}

// A held mail a gateway took (state 1) and this station then delivered owes the gateway a close
// notice: a mail-control "delivered" notice goes to the deposit gateway, or to the gateway heard
// last when that one is not heard; a failed notice backs off and waits for a gateway heard afresh.
TEST_F(MailHeldAir, ADeliveredDepositedMailSendsACloseNoticeToAGateway) {
    const std::vector<uint8_t> body = mail_to({"N0CCC"}, "hi");
    const uint16_t crc = heard_mail("N0AAA", {"N0CCC"});
    ASSERT_EQ(station_manager_mail_held_put(sm, "N0CCC", "N0AAA", crc, "TNET", "overheard", 0), 1);
    ASSERT_TRUE(station_manager_mail_held_set(sm, "N0CCC", "N0AAA", crc, MAIL_HELD_TAKEN, "N0GGG", -1));
    // A hand-made copy of the stored row. Recipient, sender and CRC must agree with it, and the
    // gateway and taken state are what make the clearing owe a close notice.
    mail_held_row row{};
    std::strcpy(row.recipient_cs, "N0CCC");
    std::strcpy(row.sender_cs, "N0AAA");
    std::strcpy(row.deposit_gw, "N0GGG");
    row.crc16 = crc;
    row.state = MAIL_HELD_TAKEN;
    mail_held_cleared(nets_of(loop), row, "ours");
    EXPECT_NE(last("mail_held_cleared").find("close_owed=true"), std::string::npos);

    // A made-up clock that moves on one second per sweep, because held.next_sweep_ms holds back
    // sweeps that follow too closely.
    uint64_t now = platform_time_ms() + 100000;
    // A reference to the live state, so each check below sees what the last handler call left
    // there.
    const held_close &C = ns->held.close;
    mail_held_slow_sweep(nets_of(loop), now += 1000);
    EXPECT_FALSE(C.active) << "no gateway heard";
    EXPECT_EQ(since("mail_held_close_queued"), 0u);

    // The deposit gateway is not heard; another gateway is: the notice goes there.
    const int64_t wall_s = platform_wall_ms() / 1000;
    station_manager_update(sm, "N0HHH", nullptr, 0, false);
    // Being heard is not enough to be a gateway: the station also needs the internet capability,
    // stamped in wall-clock seconds, whereas the sweeps run on the loop's millisecond clock.
    station_manager_set_caps_inet(sm, "N0HHH", true, wall_s);
    mail_held_slow_sweep(nets_of(loop), now += 1000);
    ASSERT_TRUE(C.active);
    EXPECT_STREQ(C.gateway, "N0HHH");
    uint8_t author[6];
    callsign_compress("N0AAA", author);
    // Reckoned without the addressee, unlike the CRC of the row; the notice must carry this one.
    const uint16_t server_crc = msg_integrity_crc(author, nullptr, body.data(), body.size());
    EXPECT_NE(last("mail_held_close_queued").find("server_crc16=" + std::to_string(server_crc)),
              std::string::npos)
        << last("mail_held_close_queued");
    // What the gateway is sent: the delivered notice naming author, server CRC and addressee.
    {
        // Backs the item read from the outbox, so it is destroyed only after the body has been
        // decoded and compared.
        arena *a = arena_create(4096);
        outbox_item item{};
        ASSERT_EQ(station_manager_outbox_get(sm, C.out_id, a, &item), 1);
        EXPECT_STREQ(item.dst, "N0HHH");
        uint8_t got_author[6], got_to[6], to[6];
        uint16_t got_crc = 0;
        callsign_compress("N0CCC", to);
        ASSERT_NE(item.body, nullptr);
        EXPECT_EQ(
            payload_mailctl_decode_delivered(item.body, size_t(item.body_len), got_author, &got_crc, got_to),
            0);
        EXPECT_EQ(std::memcmp(got_author, author, 6), 0);
        EXPECT_EQ(std::memcmp(got_to, to, 6), 0);
        EXPECT_EQ(got_crc, server_crc);
        arena_destroy(a);
    }
    mail_held_slow_sweep(nets_of(loop), now += 1000);
    EXPECT_EQ(since("mail_held_close_queued"), 1u) << "one notice at a time";

    // No answer: the next waits for the back-off and a gateway heard after the failure.
    const uint64_t base = env_settings_get().mail_pickup_retry_base_ms;
    // The failure is matched by the correlation number of the notice in progress, and true means
    // it belonged to it.
    ASSERT_TRUE(mail_held_send_failed(nets_of(loop), C.corr_id));
    EXPECT_FALSE(C.active);
    EXPECT_NE(last("mail_held_close_failed").find("next_in_ms=" + std::to_string(base)), std::string::npos);
    // A failure is timed by the loop's clock: sweep from there on.
    now = C.next_try_ms;
    // The time swept next comes from the real clock and may lie before the made-up times already
    // used, so the gate has to be opened by hand.
    ns->held.next_sweep_ms = 0;
    mail_held_slow_sweep(nets_of(loop), now);
    EXPECT_EQ(since("mail_held_close_queued"), 1u) << "no gateway heard since the failure";
    // A gateway heard after the failure: the deposit gateway, heard here lately, gets it.
    station_manager_update(sm, "N0GGG", nullptr, 0, false);
    station_manager_set_caps_inet(sm, "N0GGG", true, wall_s);
    mail_held_slow_sweep(nets_of(loop), now += 1000);
    EXPECT_EQ(since("mail_held_close_queued"), 1u) << "a station heard is not a gateway's presence";
    // One millisecond after the failure, because only a gateway heard later than that allows
    // another try.
    mail_held_gateway_heard(nets_of(loop), C.failed_ms + 1);
    mail_held_slow_sweep(nets_of(loop), now += 1000);
    ASSERT_TRUE(C.active);
    // Both N0HHH and N0GGG now count as gateways, so this shows that the deposit gateway is
    // preferred and not merely the only choice.
    EXPECT_STREQ(C.gateway, "N0GGG") << "the deposit gateway when it is heard";
    // A second failure doubles the wait.
    ASSERT_TRUE(mail_held_send_failed(nets_of(loop), C.corr_id));
    EXPECT_NE(last("mail_held_close_failed").find("next_in_ms=" + std::to_string(2 * base)),
              std::string::npos);
    // A gateway is heard again straight away, so that from here only the back-off can hold the
    // notice up.
    mail_held_gateway_heard(nets_of(loop), C.failed_ms + 1);
    const uint64_t due = C.next_try_ms;
    ns->held.next_sweep_ms = 0;
    // This sweep is base + 1 ms before the due time and runs, since the gate was reset, but queues
    // nothing; the next one, at the due time itself, does.
    mail_held_slow_sweep(nets_of(loop), due - base - 1);
    EXPECT_FALSE(C.active) << "before the doubled wait";
    mail_held_slow_sweep(nets_of(loop), now = due);
    ASSERT_TRUE(C.active);

    // Acknowledged: the row owes nothing more.
    ASSERT_TRUE(mail_held_send_acked(nets_of(loop), C.corr_id));
    EXPECT_FALSE(C.active);
    EXPECT_EQ(since("mail_held_close_sent"), 1u);
    mail_held_row rows[8];
    // The cleared row is still listed after the acknowledgement; only its close_owed mark has
    // gone.
    const int n = station_manager_mail_held_list(sm, MAIL_HELD_CLEARED, rows, 8);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(rows[0].close_owed, 0);
    EXPECT_EQ(rows[0].state, MAIL_HELD_CLEARED);
    mail_held_slow_sweep(nets_of(loop), now += 1000);
    // Three in all: the first notice and one after each of the two failures. The sweep after the
    // acknowledgement adds none.
    EXPECT_EQ(since("mail_held_close_queued"), 3u);
}

// Cleared rows stay in the table: a row owing a close notice behind more than 64 of them still
// gets its notice.
TEST_F(MailHeldAir, ARowOwingACloseBehindManyClearedRowsGetsItsNotice) {
    for (int i = 0; i < 70; i++) {
        ASSERT_EQ(
            station_manager_mail_held_put(sm, "N0CCC", "N0AAA", uint16_t(0x100 + i), "TNET", "overheard", 0),
            1);
        // The last argument 0 marks these rows as owing nothing; the row that matters is set with
        // 1 below, after the 70 others.
        ASSERT_TRUE(station_manager_mail_held_set(sm, "N0CCC", "N0AAA", uint16_t(0x100 + i),
                                                  MAIL_HELD_CLEARED, nullptr, 0));
    }
    // This mail is really stored, unlike the 70 rows before it, because the notice needs its body
    // for the server CRC.
    const uint16_t crc = heard_mail("N0AAA", {"N0CCC"}, "late");
    ASSERT_EQ(station_manager_mail_held_put(sm, "N0CCC", "N0AAA", crc, "TNET", "overheard", 0), 1);
    ASSERT_TRUE(station_manager_mail_held_set(sm, "N0CCC", "N0AAA", crc, MAIL_HELD_CLEARED, "N0GGG", 1));
    station_manager_update(sm, "N0GGG", nullptr, 0, false);
    station_manager_set_caps_inet(sm, "N0GGG", true, platform_wall_ms() / 1000);
    // A single sweep has to find the row, however many cleared rows come before it.
    mail_held_slow_sweep(nets_of(loop), platform_time_ms() + 1000);
    ASSERT_TRUE(ns->held.close.active);
    EXPECT_EQ(ns->held.close.crc16, crc);
    EXPECT_NE(last("mail_held_close_queued").find("gateway=N0GGG"), std::string::npos)
        << last("mail_held_close_queued");
}

// A delivery's air time by channel profile: the opener up to the first bulk frame, the part the
// caller adds, and one bulk frame per 601 bytes begun (HF: 150 ms and 5984 ms a frame; FZevra with
// no VOX leader: the three-codeword opener and its gap 1117 ms, an OFDM frame 2796 ms).
TEST(MailHeldAirTime, TheDeliveryAirTimeFollowsTheChannelProfile) {
    // The number of frames is len / 601 rounded down, plus one, so an empty body still costs a
    // frame and an exact multiple begins another: 600 gives 1, 601 gives 2, 1202 gives 3. On HF,
    // 601 bytes with the room extra take 13813 + 2 * 5984 = 25781 ms.
    struct Case {
        int32_t profile;
        size_t len;
        // The caller's part. The HF sums include the 150 ms opener: 13813 is 150 + 13663 and 5650
        // is 150 + 5500, the same two extras that the profile 1 rows show separately.
        uint64_t extra_ms;
        uint64_t ms;
    } cases[] = {
        {0, 0, EL_HELD_ROOM_EXTRA_MS, 13813 + 5984},
        {0, 600, EL_HELD_ROOM_EXTRA_MS, 13813 + 5984},
        {0, 601, EL_HELD_ROOM_EXTRA_MS, 13813 + 2 * 5984},
        {0, 601, EL_HELD_OVERHEARD_EXTRA_MS, 5650 + 2 * 5984},
        {2, 100, EL_HELD_OVERHEARD_EXTRA_MS, 5650 + 5984},  // an unknown profile is the HF plan
        {1, 0, EL_HELD_ROOM_EXTRA_MS, 1117 + 13663 + 2796},
        {1, 600, EL_HELD_ROOM_EXTRA_MS, 1117 + 13663 + 2796},
        {1, 601, EL_HELD_ROOM_EXTRA_MS, 1117 + 13663 + 2 * 2796},
        {1, 1202, EL_HELD_OVERHEARD_EXTRA_MS, 1117 + 5500 + 3 * 2796},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mail_held_air_ms(c.profile, c.len, c.extra_ms), c.ms)
            << "profile " << c.profile << " len " << c.len << " extra " << c.extra_ms;
}

// An overheard delivery waits for its acknowledgement twice the delivery's air time on the plan
// in use.
TEST_F(MailHeldAir, AnOverheardDeliveryExpiresByThePlanInUse) {
    const std::vector<uint8_t> body = mail_to({"N0CCC"}, "hi");
    // The chosen profile outlives the test, so it is noted here and put back at the end for the
    // tests that follow.
    const int32_t profile_before = channel_plan_profile();
    for (int32_t profile : {0, 1}) {
        channel_plan_select(profile);
        // Frees slot 0 so that the second round uses it again; otherwise the checks could read the
        // delivery of the first profile.
        ns->held.overheard[0] = held_overheard{};
        // Clock readings before and after the call enclose the one the handler takes, so the
        // expiry can be checked without knowing its exact start.
        const uint64_t before = platform_time_ms();
        mail_held_delivery_seen(nets_of(loop), "N0RLY", "N0CCC", "N0AAA", 0x1234, 0x5151, body.data(),
                                body.size());
        const uint64_t after = platform_time_ms();
        // The body fits one frame, so the wait is 2 * (5650 + 5984) = 23268 ms for profile 0 and 2
        // * (1117 + 5500 + 2796) = 18826 ms for profile 1.
        const uint64_t wait = 2 * mail_held_air_ms(profile, body.size(), EL_HELD_OVERHEARD_EXTRA_MS);
        ASSERT_TRUE(ns->held.overheard[0].active) << profile;
        EXPECT_GE(ns->held.overheard[0].expires_ms, before + wait) << profile;
        EXPECT_LE(ns->held.overheard[0].expires_ms, after + wait) << profile;
    }
    channel_plan_select(profile_before);
}

}  // namespace
