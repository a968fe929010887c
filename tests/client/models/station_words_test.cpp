// The status strip and the cannot-transmit reason over fixture states of the station model, and
// the high-SWR episodes: one notice each.
#include "client/models/station_words.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/core/client_state.h"
#include "client/models/mail_model.h"
#include "client/models/models.h"
#include "client/models/net_model.h"
#include "client/models/notices_model.h"
#include "client/models/rig_model.h"
#include "client/models/station_model.h"
#include "common/text.h"

namespace station_words_test {
namespace {

// A blocking notice as the notices model keeps it (at most 8).
void block(client_state *cs, const char *code, const char *message, bool notice_only = false) {
    // The entry goes in at the current count, which is not checked here, so a test may add at most
    // eight through this helper.
    cs_blocking_notice &e = cs->notices->blocking[cs->notices->blocking_count++];
    // The slot may still hold an earlier entry, so it is emptied before the new values go in.
    e = cs_blocking_notice{};
    text_copy(e.code, sizeof e.code, code);
    text_copy(e.message, sizeof e.message, message);
    e.advisory = notice_only;
}

// No routes and no link are used here: the tests write the model fields themselves and read back
// the words made from them.
class StationWords : public ::testing::Test {
protected:
    client_state *cs = nullptr;
    void SetUp() override {
        cs = client_state_create();
        ASSERT_NE(cs, nullptr);
        // The station, notices, net, rig and mail models that the tests write to are reached
        // through the state, so they must be created before any test body runs.
        ASSERT_TRUE(client_models_create(cs));
    }
    void TearDown() override {
        client_models_destroy(cs);
        client_state_destroy(cs);
    }
    // A signed-in station with a callsign whose configuration has arrived.
    void ready() {
        cs->link_state = 3;
        cs->station->config_known = true;
        text_copy(cs->station->callsign, sizeof cs->station->callsign, "K1ABC");
        // The value matters for the transmit part: with 1 and a rig fault it says that no radio is
        // set up, as the "no radio yet" case below shows.
        cs->notices->radio_state = 2;
    }
    // Makes room for max parts, lets ss_parts fill them and cuts the vector to the count returned.
    // A small max therefore shows which parts come first.
    std::vector<ss_part> parts(int max = 12) {
        std::vector<ss_part> p(static_cast<size_t>(max));
        p.resize(size_t(ss_parts(cs, p.data(), max)));
        return p;
    }
};

TEST_F(StationWords, TheTransmitPartOverFixtureStates) {
    // Each case changes a station that could otherwise transmit. A null tooltip means that the
    // tooltip is not compared.
    struct Case {
        const char *name;
        std::function<void(client_state *)> set;
        const char *text, *tag, *tooltip;
    };
    const Case cases[] = {
        {"nothing stops it", [](client_state *) {}, "can transmit", "station", nullptr},
        {"config not here", [](client_state *c) { c->station->config_known = false; }, "asking the station", "station",
         nullptr},
        {"no radio yet",
         [](client_state *c) {
             // The same rig fault is used in the next case with radio_state left at 2. Here the
             // tag leads to the first setup and the tooltip is a fixed sentence; there the tag is
             // the rig settings and the tooltip is the notice's own message.
             c->notices->radio_state = 1;
             block(c, "rig_fault", "rig.ini did not open");
         },
         "cannot transmit: no radio set up", "first_run",
         "No radio is set up yet, so the station listens only. Opens Set up the station"},
        {"a radio set up",
         [](client_state *c) { block(c, "rig_fault", "rig.ini did not open"); },
         "cannot transmit", "settings:rig", "rig.ini did not open"},
        {"inhibit", [](client_state *c) { c->station->tx_inhibited = true; }, "listen only", "first_run", nullptr},
        {"relay policy",
         [](client_state *c) { text_copy(c->station->relay_policy_name, 16, "listen_only"); },
         "listen only (relay policy)", "settings:relay", nullptr},
        {"unknown code, no message", [](client_state *c) { block(c, "mystery_stop", ""); }, "cannot transmit",
         "diagnostics:log", "The station cannot transmit"},
        {"notices never decide",
         [](client_state *c) {
             // Both entries are advisory, so the part still says "can transmit" although the
             // blocking list is not empty.
             block(c, "release_update", "1.2 is out", true);
             block(c, "clock_looks_off", "", true);
         },
         "can transmit", "station", nullptr},
        {"a ninth entry never decides",
         [](client_state *c) {
             // Eight advisory entries fill the list, so the critical rig fault that follows finds
             // no place and the words stay "can transmit". It is sent through
             // notices_model_apply_event, the model's own way in, because block() would write past
             // the eighth entry.
             for (int i = 0; i < 8; i++) block(c, "telemetry_notice", "", true);
             notices_model_apply_event(c, "{\"type\":\"event\",\"stream\":\"notifications\",\"disposition\":"
                                          "\"blocking\",\"severity\":\"critical\",\"code\":\"rig_fault\","
                                          "\"message\":\"\",\"state\":\"raised\",\"blocks_tx\":true}");
         },
         "can transmit", "station", nullptr},
        {"transmitting", [](client_state *c) { c->station->mac_transmitting = true; }, "transmitting", "station:queue",
         nullptr},
    };
    for (const Case &c : cases) {
        *cs->notices = cs_notices{};
        *cs->station = cs_station{};
        // The order counts: the models are emptied, ready() gives the common ground, and only then
        // does the case make its change, which ready() could otherwise overwrite.
        ready();
        c.set(cs);
        const std::vector<ss_part> p = parts();
        ASSERT_GE(p.size(), 1u) << c.name;
        // The transmit part is first because ready() sets a callsign; without one, "No callsign"
        // would stand there.
        EXPECT_STREQ(p[0].text, c.text) << c.name;
        EXPECT_STREQ(p[0].tag, c.tag) << c.name;
        if (c.tooltip) {
            EXPECT_STREQ(p[0].tooltip, c.tooltip) << c.name;
        }
    }
    // The notices show as their own parts, in order, after the transmit part.
    *cs->notices = cs_notices{};
    *cs->station = cs_station{};
    ready();
    // The first notice has neither words of its own nor a message, so it gets the general "notice"
    // and a general tooltip. The second has both: its words come from the code and its tooltip
    // from the message.
    block(cs, "release_candidate", "", true);
    block(cs, "clock_looks_off", "off by 9 s", true);
    const std::vector<ss_part> p = parts();
    ASSERT_GE(p.size(), 3u);
    EXPECT_STREQ(p[1].text, "notice");
    EXPECT_STREQ(p[1].tag, "about");  // a release code nobody names
    EXPECT_STREQ(p[1].tooltip, "A notice from the station");
    EXPECT_STREQ(p[2].text, "clock looks off");
    EXPECT_STREQ(p[2].tooltip, "off by 9 s");
    // The rest of the strip: nobody heard, nothing waiting, and the unread mail of the inbox.
    cs->mail->list_count = 3;
    // Only the first of the three counts as unread mail: the second is in the inbox but read, and
    // the third is unread but in the sent folder. Hence "1 unread mail".
    text_copy(cs->mail->list[0].folder, sizeof cs->mail->list[0].folder, "inbox");
    text_copy(cs->mail->list[1].folder, sizeof cs->mail->list[1].folder, "inbox");
    cs->mail->list[1].read = true;
    text_copy(cs->mail->list[2].folder, sizeof cs->mail->list[2].folder, "sent");
    cs->station->outbox_pending = 2;
    const std::vector<ss_part> all = parts();
    // Six parts: transmit, the two notices, stations heard, the send queue with 2 waiting, and the
    // mail.
    ASSERT_EQ(all.size(), 6u);
    EXPECT_STREQ(all[3].text, "no stations heard");
    EXPECT_STREQ(all[4].text, "2 waiting to send");
    EXPECT_STREQ(all[5].text, "1 unread mail");
    EXPECT_STREQ(all[5].tag, "messages");
    EXPECT_STREQ(ss_blocking_place("release_candidate"), "About this build");
    // A code may have a place and still no reason words, in which case the reason is null; a
    // caller has to check for that before using it.
    EXPECT_EQ(ss_blocking_reason("release_candidate"), nullptr);
}

TEST_F(StationWords, NotConnectedAndNoCallsign) {
    // ready() has not run, so the link state is still that of a new state, and the strip is this
    // single alarm part.
    std::vector<ss_part> p = parts();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_STREQ(p[0].text, "Not connected to the station");
    EXPECT_STREQ(p[0].tag, "connect");
    EXPECT_EQ(p[0].tone, SS_TONE_ALARM);
    // An empty callsign and N0CALL in either case all count as having none.
    for (const char *call : {"", "n0call", "N0CALL"}) {
        ready();
        text_copy(cs->station->callsign, sizeof cs->station->callsign, call);
        // With room for one part only, the callsign must be the one that is kept, which shows that
        // it comes first.
        p = parts(1);
        ASSERT_EQ(p.size(), 1u) << call;
        EXPECT_STREQ(p[0].text, "No callsign") << call;
        EXPECT_STREQ(p[0].tag, "settings:callsign");
        ss_part line{};
        ASSERT_TRUE(ss_cannot_tx_line(cs, &line));
        EXPECT_STREQ(line.text, "Cannot transmit: no callsign");
    }
}

// The net line, the standing words and the roster role words over net states, and the strip's
// net part between the send queue and the mail.
TEST_F(StationWords, NetWordsAndTheNetPart) {
    // join is the net asked for and name the one on frequency. A pending join decides the line,
    // even for member 3 of another net. The standing looks at role and number instead: a member
    // with number 0 is only "heard, not in it", while net control and a listener need no number.
    struct Case {
        const char *join, *name, *role;
        int number;
        const char *line, *standing;
    } cases[] = {
        {"", "", "", 0, "", "heard, not in it"},
        {"", "", "net_control", 0, "", "you run it"},
        {"ARES", "", "", 0, "ARES: asking to join", "heard, not in it"},
        {"ARES", "SKYWARN", "member", 3, "ARES: asking to join", "you are a member"},
        {"", "ARES", "net_control", 0, "ARES: you are net control", "you run it"},
        {"", "ARES", "member", 7, "ARES: member 7", "you are a member"},
        {"", "ARES", "member", 0, "ARES: heard, not in it", "heard, not in it"},
        {"ARES", "ARES", "member", 0, "ARES: asking to join", "heard, not in it"},
        {"ARES", "ARES", "listener", 0, "ARES: asking to join", "listening only"},
        {"", "ARES", "listener", 0, "ARES: listening only", "listening only"},
        {"", "ARES", "", 0, "ARES: heard, not in it", "heard, not in it"},
    };
    for (const Case &c : cases) {
        *cs->net = cs_net{};
        text_copy(cs->net->join, sizeof cs->net->join, c.join);
        text_copy(cs->net->net_name, sizeof cs->net->net_name, c.name);
        text_copy(cs->net->role, sizeof cs->net->role, c.role);
        cs->net->number = c.number;
        // The buffer starts with a text in it, so the rows that expect "" prove that ss_net_words
        // writes an empty string and does not just leave the buffer alone.
        char line[80] = "x";
        ss_net_words(cs, line, sizeof line);
        EXPECT_STREQ(line, c.line) << c.join << "/" << c.name << "/" << c.role;
        EXPECT_STREQ(ss_net_standing(cs), c.standing) << c.role << " " << c.number;
    }

    // Sets the own callsign to K1ABC, which the rows below need to tell this station from the
    // others.
    ready();
    // Callsigns are compared without regard to case, as w1nc and k1abc show. An owner who is not
    // net control is "out of earshot" unless the net is delegated. For this station its own role
    // comes first: a listener is "listening" even where ncv names it, and only then do net control
    // and owner count.
    struct Row {
        const char *role, *ncv, *owner;
        bool delegated;
        const char *call, *want;
    } rows[] = {
        {"member", "W1NC", "W2OW", false, "", ""},
        {"member", "W1NC", "W2OW", false, "w1nc", "net control"},
        {"member", "W1NC", "W2OW", true, "W2OW", "owner"},
        {"member", "W1NC", "W2OW", false, "W2OW", "owner, out of earshot"},
        {"member", "W1NC", "W2OW", false, "W3XX", ""},
        {"net_control", "W1NC", "W2OW", false, "K1ABC", "this station, net control"},
        {"listener", "K1ABC", "W2OW", false, "K1ABC", "this station, listening"},
        {"member", "k1abc", "W2OW", false, "K1ABC", "this station, net control"},
        {"member", "W1NC", "K1ABC", false, "K1ABC", "this station, owner"},
        {"member", "W1NC", "W2OW", false, "K1ABC", "this station"},
    };
    for (const Row &r : rows) {
        *cs->net = cs_net{};
        text_copy(cs->net->role, sizeof cs->net->role, r.role);
        text_copy(cs->net->ncv, sizeof cs->net->ncv, r.ncv);
        text_copy(cs->net->net_owner, sizeof cs->net->net_owner, r.owner);
        cs->net->delegated = r.delegated;
        EXPECT_STREQ(ss_net_row_base(cs, r.call), r.want) << r.role << " " << r.call;
    }

    // No net known: no net part; a member of one: the part sits after the send queue.
    *cs->net = cs_net{};
    std::vector<ss_part> p = parts();
    for (const ss_part &q : p) EXPECT_STRNE(q.tag, "nets");
    // The count without a net is kept, so that the check after joining shows exactly one part was
    // added.
    const size_t without = p.size();
    text_copy(cs->net->net_name, sizeof cs->net->net_name, "ARES");
    text_copy(cs->net->role, sizeof cs->net->role, "member");
    cs->net->number = 4;
    p = parts();
    ASSERT_EQ(p.size(), without + 1);
    // The part is looked up by its tag, because its index depends on how many parts stand before
    // it. The two ASSERTs keep both p[i] and p[i - 1] inside the vector.
    size_t i = 0;
    while (i < p.size() && std::strcmp(p[i].tag, "nets") != 0) i++;
    ASSERT_LT(i, p.size());
    ASSERT_GT(i, 0u);
    EXPECT_STREQ(p[i].text, "Virtual Net ARES: member 4");
    EXPECT_STREQ(p[i].tooltip, "Your standing in the Virtual Net on frequency; opens Virtual Nets");
    EXPECT_EQ(p[i].tone, SS_TONE_PLAIN);
    EXPECT_STREQ(p[i - 1].tag, "station:queue");
}

TEST_F(StationWords, RigPartsAndWords) {
    ready();
    cs->rig->received = true;
    // The dial is in Hz and is shown in groups of three digits: 7074000 becomes 7.074.000 MHz.
    cs->rig->dial_hz = 7074000;
    text_copy(cs->rig->mode, sizeof cs->rig->mode, "data-usb");
    cs->rig->tx_power_w = 25;
    cs->rig->swr_ratio = 1.5f;
    ss_part p[3];
    // The radio is not keyed, so the SWR is the one from the last transmission and is called "last
    // SWR".
    ASSERT_EQ(ss_rig_parts(cs, p, 3), 2);
    EXPECT_STREQ(p[0].text, "7.074.000 MHz USB data");
    EXPECT_STREQ(p[1].text, "25 W, last SWR 1.5");
    // High SWR puts an alarm part in front, so the power part moves from index 1 to index 2.
    // Keying makes the reading a current one, and the word "last" goes.
    cs->rig->swr_high = true;
    cs->rig->keyed = true;
    ASSERT_EQ(ss_rig_parts(cs, p, 3), 3);
    EXPECT_STREQ(p[0].text, "HI-SWR 1.5");
    EXPECT_STREQ(p[2].text, "25 W, SWR 1.5");
    EXPECT_EQ(p[2].tone, SS_TONE_ALARM);
    // When the radio no longer answers, no rig part is shown at all, not even the SWR alarm,
    // although every earlier value is still in the model.
    cs->rig->cat_silent = true;
    EXPECT_EQ(ss_rig_parts(cs, p, 3), 0);
    char dial[32];
    ss_dial_words(14074000, dial, sizeof dial);
    EXPECT_STREQ(dial, "14.074.000 MHz");
    // A dial of 0 means no frequency; the buffer still holds the words from the call before and
    // must be emptied.
    ss_dial_words(0, dial, sizeof dial);
    EXPECT_STREQ(dial, "");
    EXPECT_STREQ(ss_mac_state_words("DEFER"), "waiting: another station has the channel");
    EXPECT_STREQ(ss_relay_policy_words(""), "not known yet");
    EXPECT_STREQ(ss_rig_mode_words("unknown"), "");
}

TEST(StationSwr, OneNoticeAnEpisodeEndingAfterThirtySecondsClear) {
    // The first high reading, at 1000 ms, opens the episode and gives the notice. Clear readings
    // from 5000 to 34000 span 29 s, too short to end it, so 35000 is silent. Clear from 40000 to
    // 70000 is exactly 30 s, which is enough, and 71000 gives the second notice.
    struct Step {
        bool high;
        int64_t at_ms;
        bool notice;
    };
    // High, clear for 29 s, high again: one notice; clear for 30 s, then high: a second one.
    const Step steps[] = {{true, 1000, true},    {true, 3000, false},   {false, 5000, false}, {false, 34000, false},
                          {true, 35000, false},  {false, 40000, false}, {false, 70000, false}, {true, 71000, true}};
    // ss_swr_episode keeps nothing itself: the caller owns both values and must pass the same two
    // each time. The high reading at 35000 comes 30 s after the first clear one and still gives no
    // notice, so only a clear reading can end an episode.
    bool episode = false;
    int64_t quiet = 0;
    int i = 0;
    for (const Step &s : steps) EXPECT_EQ(ss_swr_episode(&episode, &quiet, s.high, s.at_ms), s.notice) << "step " << i++;
}

}  // namespace
}  // namespace station_words_test
