// A text cut to fit the composer's body says so under "Body:": the real client on one real
// station (N0AAA) under an X server of the test's own, whose Inbox holds a mail of 1,048,575
// bytes from N0BBB. Forwarding it puts the forward's head before the text, so the end is cut to
// the editor's size; the notice stands under "Body:" (not only in a passing toast) until the body
// is edited.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/station_desk.h"

namespace composer_notice_road_test {

namespace {

using client_road::wait_for;
using station_desk::Desk;
using station_desk::Shared;

// The Mail window over the screen: the Inbox's first row, the reader's Forward button, the
// composer's body and the first row under "Body:".
const char *const k_mail = R"({"id":"messages","x":0,"y":0,"w":1280,"h":760,"z":1})";
constexpr int kRowX = 600, kRowY = 175, kForwardX = 522, kForwardY = 485, kBodyX = 780, kBodyY = 450,
              kNoticeX = 800, kNoticeY = 251;
constexpr uint32_t kBodyFace = 0xF4F2EC;

// A line of the text log that is the whole notice: the toast breaks it over several lines.
bool notice_line(const std::string &log) {
    const std::string head = "The forwarded mail is longer than the editor holds: the last ",
                      tail = " bytes are here). Edit it, or cut what you do not need.";
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);)
        if (l.size() > head.size() + tail.size() && l.rfind(head, 0) == 0 &&
            l.compare(l.size() - tail.size(), tail.size(), tail) == 0)
            return true;
    return false;
}

}  // namespace

TEST(ComposerNoticeRoad, ATextCutToFitTheBodySaysSoUnderBodyUntilEdited) {
    Shared shared;
    // The station's database first, with the long mail put in its Inbox while it is stopped.
    {
        TestTempDir first_dir("zevra-notice-db");
        const std::string data = shared.dir.path + "/station";
        const std::string made = client_road::station_with_mail(
            data, test_free_udp_port(),
            {"--password", STATION_PAIR_PASSWORD, "--audio", "null", "--callsign", "N0AAA"}, first_dir.path);
        ASSERT_EQ(made, "");
        const long long now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        TestChild sql;
        ASSERT_TRUE(sql.start(
            "/usr/bin/sqlite3",
            {data + "/zevra.db",
             "UPDATE mail SET subject='Long log', body=CAST(substr(replace(hex(zeroblob(524288)),'0','a'),"
             "1,1048575) AS BLOB), body_len=1048575, received_ms=" +
                 std::to_string(now_ms) + " WHERE subject='Field day plan';"},
            first_dir.path));
        ASSERT_EQ(sql.wait_exit(test_wait_ms(20000)), 0) << sql.errors();
    }
    ASSERT_TRUE(
        shared.start({"--callsign", "N0AAA", "--grid", "FN31pr", "--transmit-at-start", "--no-telemetry"}))
        << shared.daemon.output();
    Desk desk(&shared);
    desk.set_layout(station_desk::layout_of({k_mail}));
    ASSERT_TRUE(desk.start({"--nav", "messages:inbox"}));
    XwdShot s;
    ASSERT_TRUE(wait_for(
        [&] {
            return desk.has("Long log") && desk.has_line("N0AAA") && desk.shot(&s) &&
                   s.at(5, 600) != 0x008080 && s.at(5, 600) != 0;
        },
        60000))
        << desk.text() << desk.errors();
    ASSERT_TRUE(desk.click(640, 16));
    ASSERT_TRUE(desk.click(kRowX, kRowY));
    ASSERT_TRUE(wait_for([&] { return desk.has_line("Forward"); }, 30000)) << desk.text();
    ASSERT_TRUE(desk.click(kForwardX, kForwardY));
    ASSERT_TRUE(wait_for([&] { return desk.has("Fwd: Long log"); }, 30000)) << desk.text();
    EXPECT_TRUE(wait_for([&] { return notice_line(desk.text()); }, 20000))
        << "no notice under Body: " << desk.text();
    ASSERT_TRUE(wait_for([&] { return desk.shot(&s) && s.at(kNoticeX, kNoticeY) != kBodyFace; }, 20000));

    // An edit changes the body's length: the notice goes, and the body's field takes its place.
    ASSERT_TRUE(desk.click(kBodyX, kBodyY));
    ASSERT_TRUE(desk.key("BackSpace"));
    EXPECT_TRUE(wait_for([&] { return desk.shot(&s) && s.at(kNoticeX, kNoticeY) == kBodyFace; }, 20000))
        << std::hex << s.at(kNoticeX, kNoticeY);
}

}  // namespace composer_notice_road_test
