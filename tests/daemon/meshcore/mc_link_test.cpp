// The MeshCore link against the scripted companion radio on a socat pty: connecting (and a radio
// whose clock is ahead), the station channels in the slots the radio has, contacts, received lines
// and their sink, junk and old-form re-introduces, a full queue, chat sends with their progress and
// confirmations, a hang-up, a reboot, a silent radio, and a port whose listed device is another.
#include "daemon/meshcore/mc_link.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/platform.h"
#include "daemon/meshcore/mc_ble.h"
#include "tests/daemon/rig/rig_fixture.h"
#include "tests/support/log_events.h"
#include "tests/support/scripted_companion_run.h"
#include "tests/support/test_env.h"
#include "tests/support/test_time.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace mc_link_test {

namespace {

// The link works on a thread of its own, so the tests poll for an outcome instead of asserting at
// once. The condition is tested before the clock, so one that already holds passes even with no
// time left; after that it is tried about every 10 ms until the deadline.
bool wait_until(const std::function<bool()> &done, int ms = test_wait_ms(20000)) {
    const uint64_t until = platform_raw_ms() + uint64_t(ms);
    while (!done()) {
        if (platform_raw_ms() > until) return false;
        platform_sleep_us(10000);
    }
    return true;
}

// What the link hands its sink.
struct Sink {
    // The callbacks append under this lock while the test body reads, so a vector may be touched
    // only with it held. It isn't recursive: a test that holds it must not call gone_seen() or
    // progress_count(), which take it themselves.
    std::mutex mu;
    std::vector<std::string> messages;  // "channel <slot> <name> <text>" or "direct <prefix?> <text>"
    std::vector<mc_send_progress> progress;
    std::vector<std::pair<uint32_t, uint32_t>> confirmed;
    std::vector<std::string> gone;  // "port: reason" of each radio gone told

    // The text is built from its pointer and length, so no closing zero byte is relied on. Each
    // message becomes one flat string, which lets a test compare kind, slot, channel name and text
    // in one go, as in "channel 0 #zevra Alice: hello there".
    static void on_message(void *u, const mc_rx_message *m) {
        auto *s = static_cast<Sink *>(u);
        std::lock_guard<std::mutex> hold(s->mu);
        const std::string text(reinterpret_cast<const char *>(m->text), m->text_len);
        if (m->direct)
            s->messages.push_back(std::string("direct ") + (m->contact_is_prefix ? "prefix " : "full ") + text);
        else
            s->messages.push_back("channel " + std::to_string(m->channel_slot) + " " + m->channel_name + " " + text);
    }
    static void on_progress(void *u, const mc_send_progress *p) {
        auto *s = static_cast<Sink *>(u);
        std::lock_guard<std::mutex> hold(s->mu);
        // The struct itself is stored, not the pointer, so the entry can still be read after the
        // callback has returned.
        s->progress.push_back(*p);
    }
    static void on_confirmed(void *u, uint32_t ack, uint32_t rtt) {
        auto *s = static_cast<Sink *>(u);
        std::lock_guard<std::mutex> hold(s->mu);
        // Ack first, round trip second: the chat test compares the pair with (0x1001, 250).
        s->confirmed.emplace_back(ack, rtt);
    }
    static void on_gone(void *u, const char *port, const char *reason) {
        auto *s = static_cast<Sink *>(u);
        std::lock_guard<std::mutex> hold(s->mu);
        s->gone.push_back(std::string(port) + ": " + reason);
    }
    // All the callbacks cast their first argument back to Sink, so user and host both carry this
    // object. It must therefore stay at its address for as long as a link may still call it.
    mc_link_sink sink() {
        return {.user = this,
                .raw = nullptr,
                .message = on_message,
                .progress = on_progress,
                .confirmed = on_confirmed,
                .host = this,
                .gone = on_gone};
    }
    // Hands back a copy made under the lock, so the caller can compare it at leisure while the
    // link goes on appending.
    std::vector<std::string> gone_seen() {
        std::lock_guard<std::mutex> hold(mu);
        return gone;
    }
    size_t progress_count() {
        std::lock_guard<std::mutex> hold(mu);
        return progress.size();
    }
};

// One scripted radio, one sink and the link between them. The destructor body ends the link before
// the members are destroyed, so the link's callbacks never meet a dead Sink. It ends only the link
// held at that moment: a test that replaces it must destroy the earlier one itself.
struct LinkRig {
    ScriptedCompanion radio;
    Sink sink;
    mc_link *link = nullptr;

    // Event capture begins before any link exists, so the events of the very first connection
    // attempt are caught too.
    LinkRig() { log_events_start(); }
    ~LinkRig() { mc_link_destroy(link); }

    // The radio has to run first, because the link is given the port the radio reports. A
    // non-empty port replaces that one, and id names the device expected there. False means that
    // either the radio or the link could not be made.
    bool start(const std::vector<std::string> &radio_args = {}, const mc_port_id *id = nullptr,
               const std::string &port = "") {
        if (!radio.start(ZEVRA_SOURCE_DIR, radio_args)) return false;
        const mc_link_sink s = sink.sink();
        link = mc_link_create_ex(port.empty() ? radio.port.c_str() : port.c_str(), id, nullptr, &s);
        return link != nullptr;
    }
    mc_status status() {
        mc_status st;
        mc_link_status(link, &st);
        return st;
    }
    // Counts connection events instead of reading the current status, so a reconnect can be told
    // from the first connection: connected(2) holds only once a second event has been logged.
    bool connected(size_t n = 1) {
        return wait_until([&] { return log_events_named("meshcore_connected").size() >= n; });
    }
    // Streamed into failed assertions, so the radio's side of the exchange is printed next to the
    // check that failed.
    std::string why() { return "radio:\n" + radio.output(); }
};

TEST(McLink, ConnectsAndAddsTheStationChannels) {
    LinkRig r;
    // The radio starts with slot 0 taken by Public and none of the station channels, so the link
    // has to add both.
    ASSERT_TRUE(r.start({"--name", "Base", "--channel", "0:Public:8b3387e9c5cdea6ac9e5edbaa115cd72"}));
    ASSERT_TRUE(r.connected()) << r.why();
    const auto ev = log_events_named("meshcore_connected")[0];
    EXPECT_EQ(log_event_text(ev, "name"), "Base");
    EXPECT_EQ(log_event_text(ev, "key"), "40414243");
    EXPECT_EQ(log_event_field(ev, "clock_ahead"), "false");
    // These two fields hold the slots taken: with 0 occupied, the next free ones are 1 and 2.
    EXPECT_EQ(log_event_int(ev, "zevra"), 1);
    EXPECT_EQ(log_event_int(ev, "zevradata"), 2);
    const mc_status st = r.status();
    EXPECT_TRUE(st.connected);
    EXPECT_STREQ(st.error, "");
    EXPECT_STREQ(st.firmware, "v1.0-scripted");
    EXPECT_STREQ(st.manufacturer, "Scripted Companion");
    EXPECT_EQ(st.freq_khz, 869525u);
    EXPECT_EQ(st.max_channels, 8);
    EXPECT_EQ(st.repeat, 0);
    // One channel the radio already had plus the two added.
    ASSERT_EQ(st.channel_count, 3);
    EXPECT_STREQ(st.channels[0].name, "Public");
    EXPECT_STREQ(st.channels[1].name, MC_CHAT_CHANNEL);
    EXPECT_STREQ(st.channels[2].name, MC_DATA_CHANNEL);
    // Exactly two writes: Public in slot 0 is left as it was.
    EXPECT_EQ(r.radio.count("rx set_channel"), 2u);
    // Statistics and contacts are read once connected.
    ASSERT_TRUE(wait_until([&] { return r.status().stats_ms != 0; })) << r.why();
    EXPECT_EQ(r.status().battery_mv, 4100u);
    EXPECT_EQ(r.status().packets[6], 7u);
    // Starts at -1 so that the later check for 0 or more proves the call filled it in.
    int64_t age = -1;
    mc_contact contacts[4];
    ASSERT_TRUE(wait_until([&] { return mc_link_contacts(r.link, contacts, 4, &age) == 2; }));
    EXPECT_GE(age, 0);
    EXPECT_STREQ(contacts[1].name, "node1");
    EXPECT_EQ(contacts[1].hops, 2);
}

TEST(McLink, ClockAheadStillConnects) {
    LinkRig r;
    // A radio clock that is ahead must not stop the connection; the link only notes it in the
    // connection event.
    ASSERT_TRUE(r.start({"--clock-ahead"}));
    ASSERT_TRUE(r.connected()) << r.why();
    EXPECT_EQ(log_event_field(log_events_named("meshcore_connected")[0], "clock_ahead"), "true");
}

TEST(McLink, StationChannelsTakeTheSlotsThereAre) {
    // Occupied slots hold other channels; the chat channel already sits in slot 3.
    struct row {
        const char *what;
        std::vector<std::string> args;
        // The slots expected after connecting; -1 stands for a channel that found no slot.
        int chat, data;
        bool no_room;
    } rows[] = {
        {"data channel into the first free slot",
         {"--channel", "0:A:01", "--channel", "1:B:02", "--channel", "2:C:03", "--channel", "3:#zevra", "--channel",
          "4:D:04", "--channel", "7:E:05"},
         3, 5, false},
        {"no free slot",
         {"--max-channels", "4", "--channel", "0:A:01", "--channel", "1:B:02", "--channel", "2:C:03", "--channel",
          "3:#zevra"},
         3, -1, true},
    };
    // In the first row slots 0 to 4 and 7 are taken and #zevra sits in 3, so the data channel gets
    // 5. In the second all four slots are taken: the chat channel keeps 3, the data channel ends
    // at -1, and one event tells of it. The link connects in both cases.
    for (const row &rw : rows) {
        LinkRig r;
        ASSERT_TRUE(r.start(rw.args)) << rw.what;
        ASSERT_TRUE(r.connected()) << rw.what << r.why();
        const mc_status st = r.status();
        EXPECT_EQ(st.chat_slot, rw.chat) << rw.what;
        EXPECT_EQ(st.data_slot, rw.data) << rw.what;
        EXPECT_EQ(log_events_named("meshcore_channel_no_room").size(), rw.no_room ? 1u : 0u) << rw.what;
        // Either station channel's slot is refused before it is queued.
        mc_request req{};
        req.kind = MC_REQ_SET_CHANNEL;
        // Slot 3 holds the chat channel in both rows, so one refusal text fits both.
        req.slot = 3;
        // A valid name, which leaves the slot as the only ground for refusal.
        std::snprintf(req.name, sizeof req.name, "mine");
        char text[96];
        int why = -1;
        EXPECT_EQ(mc_link_post_why(r.link, &req, text, sizeof text, &why), 0u);
        // The posting tests see three codes beside a returned id of 0: 1 for a full queue, 2 for a
        // radio that isn't connected, and 3 here for a request refused on its own content.
        EXPECT_EQ(why, 3);
        EXPECT_STREQ(text, "slot 3 holds #zevra, which Zevra uses");
    }
}

TEST(McLink, KeepsThreeHundredFiftyContacts) {
    LinkRig r;
    ASSERT_TRUE(r.start({"--contacts", "400"}));
    ASSERT_TRUE(r.connected()) << r.why();
    // Room for all 400 of the radio's contacts, so the 350 that come back are the link's own limit
    // and not the size of this array.
    std::vector<mc_contact> out(400);
    int64_t age = -1;
    ASSERT_TRUE(wait_until([&] { return mc_link_contacts(r.link, out.data(), 400, &age) == 350; })) << r.why();
    // The last contact kept is number 349 counted from 0, so the first 350 are kept and the later
    // ones dropped.
    EXPECT_STREQ(out[349].name, "node349");
}

TEST(McLink, ReceivedLinesReachTheSink) {
    LinkRig r;
    ASSERT_TRUE(r.start());
    ASSERT_TRUE(r.connected()) << r.why();
    mc_contact contacts[4];
    // The contact list must be in before the direct lines arrive: a sender is known only by a key
    // prefix, and it takes a listed contact to turn that into a full key. Without this wait the
    // first direct line could be recorded as "prefix".
    ASSERT_TRUE(wait_until([&] { return mc_link_contacts(r.link, contacts, 4, nullptr) == 2; })) << r.why();
    ASSERT_TRUE(r.radio.control("channel 0 Alice: hello there"));
    ASSERT_TRUE(r.radio.control("direct 01000000c000 straight to you"));  // node0's key prefix
    ASSERT_TRUE(r.radio.control("direct 0a0b0c0d0e0f from a stranger"));
    ASSERT_TRUE(r.radio.control("waiting"));
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> hold(r.sink.mu);
        return r.sink.messages.size() == 3;
    })) << r.why();
    std::lock_guard<std::mutex> hold(r.sink.mu);
    // With no channels given to the radio, the chat channel took slot 0. The sender's name is
    // still part of the text at this point; the link doesn't split it off.
    EXPECT_EQ(r.sink.messages[0], "channel 0 #zevra Alice: hello there");
    // The prefix matched node0, so the contact is complete; the stranger's matched nobody and
    // stays a prefix.
    EXPECT_EQ(r.sink.messages[1], "direct full straight to you");
    EXPECT_EQ(r.sink.messages[2], "direct prefix from a stranger");
    // The counters keep channel and direct lines apart: one of the first, two of the second,
    // whether or not the sender is known.
    EXPECT_EQ(r.status().rx_channel_texts, 1u);
    EXPECT_EQ(r.status().rx_direct_texts, 2u);
}

TEST(McLink, JunkAndOldFormsReintroduce) {
    LinkRig r;
    ASSERT_TRUE(r.start());
    ASSERT_TRUE(r.connected()) << r.why();
    // Lets the first readings after the connection finish, so the junk doesn't land in the middle
    // of them.
    ASSERT_TRUE(wait_until([&] { return r.status().stats_ms != 0; }));
    // 17 junk bytes re-introduce; another 17 within the minute do not.
    ASSERT_TRUE(r.radio.control("junk 17"));
    ASSERT_TRUE(wait_until([&] { return log_events_named("meshcore_reintroduced").size() == 1; })) << r.why();
    ASSERT_TRUE(r.radio.control("junk 17"));
    // 17 + 17 = 34: waiting for this total makes sure the second batch has been read before the
    // old-form message is sent.
    ASSERT_TRUE(wait_until([&] { return r.status().junk_bytes >= 34; })) << r.why();
    // An old-form message re-introduces whatever the junk.
    ASSERT_TRUE(r.radio.control("channel_old 1 an old line"));
    ASSERT_TRUE(r.radio.control("waiting"));
    ASSERT_TRUE(wait_until([&] { return log_events_named("meshcore_reintroduced").size() == 2; })) << r.why();
    // Introducing itself again happens on the open connection; it is not counted as a new connect.
    EXPECT_EQ(r.status().connects, 1u);
}

TEST(McLink, NinthRequestIsRefusedAsBusy) {
    LinkRig r;
    ASSERT_TRUE(r.start());
    ASSERT_TRUE(r.connected()) << r.why();
    // A radio that doesn't answer keeps the first request in progress, so the queue behind it can
    // only fill.
    ASSERT_TRUE(r.radio.control("silent on"));
    // The command must have taken effect before the first post; otherwise the radio could still
    // answer some requests and drain the queue.
    ASSERT_TRUE(r.radio.wait_count("ctl silent on", 1, test_wait_ms(5000)));
    mc_request req{};
    req.kind = MC_REQ_SEND_ADVERT;
    char text[96];
    int why = -1;
    // Counts the accepted posts. The queue holds 8, so the count is 8, or 9 if one had already
    // been taken off it. The bound of 20 ends the loop should no refusal come, and text and why
    // then tell of the last call.
    int queued = 0;
    while (mc_link_post_why(r.link, &req, text, sizeof text, &why) != 0 && queued < 20) queued++;
    // The thread may have taken the first off the queue already.
    EXPECT_GE(queued, 8);
    EXPECT_LE(queued, 9);
    EXPECT_EQ(why, 1);
    EXPECT_STREQ(text, "the MeshCore radio is busy; try again in a moment");
}

TEST(McLink, ChatSendsReportProgressAndConfirmations) {
    LinkRig r;
    ASSERT_TRUE(r.start());
    ASSERT_TRUE(r.connected()) << r.why();
    const mc_status st = r.status();
    mc_request ch{};
    ch.kind = MC_REQ_SEND_CHANNEL_TEXT;
    // The slot comes from the status because the link chose it while connecting; a fixed number
    // would hold only for one set of channels.
    ch.slot = st.chat_slot;
    ch.tag = 41;
    ch.sender_time = 1700000000;
    ch.text_len = 5;
    std::memcpy(ch.text, "hello", 5);
    // The direct message starts as a copy, so text, length and sender time are the same and only
    // the fields that make it direct are changed below.
    mc_request dm = ch;
    dm.kind = MC_REQ_SEND_DIRECT_TEXT;
    dm.tag = 42;
    dm.attempt = 1;
    dm.reset_path = true;
    dm.contact_key[0] = 1;
    char text[96];
    // A returned id other than 0 means only that the request was queued. What became of it arrives
    // later through the progress callback, matched by tag.
    ASSERT_NE(mc_link_post(r.link, &ch, text, sizeof text), 0u) << text;
    ASSERT_NE(mc_link_post(r.link, &dm, text, sizeof text), 0u) << text;
    // Requests are worked off in the order posted, so progress[0] is the channel line and
    // progress[1] the direct one.
    ASSERT_TRUE(wait_until([&] { return r.sink.progress_count() == 2; })) << r.why();
    // 0x1001 is the ack number the radio gave for the direct message, checked below as
    // expected_ack. The confirmation carries that number and not the tag, so a receiver needs the
    // progress entry to tell which line was confirmed.
    ASSERT_TRUE(r.radio.control("confirm 0x1001 250"));
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> hold(r.sink.mu);
        return r.sink.confirmed.size() == 1;
    })) << r.why();
    std::lock_guard<std::mutex> hold(r.sink.mu);
    EXPECT_EQ(r.sink.progress[0].tag, 41u);
    EXPECT_EQ(r.sink.progress[0].result, 0);
    EXPECT_EQ(r.sink.progress[1].tag, 42u);
    EXPECT_EQ(r.sink.progress[1].result, 0);
    EXPECT_EQ(r.sink.progress[1].attempt, 1);
    // Follows from reset_path in the request: the stored path was dropped first, and the message
    // then went out by flood.
    EXPECT_TRUE(r.sink.progress[1].path_reset);
    EXPECT_TRUE(r.sink.progress[1].flood);
    EXPECT_EQ(r.sink.progress[1].expected_ack, 0x1001u);
    EXPECT_EQ(r.sink.progress[1].timeout_ms, 5000u);
    EXPECT_EQ(r.sink.confirmed[0], std::make_pair(0x1001u, 250u));
    // The radio's own record shows each line arriving once, so neither was sent twice.
    EXPECT_EQ(r.radio.count("rx channel_text slot=" + std::to_string(st.chat_slot) + " text=hello"), 1u);
    EXPECT_EQ(r.radio.count("rx direct_text attempt=1 text=hello"), 1u);
}

TEST(McLink, RefusedSendsCarryTheRadioReason) {
    LinkRig r;
    ASSERT_TRUE(r.start());
    ASSERT_TRUE(r.connected()) << r.why();
    ASSERT_TRUE(r.radio.control("refuse_sends 1"));
    // The post must come after the radio has taken the order to refuse; sent sooner, the line
    // could be accepted.
    ASSERT_TRUE(r.radio.wait_count("ctl refuse_sends", 1, test_wait_ms(5000)));
    mc_request ch{};
    ch.kind = MC_REQ_SEND_CHANNEL_TEXT;
    ch.slot = r.status().chat_slot;
    ch.text_len = 1;
    ch.text[0] = 'x';
    char text[96];
    ASSERT_NE(mc_link_post(r.link, &ch, text, sizeof text), 0u) << text;
    ASSERT_TRUE(wait_until([&] { return r.sink.progress_count() == 1; })) << r.why();
    std::lock_guard<std::mutex> hold(r.sink.mu);
    // Progress results seen in these tests: 0 accepted by the radio, 1 refused by it, 2 lost with
    // the connection.
    EXPECT_EQ(r.sink.progress[0].result, 1);
    // This "busy" is the radio's own answer put into words. The link's full queue has another text
    // and is told at the post itself, with no id.
    EXPECT_STREQ(r.sink.progress[0].reason, "the MeshCore radio refused it (busy)");
}

TEST(McLink, HangUpFailsQueuedSendsAndReconnects) {
    LinkRig r;
    ASSERT_TRUE(r.start());
    ASSERT_TRUE(r.connected()) << r.why();
    // Once the first statistics and contacts are in, the radio stops answering: the first send
    // waits for its answer when the radio goes.
    mc_contact contacts[4];
    ASSERT_TRUE(wait_until([&] { return mc_link_contacts(r.link, contacts, 4, nullptr) == 2; })) << r.why();
    ASSERT_TRUE(r.radio.control("silent on"));
    ASSERT_TRUE(r.radio.wait_count("ctl silent on", 1, test_wait_ms(5000)));
    mc_request ch{};
    ch.kind = MC_REQ_SEND_CHANNEL_TEXT;
    ch.slot = r.status().chat_slot;
    ch.text_len = 1;
    ch.text[0] = 'x';
    char text[96];
    // Three posts make both cases: the first goes out and waits for an answer, the other two stay
    // queued behind it.
    for (int i = 0; i < 3; i++) {
        ch.tag = uint64_t(i + 1);
        ASSERT_NE(mc_link_post(r.link, &ch, text, sizeof text), 0u) << text;
    }
    // The hang-up must come after the first line reached the radio, or that line too would be
    // reported as never sent.
    ASSERT_TRUE(r.radio.wait_count("rx channel_text", 1, test_wait_ms(10000))) << r.why();
    ASSERT_TRUE(r.radio.control("hangup"));
    // Each accepted post gets its progress entry even when the radio goes, so no sender is left
    // waiting.
    ASSERT_TRUE(wait_until([&] { return r.sink.progress_count() == 3; })) << r.why();
    ASSERT_TRUE(wait_until([&] { return !log_events_named("meshcore_disconnected").empty(); })) << r.why();
    {
        // The lock is held for this block only. gone_seen() below takes the same mutex, and
        // holding it until then would block the test for good.
        std::lock_guard<std::mutex> hold(r.sink.mu);
        EXPECT_EQ(r.sink.progress[0].result, 2);
        EXPECT_STREQ(r.sink.progress[0].reason, "the MeshCore radio went away");
        // These two never left the queue, and their reason says so: unlike the first, they cannot
        // have been sent.
        for (int i = 1; i < 3; i++) {
            EXPECT_EQ(r.sink.progress[i].result, 2);
            EXPECT_STREQ(r.sink.progress[i].reason, "the MeshCore radio went away before the change was made");
        }
    }
    EXPECT_FALSE(r.status().connected);
    EXPECT_STRNE(r.status().error, "");
    // The host is told once, with the port and the reason.
    const std::string port = r.status().port;
    EXPECT_EQ(r.sink.gone_seen(), std::vector<std::string>{port + ": " + r.status().error});
    // The radio comes back on the same port: the link connects again.
    ASSERT_TRUE(r.radio.child.wait_exit(test_wait_ms(10000)) >= 0);
    ASSERT_TRUE(r.radio.start(ZEVRA_SOURCE_DIR));
    ASSERT_TRUE(r.connected(2)) << r.why();
    EXPECT_EQ(r.status().connects, 2u);
    // Gone again before the connection lasted: the same outage, not told twice.
    ASSERT_TRUE(r.radio.control("hangup"));
    ASSERT_TRUE(wait_until([&] { return log_events_named("meshcore_disconnected").size() == 2; })) << r.why();
    // Still the one entry from the first hang-up, although two disconnections are in the log.
    EXPECT_EQ(r.sink.gone_seen().size(), 1u);
}

TEST(McLink, RebootReconnectsAfterThePause) {
    const TestEnv env{"ZEVRA_MC_REBOOT_PAUSE_MS", "500"};  // made before the link, gone after it
    LinkRig r;
    ASSERT_TRUE(r.start());
    ASSERT_TRUE(r.connected()) << r.why();
    mc_request req{};
    req.kind = MC_REQ_REBOOT;
    char text[96];
    // The id is kept to find this request again among the recent results once the link is back.
    const uint32_t id = mc_link_post(r.link, &req, text, sizeof text);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(wait_until([&] { return !log_events_named("meshcore_rebooting").empty(); })) << r.why();
    ASSERT_TRUE(r.connected(2)) << r.why();
    const mc_status st = r.status();
    // An assertion that stops the test, because a count of 0 would make the index below -1.
    ASSERT_GE(st.recent_count, 1);
    // The newest result stands last. It outlives the reconnect, so whoever asked for the reboot
    // can still see that it succeeded.
    EXPECT_EQ(st.recent[st.recent_count - 1].id, id);
    EXPECT_TRUE(st.recent[st.recent_count - 1].ok);
    EXPECT_EQ(st.recent[st.recent_count - 1].kind, uint32_t(MC_REQ_REBOOT));
    EXPECT_TRUE(r.sink.gone_seen().empty());  // a reboot asked for is no radio gone
}

TEST(McLink, SilentRadioGetsEightAppStarts) {
    const TestEnv env{"ZEVRA_MC_ANSWER_MS", "200"};  // each app start waits out the answer time
    LinkRig r;
    ASSERT_TRUE(r.start({"--silent"}));
    // Several unanswered app starts have to pass before the failure is logged, so this wait is
    // longer than the usual one. At 200 ms each, eight of them take about 1.6 s.
    ASSERT_TRUE(wait_until([&] { return !log_events_named("meshcore_start_failed").empty(); }, test_wait_ms(60000)))
        << r.why();
    EXPECT_EQ(r.radio.count("rx app_start"), 8u);
    EXPECT_STREQ(r.status().error, "no answer to app start (not a MeshCore companion?)");
    EXPECT_FALSE(r.status().connected);
    mc_request req{};
    req.kind = MC_REQ_SEND_ADVERT;
    char text[96];
    int why = -1;
    // Without a connection the post is refused at once and not kept for later.
    EXPECT_EQ(mc_link_post_why(r.link, &req, text, sizeof text, &why), 0u);
    EXPECT_EQ(why, 2);
    EXPECT_STREQ(text, "the MeshCore radio is not connected");
    // The waits between attempts: 1, 2, 4 ... 30 s.
    std::vector<uint32_t> waits = {1000};
    while (waits.size() < 7) waits.push_back(mc_link_next_backoff(waits.back()));
    // Each wait doubles the one before: 16000 would become 32000 and is cut to 30000, and from
    // there it stays at 30000.
    EXPECT_EQ(waits, (std::vector<uint32_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
}

TEST(McLink, AnotherDeviceOnThePortIsNeverOpened) {
    // Declared before the rig, so the made-up device tree is still there while the rig's
    // destructor ends the link.
    SysTree tree;
    LinkRig r;
    // Only the radio is started here: the link needs a path inside the tree and a chosen device,
    // which are made next.
    ASSERT_TRUE(r.radio.start(ZEVRA_SOURCE_DIR));
    tree.usb_device("1-1", "RAK", "WisCore RAK4631 Board", "SER-A");
    // The listed device leads to the scripted radio's own port, so had the link opened it and
    // spoken, the radio would have recorded it.
    tree.tty("ttyACM0", "1-1", "1-1:1.0", "00", "", false, "usb-RAK_WisCore-if00", r.radio.port);
    mc_port_id chosen{};
    // Same maker and product as the listed device; only the serial number differs, SER-B against
    // SER-A. That alone must keep the link off the port.
    ASSERT_TRUE(mc_port_id_parse("0403\tWisCore RAK4631 Board\tSER-B", &chosen));
    const mc_link_sink s = r.sink.sink();
    r.link = mc_link_create_ex(tree.by_id("usb-RAK_WisCore-if00").c_str(), &chosen, nullptr, &s);
    ASSERT_NE(r.link, nullptr);
    ASSERT_TRUE(wait_until([&] { return r.status().error[0] != '\0'; })) << r.why();
    // The same product name stands in it twice because the two devices differ only by serial
    // number.
    EXPECT_STREQ(r.status().error,
                 "another device is on this port now (WisCore RAK4631 Board), not the MeshCore radio chosen (WisCore "
                 "RAK4631 Board): plug the radio in, or find its port again");
    ASSERT_TRUE(wait_until([&] { return !log_events_named("meshcore_port_other_device").empty(); }));
    // Nothing at all was received by the radio, not even an app start.
    EXPECT_EQ(r.radio.count("rx "), 0u);
    // Ended by hand because r.link is overwritten below and the rig's destructor destroys only the
    // last one.
    mc_link_destroy(r.link);
    // The radio chosen is the one listed: it connects.
    ASSERT_TRUE(mc_port_id_parse("0403\tWisCore RAK4631 Board\tSER-A", &chosen));
    r.link = mc_link_create_ex(tree.by_id("usb-RAK_WisCore-if00").c_str(), &chosen, nullptr, &s);
    ASSERT_TRUE(r.connected()) << r.why();
}

TEST(McLink, BluetoothPortWithoutBackendSaysWhy) {
    // The refusal tested here exists only in a build without Bluetooth, which is recognised by an
    // empty backend name.
    if (mc_ble_backend()[0]) GTEST_SKIP() << "this build has a Bluetooth backend";
    log_events_start();
    // Creating the link succeeds even though it can never connect: the failure comes from the
    // connection attempt and is read from the status.
    mc_link *link = mc_link_create_ex("ble:AA:BB:CC:DD:EE:FF", nullptr, "123456", nullptr);
    ASSERT_NE(link, nullptr);
    mc_status st;
    ASSERT_TRUE(wait_until([&] {
        mc_link_status(link, &st);
        return st.error[0] != '\0';
    }));
    EXPECT_STREQ(st.error, "cannot connect over Bluetooth (this system has no Bluetooth support in Zevra)");
    EXPECT_EQ(log_events_named("meshcore_open_failed").size(), 1u);
    mc_link_destroy(link);
}

TEST(McPortId, TextFormAndMatching) {
    mc_port_id id{};
    struct parse_row {
        const char *text;
        bool ok;
    } parses[] = {
        {"239a\tRAK4631\tABC123", true},
        {"0000\t\t", true},
        {"10000\tx\ty", false},
        {"23g4\tx\ty", false},
        {"239a\tx", false},
        {"239a\tx\ty\tz", false},
        {"\tx\ty", false},
    };
    // The text form is exactly three fields parted by tabs. The first is hexadecimal, must be
    // present and must fit 16 bits, so 10000 is one too many; name and serial may be empty.
    for (const parse_row &p : parses) EXPECT_EQ(mc_port_id_parse(p.text, &id), p.ok) << p.text;
    // Upper-case digits are read, and the text written back is in lower case.
    ASSERT_TRUE(mc_port_id_parse("239A\tRAK4631\tABC123", &id));
    char text[200];
    mc_port_id_format(&id, text, sizeof text);
    EXPECT_STREQ(text, "239a\tRAK4631\tABC123");
    struct match_row {
        uint32_t vid;
        const char *name, *serial;
        bool match;
    } matches[] = {
        {0x239A, "RAK4631", "ABC123", true},
        {0, "", "ABC123", true},
        {0x303A, "RAK4631", "ABC123", false},
        {0x239A, "Other", "ABC123", false},
        {0x239A, "RAK4631", "XYZ", false},
        {0x239A, "RAK4631", nullptr, false},
    };
    // A device vid of 0 or an empty name counts as not known and doesn't stand in the way, so row
    // two matches on its serial alone. Known values must agree, and a missing serial fails when
    // the id has one.
    for (const match_row &m : matches) EXPECT_EQ(mc_port_id_matches(&id, m.vid, m.name, m.serial), m.match);
    mc_port_id empty{};
    // An id with nothing set asks for nothing, so it accepts whatever device is there; its text
    // form is empty too.
    EXPECT_TRUE(mc_port_id_matches(&empty, 1, "x", "y"));
    mc_port_id_format(&empty, text, sizeof text);
    EXPECT_STREQ(text, "");
    EXPECT_TRUE(mc_port_dtr_high(0x239A));
    EXPECT_FALSE(mc_port_dtr_high(0x0403));
    EXPECT_TRUE(mc_port_setting_valid("/dev/ttyACM0"));
    EXPECT_TRUE(mc_port_setting_valid("ble:AA:BB:CC:DD:EE:FF"));
    // A Bluetooth address must be written with colons.
    EXPECT_FALSE(mc_port_setting_valid("ble:AA-BB-CC-DD-EE-FF"));
    EXPECT_FALSE(mc_port_setting_valid(""));
    EXPECT_FALSE(mc_port_setting_valid(std::string(256, 'p').c_str()));
    // A PIN of five digits is turned down at creation with a null link, so no connection is ever
    // tried; the Bluetooth test above gets its link with six digits.
    EXPECT_EQ(mc_link_create_ex("/dev/ttyACM0", nullptr, "12345", nullptr), nullptr);
}

TEST(McReqCheck, RefusalsAsATable) {
    // The checks read their limits from the status, so it is filled by hand and no radio is
    // needed: 8 channels give slots 0 to 7, and slots 1 and 2 are the station's own.
    mc_status st{};
    st.max_channels = 8;
    st.max_tx_power = 22;
    st.chat_slot = 1;
    st.data_slot = 2;
    auto req = [](uint32_t kind) {
        mc_request r{};
        r.kind = kind;
        // For these three options -1 means leave as it is. Left at 0 they would count as values to
        // set, and the "nothing to change" row could not come about.
        r.share_position = r.manual_add_contacts = r.multi_acks = -1;
        return r;
    };
    struct row {
        // Held by value, so a block below can push a request, alter it and push it again without
        // changing the earlier row.
        mc_request r;
        const char *text;  // null: accepted
    };
    std::vector<row> rows;
    rows.push_back({req(0), "unknown request"});
    rows.push_back({req(12), "unknown request"});
    // The last check of this test uses this row by its index, 2, so it has to stay third.
    rows.push_back({req(MC_REQ_REFRESH), nullptr});
    rows.push_back({req(MC_REQ_SET_NAME), "a name is 1 to 31 characters, with no control characters"});
    {
        mc_request r = req(MC_REQ_SET_RADIO);
        // Only the spreading factor, 13, is out of range; 869.525 MHz, 250 kHz and coding rate 5
        // would pass.
        r.freq_khz = 869525, r.bw_hz = 250000, r.sf = 13, r.cr = 5;
        rows.push_back({r, "the radio takes 150 to 2500 MHz, 7 to 500 kHz bandwidth, spreading factor 5 to 12 and coding rate 5 to 8"});
    }
    {
        mc_request r = req(MC_REQ_SET_TX_POWER);
        r.power_dbm = 23;
        rows.push_back({r, "this radio takes -9 to 22 dBm"});
    }
    {
        mc_request r = req(MC_REQ_SET_POSITION);
        // Positions are in millionths of a degree, so this is 91 degrees.
        r.lat = 91000000;
        rows.push_back({r, "latitude is -90 to 90 and longitude -180 to 180"});
    }
    rows.push_back({req(MC_REQ_SET_OPTIONS), "nothing to change"});
    {
        mc_request r = req(MC_REQ_SET_CHANNEL);
        r.slot = 8;
        rows.push_back({r, "this radio has slots 0 to 7"});
        r.slot = 2;
        rows.push_back({r, "slot 2 holds #zevradata, which Zevra uses"});
        r.slot = 4;
        rows.push_back({r, "a channel name is 1 to 31 characters"});
        // Removing a channel needs no name, so the request just refused for its empty name is now
        // accepted.
        r.remove = true;
        rows.push_back({r, nullptr});
    }
    {
        mc_request r = req(MC_REQ_SEND_CHANNEL_TEXT);
        r.slot = -1;
        // The one byte is still zero, which would be refused as well; the expected text shows that
        // the slot is looked at first.
        r.text_len = 1;
        rows.push_back({r, "the radio has no channel in that slot"});
        r.slot = 1;
        r.text_len = 161;
        rows.push_back({r, "a line is 1 to 160 bytes and holds no zero byte"});
        // Length 2 with only the first byte set leaves a zero byte inside the line.
        r.text_len = 2;
        r.text[0] = 'a';
        rows.push_back({r, "a line is 1 to 160 bytes and holds no zero byte"});
    }
    {
        mc_request r = req(MC_REQ_SEND_DIRECT_TEXT);
        r.text_len = 1;
        r.text[0] = 'a';
        // Attempts run from 0 to 3. One beyond that shares its refusal text with a bad length.
        r.attempt = 4;
        rows.push_back({r, "a message is 1 to 160 bytes and holds no zero byte"});
        r.attempt = 3;
        rows.push_back({r, nullptr});
    }
    for (const row &rw : rows) {
        char text[160] = "";
        const bool ok = mc_req_check(&st, &rw.r, text, sizeof text);
        EXPECT_EQ(ok, rw.text == nullptr) << mc_req_name(rw.r.kind) << ": " << text;
        if (rw.text) {
            EXPECT_STREQ(text, rw.text);
        }
    }
    char text[96];
    // With no link at all the post itself answers. The request is a valid refresh, so the refusal
    // can only come from the missing link.
    EXPECT_EQ(mc_link_post(nullptr, &rows[2].r, text, sizeof text), 0u);
    EXPECT_STREQ(text, "the MeshCore link is off (turn it on in Settings)");
}

}  // namespace

}  // namespace mc_link_test
