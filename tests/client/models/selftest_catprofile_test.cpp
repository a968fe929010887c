// The radio self test and CAT profile models through the client core's routes: statuses from the
// answer and the stream, the texts they word, the typed readings and the report's mail link.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "client/models/catprofile_model.h"
#include "client/models/selftest_model.h"
#include "tests/client/models/model_fixture.h"

namespace selftest_catprofile_test {
namespace {

using SelfTest = ModelTest;
using CatProfile = ModelTest;

// Brings JSON into the two models by both ways in, the answer to a named parse route and the
// stream event, which fill the same cs->selftest or cs->catprofile. The fixture tests keep a
// reference to that struct and read it again after each message, so later checks build on earlier
// messages. A message without a state is not taken, which parse_count shows by standing still. The
// table tests call the text and link functions directly, with no client core behind them.
const char *k_on_air =
    "{\"state\":\"on_air\",\"tone_idx\":1,\"tone_hz\":1000,\"tone_count\":3,"
    "\"result\":{\"verdict\":\"pass\",\"text\":\"All {tones} passed }\",\"at_ms\":1767225600000,"
    "\"tones\":[{\"hz\":500,\"value\":12,\"pass\":true,\"judged\":true}]},"
    "\"tones\":[{\"hz\":500,\"po\":[0.02],\"alc\":[0.1,0.2,0.3,0.3,0.9]},{\"hz\":1000,\"po\":[0.5],\"alc\":[0.3]},"
    "{\"hz\":1500}]}";

TEST_F(SelfTest, StatusesFromAnswerAndStream) {
    answer("cs_selftest_parse", k_on_air);
    const cs_selftest &m = *cs->selftest;
    ASSERT_TRUE(m.known);
    EXPECT_EQ(m.parse_count, 1);
    // The nested result's "tones" comes first in the text; the status's own are taken.
    ASSERT_EQ(m.tone_count, 3);
    // The nested array holds a single tone, so a count of 3 and 1000 Hz at index 1 can only come
    // from the outer one.
    EXPECT_FLOAT_EQ(m.tones[1].hz, 1000);
    EXPECT_EQ(m.tones[0].alc_count, 4);  // a fifth number is ignored
    // A result whose string holds braces is taken whole.
    ASSERT_TRUE(m.has_result);
    // The last brace in the text has no partner. Counting braces without regard to the quotes
    // would end the result there and lose its tones.
    EXPECT_STREQ(m.result_text, "All {tones} passed }");
    EXPECT_EQ(m.result_tone_count, 1);
    EXPECT_TRUE(m.result_tones[0].pass);
    char buf[512];
    // tone_idx counts from 0, so index 1 is worded as tone 2.
    EXPECT_STREQ(selftest_state_text(&m, buf, sizeof buf), "On the air: 1000 Hz (tone 2 of 3)");
    EXPECT_TRUE(selftest_running(&m));
    selftest_result_line(&m, buf, sizeof buf);
    EXPECT_EQ(std::string(buf).rfind("Last self test, ", 0), 0u) << buf;
    EXPECT_NE(std::strstr(buf, ": All {tones} passed }"), nullptr) << buf;

    // Live readings: power 0.02 with ALC 0.3 reads the ALC; power 0.5 reads the power; none reads none.
    bool has = false;
    // This 0.3 is the fourth ALC number; the 0.9 after it was dropped on parsing and must not show
    // up here.
    EXPECT_FLOAT_EQ(selftest_tone_live(&m, 0, &has), 0.3f);
    EXPECT_TRUE(has);
    EXPECT_FLOAT_EQ(selftest_tone_live(&m, 1, &has), 0.5f);
    // The third tone has neither power nor ALC. The 0 returned is no reading, which the caller can
    // tell only from has.
    EXPECT_FLOAT_EQ(selftest_tone_live(&m, 2, &has), 0.0f);
    EXPECT_FALSE(has);

    // No "state": the shown test stays. A new state clears the previous result.
    event("radio_self_test", "{\"tone_idx\":2}");
    EXPECT_EQ(m.parse_count, 1);
    EXPECT_TRUE(m.has_result);
    // This event carries no tones either, so the count falls from 3 to 0 instead of keeping the
    // old ones.
    event("radio_self_test", "{\"state\":\"restoring\"}");
    EXPECT_EQ(m.parse_count, 2);
    EXPECT_FALSE(m.has_result);
    EXPECT_EQ(m.tone_count, 0);
    EXPECT_FALSE(selftest_running(&m));
    EXPECT_STREQ(selftest_state_text(&m, buf, sizeof buf), "Putting the radio's power back...");
}

TEST_F(SelfTest, ResultWithUnmatchedBraceIsNone) {
    // The string and both objects stay open, so the end of the result cannot be found. The state
    // ahead of it is still read.
    answer("cs_selftest_parse", "{\"state\":\"done\",\"result\":{\"text\":\"cut");
    EXPECT_TRUE(cs->selftest->known);
    EXPECT_FALSE(cs->selftest->has_result);
}

TEST(SelfTestReadings, Table) {
    const float hz[3] = {500, 1000, 1500};
    struct Case {
        const char *a, *b, *c;
        // The number of readings taken, or -1 when one is malformed. Blanks are skipped and spaces
        // trimmed, and each value keeps the frequency of its own place: "12", "" and " 7.5 " give
        // 2 and "500:12, 1500:7.5". One bad entry refuses the whole set, as "7,5" does beside a
        // good "12", while all blank is a valid 0.
        int want;
        const char *text;
    } cases[] = {
        {"12", "", " 7.5 ", 2, "500:12, 1500:7.5"},
        {"", "", "", 0, ""},
        {"12", "7,5", "", -1, ""},
        {"-1", "", "", -1, ""},
        {"3x", "", "", -1, ""},
        {".", "", "", -1, ""},
    };
    for (const Case &c : cases) {
        // Each entry has room for 11 characters and the terminator; strcpy does not check this, so
        // longer strings in the table need a bigger array.
        char typed[3][12] = {};
        std::strcpy(typed[0], c.a);
        std::strcpy(typed[1], c.b);
        std::strcpy(typed[2], c.c);
        // Starts non-empty, so the all-blank row proves that the function itself writes the empty
        // text.
        char out[128] = "x";
        EXPECT_EQ(selftest_readings_text(hz, typed, 3, out, sizeof out), c.want) << c.a << "|" << c.b << "|" << c.c;
        if (c.want >= 0) {
            EXPECT_STREQ(out, c.text);
        }
    }
    char typed[1][12] = {{"12"}};
    char small[6];
    // "500:12" needs 7 bytes with its terminator and only 6 are there. The answer is -1, not a
    // shortened text.
    EXPECT_EQ(selftest_readings_text(hz, typed, 1, small, sizeof small), -1);
}

// extra is pasted in before the closing brace, so it must start with a comma. The zero n_mismatch
// is left out of the counts text, and the empty radio_name becomes "(unknown)" in the mail.
std::string report_status(const std::string &extra) {
    return "{\"profile_state\":\"done\",\"n_ok\":12,\"n_mismatch\":0,\"n_timeout\":2,\"radio_name\":\"\","
           "\"rig_file\":\"ic7300.ini\",\"report_path\":\"/home/op/cat report.txt\",\"txflag_ms_2\":120"
           + extra + "}";
}

TEST_F(CatProfile, CountsTxflagAndProblems) {
    std::string lines;
    for (int i = 0; i < 25; i++) lines += std::string(i ? "," : "") + "\"line " + std::to_string(i) + "\"";
    event("rig_cat_profile", report_status(",\"problem_lines\":[" + lines + "]"));
    const cs_catprofile &m = *cs->catprofile;
    ASSERT_TRUE(m.known);
    EXPECT_EQ(m.problem_count, 24);
    EXPECT_STREQ(m.problem_lines[23], "line 23");
    char buf[1024];
    EXPECT_STREQ(catprofile_counts_text(&m, buf, sizeof buf), "12 ok, 2 timeout");
    EXPECT_STREQ(catprofile_txflag_text(&m, buf, sizeof buf),
                 "The radio reported transmitting 120 ms after the key command: in time.");
    EXPECT_STREQ(catprofile_state_text(&m, buf, sizeof buf), "Done");
    EXPECT_TRUE(catprofile_has_report(&m));
    answer("cs_catprofile_parse", "{\"profile_state\":\"running\",\"profile_step\":3,\"profile_steps\":40,"
                                  "\"profile_label\":\"VFO A\",\"txflag_ms_1\":-1,\"txflag_ms_2\":-1}");
    // Unlike tone_idx, profile_step is shown as it comes, with nothing added.
    EXPECT_STREQ(catprofile_state_text(&m, buf, sizeof buf), "Step 3 of 40: VFO A");
    // With both times at -1 there is no sentence at all; the 120 of the earlier status must not
    // linger.
    EXPECT_STREQ(catprofile_txflag_text(&m, buf, sizeof buf), "");
    EXPECT_TRUE(catprofile_running(&m));
    answer("cs_catprofile_parse", "{\"n_ok\":1}");  // no state: nothing changes
    // The event and the running answer make 2; the message with n_ok alone is not counted.
    EXPECT_EQ(m.parse_count, 2);
}

TEST_F(CatProfile, MailLink) {
    answer("cs_catprofile_parse", report_status(",\"email_to\":\"rigs@example.org\",\"email_subject\":\"CAT: IC-7300\""));
    static char link[8192];
    const int n = catprofile_mailto(cs->catprofile, link, sizeof link);
    ASSERT_GT(n, 0);
    const std::string s(link);
    EXPECT_EQ(s.rfind("mailto:rigs@example.org?subject=CAT%3A%20IC-7300&body=Here%20is%20the%20CAT%20profile", 0), 0u)
        << s;
    EXPECT_NE(s.find("Radio%3A%20%28unknown%29%0ARig%20file%3A%20ic7300.ini%0AResult%3A%2012%20ok%2C%202%20timeout"),
              std::string::npos)
        << s;
    // Spaces and line breaks of the body must appear only as %20 and %0A, since a raw one could
    // cut the link short.
    EXPECT_EQ(s.find_first_of(" \n"), std::string::npos);
}

TEST(CatProfileMail, AddressAndEncodingTable) {
    struct Case {
        // Refused are addresses with ?, &, a comma, a space, % or a line break, which could alter
        // the link or add recipients, and those with no @ or nothing before it.
        const char *to;
        bool link;
    } cases[] = {
        {"rigs@example.org", true},  {"rigs@example.org?cc=x@y.z", false}, {"a@b.c&body=x", false},
        {"a@b.c,d@e.f", false},      {"a b@c.d", false},                   {"a%40b@c.d", false},
        {"a@b.c\n", false},          {"example.org", false},               {"@example.org", false},
        {"", false},
    };
    for (const Case &c : cases) {
        cs_catprofile m{};
        const std::string st = "{\"profile_state\":\"canceled\",\"report_path\":\"r.txt\",\"email_to\":\"" +
                               std::string(c.to) + "\"}";
        std::string esc;
        // JSON allows no raw line break inside a string, so it is written as an escape here and
        // the parser turns it back into a real one.
        for (char ch : st) esc += ch == '\n' ? std::string("\\n") : std::string(1, ch);
        ASSERT_TRUE(catprofile_model_parse(&m, esc.c_str()));
        char link[8192];
        EXPECT_EQ(catprofile_mailto(&m, link, sizeof link) > 0, c.link) << c.to;
    }
    // Exactly 6,143 encoded characters fit; one more does not.
    char out[6144];
    // The buffer of 6,144 bytes must also hold the terminator, which leaves 6,143 for text.
    EXPECT_EQ(catprofile_percent_encode(std::string(6143, 'a').c_str(), out, sizeof out), 6143);
    EXPECT_EQ(catprofile_percent_encode(std::string(6144, 'a').c_str(), out, sizeof out), -1);
    // Three characters stay as they are and three take three bytes each: 3 + 9 = 12.
    EXPECT_EQ(catprofile_percent_encode("a:b \n~", out, sizeof out), 12);
    EXPECT_STREQ(out, "a%3Ab%20%0A~");
}

TEST_F(CatProfile, AskDue) {
    EXPECT_FALSE(catprofile_ask_due(cs->catprofile, false, 100000, 0));
    // Only 5,000 have passed since the last ask, which is too soon; the 11,000 of the next check
    // are enough.
    EXPECT_FALSE(catprofile_ask_due(cs->catprofile, true, 100000, 95000));
    EXPECT_TRUE(catprofile_ask_due(cs->catprofile, true, 100000, 89000));
    answer("cs_catprofile_parse", "{\"profile_state\":\"idle\"}");
    // Once a status is known nothing more is due, however long ago the last ask was. The checks
    // above therefore have to run before the answer.
    EXPECT_FALSE(catprofile_ask_due(cs->catprofile, true, 100000, 0));
}

}  // namespace
}  // namespace selftest_catprofile_test
