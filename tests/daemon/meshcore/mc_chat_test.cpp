// The MeshCore chat engine with a real link to the scripted companion radio on a socat pty and a
// real station database file: channel and direct lines through their states with what is
// published and stored, lines heard, the refusals of mc_chat_send and mc_chat_cancel, a direct
// line never acknowledged, and a line that was on its way when the daemon died.
#include "daemon/meshcore/mc_chat.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/meshcore/mc_chat_store.h"
#include "daemon/stationdb/station_manager.h"
#include "tests/support/log_events.h"
#include "tests/support/scripted_companion_run.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace mc_chat_test {

namespace {

// Polls every 10 ms on the calling thread. The condition is tested before the clock, so it runs at
// least once, and once more after the last sleep. A condition that reads shared state has to do
// its own locking.
bool wait_until(const std::function<bool()> &done, int ms = test_wait_ms(30000)) {
    const uint64_t until = platform_raw_ms() + uint64_t(ms);
    while (!done()) {
        if (platform_raw_ms() > until) return false;
        platform_sleep_us(10000);
    }
    return true;
}

// Twelve hex digits, the shortest contact prefix that mc_chat_send accepts.
const char *const kNode0 = "01000000c000";  // the scripted radio's first contact

// Holds one station for a test: database, scripted radio, chat engine and link. The directory is
// declared before the manager because the database is opened inside it, and members are destroyed
// in reverse order, so it outlasts the rest.
struct ChatRig {
    TestTempDir dir{"zevra-mc-chat"};
    station_manager *sm = station_manager_create((dir.path + "/zevra.db").c_str(), 3600);
    ScriptedCompanion radio;
    mc_chat *chat = nullptr;
    mc_link *link = nullptr;
    std::mutex mu;
    std::vector<std::string> published;

    ChatRig() { log_events_start(); }
    // The chat works on the manager's database, so it is torn down before the manager.
    ~ChatRig() { stop(); station_manager_destroy(sm); }

    // The chat gets this as a plain function pointer, with the rig itself as u. The lock pairs
    // with the one in states(), as lines may be published while a test reads them.
    static void publish(void *u, const char *json) {
        auto *r = static_cast<ChatRig *>(u);
        std::lock_guard<std::mutex> hold(r->mu);
        r->published.emplace_back(json);
    }
    // Kept apart from start_link so that a test can run the chat before a radio is there.
    bool start_chat() {
        chat = mc_chat_create(sm, publish, this);
        return chat != nullptr;
    }
    bool start_link() {
        // The sink leads from the link to the chat, so the chat must exist first; the link is then
        // handed back to the chat for sending. Success means more than a created link: the chat
        // must also report its board as up.
        mc_link_sink s;
        mc_chat_sink(&s, chat);
        link = mc_link_create(radio.port.c_str(), &s);
        mc_chat_set_link(chat, link);
        return link && wait_until([&] {
                   bool up = false;
                   char board[65];
                   return mc_chat_board(chat, board, &up) && up;
               });
    }
    // The order matters: start_link opens radio.port, which needs a started radio, and its sink
    // needs the chat. The first step that fails ends the chain.
    bool start(const std::vector<std::string> &radio_args = {}) {
        return sm && radio.start(ZEVRA_SOURCE_DIR, radio_args) && start_chat() && start_link();
    }
    void stop() {
        // The chat lets go of the link before the link is destroyed, so it keeps no pointer to a
        // dead one. The link goes before the chat because its sink still points there.
        mc_chat_set_link(chat, nullptr);
        mc_link_destroy(link);
        link = nullptr;
        mc_chat_destroy(chat);
        chat = nullptr;
    }
    // The states published for one line, in order.
    std::vector<std::string> states(int64_t id) {
        std::lock_guard<std::mutex> hold(mu);
        std::vector<std::string> out;
        // The comma closes the number, so id 1 does not match the messages of id 12.
        const std::string key = "\"id\":" + std::to_string(id) + ",";
        for (const std::string &p : published)
            if (p.find(key) != std::string::npos) {
                // 9 is the length of the text searched for, "state":" with its quotes, so at is
                // the first letter of the state's name.
                const size_t at = p.find("\"state\":\"") + 9;
                out.push_back(p.substr(at, p.find('"', at) - at));
            }
        return out;
    }
    // Looks at the latest state alone, so a state that passes between two polls can be missed.
    // Wait for one where the line rests, such as sent or waiting_link, and check the way there
    // with states().
    bool reaches(int64_t id, const std::string &state) {
        return wait_until([&] {
            const auto s = states(id);
            return !s.empty() && s.back() == state;
        });
    }
    int64_t send(const char *channel, const char *contact, const std::string &text, std::string *error = nullptr) {
        // The length travels with the pointer, so a zero byte in the text reaches the engine
        // instead of ending the text. The null in the middle leaves open which radio is meant.
        mc_chat_request req{channel, contact, nullptr, reinterpret_cast<const uint8_t *>(text.data()), text.size()};
        int64_t id = 0;
        char err[240] = "";
        const bool ok = mc_chat_send(chat, &req, &id, err, sizeof err);
        if (error) *error = err;
        // 0 stands for a refusal, as stored lines have ids above 0.
        return ok ? id : 0;
    }
    std::string why() { return "radio:\n" + radio.output(); }
};

TEST(McChat, ChannelLineGoesQueuedSendingSent) {
    ChatRig r;
    ASSERT_TRUE(r.start({"--name", "Base"})) << r.why();
    const int64_t id = r.send("0", nullptr, "hello mesh");
    ASSERT_GT(id, 0);
    ASSERT_TRUE(r.reaches(id, "sent")) << r.why();
    EXPECT_EQ(r.states(id), (std::vector<std::string>{"queued", "sending", "sent"}));
    // The radio's output is waited for, as it need not have been read yet when the chat reports
    // sent.
    EXPECT_TRUE(r.radio.wait_count("rx channel_text slot=0 text=hello mesh", 1, test_wait_ms(5000))) << r.why();
    mc_chat_row row;
    ASSERT_TRUE(sm_mc_get(r.sm, id, &row));
    EXPECT_STREQ(row.sender_name, "Base");
    // What goes on air carries the radio's name, "Base" and ": ", in front of the text. That
    // prefix uses up part of the length limit checked in SendRefusals.
    EXPECT_STREQ(row.raw, "Base: hello mesh");
    EXPECT_STREQ(row.channel_name, "#zevra");
    EXPECT_EQ(row.channel_slot, 0);
    // One log event for each of the three states above.
    EXPECT_EQ(log_events_named("meshcore_text").size(), 3u);
    {
        std::lock_guard<std::mutex> hold(r.mu);
        EXPECT_EQ(r.published[0], "{\"type\":\"meshcore_message\",\"id\":" + std::to_string(id) + ",\"seq\":1,\"state\":\"queued\"}");
    }
    // Two lines in the same second still get rising sender times.
    const int64_t id2 = r.send("0", nullptr, "second");
    // The row can be read at once because mc_chat_send stores the line, sender time included,
    // before it returns the id.
    ASSERT_TRUE(sm_mc_get(r.sm, id2, &row));
    mc_chat_row first;
    ASSERT_TRUE(sm_mc_get(r.sm, id, &first));
    EXPECT_GT(row.sender_time, first.sender_time);
    // A finished line cannot be cancelled.
    char err[160];
    int64_t seq = 0;
    EXPECT_FALSE(mc_chat_cancel(r.chat, id, &seq, err, sizeof err));
    EXPECT_EQ(std::string(err), "message " + std::to_string(id) + " is already finished (sent)");
}

TEST(McChat, DirectLineIsAcknowledged) {
    ChatRig r;
    ASSERT_TRUE(r.start({"--auto-confirm"})) << r.why();
    std::vector<mc_contact> c(4);
    // The link can be up before the contacts are read, and a line to a contact not yet known would
    // be refused. The scripted radio has two.
    ASSERT_TRUE(wait_until([&] { return mc_link_contacts(r.link, c.data(), 4, nullptr) == 2; }));
    const int64_t id = r.send(nullptr, kNode0, "are you there?");
    ASSERT_GT(id, 0);
    ASSERT_TRUE(r.reaches(id, "acked")) << r.why();
    EXPECT_EQ(r.states(id), (std::vector<std::string>{"queued", "sending", "awaiting_ack", "acked"}));
    EXPECT_EQ(log_events_named("meshcore_confirmed").size(), 1u);
    // The code still leads to its line after the acknowledgement. The radio gives 0x1001 to the
    // first direct text.
    EXPECT_EQ(sm_mc_ack_find(r.sm, 0x1001), id);
    mc_chat_row row;
    ASSERT_TRUE(sm_mc_get(r.sm, id, &row));
    // The 12-digit prefix given to send is stored as the full key of 64 digits.
    EXPECT_EQ(std::string(row.contact).substr(0, 12), kNode0);
    EXPECT_EQ(std::strlen(row.contact), 64u);
    // Counts tries that ended without a confirmation: 0 here, 3 in the test where none comes.
    EXPECT_EQ(row.attempts, 0);
}

TEST(McChat, HeardLinesAreStored) {
    ChatRig r;
    ASSERT_TRUE(r.start()) << r.why();
    ASSERT_TRUE(r.radio.control("channel 0 Alice: hi all"));
    ASSERT_TRUE(r.radio.control("channel 0 \xff\xfe odd"));
    // One signal after both lines is enough for the chat to store the two of them.
    ASSERT_TRUE(r.radio.control("waiting"));
    mc_chat_row rows[4];
    ASSERT_TRUE(wait_until([&] { return sm_mc_list(r.sm, "", 0, 0, false, rows, 4) == 2; })) << r.why();
    EXPECT_STREQ(rows[0].sender_name, "Alice");
    EXPECT_STREQ(rows[0].text, "hi all");
    EXPECT_EQ(rows[0].state, MC_MSG_RECEIVED);
    EXPECT_FALSE(rows[0].mine);
    EXPECT_EQ(rows[0].snr_q4, -10);
    // The two bytes that are not UTF-8 become one question mark each, and the line is kept.
    EXPECT_STREQ(rows[1].raw, "?? odd");
    char err[160];
    int64_t seq = 0;
    EXPECT_FALSE(mc_chat_cancel(r.chat, rows[0].id, &seq, err, sizeof err));
    EXPECT_EQ(std::string(err), "message " + std::to_string(rows[0].id) + " is one we heard, not one we sent");
}

TEST(McChat, SendRefusals) {
    ChatRig r;
    ASSERT_TRUE(r.sm);
    ASSERT_TRUE(r.start_chat());
    std::string err;
    // The database is new and remembers no radio, so there is no board to file the line under.
    // Once a board is remembered, a line can wait without a link.
    EXPECT_EQ(r.send("0", nullptr, "x", &err), 0);
    EXPECT_EQ(err, "no MeshCore radio has been connected yet; connect one in Settings first");
    // The radio is started directly, since r.start would create a second chat over the running
    // one.
    ASSERT_TRUE(r.radio.start(ZEVRA_SOURCE_DIR, {"--name", "Base"}));
    ASSERT_TRUE(r.start_link()) << r.why();
    std::vector<mc_contact> c(4);
    ASSERT_TRUE(wait_until([&] { return mc_link_contacts(r.link, c.data(), 4, nullptr) == 2; }));
    // The limit of 160 covers the name too: 160 - 4 for "Base" - 2 for ": " leaves 154, so the
    // pair sits on either side of it.
    const std::string at_cap(154, 'a'), over_cap(155, 'a');
    struct row {
        const char *channel, *contact;
        std::string text;
        const char *error;  // null: accepted
    } rows[] = {
        {"0", kNode0, "x", "give either a channel (its key or slot) or a contact (its public key)"},
        {nullptr, nullptr, "x", "give either a channel (its key or slot) or a contact (its public key)"},
        {"0", nullptr, "", "there is no text to send"},
        {"0", nullptr, std::string("a\0b", 3), "the text holds a zero byte, which MeshCore cannot carry"},
        {"7", nullptr, "x", "the radio has no channel in slot 7"},
        {"0123", nullptr, "x", "a channel is its key (32 hex characters) or its slot number"},
        {"00112233445566778899aabbccddeeff", nullptr, "x", "that channel is not on the radio"},
        {"0", nullptr, over_cap,
         "a message on a channel is at most 154 bytes with the radio's name \"Base\" in front (MeshCore cuts the whole at "
         "160); this one is 155"},
        {"0", nullptr, at_cap, nullptr},
        {"0", nullptr, "bad \xff byte", "the text holds bytes that are not valid text (UTF-8)"},
        {nullptr, kNode0, std::string(161, 'd'), "a direct message is at most 160 bytes; this one is 161"},
        {nullptr, "01000000c0", "x", "a contact is its public key: 64 hex characters, or at least the first 12"},
        {nullptr, "0a0b0c0d0e0f", "x", "no contact with that key is on the radio (get_meshcore_contacts lists them)"},
        {nullptr, "01000000C000", "x", nullptr},
    };
    // The rows share one chat and one radio, and the texts of the refusals are compared in full.
    // Direct lines have no name in front, so their limit is the whole 160. The last row shows that
    // a contact prefix matches in either letter case.
    for (const row &rw : rows) {
        const int64_t id = r.send(rw.channel, rw.contact, rw.text, &err);
        EXPECT_EQ(id > 0, rw.error == nullptr) << rw.text << " " << err;
        if (rw.error) {
            EXPECT_EQ(err, rw.error);
        }
    }
    // The third field names the radio the caller means. "ffff" does not match the connected one,
    // so the line is refused although its channel exists.
    mc_chat_request other{"0", nullptr, "ffff", reinterpret_cast<const uint8_t *>("x"), 1};
    int64_t id = 0;
    char text[200];
    EXPECT_FALSE(mc_chat_send(r.chat, &other, &id, text, sizeof text));
    EXPECT_STREQ(text, "that is not the MeshCore radio this station has (its key starts 404142434445)");
    EXPECT_FALSE(mc_chat_cancel(r.chat, 999, nullptr, text, sizeof text));
    EXPECT_STREQ(text, "there is no message 999");
}

TEST(McChat, UnacknowledgedDirectLineFailsAfterThreeTries) {
    ChatRig r;
    // The short timeout lets three tries run out well within the time that reaches() allows.
    ASSERT_TRUE(r.start({"--ack-timeout", "300", "--direct-route"})) << r.why();
    std::vector<mc_contact> c(4);
    ASSERT_TRUE(wait_until([&] { return mc_link_contacts(r.link, c.data(), 4, nullptr) == 2; }));
    const int64_t id = r.send(nullptr, kNode0, "anyone?");
    ASSERT_GT(id, 0);
    ASSERT_TRUE(r.reaches(id, "failed")) << r.why();
    mc_chat_row row;
    ASSERT_TRUE(sm_mc_get(r.sm, id, &row));
    EXPECT_STREQ(row.error, "no confirmation from the other station after 3 tries (it may be out of range or off the air)");
    EXPECT_EQ(row.attempts, 3);
    EXPECT_EQ(r.radio.count("rx direct_text"), 3u);
    EXPECT_EQ(r.radio.count("rx reset_path"), 1u);  // the third try asks for a path reset and flood
    // A late acknowledgement still makes it acked.
    ASSERT_TRUE(r.radio.control("confirm 0x1003"));
    ASSERT_TRUE(r.reaches(id, "acked")) << r.why();
}

TEST(McChat, LineOnItsWayWhenTheDaemonDiedIsSentAgain) {
    ChatRig r;
    ASSERT_TRUE(r.sm);
    // A station that died while its line was posted to the radio: the row as it was left.
    const std::string board = "404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f";
    // Written before the chat is created, so that it starts out knowing this board and takes up
    // the board's unfinished lines without a link.
    ASSERT_TRUE(sm_mc_meta_set(r.sm, "board", board.c_str()));
    ASSERT_TRUE(sm_mc_meta_set(r.sm, "board_name", "Scripted"));
    mc_chat_row row;
    mc_chat_row_init(&row);
    std::snprintf(row.board, sizeof row.board, "%s", board.c_str());
    row.mine = true;
    uint8_t key[16];
    // The key is derived from the channel's name, so it equals the key of the radio's "#zevra"
    // channel. The row names no slot; the key is what ties the line to slot 0 after the reconnect.
    ASSERT_TRUE(mc_hashtag_secret("#zevra", key));
    mc_hex_encode(key, 16, row.channel_secret);
    std::snprintf(row.channel_name, sizeof row.channel_name, "#zevra");
    std::snprintf(row.text, sizeof row.text, "still here");
    std::snprintf(row.raw, sizeof row.raw, "Scripted: still here");
    mc_out_init(&row.out, false);
    // Marks the line as handed to the radio with no answer yet, which together with the sending
    // state is what an interrupted send leaves behind.
    mc_out_posted(&row.out, 1700000000000);
    row.state = MC_MSG_SENDING;
    // The insert also fills in row.id, which the checks below use.
    ASSERT_GT(sm_mc_insert(r.sm, &row), 0);
    ASSERT_TRUE(r.start_chat());
    // With no link the chat cannot go on sending, so at its start it moves the line to
    // waiting_link. The row's own sending state was never published, which is why the list below
    // begins here.
    ASSERT_TRUE(r.reaches(row.id, "waiting_link"));
    ASSERT_TRUE(r.radio.start(ZEVRA_SOURCE_DIR));
    ASSERT_TRUE(r.start_link()) << r.why();
    ASSERT_TRUE(r.reaches(row.id, "sent")) << r.why();
    EXPECT_EQ(r.states(row.id), (std::vector<std::string>{"waiting_link", "queued", "sending", "sent"}));
    ASSERT_TRUE(sm_mc_get(r.sm, row.id, &row));
    EXPECT_EQ(row.attempt, 1);  // the attempt it had when the daemon died
    // Once, because the first post existed in the database alone and this radio was not running
    // then.
    EXPECT_EQ(r.radio.count("rx channel_text slot=0 text=still here"), 1u);
}

TEST(McChat, HexAndTextHelpers) {
    uint8_t out[4];
    EXPECT_EQ(mc_hex_decode("0aFf", out, 4), 2);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(mc_hex_decode("0a0", out, 4), -1);
    // Five bytes do not fit into four: the input is refused, not cut.
    EXPECT_EQ(mc_hex_decode("0a0b0c0d0e", out, 4), -1);
    EXPECT_EQ(mc_hex_decode("zz", out, 4), -1);
    char hex[9];
    // out still holds 0a ff from the first decode, so the refused calls in between left these
    // bytes as they were. Encoding writes lower case.
    mc_hex_encode(out, 2, hex);
    EXPECT_STREQ(hex, "0aff");
    struct row {
        std::string in, out;
    } rows[] = {
        {"plain", "plain"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"\xc0\xaf", "??"},            // overlong
        {"\xed\xa0\x80", "???"},       // surrogate
        {"\xf4\x90\x80\x80", "????"},  // beyond U+10FFFF
        {"\xe2\x82", "??"},            // cut short
        {"\xef\xbf\xbd", "\xef\xbf\xbd"},
        {std::string("ab\0cd", 5), "ab"},
        {"a\x1b[31mred\x07", "a?[31mred?"},  // ESC and BEL
        {"tab\tline\nend\x7f", "tab?line?end?"},
        {"c1\xc2\x9b" "2J", "c1?2J"},  // the one-character CSI
    };
    for (const row &rw : rows) {
        char buf[32];
        // Bad input costs one question mark per byte, so a cut two-byte sequence gives two, while
        // a valid control character gives one even if it is two bytes long. A zero byte ends the
        // text, and passing the size lets the row with one reach that case.
        const size_t n = mc_utf8_clean(reinterpret_cast<const uint8_t *>(rw.in.data()), rw.in.size(), buf, sizeof buf);
        EXPECT_EQ(std::string(buf, n), rw.out);
    }
}

}  // namespace

}  // namespace mc_chat_test
