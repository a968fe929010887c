// The notification kinds: the file's exact form for the defaults, locked channels and tones that
// no line can change, tones and stays read by their words, the kind of a station report, the
// toast policy of a kind and the radio readiness rules.
#include "client/models/notif_kinds.h"

#include <gtest/gtest.h>

#include <string>

namespace notif_kinds_test {
namespace {

std::string formatted(const notif_prefs &p) {
    char buf[16384];
    const size_t n = np_format(&p, buf, sizeof buf);
    return std::string(buf, n);
}

TEST(NotifKinds, TheDefaultsAreWrittenInTheFilesExactForm) {
    notif_prefs p;
    np_defaults(&p);
    const std::string text = formatted(p);
    EXPECT_EQ(text.rfind("chat_friend.sound=1\nchat_friend.list=1\nchat_friend.tone=chat\n", 0), 0u) << text;
    // A kind with the list only: one line, no tone and no stay.
    EXPECT_NE(text.find("\nupdate_notice.list=1\nlog_contact.popup=0\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("update_notice.tone"), std::string::npos);
    EXPECT_EQ(text.find("update_notice.stay"), std::string::npos);
    EXPECT_NE(text.find("emerg_call.popup=1\nemerg_call.sound=1\nemerg_call.phone=1\nemerg_call.list=1\n"
                        "emerg_call.badge=1\nemerg_call.tone=emergency\nemerg_call.stay=default\n"),
              std::string::npos);
    // Read back, the same record.
    notif_prefs q;
    np_parse(&q, text.c_str());
    EXPECT_EQ(formatted(q), text);
    // Writing stops at the last line that fits.
    char small[30];
    const size_t n = np_format(&p, small, sizeof small);
    EXPECT_EQ(std::string(small, n), "chat_friend.sound=1\n");
}

TEST(NotifKinds, LinesOfTheFileAreTakenWithinWhatEachKindAllows) {
    struct Case {
        const char *line;
        const char *kind;
        int channels, tone, stay;
    };
    const Case cases[] = {
        {"emerg_call.popup=0", "emerg_call", 31, NP_TONE_EMERGENCY, 0},      // locked: stays on
        {"radio_swr.popup=0", "radio_swr", 10, NP_TONE_ERROR, 0},            // not locked: off
        {"mail_arrived.tone=drill", "mail_arrived", 30, NP_TONE_DRILL, 0},
        {"chat_friend.tone=bell", "chat_friend", 10, NP_TONE_CHAT, 0},       // no such tone word
        {"emerg_call.tone=chat", "emerg_call", 31, NP_TONE_EMERGENCY, 0},    // its sound is locked
        {"mail_sent.popup=1", "mail_sent", 8, NP_TONE_NONE, 0},              // it cannot pop up
        {"mail_sent.stay=30", "mail_sent", 8, NP_TONE_NONE, 0},
        {"radio_swr.stay=30\r", "radio_swr", 11, NP_TONE_ERROR, 4},
        {"radio_swr=popup.0", "radio_swr", 11, NP_TONE_ERROR, 0},            // '=' before the '.'
        {"radio_swr.popup", "radio_swr", 11, NP_TONE_ERROR, 0},              // no '='
        {"log_contact.popup=1", "log_contact", 1, NP_TONE_NONE, 0},
    };
    for (const Case &c : cases) {
        notif_prefs p;
        np_parse(&p, c.line);
        const int k = np_kind_find(c.kind);
        ASSERT_GE(k, 0) << c.kind;
        EXPECT_EQ(p.channels[k], c.channels) << c.line;
        EXPECT_EQ(np_tone_in(&p, k), c.tone) << c.line;
        EXPECT_EQ(p.stay[k], c.stay) << c.line;
    }
    notif_prefs p;
    np_parse(&p, "emerg_call.popup=0\nemerg_call.tone=chat\n");
    const std::string text = formatted(p);
    EXPECT_NE(text.find("emerg_call.popup=1\n"), std::string::npos);
    EXPECT_NE(text.find("emerg_call.tone=emergency\n"), std::string::npos);
    // Changes refuse what the kind does not allow.
    EXPECT_FALSE(np_set(&p, 9, NP_CH_POPUP, false));
    EXPECT_TRUE(np_set(&p, 18, NP_CH_POPUP, false));
    EXPECT_FALSE(np_set_tone(&p, 3, NP_TONE_MAIL));
    EXPECT_FALSE(np_set_tone(&p, 2, 6));
    EXPECT_FALSE(np_set_life(&p, 3, 2));
    EXPECT_FALSE(np_set_life(&p, 18, 5));
}

TEST(NotifKinds, AStationReportFindsItsKind) {
    struct Case {
        const char *code, *level;
        int kind;
    };
    const Case cases[] = {
        {"emergency_drill_received", "info", 11}, {"emergency_unconfirmed_received", "info", 9},
        {"sos_held", "info", 12},                 {"friend_activity", "info", 0},
        {"mail_received", "info", 2},             {"mail_delivery_failed", "info", 4},
        {"mail_deposited", "info", 3},            {"tx_relayed_fail", "info", 5},
        {"relay_handoff", "info", 5},             {"tx_expired", "info", 6},
        {"audio_failed", "info", 6},              {"net_joined", "info", 27},
        {"cluster_up", "info", 28},               {"release_blocked", "info", 30},
        {"gps_lost", "critical", 17},             {"gps_lost", "warning", 19},
        {"", "info", 19},                         {nullptr, nullptr, 19},
    };
    for (const Case &c : cases) EXPECT_EQ(np_kind_for_code(c.code, c.level), c.kind) << (c.code ? c.code : "null");
}

TEST(NotifKinds, TheToastPolicyAndTheRadioReadiness) {
    np_install(nullptr);
    double stay = 99;
    EXPECT_EQ(np_toast_policy(99, 3, &stay), 3);  // answers for the problems of what was just tried
    EXPECT_EQ(stay, -1);
    EXPECT_EQ(np_toast_policy(3, 0, nullptr), 2);   // mail_sent: listed, never popped
    EXPECT_EQ(np_toast_policy(32, 0, nullptr), 0);  // log_contact: off until turned on
    notif_prefs mine;
    np_defaults(&mine);
    np_set_life(&mine, 18, 4);
    np_set(&mine, 18, NP_CH_LIST, false);
    np_install(&mine);
    EXPECT_EQ(np_toast_policy(18, 3, &stay), 1);
    EXPECT_EQ(stay, 30);
    np_install(nullptr);

    struct Case {
        bool valid;
        const char *kind;
        int ptt;
        bool fm, vox, known, not_chosen;
        int state;
    };
    const Case cases[] = {
        {true, "none", 0, false, false, true, false, 2},   // reasons known, a sound device chosen
        {true, "none", 0, false, false, true, true, 1},    // no radio and no sound device: listens only
        {true, "none", 0, false, false, false, false, 0},  // reasons not here yet
        {false, "", 0, false, false, true, true, 0},
        {true, "omnirig", 0, false, false, true, true, 2},
        {true, "none", 1, false, false, true, true, 2},
        {true, "none", 0, true, false, true, true, 2},
        {true, "none", 0, false, true, true, true, 2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(np_radio_state(c.valid, c.kind, c.ptt, c.fm, c.vox, c.known, c.not_chosen), c.state)
            << c.kind << " ptt " << c.ptt << " fm " << c.fm << " vox " << c.vox << " known " << c.known;
    EXPECT_EQ(np_radio_quiet(2), 0);
    EXPECT_EQ(np_radio_quiet(1), 2);
    EXPECT_EQ(np_radio_quiet(0), 1);
    EXPECT_TRUE(np_radio_code("keying_version_mismatch"));
    EXPECT_FALSE(np_radio_code("callsign_missing"));
}

}  // namespace
}  // namespace notif_kinds_test
