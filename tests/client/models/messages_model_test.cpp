// The messages model: 256 lines newest first, a line just typed kept on top of lines whose
// arrival runs ahead of the station clock, received bodies made printable, events that are not
// chat lines kept out, applet payloads handed on, and get_messages answers that replace the heard
// lines while the operator's own stay.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client/models/friends_model.h"
#include "client/models/messages_model.h"
#include "client/models/notices_model.h"
#include "client/models/notif_kinds.h"
#include "client/models/notif_tray.h"
#include "common/base64.h"
#include "tests/client/models/model_fixture.h"

namespace {

using MessagesModel = ModelTest;

// The buffer limits a body to 381 bytes: those encode to 508 characters plus the terminator, and
// the next full group would no longer fit.
std::string b64(const std::string &bytes) {
    char out[512];
    base64_encode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), out, sizeof out);
    return out;
}

// Builds a messages event as the station sends it. The body goes in as base64 and may hold control
// characters, but sender and extra are inserted raw: extra must be finished JSON members without a
// leading comma.
std::string heard(const std::string &sender, const std::string &body, int64_t arrived, const std::string &extra = "") {
    return "{\"type\":\"event\",\"stream\":\"messages\",\"sender\":\"" + sender + "\",\"dst\":\"N0AAA\",\"body_b64\":\"" +
           b64(body) + "\",\"bytes\":" + std::to_string(body.size()) + ",\"arrived_ms\":" + std::to_string(arrived) +
           (extra.empty() ? "" : "," + extra) + "}";
}

TEST_F(MessagesModel, TheTableHoldsTheNewest256NewestFirst) {
    // 37 and 300 share no factor, so i * 37 % 300 hits each value from 0 to 299 once, out of
    // order: 1000, 1037, 1074 and so on. The table has to sort by time and cannot rely on the
    // order of arrival.
    for (int i = 0; i < 300; i++) event("messages", heard("N0BBB", "line " + std::to_string(i), 1000 + (i * 37) % 300));
    ASSERT_EQ(cs->messages->count, CS_MESSAGE_ROWS);
    for (int i = 1; i < cs->messages->count; i++)
        EXPECT_GE(cs->messages->rows[i - 1].arrived_ms, cs->messages->rows[i].arrived_ms);
    // The oldest 44 fell out (times 1000..1043).
    EXPECT_EQ(cs->messages->rows[CS_MESSAGE_ROWS - 1].arrived_ms, 1044);
    // A line older than every held one is not stored.
    const uint32_t gen = cs->messages->gen;
    // The count would be 256 either way, so the unchanged gen is what shows that the line never
    // entered the table.
    event("messages", heard("N0BBB", "ancient", 10));
    EXPECT_EQ(cs->messages->gen, gen);
}

TEST_F(MessagesModel, ALineTypedBehindTheNewestLineStillShowsOnTop) {
    const int64_t station = 1'700'000'000'000;
    struct Case {
        int64_t ahead_ms;
        int64_t stored_at;
    };
    // A typed line is placed one ms after the newest line if that one is ahead of the station
    // clock, up to an hour: 10000 ahead gives 10001. Beyond that, as with two hours, the line
    // keeps the station time and sorts below the heard one.
    const Case cases[] = {
        {10'000, station + 10'001},     // ten seconds ahead: one ms after it
        {3'600'000, station + 3'600'001},
        {7'200'000, station},           // two hours ahead: the clock is trusted
        {-5'000, station},              // behind the clock: nothing to do
    };
    // Times from the air at the end of the range move nothing past it.
    event("messages", heard("N0BBB", "far", INT64_MAX));
    // One ms after INT64_MAX would overflow, so the time must stay at the maximum.
    EXPECT_EQ(messages_model_add_local(cs->messages, "N0AAA", "N0BBB", "mine", INT64_MAX, 0)->arrived_ms, INT64_MAX);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ahead_ms);
        cs->messages->count = 0;
        event("messages", heard("N0BBB", "earlier", station + c.ahead_ms));
        cs_message_row *r = messages_model_add_local(cs->messages, "N0AAA", "N0BBB", "mine", station, 7);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->arrived_ms, c.stored_at);
        EXPECT_TRUE(r->mine);
        EXPECT_TRUE(r->bind_pending);
        EXPECT_EQ(r->bind_floor, 7);
        // For the line two hours ahead the heard one stays on top. For the line five seconds
        // behind, the typed one leads by its own time.
        EXPECT_EQ(cs->messages->rows[0].mine, c.ahead_ms <= 3'600'000);
    }
}

TEST_F(MessagesModel, BodiesArePrintableAndOtherEventsStayOut) {
    event("messages", heard("N0BBB", "a\tb\nc", 5000));
    ASSERT_EQ(cs->messages->count, 1);
    EXPECT_STREQ(cs->messages->rows[0].body, "a.b.c");
    EXPECT_STREQ(cs->messages->rows[0].sender, "N0BBB");
    // Each of these members alone keeps the event out of the table. They are tried one at a time,
    // so that no member hides another that is not checked.
    const char *ignored[] = {
        "\"mine\":true", "\"change\":\"read\"", "\"kind\":2", "\"is_emergency\":true",
    };
    for (const char *extra : ignored) {
        SCOPED_TRACE(extra);
        event("messages", heard("N0CCC", "x", 6000, extra));
        EXPECT_EQ(cs->messages->count, 1);
    }
    // "mine" inside a text is no member.
    event("messages", heard("N0CCC", "y", 6000, "\"note\":\"\\\"mine\\\":true\""));
    EXPECT_EQ(cs->messages->count, 2);
}

// A chat line from a friend raises what the friend's alert says; a value the list does not know
// counts as Notify.
TEST_F(MessagesModel, AFriendsAlertDecidesTheNoticeOfItsChatLine) {
    // List and sound are both switched on for friends' chat, so that what differs between the
    // cases comes from the friend's alert alone.
    notif_prefs prefs;
    np_defaults(&prefs);
    np_set(&prefs, NP_CHAT_FRIEND, NP_CH_LIST, true);
    np_set(&prefs, NP_CHAT_FRIEND, NP_CH_SOUND, true);
    // Tones are numbered from 1 and their counters from 0, so tone 3 is counted at index 2.
    np_set_tone(&prefs, NP_CHAT_FRIEND, 3);
    np_install(&prefs);
    ASSERT_GE(friends_add(cs->friends, "N0BBB"), 0);
    // Alert 0 raises nothing, 1 a list entry, 2 an entry and the tone. The unknown 7 behaves like
    // 1, so it stays silent but is not lost.
    const struct {
        int alert;
        bool notice, tone;
    } cases[] = {{0, false, false}, {1, true, false}, {2, true, true}, {7, true, false}};
    int64_t at = 5000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.alert);
        cs->friends->rows[0].alert = c.alert;
        // Entries and tones pile up over the cases, so the counts are taken before the event and
        // only the difference is checked.
        const int notices = cs->notifs->count, tones = cs->notices->alert_tone_counts[2];
        event("messages", heard("N0BBB", "hello", at += 1000));
        EXPECT_EQ(cs->notifs->count, notices + (c.notice ? 1 : 0));
        if (c.notice) {
            EXPECT_STREQ(cs->notifs->entries[0].text, "Friend N0BBB sent a chat message");
            EXPECT_STREQ(cs->notifs->entries[0].tag, "chat:N0BBB");
        }
        EXPECT_EQ(cs->notices->alert_tone_counts[2], tones + (c.tone ? 1 : 0));
    }
    // A station that is no friend raises nothing.
    const int notices = cs->notifs->count;
    event("messages", heard("N0CCC", "hello", at + 1000));
    EXPECT_EQ(cs->notifs->count, notices);
    // The installed preferences are not part of the client, so they are taken out again before
    // prefs goes out of scope.
    np_install(nullptr);
}

std::vector<std::string> g_applet;
// The sink is a plain function without a context argument, so what it receives is collected in a
// variable of the file. The payload is copied by its length, since it need not end in a zero byte.
void on_applet(const char *sender, const char *dst, const uint8_t *bytes, size_t len) {
    g_applet.push_back(std::string(sender) + ">" + dst + ":" + std::string(reinterpret_cast<const char *>(bytes), len));
}

TEST_F(MessagesModel, AppletPayloadsGoToTheSinkNeverTheTable) {
    g_applet.clear();
    event("messages", heard("N0BBB", "game move", 5000, "\"kind\":16"));  // no sink yet: dropped
    messages_model_set_applet_sink(on_applet);
    event("messages", heard("N0BBB", "game move", 5000, "\"kind\":16"));
    // The sink is set without naming a model and would stay in place for later tests. The single
    // entry afterwards also shows that the payload sent before there was a sink was dropped, not
    // held back for it.
    messages_model_set_applet_sink(nullptr);
    EXPECT_EQ(cs->messages->count, 0);
    ASSERT_EQ(g_applet.size(), 1u);
    EXPECT_EQ(g_applet[0], "N0BBB>N0AAA:game move");
}

TEST_F(MessagesModel, AListAnswerReplacesHeardLinesAndKeepsOwnLines) {
    event("messages", heard("N0BBB", "old heard", 5000));
    messages_model_add_local(cs->messages, "N0AAA", "N0BBB", "my line", 6000, 0);
    // The old heard line goes, the typed one stays and is sorted in by time: 7000, 6000, 4000. The
    // station's copy of an own line is skipped, as it would stand beside the local one, and the
    // emergency is no chat line.
    answer("cs_messages_on_get_messages_resp",
           "{\"messages\":[{\"id\":3,\"sender\":\"N0CCC\",\"receiver\":\"N0AAA\",\"preview\":\"newer\",\"first_heard_ms\":7000},"
           "{\"id\":4,\"sender\":\"N0CCC\",\"preview\":\"own copy\",\"mine\":true,\"first_heard_ms\":7100},"
           "{\"id\":5,\"sender\":\"N0DDD\",\"preview\":\"sos\",\"is_emergency\":true},"
           "{\"id\":2,\"sender\":\"N0CCC\",\"preview\":\"older\",\"first_heard_ms\":4000,\"content_id\":\"abc\"}]}");
    ASSERT_EQ(cs->messages->count, 3);
    EXPECT_STREQ(cs->messages->rows[0].body, "newer");
    EXPECT_STREQ(cs->messages->rows[1].body, "my line");
    EXPECT_TRUE(cs->messages->rows[1].mine);
    EXPECT_STREQ(cs->messages->rows[2].body, "older");
    EXPECT_STREQ(cs->messages->rows[2].content_id, "abc");
    // "items" serves as well; an error changes nothing.
    answer("cs_messages_on_get_messages_resp", "{\"items\":[]}");
    EXPECT_EQ(cs->messages->count, 1);
    EXPECT_TRUE(cr_answer(cs, "cs_messages_on_get_messages_resp", nullptr, "timeout"));
    EXPECT_EQ(cs->messages->count, 1);
}

TEST_F(MessagesModel, OwnTextsFromTheOutboxBindOrJoinOnce) {
    // Outbox rows name no sender, so the lines made from them take the station's callsign, which
    // has to be set before the answer arrives.
    std::strcpy(cs->station_callsign, "N0AAA");
    messages_model_add_local(cs->messages, "N0AAA", "N0BBB", "waiting line", 6000, 0);
    // Row 9 matches the waiting line by addressee and text, so it gives that line its id and its
    // time, 5500, instead of adding a second one. Row 10 has no counterpart and joins as a new
    // line. Row 11 is not valid UTF-8 and row 12 is only a draft, so both stay out.
    const std::string sent = "{\"outbox\":[{\"id\":9,\"kind_name\":\"TEXT\",\"state_name\":\"sent\",\"dst\":\"N0BBB\","
                             "\"body_b64\":\"" + b64("waiting line") + "\",\"created_ms\":5500},"
                             "{\"id\":10,\"kind_name\":\"TEXT\",\"state_name\":\"pending\",\"dst\":\"N0CCC\","
                             "\"body_b64\":\"" + b64("from before") + "\",\"created_ms\":4000},"
                             "{\"id\":11,\"kind_name\":\"TEXT\",\"state_name\":\"sent\",\"dst\":\"N0CCC\","
                             "\"body_b64\":\"" + b64("bad \xff byte") + "\"},"
                             "{\"id\":12,\"kind_name\":\"TEXT\",\"state_name\":\"draft\",\"dst\":\"N0CCC\","
                             "\"body_b64\":\"" + b64("draft") + "\"}]}";
    answer("cs_messages_on_sent_chat_resp", sent);
    ASSERT_EQ(cs->messages->count, 2);
    EXPECT_EQ(cs->messages->rows[0].id, 9);
    EXPECT_FALSE(cs->messages->rows[0].bind_pending);
    EXPECT_EQ(cs->messages->rows[0].arrived_ms, 5500);
    EXPECT_STREQ(cs->messages->rows[1].body, "from before");
    EXPECT_STREQ(cs->messages->rows[1].sender, "N0AAA");
    // The same list may be answered again, and the rows already taken over must not be added
    // twice.
    answer("cs_messages_on_sent_chat_resp", sent);
    EXPECT_EQ(cs->messages->count, 2);
}

// Needs no client, as the function looks only at the bytes it is given.
TEST(MessagesText, TheTextTestOfChatBytes) {
    struct Case {
        const char *bytes;
        bool text;
    };
    // Tab, CR and LF pass as text, other control bytes and DEL do not. UTF-8 must be complete and
    // well formed: a cut sequence, the overlong form C0 AF and F5, which lies beyond the last code
    // point, are refused. An empty body does not count as text either.
    const Case cases[] = {
        {"plain\ttext\r\n", true}, {"caf\xc3\xa9", true},     {"\xe2\x82\xac", true}, {"\xf0\x9f\x93\xbb", true},
        {"cut \xe2\x82", false},   {"\xc0\xaf", false},       {"bell\x07", false},    {"del\x7f", false},
        {"\xf5\x80\x80\x80", false}, {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(messages_model_bytes_are_text(reinterpret_cast<const uint8_t *>(c.bytes), std::strlen(c.bytes)), c.text);
    }
}

}  // namespace
