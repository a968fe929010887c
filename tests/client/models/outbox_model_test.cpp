// The outbox model kept in step with the station: get_outbox answers (either member spelling),
// tx_status events (a 65th id, a failure told once), and the operator's own chat lines bound to
// the TEXT rows that carry them in the order sent.
#include <gtest/gtest.h>

#include <string>

#include "client/models/messages_model.h"
#include "client/models/outbox_model.h"
#include "client/models/outbox_words.h"
#include "tests/client/models/model_fixture.h"

namespace {

using OutboxModel = ModelTest;

// The comma is added only when there are extra members, so a row with an id alone is still valid
// JSON.
std::string row_json(int64_t id, const std::string &extra) {
    return "{\"id\":" + std::to_string(id) + (extra.empty() ? "" : "," + extra) + "}";
}

TEST_F(OutboxModel, AnswersReadEitherSpellingAndRebuildTheTable) {
    struct Case {
        const char *answer;
        int64_t id;
        const char *state;
    };
    // The list may be named outbox or items and the id may be id or tx_id. In the third case an id
    // of 0 counts as absent, so tx_id 9 is taken, and state_name "failed" wins over state "sent".
    const Case cases[] = {
        {"{\"outbox\":[{\"id\":7,\"state_name\":\"pending\",\"dst\":\"N0BBB\",\"kind_name\":\"TEXT\"}]}", 7, "pending"},
        {"{\"items\":[{\"tx_id\":8,\"state\":\"airing\",\"dst\":\"N0BBB\",\"kind_name\":\"TEXT\"}]}", 8, "airing"},
        {"{\"outbox\":[{\"id\":0,\"tx_id\":9,\"state\":\"sent\",\"state_name\":\"failed\"}]}", 9, "failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        answer("cs_outbox_on_get_outbox_resp", c.answer);
        // Each answer replaces the table. After the second case only id 8 is left, although the
        // first case had put id 7 there.
        ASSERT_EQ(cs->outbox->rows.size(), 1u);
        EXPECT_EQ(cs->outbox->count, 1);
        EXPECT_EQ(cs->outbox->rows[0].id, c.id);
        EXPECT_STREQ(cs->outbox->rows[0].state, c.state);
    }
    // One id twice: one row with the later values; rows without an id are skipped; "mine" is
    // true unless the kind is carried for another station.
    answer("cs_outbox_on_get_outbox_resp",
           "{\"outbox\":[{\"id\":5,\"state\":\"pending\",\"attempts\":1},{\"state\":\"sent\"},"
           "{\"id\":5,\"state\":\"airing\",\"attempts\":2,\"kind_name\":\"TEXT\"},{\"id\":6,\"kind_name\":\"RELAY_TEXT\"}]}");
    // Four objects give two rows: the second object has no id, and the third overwrites the row of
    // id 5 where it stands, so id 6 is at index 1.
    ASSERT_EQ(cs->outbox->rows.size(), 2u);
    EXPECT_STREQ(cs->outbox->rows[0].state, "airing");
    EXPECT_EQ(cs->outbox->rows[0].attempts, 2);
    EXPECT_TRUE(cs->outbox->rows[0].mine);
    EXPECT_FALSE(cs->outbox->rows[1].mine);
    // A reply CRC missing from the answer reads as -1, a value no 16-bit CRC can have, so 0 stays
    // usable as a real one.
    EXPECT_EQ(cs->outbox->rows[1].in_reply_to_crc16, -1);
    // A failed command changes nothing.
    EXPECT_TRUE(cr_answer(cs, "cs_outbox_on_get_outbox_resp", nullptr, "timeout"));
    EXPECT_EQ(cs->outbox->rows.size(), 2u);
}

TEST_F(OutboxModel, ASixtyFifthIdReplacesTheRowChangedLongestAgo) {
    std::string list = "{\"outbox\":[";
    for (int i = 1; i <= 64; i++) {
        // Row 10 changed longest ago.
        const int64_t updated = i == 10 ? 5 : 1000 + i;
        list += (i > 1 ? "," : "") + row_json(i, "\"updated_ms\":" + std::to_string(updated));
    }
    list += "]}";
    answer("cs_outbox_on_get_outbox_resp", list);
    ASSERT_EQ(cs->outbox->rows.size(), 64u);
    // A full answer leaves the table fresh. The event below sets stale, as it brings an id the
    // table knows nothing else about.
    EXPECT_FALSE(cs->outbox->stale);
    event("tx_status", "{\"type\":\"event\",\"stream\":\"tx_status\",\"tx_id\":65,\"state\":\"pending\",\"ms\":2000}");
    ASSERT_EQ(cs->outbox->rows.size(), 64u);
    // Index 9 held id 10. Id 64 moves from the end into that slot and id 65 is then appended at
    // index 63, so an eviction changes the row order and an index must not be kept across events.
    EXPECT_EQ(cs->outbox->rows[9].id, 64);  // the last row took its place
    EXPECT_EQ(cs->outbox->rows[63].id, 65);
    EXPECT_STREQ(cs->outbox->rows[63].state, "pending");
    EXPECT_EQ(cs->outbox->rows[63].updated_ms, 2000);
    EXPECT_TRUE(cs->outbox->stale);
    for (const cs_outbox_row &r : cs->outbox->rows) EXPECT_NE(r.id, 10);
}

TEST_F(OutboxModel, AFirstFailureIsToldOnceInWords) {
    answer("cs_outbox_on_get_outbox_resp",
           "{\"outbox\":[{\"id\":3,\"state_name\":\"airing\",\"dst\":\"N0BBB\",\"kind_name\":\"TEXT\"},"
           "{\"id\":4,\"state_name\":\"airing\",\"dst\":\"N0BBB\",\"kind_name\":\"TEXT\"}]}");
    // The event names no addressee. N0BBB in the toast comes from the row that the answer above
    // put in the table.
    event("tx_status", "{\"tx_id\":3,\"state\":\"failed\",\"error\":\"no answer from N0BBB\"}");
    ASSERT_EQ(toasts_of("send_failed"), 1);
    EXPECT_EQ(g_model_toasts.back().text, "Not sent to N0BBB: no answer from N0BBB");
    EXPECT_EQ(g_model_toasts.back().tag, "station:queue");
    EXPECT_EQ(g_model_toasts.back().level, 3);
    EXPECT_TRUE(cs->outbox->stale);
    // The row is already failed, so the same event again raises no second toast.
    event("tx_status", "{\"tx_id\":3,\"state\":\"failed\",\"error\":\"no answer from N0BBB\"}");
    EXPECT_EQ(toasts_of("send_failed"), 1);
    // Without an error text the sentence closes with a full stop instead of a colon and a reason.
    event("tx_status", "{\"tx_id\":4,\"state\":\"failed\"}");
    ASSERT_EQ(toasts_of("send_failed"), 2);
    EXPECT_EQ(g_model_toasts.back().text, "Not sent to N0BBB.");
    // An id the table never saw fails towards an unknown addressee.
    event("tx_status", "{\"tx_id\":77,\"state\":\"failed\"}");
    EXPECT_EQ(g_model_toasts.back().text, "Not sent to the station addressed.");
    // Stopped by the operator reads so.
    event("tx_status", "{\"tx_id\":4,\"state\":\"failed\",\"error\":\"operator-canceled\"}");
    char words[64];
    csq_state_words(cs->outbox->rows[1], words, sizeof words);
    EXPECT_STREQ(words, "Stopped");
    EXPECT_EQ(toasts_of("send_failed"), 3);
}

TEST_F(OutboxModel, LinesSentToOneStationBindInTheOrderSent) {
    answer("cs_outbox_on_get_outbox_resp", "{\"outbox\":[{\"id\":40,\"kind_name\":\"TEXT\",\"dst\":\"N0BBB\"}]}");
    // The floor is the highest id in the table when a line is sent, and only rows above it may
    // carry that line. Row 40 is also a TEXT to N0BBB, so without the floor "one" could bind to
    // it.
    const int64_t floor = outbox_model_max_id(cs->outbox);
    EXPECT_EQ(floor, 40);
    messages_model_add_local(cs->messages, "N0AAA", "N0BBB", "one", 1000, floor);
    messages_model_add_local(cs->messages, "N0AAA", "N0BBB", "two", 2000, floor);
    messages_model_add_local(cs->messages, "N0AAA", "N0BBB", "three", 3000, floor);
    // The rows arrive out of order, with a row to another station and a map object between.
    answer("cs_outbox_on_get_outbox_resp",
           "{\"outbox\":[{\"id\":40,\"kind_name\":\"TEXT\",\"dst\":\"N0BBB\"},"
           "{\"id\":43,\"kind_name\":\"TEXT\",\"dst\":\"N0BBB\",\"created_ms\":3000},"
           "{\"id\":41,\"kind_name\":\"TEXT\",\"dst\":\"N0BBB\",\"created_ms\":1000},"
           "{\"id\":44,\"kind_name\":\"TEXT\",\"dst\":\"N0CCC\"},{\"id\":45,\"kind_name\":\"OVERLAY\",\"dst\":\"N0BBB\"},"
           "{\"id\":42,\"kind_name\":\"TEXT\",\"dst\":\"N0BBB\",\"created_ms\":2000}]}");
    ASSERT_EQ(cs->messages->count, 3);
    // Message rows run newest first, so the last line sent is expected at index 0.
    const std::pair<const char *, int64_t> want[] = {{"three", 43}, {"two", 42}, {"one", 41}};
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(cs->messages->rows[i].body, want[i].first);
        EXPECT_EQ(cs->messages->rows[i].id, want[i].second);
        EXPECT_FALSE(cs->messages->rows[i].bind_pending);
    }
    // A fourth line: 41..43 are taken, and nothing new is there yet.
    messages_model_add_local(cs->messages, "N0AAA", "N0BBB", "four", 4000, 40);
    answer("cs_outbox_on_get_outbox_resp",
           "{\"outbox\":[{\"id\":41,\"kind_name\":\"TEXT\",\"dst\":\"N0BBB\"},{\"id\":42,\"kind_name\":\"TEXT\",\"dst\":\"N0BBB\"},"
           "{\"id\":43,\"kind_name\":\"TEXT\",\"dst\":\"N0BBB\"}]}");
    EXPECT_TRUE(cs->messages->rows[0].bind_pending);
    EXPECT_EQ(cs->messages->rows[0].id, 0);
    const cs_outbox_row *r = outbox_model_row_of(cs, true, false, 42);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->id, 42);
    EXPECT_EQ(outbox_model_row_of(cs, true, true, 42), nullptr);
}

TEST_F(OutboxModel, BindingTakesTheRowsCreatedTimeAndSortsTheLinesAgain) {
    messages_model_add_local(cs->messages, "N0AAA", "N0BBB", "early", 5000, 0);
    messages_model_add_local(cs->messages, "N0AAA", "N0CCC", "late", 6000, 0);
    // The lines sort newest first: 6000 stands before 5000. This is the order that the binding
    // below has to turn round.
    ASSERT_STREQ(cs->messages->rows[0].body, "late");
    const uint32_t gen = cs->messages->gen;
    // The event makes a row for id 1 with neither kind nor addressee, so it cannot be matched to a
    // line.
    event("tx_status", "{\"tx_id\":1,\"state\":\"pending\"}");
    EXPECT_EQ(cs->messages->gen, gen);  // a bare row has no kind: nothing binds
    // The answer gives row 1 its kind and addressee, so "early" binds to it. Its time goes from
    // 5000 to 7000, past the 6000 of "late", so the lines must be sorted again and gen must rise.
    answer("cs_outbox_on_get_outbox_resp",
           "{\"outbox\":[{\"id\":1,\"kind_name\":\"TEXT\",\"dst\":\"N0BBB\",\"created_ms\":7000}]}");
    EXPECT_STREQ(cs->messages->rows[0].body, "early");
    EXPECT_EQ(cs->messages->rows[0].arrived_ms, 7000);
    EXPECT_GT(cs->messages->gen, gen);
}

}  // namespace
