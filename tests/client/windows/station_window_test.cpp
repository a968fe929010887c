// The Send queue tab's words and buttons: the header and the stop-all question in the singular and
// the plural, and which of Abort and Remove each state of a selected row offers.
#include <gtest/gtest.h>

#include <string>

#include "client/windows/station_window.h"

TEST(StationWindow, TheHeaderAndTheQuestionCountTheirMessages) {
    char buf[512];
    station_queue_header(0, buf, sizeof buf);
    EXPECT_STREQ(buf, "Nothing is waiting to send");
    station_queue_header(1, buf, sizeof buf);
    EXPECT_STREQ(buf, "1 message waiting to send");
    station_queue_header(3, buf, sizeof buf);
    EXPECT_STREQ(buf, "3 messages waiting to send");
    station_stop_all_text(1, buf, sizeof buf);
    EXPECT_EQ(std::string(buf).rfind("1 message is waiting to be sent. Stopping it marks it as failed; it will not be sent.\n\n", 0), 0u) << buf;
    station_stop_all_text(4, buf, sizeof buf);
    EXPECT_EQ(std::string(buf).rfind("4 messages are waiting to be sent. Stopping them marks them as failed; they will not be sent.", 0), 0u) << buf;
    EXPECT_STREQ(station_stop_all_yes(1), "Stop it");
    EXPECT_STREQ(station_stop_all_no(1), "Keep it");
    EXPECT_STREQ(station_stop_all_yes(2), "Stop them all");
    EXPECT_STREQ(station_stop_all_no(2), "Keep them");
}

TEST(StationWindow, EachStateOffersItsButtons) {
    struct Case {
        const char *state;
        bool editable;
        unsigned buttons;  // bit 0 Abort, bit 1 Remove
    };
    const Case cases[] = {
        {"pending", true, 3},     {"pending", false, 3}, {"airing", false, 1},
        {"deferred", false, 2},   {"transferred", false, 2},
    };
    for (const Case &c : cases) EXPECT_EQ(station_row_buttons(c.state, c.editable), c.buttons) << c.state;
}
