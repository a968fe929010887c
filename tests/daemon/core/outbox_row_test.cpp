// The outbox row as clients read it: the one-line summary (spaces folded, control bytes and broken
// UTF-8 dropped, cut at whole characters with "..."), what a deferred row waits for, custody and
// the mail's fields.
#include "daemon/core/outbox_row.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/frames/callsign.h"
#include "daemon/frames/payload_kind.h"
#include "common/payloads/payload_mail.h"
#include "daemon/stationdb/outbox.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace outbox_row_test {

namespace {

std::string summary(const std::string &s) {
    return outbox_row_summary(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

bool has(const std::string &json, const std::string &part) { return json.find(part) != std::string::npos; }

outbox_item text_row(const std::string &body) {
    static std::string keep;
    keep = body;
    outbox_item r{};
    r.id = 7;
    r.dst = "N0BBB";
    r.body = reinterpret_cast<const uint8_t *>(keep.data());
    r.body_len = int32_t(keep.size());
    r.kind = PAYLOAD_KIND_TEXT;
    r.state = OUTBOX_PENDING;
    r.via = "";
    r.via_role = "";
    r.origin_member = "";
    r.xfer_member = "";
    return r;
}

}  // namespace

TEST(OutboxRow, SummaryFoldsSpacesDropsBrokenBytesAndCutsAtWholeCharacters) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"  hello \t\r\n  world  ", "hello world"},
        {"a\x01" "b\x7f" "c", "abc"},
        {"\x80x\xff", "x"},                           // bytes that cannot start a character
        {"ab\xC3", "ab"},                             // a character cut off by the end
        {"\xC3(ok", "(ok"},                           // a lead byte without its continuation
        {repeat("a", 100), repeat("a", 57) + "..."},  // 100 letters, no spaces
        {repeat("a", 60), repeat("a", 60)},           // exactly the room
        {repeat("\xC3\xA9", 30), repeat("\xC3\xA9", 30)},
        {repeat("\xC3\xA9", 31), repeat("\xC3\xA9", 28) + "..."},  // never half a character
        {repeat("a", 56) + " bbbbbbbb", repeat("a", 56) + "..."},  // no space before the dots
    };
    for (const auto &c : cases) EXPECT_EQ(summary(c.in), c.out) << "in: " << c.in;
}

TEST(OutboxRow, DeferredNotesNameWhatTheRowWaitsFor) {
    const struct {
        const char *note;
        const char *why, *who;
    } cases[] = {
        {"N0BBB is busy; sending when it is free", "busy", nullptr},
        {"nobody to ask to pass it on yet", "heard", "N0BBB"},
        {"waiting to hear N0BBB", "addressee", "N0BBB"},
        {"relay failed; asking again after a growing wait", "relay", nullptr},
        {"delivery still unconfirmed; will keep trying", "relay_report", "N0RLY"},
        {"pickup retry: runtime queue full", "gateway", nullptr},
        {"cms deposit in flight since 12:00", "mailserver", nullptr},
        {"relay failed; asking again", nullptr, nullptr},  // not the whole sentence
        {"", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        const outbox_wait_reason w = outbox_row_wait(c.note, "N0BBB", "N0RLY");
        EXPECT_STREQ(w.why, c.why) << c.note;
        EXPECT_STREQ(w.who, c.who) << c.note;
    }
    // Nobody to name when the row has no destination.
    EXPECT_EQ(outbox_row_wait("waiting to hear N0BBB", "", nullptr).who, nullptr);
}

TEST(OutboxRow, RowObjectShowsOwnershipCustodyAndWaiting) {
    outbox_item r = text_row("hello   there");
    r.client_msg_id = "c-1";
    std::string o = outbox_row_object(r, false);
    EXPECT_TRUE(has(o, "{\"id\":7,\"client_msg_id\":\"c-1\",\"dst\":\"N0BBB\",\"cap_rate\":0,\"state\":1,"
                       "\"state_name\":\"pending\",\"bytes\":13"))
        << o;
    EXPECT_TRUE(has(o, "\"kind\":1,\"kind_name\":\"TEXT\",\"mine\":true,\"delivered\":false,\"what\":\"hello there\"}"))
        << o;
    EXPECT_FALSE(has(o, "body_b64")) << o;
    EXPECT_TRUE(has(outbox_row_object(r, true), "\"body_b64\":\"aGVsbG8gICB0aGVyZQ==\""));

    r.is_relay = 1;
    o = outbox_row_object(r, false);
    EXPECT_TRUE(has(o, "\"kind_name\":\"RELAY_TEXT\",\"is_relay\":true,\"mine\":false")) << o;

    r = text_row("x");
    r.state = OUTBOX_TRANSFERRED;
    r.xfer_member = "N0GW";
    EXPECT_TRUE(has(outbox_row_object(r, false), "\"delivered\":false,\"via\":\"N0GW\",\"via_role\":\"gateway\""));

    r = text_row("x");
    r.state = OUTBOX_DEFERRED;
    r.cms_copy = 2;
    r.error = "waiting to hear N0BBB";
    o = outbox_row_object(r, false);
    EXPECT_TRUE(has(o, "\"error\":\"waiting to hear N0BBB\""));
    EXPECT_TRUE(has(o, "\"via_role\":\"mailserver\",\"wait_why\":\"addressee\",\"wait_for\":\"N0BBB\"")) << o;
}

TEST(OutboxRow, MailRowsAreSummarisedBySubjectAndShowTheirFieldsWithBodies) {
    payload_mail_record m{};
    m.version = 2;
    m.flags = MAIL_F_SUBJECT | MAIL_F_REPLY_TO;
    m.to_count = 2;
    ASSERT_TRUE(callsign_compress("N0BBB", m.to[0]));
    ASSERT_TRUE(callsign_compress("N0CCC", m.to[1]));
    m.subject = "Net  tonight";
    m.subject_len = 12;
    m.in_reply_to_crc16 = 0x1234;
    const std::string body = "see you at 8";
    m.body = reinterpret_cast<const uint8_t *>(body.data());
    m.body_len = uint32_t(body.size());
    std::vector<uint8_t> bytes(size_t(payload_mail_encoded_size(&m)));
    ASSERT_GT(payload_mail_encode(&m, bytes.data(), bytes.size()), 0);

    outbox_item r = text_row(std::string(bytes.begin(), bytes.end()));
    r.kind = PAYLOAD_KIND_MAIL;
    std::string o = outbox_row_object(r, false);
    EXPECT_TRUE(has(o, "\"in_reply_to_crc16\":4660,\"mail_to\":\"N0BBB\",\"what\":\"Net tonight\"}")) << o;
    o = outbox_row_object(r, true);
    EXPECT_TRUE(has(o, "\"to\":\"N0BBB, N0CCC\",\"cc\":\"\",\"subject\":\"Net  tonight\",\"mail_body\":\"see you at "
                       "8\",\"attachment_count\":0,\"body_b64\":"))
        << o;

    // A mail that does not decode has no summary and no mail fields.
    r = text_row("not a mail");
    r.kind = PAYLOAD_KIND_MAIL;
    o = outbox_row_object(r, true);
    EXPECT_FALSE(has(o, "\"what\"")) << o;
    EXPECT_FALSE(has(o, "\"to\"")) << o;
}

}  // namespace outbox_row_test
