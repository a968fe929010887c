// The words lists show for an outbox row, as tables of the cases that decide them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "client/models/outbox_model.h"
#include "client/models/outbox_words.h"
#include "common/text.h"

namespace {

// Sets only the fields that most cases need. The others keep the defaults of cs_outbox_row, and a
// case that depends on via, error, wait_why or mail_to fills them in afterwards.
cs_outbox_row make(const char *state, const char *kind, const char *dst, int attempts = 0) {
    cs_outbox_row r;
    r.id = 1;
    text_copy(r.state, sizeof r.state, state);
    text_copy(r.kind, sizeof r.kind, kind);
    text_copy(r.dst, sizeof r.dst, dst);
    r.attempts = attempts;
    return r;
}

// Returning a std::string makes EXPECT_EQ compare the characters; two char pointers would be
// compared by address.
std::string state_words(const cs_outbox_row &r) {
    char buf[128];
    csq_state_words(r, buf, sizeof buf);
    return buf;
}

std::string reason_words(const cs_outbox_row &r) {
    char buf[256];
    csq_reason_words(r, buf, sizeof buf);
    return buf;
}

TEST(OutboxWords, StateWordsByTheCasesThatDecideThem) {
    struct Case {
        cs_outbox_row row;
        const char *words;
    };
    // A relay row needs both the station in via and the role "relay" beside it. The relay then
    // replaces the addressee in the words, even for a TEXT in state sent.
    cs_outbox_row relay_sent = make("sent", "TEXT", "N0BBB");
    text_copy(relay_sent.via, sizeof relay_sent.via, "N0CCC");
    text_copy(relay_sent.via_role, sizeof relay_sent.via_role, "relay");
    cs_outbox_row busy = make("deferred", "TEXT", "N0BBB");
    text_copy(busy.wait_why, sizeof busy.wait_why, "busy");
    // The mail is addressed to 0GATE, while mail_to holds the station it is meant for. In state
    // sent it reads as waiting for a gateway, where mail to N0BBB reads "With the next station".
    cs_outbox_row gateway_mail = make("sent", "MAIL", "0GATE");
    text_copy(gateway_mail.mail_to, sizeof gateway_mail.mail_to, "N0DDD");
    // Three attempts alone would read "Trying again (3)". The relay comes first, so the count is
    // not shown.
    cs_outbox_row relay_airing = make("airing", "TEXT", "N0BBB", 3);
    text_copy(relay_airing.via, sizeof relay_airing.via, "N0CCC");
    text_copy(relay_airing.via_role, sizeof relay_airing.via_role, "relay");
    // The state is still failed. Only this exact error text turns "Not sent" into "Stopped".
    cs_outbox_row canceled = make("failed", "TEXT", "N0BBB");
    text_copy(canceled.error, sizeof canceled.error, "operator-canceled");
    // The attempt count shows from 2 on, and only towards a single station: pending with 2
    // attempts reads "Trying again (2)" for N0BBB but "Waiting its turn" for 0CQCQCQ. State sent
    // depends on kind and addressee: a TEXT is delivered, mail has only reached the next station,
    // and a broadcast was sent to everyone. An empty state gives "?", and a state without words of
    // its own, such as queued, is shown as it stands.
    const Case cases[] = {
        {make("pending", "TEXT", "N0BBB", 2), "Trying again (2)"},
        {make("pending", "TEXT", "0CQCQCQ", 2), "Waiting its turn"},
        {make("pending", "TEXT", "N0BBB", 0), "Waiting its turn"},
        {make("airing", "TEXT", "N0BBB", 1), "On the air now"},
        {make("airing", "TEXT", "N0BBB", 2), "Trying again (2)"},
        {relay_airing, "With relay N0CCC"},
        {make("sent", "TEXT", "N0BBB"), "Delivered to N0BBB"},
        {relay_sent, "With relay N0CCC"},
        {make("sent", "MAIL", "N0BBB"), "With the next station"},
        {make("sent", "TEXT", "0CQCQCQ"), "Sent to everyone"},
        {gateway_mail, "Waiting for a gateway"},
        {busy, "Waiting for N0BBB (busy)"},
        {make("deferred", "TEXT", "N0BBB"), "Waiting"},
        {make("failed", "TEXT", "N0BBB"), "Not sent"},
        {canceled, "Stopped"},
        {make("expired", "TEXT", "N0BBB"), "Gave up: it may still have arrived"},
        {make("held", "MAIL", "N0BBB"), "With net control"},
        {make("transferred", "MAIL", "N0BBB"), "With a gateway station"},
        {make("draft", "MAIL", "N0BBB"), "Draft"},
        {make("", "MAIL", "N0BBB"), "?"},
        {make("queued", "TEXT", "N0BBB"), "queued"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.row.state) + " " + c.row.dst);
        EXPECT_EQ(state_words(c.row), c.words);
    }
    // The acknowledgement came from the relay in via, so the reason must not claim that the
    // addressee has the message.
    EXPECT_EQ(reason_words(relay_sent), "N0CCC acknowledged it; N0BBB has not confirmed yet");
}

TEST(OutboxWords, ReasonWordsTranslateTheStationsTextsAndFillSilences) {
    struct Case {
        const char *state, *error;
        const char *words;
    };
    // A known error text is replaced by its own words. If more follows a colon, the tail is kept
    // with a capital: "cms deposit in flight: waiting" ends in "Waiting". An unknown text only
    // gets its capital. Without an error the state supplies the reason, and a draft has none.
    const Case cases[] = {
        {"deferred", "no relay volunteered", "No relay offered to carry it"},
        {"pending", "cms deposit in flight: waiting", "Leaving a copy at the mail server: Waiting"},
        {"pending", "cms deposit in flight", "Leaving a copy at the mail server"},
        {"failed", "radio fault", "Radio fault"},
        {"pending", "", "Waiting for the transmitter"},
        {"deferred", "", "Waiting for the next try"},
        {"sent", "", "N0BBB acknowledged it"},
        {"expired", "", "Nobody answered before its time ran out"},
        {"draft", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        cs_outbox_row r = make(c.state, "TEXT", "N0BBB");
        text_copy(r.error, sizeof r.error, c.error);
        EXPECT_EQ(reason_words(r), c.words);
    }
}

TEST(OutboxWords, AgesAtTheirBoundariesAndTimesFromTheAir) {
    struct Case {
        int64_t time_ms, now_ms;
        const char *words;
    };
    // A fixed time keeps the results independent of the clock of the machine that runs the test.
    const int64_t now = 1'700'000'000'000;
    // Each unit is cut, not rounded, so one millisecond short of a day is still 23 h. In the
    // widest case INT64_MAX - 1 ms divided by 86,400,000 gives 106751991167 whole days. A time of
    // 0 or less means that no time is known and gives an empty text.
    const Case cases[] = {
        {now - 4'999, now, "just now"},
        {now - 5'000, now, "5 s ago"},
        {now - 59'999, now, "59 s ago"},
        {now - 60'000, now, "1 min ago"},
        {now - 3'600'000, now, "1 h ago"},
        {now - 86'399'999, now, "23 h ago"},
        {now - 86'400'000, now, "1 d ago"},
        {now + 10'000, now, "just now"},           // ahead of this clock
        {INT64_MAX, now, "just now"},              // far in the future
        {1, INT64_MAX, "106751991167 d ago"},      // no overflow on the widest gap
        {0, now, ""},
        {-5, now, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.time_ms);
        char buf[32];
        csq_ago(c.time_ms, c.now_ms, buf, sizeof buf);
        EXPECT_STREQ(buf, c.words);
    }
    char buf[32];
    csq_clock(0, now, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    csq_clock(INT64_MAX, now, buf, sizeof buf);  // a time past the calendar gives no text or a text, never a stall
    // Only lengths are checked, so the time zone does not matter. Three days back falls on another
    // date in any zone and brings in the day and month.
    csq_clock(now, now, buf, sizeof buf);
    EXPECT_EQ(std::strlen(buf), 5u);  // "%H:%M" on the same day
    csq_clock(now - 3LL * 86'400'000, now, buf, sizeof buf);
    EXPECT_EQ(std::strlen(buf), 12u);  // "%d %b %H:%M"
}

TEST(OutboxWords, UndeliveredChatSubjects) {
    struct Case {
        const char *text;
        const char *subject;
    };
    // At most five words are kept, and dots follow when words are left out. Length limits it too:
    // in the last case the second word would make 42 characters, so only the first stays. A first
    // word of 41 characters does not fit at all, which leaves the bare subject.
    const Case cases[] = {
        {"one two three four five six seven", "Chat not delivered: one two three four five..."},
        {"  hello there  ", "Chat not delivered: hello there"},
        {"", "Chat not delivered"},
        {"   ", "Chat not delivered"},
        {"abcdefghijabcdefghijabcdefghijabcdefghijX rest", "Chat not delivered"},
        {"abcdefghijabcdefghijabcdefghij abcdefghijk", "Chat not delivered: abcdefghijabcdefghijabcdefghij..."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char buf[128];
        csq_chat_mail_subject(c.text, buf, sizeof buf);
        EXPECT_STREQ(buf, c.subject);
    }
}

TEST(OutboxWords, KindsAddresseesAndTheDetailLine) {
    struct Case {
        const char *kind, *dst, *kind_words, *to_words;
    };
    // The prefix RELAY_ becomes "Carried: " before the words of the rest of the kind. An empty
    // addressee counts as everyone, but only chat changes its kind words for a broadcast. An
    // unknown kind is shown in lower case.
    const Case cases[] = {
        {"TEXT", "N0BBB", "Chat", "N0BBB"},
        {"TEXT", "0CQCQCQ", "Broadcast chat", "everyone (CQ)"},
        {"RELAY_TEXT", "N0BBB", "Carried: Chat", "N0BBB"},
        {"MAIL", "", "Mail", "everyone (CQ)"},
        {"NET_CHECKIN", "0NET", "Net notice", "0NET"},
        {"", "N0BBB", "Message", "N0BBB"},
        {"WEIRDKIND", "N0BBB", "weirdkind", "N0BBB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        cs_outbox_row r = make("pending", c.kind, c.dst);
        char buf[64];
        csq_kind_words(r, buf, sizeof buf);
        EXPECT_STREQ(buf, c.kind_words);
        csq_to_words(r, buf, sizeof buf);
        EXPECT_STREQ(buf, c.to_words);
    }
    cs_outbox_row r = make("pending", "TEXT", "N0BBB", 2);
    r.id = 12;
    r.bytes = 40;
    text_copy(r.what, sizeof r.what, "hi");
    char buf[400];
    // The middle sentence is the same text that csq_state_words gives for 2 attempts, so a change
    // to those words changes this line too.
    csq_detail(r, 0, buf, sizeof buf);
    EXPECT_STREQ(buf, "#12  Chat to N0BBB \"hi\", 40 B.  Trying again (2).  Tried 2 times.");
    EXPECT_EQ(csq_phone_col(0), 1);
    EXPECT_EQ(csq_phone_col(6), 4);
    EXPECT_EQ(csq_phone_col(8), 0);
}

}  // namespace
