/*
 * Checks how a message's delivery state becomes the mark shown for it. The state word, whether the
 * message is directed to one station, and the number of tries select the mark; for the operator's
 * own lines an end code can override the result. Each mark also has a text key, looked up by its
 * number.
 */
#include <gtest/gtest.h>

#include "common/chat_marks.h"

TEST(ChatMarks, Directed) {
    EXPECT_TRUE(chat_mark_directed("W1AW"));
    EXPECT_FALSE(chat_mark_directed("0CQCQCQ"));
    EXPECT_FALSE(chat_mark_directed(""));
    EXPECT_FALSE(chat_mark_directed(nullptr));
}

TEST(ChatMarks, FromStateTable) {
    struct Case {
        const char *state;
        bool directed;
        int tries;
        int mark;
        int retry;
    };
    // Tries matter only for directed messages: pending becomes a retry from the first try, airing
    // from the second. Words are matched by case, so "SENT" gives no mark, like an unknown state.
    const Case cases[] = {
        {nullptr, true, 0, CHAT_MARK_QUEUED, 0},
        {"draft", true, 3, CHAT_MARK_ABORTED, 0},
        {"pending", true, 0, CHAT_MARK_QUEUED, 0},
        {"pending", true, 1, CHAT_MARK_RETRY, 1},
        {"pending", false, 4, CHAT_MARK_QUEUED, 0},
        {"airing", true, 1, CHAT_MARK_ON_AIR, 0},
        {"airing", true, 2, CHAT_MARK_RETRY, 2},
        {"airing", false, 2, CHAT_MARK_ON_AIR, 0},
        {"sent", true, 1, CHAT_MARK_ACKED, 0},
        {"sent", false, 1, CHAT_MARK_SENT, 0},
        {"deferred", true, 0, CHAT_MARK_RELAY_WAIT, 0},
        {"failed", true, 5, CHAT_MARK_FAILED, 0},
        {"expired", true, 5, CHAT_MARK_GAVE_UP, 0},
        {"deposited", false, 0, CHAT_MARK_HANDED_ON, 0},
        {"transferred", true, 0, CHAT_MARK_HANDED_ON, 0},
        {"held", true, 0, CHAT_MARK_NONE, 0},
        {"SENT", true, 0, CHAT_MARK_NONE, 0},
    };
    for (const Case &c : cases) {
        // -1 is never a valid result here, so a 0 proves that the count was written. The count may
        // also be left out by passing null.
        int retry = -1;
        EXPECT_EQ(chat_mark_from_state(c.state, c.directed, c.tries, &retry), c.mark)
            << (c.state ? c.state : "(null)") << " tries " << c.tries;
        EXPECT_EQ(retry, c.retry) << (c.state ? c.state : "(null)");
        EXPECT_EQ(chat_mark_from_state(c.state, c.directed, c.tries, nullptr), c.mark);
    }
}

TEST(ChatMarks, OwnLineEndCodes) {
    struct Case {
        const char *state;
        bool directed;
        int tries;
        int end;
        int mark;
    };
    // End code 2 gives interrupted, and 1 or -1 gives aborted, even over "failed". The states
    // sent, expired, deposited and transferred keep their own mark whatever the code. Code 0
    // leaves the choice to the state, so airing with 2 tries is a retry.
    const Case cases[] = {
        {"failed", true, 1, 2, CHAT_MARK_INTERRUPTED},
        {"failed", true, 1, 1, CHAT_MARK_ABORTED},
        {"sent", true, 1, 2, CHAT_MARK_ACKED},
        {"sent", false, 1, 2, CHAT_MARK_SENT},
        {"expired", true, 1, 1, CHAT_MARK_GAVE_UP},
        {"deposited", true, 1, 2, CHAT_MARK_HANDED_ON},
        {"transferred", true, 1, 7, CHAT_MARK_HANDED_ON},
        {nullptr, true, 0, 2, CHAT_MARK_INTERRUPTED},
        {"draft", true, 0, 2, CHAT_MARK_INTERRUPTED},
        {"pending", true, 3, 1, CHAT_MARK_ABORTED},
        {"airing", true, 3, -1, CHAT_MARK_ABORTED},
        {"deferred", true, 0, 2, CHAT_MARK_INTERRUPTED},
        {"whatever", true, 0, 2, CHAT_MARK_INTERRUPTED},
        {"airing", true, 2, 0, CHAT_MARK_RETRY},
    };
    for (const Case &c : cases) {
        int retry = -1;
        EXPECT_EQ(chat_mark_from_own(c.state, c.directed, c.tries, c.end, &retry), c.mark)
            << (c.state ? c.state : "(null)") << " end " << c.end;
        // The count is given only with the retry mark: pending with 3 tries and end code 1 is
        // aborted and reports 0.
        EXPECT_EQ(retry, c.mark == CHAT_MARK_RETRY ? c.tries : 0);
    }
}

TEST(ChatMarks, Keys) {
    const char *keys[] = {"none",    "queued",    "on_air",     "sent",    "acked",       "retry",   "failed",
                          "gave_up", "handed_on", "relay_wait", "aborted", "interrupted", "next_hop"};
    // The position in the list is the mark's number, so reordering the marks breaks this check.
    // Numbers outside 0 to 12 fall back to "none".
    for (int i = 0; i <= 12; ++i) EXPECT_STREQ(chat_mark_key(i), keys[i]);
    EXPECT_STREQ(chat_mark_key(13), "none");
    EXPECT_STREQ(chat_mark_key(-1), "none");
}
