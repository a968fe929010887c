// The allow lists, rate takes, text cleaning and callsigns, as tables of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/applets/host/applet_rules.h"

namespace applet_rules_test {

// A null reason means "allowed" in these rules, and std::string cannot be built from null, so it
// is turned into a word that both sides can compare and print.
std::string or_none(const char *s) { return s ? s : "(none)"; }

TEST(AppletRules, CommandRefusals) {
    const std::string s255(255, 'x'), s256(256, 'x');
    struct row {
        const char *cmd;
        // The rows for commands that carry no text here give -1.
        long len;
        // True once the operator has agreed to the station chat; without it both reading and
        // sending are refused, even for a line of 10 bytes.
        bool chat;
        const char *want;
    };
    const char *agree = "the station chat needs the operator's agreement: the applet asks for it with applet.asks = { "
                        "\"station_chat\" } and the operator allows it in the Applets window";
    // Lengths sit on both sides of the limit: 255 bytes pass and 256 are refused. A near miss such
    // as "get_stauts" gets a suggestion, while "reboot" is pointed to the list instead.
    const row rows[] = {
        {"get_stauts", -1, false, "\"get_stauts\" is not open to applets; did you mean \"get_status\"?"},
        {"reboot", -1, false, "\"reboot\" is not open to applets (the Writing Applets appendix lists the ones that are)"},
        {"send", 256, false, "a send from an applet carries at most 255 bytes (send_mail for longer text)"},
        {"send", 255, false, nullptr},
        {"chat_post", 256, false, "an internet chat line from an applet carries at most 255 bytes"},
        {"send_station_chat", 10, false, agree},
        {"send_station_chat", 256, true, "a station chat line from an applet carries at most 255 bytes"},
        {"send_station_chat", 255, true, nullptr},
        {"get_station_chat", -1, false, agree},
        {"get_station_chat", -1, true, nullptr},
        {"get_status", -1, false, nullptr},
    };
    for (const row &r : rows)
        EXPECT_EQ(or_none(applet_cmd_refusal(r.cmd, r.len, r.chat)), or_none(r.want)) << r.cmd << " " << r.len;
}

TEST(AppletRules, RadioWritesIncludeLiftingATransmitGuard) {
    struct row {
        const char *cmd;
        // lifts matters only for commands that can remove a transmit guard: set_tx_inhibit is
        // denied with it and passes without it, and get_status passes either way. A missing grant
        // gives "denied"; a grant without acting gives "not_acting".
        bool lifts, granted, acting;
        const char *code;
    };
    const row rows[] = {
        {"set_rig_freq", false, false, true, "denied"},  {"set_rig_freq", false, true, false, "not_acting"},
        {"set_rig_freq", false, true, true, nullptr},    {"set_tx_inhibit", true, false, true, "denied"},
        {"set_tx_inhibit", false, false, true, nullptr}, {"set_aprs_beacon", true, false, true, "denied"},
        {"set_aprs_beacon", false, false, false, nullptr}, {"set_relay_policy", false, false, true, "denied"},
        {"get_status", true, false, false, nullptr},
    };
    for (const row &r : rows)
        EXPECT_EQ(or_none(applet_rig_refusal(r.cmd, r.lifts, r.granted, r.acting, nullptr).code), or_none(r.code))
            << r.cmd << " lifts " << r.lifts;
    // Granted and acting are both true here, so only the parameter name "mode" can cause the
    // refusal.
    const applet_refusal bad = applet_rig_refusal("set_fzevra_config", false, true, true, "mode");
    EXPECT_STREQ(bad.reason, "an applet sets only the FM mode (enabled) and its Auto (from_rig), not \"mode\"");
    EXPECT_STREQ(bad.code, "bad_param");
    EXPECT_STREQ(applet_keying_refusal("press_rig_control", false).code, "denied");
    EXPECT_EQ(applet_keying_refusal("press_rig_control", true).code, nullptr);
}

TEST(AppletRules, RateTakes) {
    applet_rate send{};
    EXPECT_EQ(applet_send_take(&send, 100.0, true), nullptr);
    // Only 0.9 s after the accepted send, so the one-second spacing refuses it even though the
    // window is in view.
    EXPECT_STREQ(applet_send_take(&send, 100.9, true), "an applet sends at most once a second");
    // Out of view, one send every 2 s: the 61st within the hour is refused.
    applet_rate away{};
    int accepted = 0;
    const char *refused = nullptr;
    // Sends run from 1000 s to 1120 s. The 2 s step clears the one-second spacing, so only the
    // hourly count can refuse, and the loop stops there to keep that reason.
    for (int i = 0; i < 61 && !refused; i++) {
        refused = applet_send_take(&away, 1000.0 + 2.0 * i, false);
        if (!refused) accepted++;
    }
    EXPECT_EQ(accepted, 60);
    EXPECT_STREQ(refused, "an applet whose window is not in view sends at most 60 times an hour");
    // Ten applets notify once each within a minute; the eleventh is refused.
    applet_rate all{};
    applet_rate mine[11] = {};
    for (int i = 0; i < 10; i++) EXPECT_EQ(applet_notify_take(&mine[i], &all, 500.0 + i), nullptr) << i;
    // mine[10] has no notices of its own, so this refusal can come only from the shared record,
    // which took ten between 500 and 509.
    EXPECT_STREQ(applet_notify_take(&mine[10], &all, 510.0), "applets together notify at most 10 times a minute");
    EXPECT_EQ(mine[10].last, 0.0);  // a refusal records nothing
    // At 561 the first of the ten is 61 s old, so the shared limit has room again.
    EXPECT_EQ(applet_notify_take(&mine[10], &all, 561.0), nullptr);
    applet_rate one{};
    EXPECT_EQ(applet_notify_take(&one, &all, 600.0), nullptr);
    // The shared record has room here; the applet's own spacing refuses, as 1 s is less than 2.
    EXPECT_STREQ(applet_notify_take(&one, &all, 601.0), "an applet notifies at most once every 2 seconds");
}

TEST(AppletRules, TextCleaning) {
    struct row {
        std::string in;
        bool keep;
        std::string want;
    };
    // Each byte that is not part of valid UTF-8 becomes its own "?": the encoded surrogate ED A0
    // 80 gives three, the overlong C0 AF gives two. With keep, tab and newline stay but a carriage
    // return still becomes a space. A NUL ends the text, and that row needs its explicit length to
    // get past the literal's own NUL.
    const row rows[] = {
        {"a\tb", false, "a b"},
        {"a\tb\nc\rd", true, "a\tb\nc d"},
        {"caf\xC3\xA9", false, "caf\xC3\xA9"},
        {"x\xE9y", false, "x?y"},
        {"\xED\xA0\x80", false, "???"},
        {"\xC0\xAF", false, "??"},
        {"\xF0\x9F\x98\x80!", false, "\xF0\x9F\x98\x80!"},
        {std::string("a\0b", 3), false, "a"},
    };
    for (const row &r : rows) {
        char out[64];
        const size_t n = applet_text_clean(out, sizeof out, r.in.data(), r.in.size(), r.keep);
        EXPECT_EQ(std::string(out, n), r.want) << r.in;
    }
    char small[4];
    // Three bytes fit before the terminator, so "ab" and the first byte of the two-byte letter
    // would fit; the letter is dropped whole.
    EXPECT_EQ(applet_text_clean(small, sizeof small, "ab\xC3\xA9", 4, false), 2u);  // no half sequence
    EXPECT_STREQ(small, "ab");
}

TEST(AppletRules, Callsigns) {
    struct row {
        const char *in;
        const char *want;  // null: refused
    };
    // A callsign needs a digit, cannot open with "/" or "-", and holds at most 15 characters: the
    // last two rows are 15 and 16 long.
    const row rows[] = {{"w1abc", "W1ABC"}, {"0ABC1", nullptr},       {"/W1A", nullptr},
                        {"ABCDEF", nullptr}, {"dl1xyz/p", "DL1XYZ/P"}, {"-K1", nullptr},
                        {"K1 A", nullptr},   {"ABCDEFGHIJKLMN1", "ABCDEFGHIJKLMN1"}, {"ABCDEFGHIJKLMNO1", nullptr}};
    for (const row &r : rows) {
        char out[16];
        const bool ok = applet_call_normalize(r.in, std::strlen(r.in), out);
        EXPECT_EQ(ok, r.want != nullptr) << r.in;
        // out starts uninitialised, so a refusal must still write an empty string for this to
        // hold.
        EXPECT_STREQ(out, r.want ? r.want : "") << r.in;
    }
}

TEST(AppletRules, NavigationTagsAndNotices) {
    char tag[32];
    // "applet:chat:" takes 12 characters, and 12 + 19 = 31 leaves one byte of a 32-byte tag for
    // the terminator. The 20-character key below is therefore refused.
    EXPECT_EQ(applet_nav_key_room("chat"), 19);
    ASSERT_TRUE(applet_nav_make("chat", "", tag, sizeof tag));
    EXPECT_STREQ(tag, "applet:chat");
    EXPECT_FALSE(applet_nav_make("chat", std::string(20, 'k').c_str(), tag, sizeof tag));
    char name[32], rest[32];
    // Parsing takes the tag without its "applet:" prefix and splits it at the colon.
    ASSERT_TRUE(applet_nav_parse("chat:room1", name, sizeof name, rest, sizeof rest));
    EXPECT_STREQ(name, "chat");
    EXPECT_STREQ(rest, "room1");
    EXPECT_STREQ(applet_place_tag("self_test"), "diagnostics:selftest");
    EXPECT_EQ(applet_place_tag("kitchen"), nullptr);
    // The broadcast address is recognised in lower case too, and is worded as "everyone".
    EXPECT_STREQ(applet_stop_notice("Chat", "0cqcqcq"), "The applet Chat stopped your chat message to everyone.");
    EXPECT_STREQ(applet_send_notice("send_mail", "Mailer", "W1ABC"), "The applet Mailer sent a mail to W1ABC.");
    EXPECT_STREQ(applet_core_alias("chat", true), "lua-chat");
}

}  // namespace applet_rules_test
