// Delivery by payload kind on a real loop: duplicates, bulletins, unknown kinds, mail into the
// mailbox and onto the mail stream, relay attribution and hand-offs, and a store that fails.
#include "daemon/mac/mac_deliver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/payloads/payload_mail.h"
#include "common/json.h"
#include "common/platform.h"
#include "daemon/loop/event_loop.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/nets/net_state.h"
#include "daemon/relay/relay_state.h"
#include "daemon/stationdb/mail_store.h"
#include "daemon/stationdb/messages.h"
#include "daemon/sendqueue/sendq.h"
#include "daemon/stationdb/station_manager_internal.h"
#include "tests/daemon/rxsessions/rx_station.h"
#include "tests/daemon/nets/test_nets.h"

namespace {

// Sends messages through a receiving station on a real loop and checks what became of them: the
// reception result, the log lines, the database rows and the events a client sees. A test first
// puts the loop or the receiver's state where it needs it, opens a log window just before the send
// it judges, then reads the outcomes. Relay tests build on the same fixture and write bindings,
// hand-offs and volunteer places straight into live state, so what they set must agree with the
// check values of the bodies they send. The tests share helpers but no station, as each gets its
// own.
struct MacDeliver : ::testing::Test {
    RxStation s;
    void SetUp() override {
        channel_plan_select(0);
        ASSERT_TRUE(s.ok);
    }
    int rows() { return int(s.query("SELECT id FROM messages").size()); }
};

// The second copy must still return RX_DIRECTED: a repeat means the sender may have missed the
// first acknowledgement, and refusing it would keep the sender trying. Only the storing is
// skipped, which is why the row count stays at 1.
TEST_F(MacDeliver, SameMessageWithinTheWindowIsStoredOnceAndStillAcknowledged) {
    EXPECT_EQ(s.chat("A1AAA", "B1BBB", "hello"), RX_DIRECTED);
    // Opened between the two sends, so the suppression line can only come from the second one.
    LogSince log;
    EXPECT_EQ(s.chat("A1AAA", "B1BBB", "hello"), RX_DIRECTED);
    EXPECT_TRUE(log.has({"rx_dup_suppressed", "by=window", "from=A1AAA"})) << log.dump();
    EXPECT_EQ(rows(), 1);
}

// A chat line with a send tick, as a sender whose clock stamps its messages wraps it.
bytes ticked_chat(const std::string &text, uint8_t tick) {
    const bytes body = B(text);
    const ota_tx_opts opts{.has_tick = 1, .tick = tick};
    uint8_t *out = nullptr;
    size_t len = 0;
    // A failed wrap gives an empty result instead of a test failure here, so a caller sees it only
    // through its own checks on what was received.
    if (ota_envelope_wrap_for_tx(PAYLOAD_KIND_TEXT, body.data(), body.size(), &opts, &out, &len) != 0) return {};
    // The wrap hands over a heap buffer the caller must free, so the bytes are copied out before
    // it is released.
    bytes e(out, out + len);
    std::free(out);
    return e;
}

// A restarted station still knows the time-stamped messages it received in the 16 minutes before:
// a retry of one (same sender, check value and tick) is a duplicate, not a second message; one
// received longer ago is new again.
TEST(MacDeliverRestart, ARetryOfAMessageReceivedBeforeTheRestartIsKnownByItsTick) {
    // This is a plain TEST, without the fixture's SetUp, so the channel plan has to be selected
    // here, before any station is made.
    channel_plan_select(0);
    const std::string text = "are you on the net tonight";
    struct Case {
        const char *name;
        int64_t heard_ago_ms;
        bool duplicate;
    } cases[] = {{"heard 5 minutes before", 5 * 60000, true}, {"heard 20 minutes before", 20 * 60000, false}};
    // Five minutes is 300000 ms, inside the 16 minutes (960000 ms) that are remembered; twenty
    // minutes is 1200000 ms, outside them. Each case makes its own station, so neither rows nor
    // remembered messages pass from one case to the next.
    for (const Case &c : cases) {
        RxStation s("B1BBB", false);
        ASSERT_TRUE(s.ok) << c.name;
        // What the station stored before it was restarted.
        const bytes body = B(text);
        // Taken over the plain text, not over the wrapped form that carries the tick. The same
        // value goes into the stored row and along with the retry below, so sender, check value
        // and tick all agree and only the age differs between the cases.
        const uint16_t crc = message_crc("A1AAA", "B1BBB", body);
        received_message m{};
        m.body = body.data();
        m.length = int64_t(body.size());
        m.crc16 = crc;
        m.sender = "A1AAA";
        m.receiver = "B1BBB";
        m.orig_crc16 = -1;
        m.kind = PAYLOAD_KIND_TEXT;
        m.complete = true;
        m.channel = -1;
        m.has_tick = true;
        m.tick = 42;
        // Wall clock time, since a stored time has to keep its meaning across a restart. The row
        // is written straight to the database and never received by this station, so the retry can
        // be recognised only if the station reads its stored messages back.
        m.first_heard_ms = platform_wall_ms() - c.heard_ago_ms;
        ASSERT_GT(station_manager_record_message(s.cs.sm, &m), 0) << c.name;

        LogSince log;
        EXPECT_EQ(s.send_sb("A1AAA", "B1BBB", ticked_chat(text, 42), crc), RX_DIRECTED) << c.name;
        // The log window opens after the row is written, so the reading back is seen to happen
        // once the retry comes in. The 20 minute row is too old to be taken up, and then no such
        // line with messages=1 appears.
        EXPECT_EQ(log.has({"rx_seen_seeded", "messages=1"}), c.duplicate) << c.name << log.dump();
        EXPECT_EQ(log.has({"rx_dup_suppressed", "from=A1AAA", "tick=42", "by=tick"}), c.duplicate)
            << c.name << log.dump();
        // The row recorded by hand counts too: a suppressed retry leaves 1, and a retry taken as
        // new makes it 2.
        EXPECT_EQ(s.query("SELECT COUNT(*) FROM messages"), std::vector<std::string>{c.duplicate ? "1" : "2"})
            << c.name;
    }
}

// A bulletin is stored with its kind, while an unknown kind and an internet response too short to
// use are only logged. All three return RX_DIRECTED, so a payload the station can't use is still
// accepted from its sender, and the final count of 1 shows that neither of the last two left a
// row.
TEST_F(MacDeliver, KindsAsTheyAreStored) {
    LogSince log;
    EXPECT_EQ(s.send_bulk("A1AAA", "B1BBB", PAYLOAD_KIND_NET_BULLETIN, B("net news")), RX_DIRECTED);
    EXPECT_EQ(s.query("SELECT kind FROM messages"), std::vector<std::string>{"1"});
    EXPECT_TRUE(log.has({"rx_message_delivered", "kind=1"}));
    EXPECT_EQ(s.send_bulk("A1AAA", "B1BBB", 5, B("what")), RX_DIRECTED);
    EXPECT_TRUE(log.has({"rx_unknown_kind", "kind=5", "from=A1AAA"})) << log.dump();
    EXPECT_EQ(s.send_bulk("A1AAA", "B1BBB", PAYLOAD_KIND_INET_RESP, B("x")), RX_DIRECTED);
    EXPECT_TRUE(log.has({"rx_inet_resp_too_short", "len=1"})) << log.dump();
    EXPECT_EQ(rows(), 1);
}

TEST_F(MacDeliver, MailReachesTheMailboxAndTheMailStream) {
    // The 9000 byte attachment is chosen to exceed the 8192 bytes the event allows for inline
    // data. The log still gives the full length, while the event carries the limit in place of the
    // data.
    const bytes m = mail_bytes("Field day", "See you there", 9000);
    ASSERT_FALSE(m.empty());
    LogSince log;
    EXPECT_EQ(s.send_bulk("A1AAA", "B1BBB", PAYLOAD_KIND_MAIL, m), RX_DIRECTED);
    EXPECT_TRUE(log.has({"rx_mail_delivered", "from=A1AAA", "to=B1BBB", "att_n=1", "att_len=9000"}))
        << log.dump();
    EXPECT_TRUE(log.has({"mail_arrived", "via=rf"}));
    EXPECT_EQ(s.query("SELECT COUNT(*) FROM mail"), std::vector<std::string>{"1"});
    const std::string ev = s.wait_event("mail", "mail_received");
    // Recipient lists are present even when empty, so a reader of the stream finds both members in
    // a mail that names nobody.
    EXPECT_NE(ev.find("\"to\":[]"), std::string::npos) << ev;
    EXPECT_NE(ev.find("\"cc\":[]"), std::string::npos) << ev;
    EXPECT_NE(ev.find("\"subject\":\"Field day\""), std::string::npos) << ev;
    EXPECT_NE(ev.find("\"data_truncated_at_bytes\":8192"), std::string::npos) << ev;
    EXPECT_EQ(ev.find("data_b64"), std::string::npos) << ev;
    EXPECT_NE(s.wait_event("notifications", "New mail from A1AAA: Field day"), "");
}

// Calls the event builder directly, with an attachment far below the inline limit. An empty
// subject must leave the member out altogether, not give an empty string. The two body bytes
// become four base64 characters with one pad, and the three attachment bytes become four with
// none.
TEST_F(MacDeliver, MailEventCarriesSmallAttachmentsInline) {
    const bytes m = mail_bytes("", "hi", 3);
    payload_mail_record rec;
    ASSERT_EQ(payload_mail_decode(m.data(), m.size(), &rec), 0);
    char *json = mac_mail_event_json(&rec, "A1AAA", "B1BBB", 7);
    ASSERT_NE(json, nullptr);
    const std::string j = json;
    // The builder returns a heap string that the caller owns, so it is copied first and freed at
    // once, before any expectation can fail.
    std::free(json);
    EXPECT_NE(j.find("\"data_b64\":\"Wlpa\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"mime_name\":\"image/jpeg\""), std::string::npos) << j;
    EXPECT_EQ(j.find("\"subject\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"body_b64\":\"aGk=\""), std::string::npos) << j;
}

TEST_F(MacDeliver, MailEventIsWellFormedWithRecipientsAndSeveralAttachments) {
    const bytes m = mail_bytes("", "hi", 3);
    payload_mail_record rec;
    ASSERT_EQ(payload_mail_decode(m.data(), m.size(), &rec), 0);
    // The decoded record is widened by hand to two recipients, one copy recipient and two
    // attachments, because separators between elements go wrong only in lists longer than one.
    rec.to_count = 2;
    std::memcpy(rec.to[0], packed_cs("B1BBB").b, 6);
    std::memcpy(rec.to[1], packed_cs("C1CCC").b, 6);
    rec.cc_count = 1;
    std::memcpy(rec.cc[0], packed_cs("D1DDD").b, 6);
    rec.attachments[1] = rec.attachments[0];
    rec.attachment_count = 2;
    char *json = mac_mail_event_json(&rec, "A1AAA", "B1BBB", 7);
    ASSERT_NE(json, nullptr);
    const std::string j = json;
    std::free(json);
    EXPECT_NE(j.find("\"to\":[\"B1BBB\",\"C1CCC\"],\"cc\":[\"D1DDD\"],"), std::string::npos) << j;
    // Every member reads, to the end of the object.
    json_walk w;
    // Searching for substrings would not notice a break further on. Walking the members to the
    // end, with no failure and the exact count, shows that the object is whole; the count of 10
    // holds without a subject, which this mail doesn't have.
    ASSERT_TRUE(json_object_open(&w, j.c_str(), nullptr));
    json_value key, value;
    int members = 0;
    while (json_object_next(&w, &key, &value)) members++;
    EXPECT_FALSE(w.failed) << j;
    EXPECT_EQ(members, 10) << j;
    const json_value atts = json_member(j.c_str(), "attachments");
    ASSERT_TRUE(json_array_open(&w, atts)) << j;
    // Counts only elements that are objects, so a stray value between the two attachments would
    // not make up for a missing one.
    int n = 0;
    while (json_array_next(&w, &value)) n += value.kind == JSON_KIND_OBJECT;
    EXPECT_EQ(n, 2) << j;
}

struct MacDeliverRelay : MacDeliver {
    // An inbound relay binding: V1VVV relays A1AAA's message to this station.
    void bind(uint16_t origin_crc) {
        relay_binding &b = s.st.rx()->inbound;
        // Cleared first, because one test binds inside a loop and nothing from an earlier row may
        // remain.
        b = relay_binding{};
        b.active = 1;
        std::memcpy(b.relay, packed_cs("V1VVV").b, 6);
        text_copy(b.relay_text, sizeof b.relay_text, "V1VVV", 10);
        // The check value kept with the origin decides whether a body from the relay is credited
        // to A1AAA; callers pass the right one or a wrong one to choose the outcome.
        ASSERT_TRUE(link_note_set(&b.source, packed_cs("A1AAA").b, origin_crc, 3.0f));
        b.expires_ms = UINT64_MAX;
        b.file_count = 1;
        text_copy(b.files[0], sizeof b.files[0], "B1BBB", 10);
    }
};

TEST_F(MacDeliverRelay, RelayedMessageIsCreditedToItsOrigin) {
    // Computed with A1AAA as sender, although V1VVV transmits. The check value covers the sender
    // as well as the text, so one made for the relay's callsign would not match the binding.
    bind(message_crc("A1AAA", "B1BBB", B("via a relay")));
    LogSince log;
    EXPECT_EQ(s.chat("V1VVV", "B1BBB", "via a relay"), RX_DIRECTED);
    EXPECT_TRUE(log.has({"rx_relay_attributed", "orig=A1AAA", "via=V1VVV", "to=B1BBB", "source=binding"}))
        << log.dump();
    EXPECT_EQ(s.query("SELECT sender FROM messages"), std::vector<std::string>{"A1AAA"});
    // A credited message also teaches a route: A1AAA is reachable through V1VVV, used once so far.
    EXPECT_EQ(s.query("SELECT dest_cs,via_cs,uses FROM relay_routes"),
              std::vector<std::string>{"A1AAA|V1VVV|1"});
    // The binding is spent by the message it credited, so a later message from the relay is not
    // put down to A1AAA.
    EXPECT_EQ(s.st.rx()->inbound.active, 0);
}

// The binding names A1AAA, but its check value belongs to another text. The message is still
// accepted and stored, under the station that sent it, and no route is learned from a claim that
// did not hold.
TEST_F(MacDeliverRelay, BodyNotMatchingTheOriginCrcStaysWithTheRelay) {
    bind(message_crc("A1AAA", "B1BBB", B("another text")));
    LogSince log;
    EXPECT_EQ(s.chat("V1VVV", "B1BBB", "via a relay"), RX_DIRECTED);
    EXPECT_TRUE(log.has({"rx_relay_for_identity_mismatch", "orig=A1AAA", "via=V1VVV"})) << log.dump();
    EXPECT_EQ(s.query("SELECT sender FROM messages"), std::vector<std::string>{"V1VVV"});
    EXPECT_TRUE(s.query("SELECT dest_cs FROM relay_routes").empty());
}

TEST_F(MacDeliverRelay, HandoffWithAnotherBodyIsDeliveredNormally) {
    handoff_binding &h = s.st.rx()->handoff;
    h.active = 1;
    std::memcpy(h.sender, packed_cs("A1AAA").b, 6);
    text_copy(h.sender_text, sizeof h.sender_text, "A1AAA", 10);
    text_copy(h.dest_text, sizeof h.dest_text, "D1DDD", 10);
    // Made for the final destination D1DDD, even though the message itself goes out addressed to
    // B1BBB; a hand-off is recognised by the check value the body would have on its way to that
    // destination.
    h.crc16 = message_crc("A1AAA", "D1DDD", B("the bound body"));
    h.until_ms = UINT64_MAX;
    LogSince log;
    EXPECT_EQ(s.chat("A1AAA", "B1BBB", "something else"), RX_DIRECTED);
    EXPECT_TRUE(log.has({"relay_handoff_not_this_body", "from=A1AAA", "dest=D1DDD"})) << log.dump();
    EXPECT_TRUE(log.has({"rx_message_delivered", "from=A1AAA"}));
    // The hand-off is spent even by a body that does not match it. The next step therefore has to
    // set the active flag again, and can leave the other fields as they are.
    EXPECT_EQ(h.active, 0);
    // The bound body itself is taken as the hand-off and kept under its destination.
    h.active = 1;
    // Drops the lines of the first delivery, so the hand-off line must come from the second.
    log.clear();
    EXPECT_EQ(s.chat("A1AAA", "B1BBB", "the bound body"), RX_DIRECTED);
    EXPECT_TRUE(log.has({"relay_handoff_received", "from=A1AAA", "dest=D1DDD"})) << log.dump();
    EXPECT_EQ(s.query("SELECT COUNT(*) FROM messages WHERE receiver='D1DDD'"), std::vector<std::string>{"1"});
}

// A mail V1VVV brings, naming an author (or not): filed and announced under the author it names
// when that is a callsign other than the carrier's, kept as the originating sender; a seat name,
// the carrier's own callsign or no author leave the mail with the carrier. A relay-for that
// credits the origin keeps it as the originating sender too.
TEST_F(MacDeliverRelay, AMailBroughtByAnotherStationIsItsNamedAuthors) {
    struct Row {
        const char *named;  // the author the mail names ("" for none)
        bool bound;         // a relay-for binding credits A1AAA
        const char *from;   // the sender the reader sees
        const char *orig;   // the originating sender kept ("" for none)
    };
    const Row rows[] = {
        {.named = "A1AAA", .bound = false, .from = "A1AAA", .orig = "A1AAA"},
        {.named = "OPS CHIEF", .bound = false, .from = "V1VVV", .orig = ""},
        {.named = "V1VVV", .bound = false, .from = "V1VVV", .orig = ""},
        {.named = "", .bound = false, .from = "V1VVV", .orig = ""},
        {.named = "A1AAA", .bound = true, .from = "A1AAA", .orig = "A1AAA"},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.named) + (row.bound ? " bound" : ""));
        // Subject and body differ in every row. Identical mails could be suppressed as duplicates,
        // and the subject is also what picks out this row's event and database entry below.
        const std::string subject = "hop " + std::to_string(++n), body = "kept for B " + std::to_string(n);
        payload_mail_record m{};
        m.version = 2;
        m.flags = MAIL_F_SUBJECT;
        m.subject = subject.data();
        m.subject_len = subject.size();
        // With an empty name the author flag stays clear, so that row tests a mail with no author
        // field, not one with an empty author.
        if (row.named[0]) {
            m.flags |= MAIL_F_AUTHOR;
            m.author = row.named;
            m.author_len = std::strlen(row.named);
        }
        m.body = reinterpret_cast<const uint8_t *>(body.data());
        m.body_len = uint32_t(body.size());
        // The size is asked for first, and the encoder must then fill exactly that many bytes. The
        // record only points at the subject, author and body strings, so they have to outlive this
        // call.
        bytes mail(size_t(payload_mail_encoded_size(&m)));
        ASSERT_EQ(payload_mail_encode(&m, mail.data(), mail.size()), int(mail.size()));
        // The check value covers the encoded mail together with its kind, so the binding can be
        // made only after encoding.
        if (row.bound) bind(message_crc("A1AAA", "B1BBB", mail, PAYLOAD_KIND_MAIL));
        const std::string from = std::string("from=") + row.from;
        LogSince log;
        EXPECT_EQ(s.send_bulk("V1VVV", "B1BBB", PAYLOAD_KIND_MAIL, mail), RX_DIRECTED);
        EXPECT_TRUE(log.has({"rx_mail_delivered", from.c_str(), "to=B1BBB"})) << log.dump();
        // True for the first row alone. In the bound row the binding has already credited A1AAA,
        // so the author field is not what moves the mail away from the carrier, and this line must
        // be absent.
        EXPECT_EQ(log.has({"rx_mail_author_named", "author=A1AAA", "via=V1VVV"}), row.orig[0] && !row.bound)
            << log.dump();
        EXPECT_NE(s.wait_event("notifications", ("New mail from " + std::string(row.from) + ": " + subject).c_str()),
                  "");
        const std::string ev = s.wait_event("mail", subject.c_str());
        EXPECT_NE(ev.find("\"from\":\"" + std::string(row.from) + "\""), std::string::npos) << ev;
        // A missing originating sender is read as empty text, so the first row gives "A1AAA|A1AAA"
        // and a mail left with the carrier gives "V1VVV|".
        EXPECT_EQ(s.query(("SELECT sender_cs || '|' || IFNULL(orig_cs, '') FROM mail WHERE subject = '" + subject +
                           "'")
                              .c_str()),
                  std::vector<std::string>{std::string(row.from) + "|" + row.orig});
    }
}

TEST_F(MacDeliver, FailingStoreIsNeitherAnnouncedNorAcknowledgedAndTheRetryIsStored) {
    // Makes SQLite refuse writes on this connection while reads go on working, so storing fails
    // without breaking the station.
    sqlite3_exec(s.cs.sm->db, "PRAGMA query_only = ON", nullptr, nullptr, nullptr);
    LogSince log;
    EXPECT_EQ(s.chat("A1AAA", "B1BBB", "store me"), RX_NONE);
    EXPECT_FALSE(log.has({"rx_message_delivered"})) << log.dump();
    sqlite3_exec(s.cs.sm->db, "PRAGMA query_only = OFF", nullptr, nullptr, nullptr);
    // The failed attempt must not be remembered as seen. If it were, this retry would be
    // suppressed as a duplicate and acknowledged, and the message would be lost although its
    // sender believed it delivered.
    EXPECT_EQ(s.chat("A1AAA", "B1BBB", "store me"), RX_DIRECTED);
    EXPECT_EQ(s.query("SELECT body FROM messages"), std::vector<std::string>{"store me"});
    const std::string ev = s.wait_event("messages", "\"sender\":\"A1AAA\"");
    EXPECT_NE(ev.find("c3RvcmUgbWU="), std::string::npos) << ev;
    // Counted only after the wait above has seen the event, so the stored message is surely among
    // them. Exactly 1 means the failed attempt published nothing to the client.
    int published = 0;
    for (const std::string &e : s.client->events()) published += e.find("c3RvcmUgbWU=") != std::string::npos;
    EXPECT_EQ(published, 1);
}

TEST_F(MacDeliver, FailingMailStoreIsNotAnnounced) {
    sqlite3_exec(s.cs.sm->db, "PRAGMA query_only = ON", nullptr, nullptr, nullptr);
    LogSince log;
    EXPECT_EQ(s.send_bulk("A1AAA", "B1BBB", PAYLOAD_KIND_MAIL, mail_bytes("s", "b")), RX_NONE);
    EXPECT_TRUE(log.has({"rx_mail_insert_failed", "from=A1AAA"})) << log.dump();
    EXPECT_FALSE(log.has({"mail_arrived"}));
}

TEST_F(MacDeliver, DuplicateBroadcastMailIsStillOfferedToCustody) {
    // A send queue on a station that does not relay: each offer of a mail to everyone reaches
    // the send side's mail roles, and the courier says why it passes.
    const std::unique_ptr<sendq, void (*)(sendq *)> sq(sendq_create(s.st.loop), sendq_destroy);
    ASSERT_NE(sq, nullptr);
    // The offer of a mail for custody goes through the send side, so the queue has to be installed
    // before the first reception.
    sendq_set_send_side(sq.get());
    event_loop_set_relay_policy(s.st.loop, 1);
    const bytes m = mail_bytes("to all", "hello everyone");
    LogSince log;
    EXPECT_EQ(s.send_bulk("A1AAA", "0CQCQCQ", PAYLOAD_KIND_MAIL, m), RX_RESERVED);
    EXPECT_EQ(log.count({"mail_courier_skip_policy", "policy=relay_off"}), 1) << log.dump();
    EXPECT_EQ(s.send_bulk("A1AAA", "0CQCQCQ", PAYLOAD_KIND_MAIL, m), RX_RESERVED);
    EXPECT_TRUE(log.has({"rx_dup_suppressed", "kind=MAIL", "by=window"})) << log.dump();
    // The log is not cleared between the sends, so 2 is a running total: one skip for each
    // reception. The second copy is suppressed for storage, leaving one mail row, yet still passes
    // the custody step.
    EXPECT_EQ(log.count({"mail_courier_skip_policy", "policy=relay_off"}), 2) << log.dump();
    EXPECT_EQ(s.query("SELECT COUNT(*) FROM mail"), std::vector<std::string>{"1"});
}

TEST_F(MacDeliver, GeocastNoticeOnlyInsideTheAreaAndBeforeItExpires) {
    geocast_notice &g = s.st.rx()->geocast;
    g.armed = 1;
    g.expires_ms = platform_time_ms() + 30000;
    g.area = geo_address_from_grid("JO01", 50);
    EXPECT_EQ(s.chat("A1AAA", "0CQCQCQ", "area call"), RX_RESERVED);
    EXPECT_NE(s.wait_event("notifications", "you are inside the addressed area"), "");
    // The notice disarms once it has been given, so one announcement leads to one notice; the
    // second half has to arm it again.
    EXPECT_EQ(g.armed, 0);
    g.armed = 1;
    // The expiry lies one second in the past. The text sent next differs from the first, so the
    // missing notice can't be due to duplicate suppression, and the message itself is still
    // received.
    g.expires_ms = platform_time_ms() - 1000;  // armed 31 s before
    LogSince log;
    EXPECT_EQ(s.chat("A1AAA", "0CQCQCQ", "late area call"), RX_RESERVED);
    EXPECT_FALSE(log.has({"rx_geocast_in_area"}));
}

// A hand-off to a volunteer that offered to take the mail to the mail server goes there (here:
// no mail server and no cluster, so the carry says it found no gateway) and the volunteer's place
// is cleared; a volunteer that carries on over the air, or holds another mail, keeps its place.
TEST_F(MacDeliverRelay, AHandOffToAVolunteerForTheMailServerIsCarriedThereAndEndsThePlace) {
    const bytes m = mail_bytes("for the server", "please deposit this");
    // Both the hand-off and the volunteer's place are matched on this value, made for D1DDD and
    // not for this station. The third case stores the value plus one, cut to 16 bits, which
    // differs from it even when the sum wraps to 0.
    const uint16_t crc = message_crc("A1AAA", "D1DDD", m, PAYLOAD_KIND_MAIL);
    struct Case {
        const char *name;
        bool via_cms;
        uint16_t place_crc;
        bool carried;
    } cases[] = {{"to the mail server", true, crc, true},
                 {"on over the air", false, crc, false},
                 {"another mail", true, uint16_t(crc + 1), false}};
    for (const Case &c : cases) {
        // Every case sends the very same mail, so the copies stored by the case before are removed
        // first.
        s.query("DELETE FROM messages");
        s.query("DELETE FROM mail");
        // A reference into the relay engine's live state, not a copy, so the checks after the send
        // see what delivery did to the place.
        relay_volunteer &v = relay_engine_of(s.st.loop)->volunteer;
        v = relay_volunteer{};
        v.active = true;
        v.crc16 = c.place_crc;
        v.via_cms = c.via_cms;
        text_copy(v.requester, sizeof v.requester, "A1AAA", 10);
        text_copy(v.dest, sizeof v.dest, "D1DDD", 10);
        handoff_binding &h = s.st.rx()->handoff;
        h = handoff_binding{};
        h.active = 1;
        std::memcpy(h.sender, packed_cs("A1AAA").b, 6);
        text_copy(h.sender_text, sizeof h.sender_text, "A1AAA", 10);
        text_copy(h.dest_text, sizeof h.dest_text, "D1DDD", 10);
        h.crc16 = crc;
        h.until_ms = UINT64_MAX;
        LogSince log;
        EXPECT_EQ(s.send_bulk("A1AAA", "B1BBB", PAYLOAD_KIND_MAIL, m), RX_DIRECTED) << c.name;
        EXPECT_TRUE(log.has({"relay_handoff_received", "from=A1AAA", "dest=D1DDD"})) << c.name << log.dump();
        EXPECT_EQ(log.has({"relay_carry_to_mailserver", "from=A1AAA", "dest=D1DDD", "deposit=true"}),
                  c.carried)
            << c.name;
        EXPECT_EQ(log.has({"mail_carry_no_gateway", "orig=A1AAA"}), c.carried) << c.name << log.dump();
        // The place ends only when the mail really went towards the server. Otherwise it stays
        // active: over the air there is still work to do, and a place for another mail is none of
        // this one's concern.
        EXPECT_EQ(v.active, !c.carried) << c.name;
        EXPECT_FALSE(v.transfer) << c.name;
    }
}

// This station (net control of TNET) volunteered to carry C1CCC's mail to D1DDD, but the body
// the requester hands over is one it already holds for D1DDD under another author: the hop is
// refused and the place cleared instead of being carried on.
TEST_F(MacDeliverRelay, AHandOffOfMailHeldHereUnderAnotherAuthorIsNotCarriedOn) {
    TestNets net;
    net_state &ns = *net;
    net_state_init(&ns);
    net_name_pack("TNET", &ns.net_packed);
    std::strcpy(ns.net_name, "TNET");
    std::strcpy(ns.nc_callsign, "B1BBB");
    ns.seat_standing = NET_SEAT_HOLDING;
    nets_attach(s.st.loop, net.rec);
    const bytes body = B("the bound body");
    received_message m{};
    m.body = body.data();
    m.length = int64_t(body.size());
    // The same text gets one check value under C1CCC here and another under A1AAA below, so the
    // two can be recognised as one body only by comparing more than that value.
    m.crc16 = message_crc("C1CCC", "D1DDD", B("the bound body"));
    m.sender = "C1CCC";
    m.receiver = "D1DDD";
    m.orig_crc16 = -1;
    m.kind = PAYLOAD_KIND_TEXT;
    m.complete = true;
    m.channel = -1;
    ASSERT_GT(station_manager_record_message(s.cs.sm, &m), 0);

    struct Case {
        const char *name;
        bool held;  // the mail is held here under C1CCC
        bool refused;
    } cases[] = {{"not held here", false, false}, {"held under another author", true, true}};
    // The order matters: the held entry goes into the database and stays there, so the case
    // without it has to run first.
    for (const Case &c : cases) {
        if (c.held) {
            ASSERT_EQ(
                station_manager_mail_held_put(s.cs.sm, "D1DDD", "C1CCC", m.crc16, "TNET", "overheard", 0), 1);
        }
        const uint16_t crc = message_crc("A1AAA", "D1DDD", B("the bound body"));
        handoff_binding &h = s.st.rx()->handoff;
        h = handoff_binding{};
        h.active = 1;
        std::memcpy(h.sender, packed_cs("A1AAA").b, 6);
        text_copy(h.sender_text, sizeof h.sender_text, "A1AAA", 10);
        text_copy(h.dest_text, sizeof h.dest_text, "D1DDD", 10);
        h.crc16 = crc;
        h.until_ms = UINT64_MAX;
        relay_volunteer &v = relay_engine_of(s.st.loop)->volunteer;
        v = relay_volunteer{};
        v.active = true;
        v.crc16 = crc;
        v.awaiting_handoff = true;
        v.need_body = true;
        text_copy(v.requester, sizeof v.requester, "A1AAA", 10);
        text_copy(v.dest, sizeof v.dest, "D1DDD", 10);
        LogSince log;
        s.chat("A1AAA", "B1BBB", "the bound body");
        EXPECT_TRUE(log.has({"relay_handoff_received", "from=A1AAA", "dest=D1DDD"})) << c.name << log.dump();
        EXPECT_EQ(log.has({"mail_held_refused", "orig=A1AAA", "not_the_author"}), c.refused) << c.name;
        EXPECT_EQ(log.has({"relay_context_wiped", "why=hop_refused_or_kept"}), c.refused)
            << c.name << log.dump();
        // A refusal clears the place, so the station does not go on carrying a mail it has turned
        // down. When nothing is held, the place stays active and only stops waiting for the
        // hand-off.
        EXPECT_EQ(v.active, !c.refused) << c.name;
        if (!c.refused) {
            EXPECT_FALSE(v.awaiting_handoff) << "the carry goes on";
        }
        v = relay_volunteer{};
    }
    // The net is a local of this test while the loop belongs to the fixture and outlives it, so it
    // is detached before it goes away.
    nets_attach(s.st.loop, nullptr);
}

}  // namespace
