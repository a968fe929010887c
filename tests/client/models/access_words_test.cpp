// The access words: the gate of a control that needs a role, the sentences about what a seat may
// do and why a command was refused, and role words found as whole words only.
#include "client/models/access_words.h"

#include <gtest/gtest.h>

#include <string>

namespace access_words_test {
namespace {

TEST(AccessWords, TheGateByPostureRoleAndNeed) {
    struct Case {
        // The last column is the expected gate. It is 0 when the role reaches the need or the
        // posture is 0 or 1; below the need, posture 2 gives 1 and posture 3 gives 2.
        int posture, role, need, gate;
    };
    const Case cases[] = {
        {1, 0, 1, 0}, {2, 0, 1, 0}, {3, 0, 1, 0}, {0, 0, 1, 0},  // an unknown role counts as operator
        {2, 1, 2, 1}, {3, 1, 2, 2}, {1, 1, 2, 0}, {0, 1, 2, 0},
        {3, 2, 2, 0}, {3, 2, 3, 2}, {2, 3, 3, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rv_gate(c.posture, c.role, c.need), c.gate) << c.posture << "/" << c.role << "/" << c.need;
    char buf[160];
    rv_gate_text(2, 2, buf, sizeof buf);
    EXPECT_STREQ(buf, "Needs the technician password: enter it");
    rv_gate_text(3, 3, buf, sizeof buf);
    EXPECT_STREQ(buf, "Changing this needs an administrator's sign-in. Ask the person who runs this station.");
    rv_gate_text(1, 3, buf, sizeof buf);
    // The buffer still holds the previous sentence, so an empty string here shows that the
    // function clears it when there is nothing to say.
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(rv_posture("solo_split"), 2);
    // The capital matters: "Operator" is not recognised and gives 0, the number of an unknown
    // role.
    EXPECT_EQ(rv_role("Operator"), 0);
}

TEST(AccessWords, SentencesAboutAccessRefusalsAndSignIn) {
    char buf[300];
    rv_access_text(1, 3, "", false, "", buf, sizeof buf);
    EXPECT_STREQ(buf, "One-person station: you have every control.");
    rv_access_text(3, 1, "", true, "", buf, sizeof buf);
    EXPECT_STREQ(buf, "Signed in as a walk-up guest (no name). You can send and receive; anything more needs a person's "
                      "own account.");
    rv_access_text(3, 3, "ann", false, "", buf, sizeof buf);
    EXPECT_STREQ(buf, "Signed in as ann. You can do everything on this station, including managing its people.");
    // An unknown role yields no sentence, even in posture 1, where role 3 gets one above.
    rv_access_text(1, 0, "", false, "", buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    // For an operator's command the station's own reason is shown, or a placeholder if it is
    // empty. The administrator case below ignores its reason "x".
    rv_refusal_text(3, "operator", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "The station refused this: (no reason given)");
    rv_refusal_text(3, "administrator", "x", buf, sizeof buf);
    EXPECT_STREQ(buf, "Only an administrator can do that. Ask the person who runs this station.");
    rv_signin_status_text("session_table_full", true, buf, sizeof buf);
    EXPECT_STREQ(buf, "Status: sign-in refused: the station has as many clients signed in as it allows");
    rv_signin_status_text("unauthorized", true, buf, sizeof buf);
    EXPECT_STREQ(buf, "Status: signed out by the station (unauthorized)");
    // Eight bytes hold seven characters and the terminator, so the sentence is cut to "One-per"
    // instead of running past the buffer.
    char small[8];
    rv_access_text(1, 1, "", false, "", small, sizeof small);
    EXPECT_STREQ(small, "One-per");
}

TEST(AccessWords, RoleWordsAreWholeWords) {
    struct Case {
        const char *text;
        bool has;
    };
    // Case is ignored and punctuation ends a word, so "TECH" and "roles." count. "administration"
    // and "patrole" merely contain a role word.
    const Case cases[] = {{"Admin settings", true},  {"administration", false}, {"techno", false},
                          {"Change roles.", true},   {"the TECH bench", true},  {"", false},
                          {"patrole", false}};
    for (const Case &c : cases) EXPECT_EQ(rv_text_has_role_word(c.text), c.has) << c.text;
    EXPECT_FALSE(rv_text_has_role_word(nullptr));
}

}  // namespace
}  // namespace access_words_test
