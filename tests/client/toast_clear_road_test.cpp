// A toast leaves the controls an operator must use in sight and in reach: the real client on one
// real station (N0AAA, null audio, transmitting allowed) under an X server of the test's own at a
// small laptop's 1024 x 600, one window over the client's. The alert-sound notice stands in the
// toasts' corner (the operator keeps toasts until acknowledged); while it stands, the Mail
// composer's foot (Via, Discard, Save Draft, Send) shows whole beside it and Send clicked sends
// the mail, Chat's line to send shows whole and takes a click at its right end, and a Settings
// page's foot (Apply, Discard and what they did) shows whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base64.h"
#include "tests/client/client_road.h"
#include "tests/client/station_desk.h"

namespace toast_clear_road_test {

namespace {

using client_road::wait_for;
using station_desk::Desk;
using station_desk::Shared;

// The Mail window over the client's window (921 x 540 on a 1024 x 600 screen): the composer's
// To, Body and Send, and the rectangle of the foot's row of buttons.
const char *const k_mail = R"({"id":"messages","x":0,"y":0,"w":921,"h":500,"z":1})";
constexpr int kToX = 560, kToY = 127, kBodyX = 400, kBodyY = 300, kSendX = 803, kSendY = 445;
constexpr int kFootX0 = 250, kFootX1 = 915, kFootY0 = 394, kFootY1 = 462;
constexpr uint32_t kToast = 0xF0ECE0;  // a toast's body in the flat theme

// Every mail body of the station's outbox, decoded, one after another.
std::string outbox_bodies(station_desk::Shared *s) {
    const std::string r = s->op.cmd(R"("command":"get_outbox","include_body":true,"limit":100)");
    std::string all;
    for (size_t at = r.find("\"body_b64\":\""); at != std::string::npos; at = r.find("\"body_b64\":\"", at + 1)) {
        const size_t from = at + 12, to = r.find('"', from);
        std::string raw(to - from, '\0');
        const int64_t n = base64_decode(r.data() + from, to - from, raw.data(), raw.size());
        if (n > 0) all += raw.substr(0, size_t(n)) + "\n";
    }
    return all;
}

// Pixels of the toast colour within the rectangle.
int toast_pixels(const XwdShot &s, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y <= y1 && y < s.h; y++)
        for (int x = x0; x <= x1 && x < s.w; x++) n += s.at(x, y) == kToast;
    return n;
}

// The station and the X server at 1024 x 600, and the client on them with one window over its
// own (toasts kept until acknowledged, as an operator may choose), once the alert-sound notice
// stands in the toasts' corner and the window shows text (its shot in *s); false when not, the
// client's text and errors in *why.
bool toast_standing(Shared *shared, Desk *desk, const char *window, const std::vector<std::string> &args,
                    const std::string &shown, XwdShot *s, std::string *why) {
    if (!shared->start({"--callsign", "N0AAA", "--grid", "FN31pr", "--transmit-at-start", "--no-telemetry"},
                       "1024x600x24")) {
        *why = shared->daemon.output();
        return false;
    }
    client_road::put_file(desk->folder.path + "/config/zevra/display.cfg", "toast_seconds=until_acknowledged\n");
    desk->set_layout(station_desk::layout_of({window}));
    if (!desk->start(args)) return false;
    const bool ok = wait_for(
        [&] {
            return desk->has_line("N0AAA") && desk->has(shown) && desk->has("Alert sound is off. No speaker is") &&
                   desk->shot(s) && s->at(5, 300) != 0x008080 &&
                   toast_pixels(*s, s->w - 300, 0, s->w - 20, s->h - 60) > 2000;
        },
        60000);
    if (!ok) *why = desk->text() + desk->errors();
    return ok;
}

}  // namespace

TEST(ToastClearRoad, SendBesideAStandingToastShowsWholeAndSends) {
    Shared shared;
    Desk desk(&shared);
    XwdShot s;
    std::string why;
    ASSERT_TRUE(toast_standing(&shared, &desk, k_mail, {"--nav", "messages:compose"}, "Save Draft", &s, &why)) << why;
    // The foot's row of buttons shows whole: no part of the toast lies on it.
    EXPECT_EQ(toast_pixels(s, kFootX0, kFootY0, kFootX1, kFootY1), 0) << "the toast lies over the composer's foot";

    ASSERT_TRUE(desk.click(kToX, kToY));
    ASSERT_TRUE(desk.type("N0BBB"));
    ASSERT_TRUE(desk.click(kBodyX, kBodyY));
    ASSERT_TRUE(desk.type("Beside the toast"));
    ASSERT_TRUE(wait_for([&] { return desk.has("Beside the toast"); }, 20000)) << desk.text();
    ASSERT_TRUE(desk.shot(&s));
    ASSERT_GT(toast_pixels(s, s.w - 300, 0, s.w - 20, s.h - 60), 2000) << "the toast went before Send was clicked";
    ASSERT_TRUE(desk.click(kSendX, kSendY));
    EXPECT_TRUE(wait_for([&] { return outbox_bodies(&shared).find("Beside the toast") != std::string::npos; }, 30000))
        << "Send did not send: " << outbox_bodies(&shared) << "\n" << desk.text();
}

// Chat over the client's window: its To field, the line to send at its foot (clicked at its
// right end, where the toasts' corner is) and the line's rectangle.
const char *const k_chat = R"({"id":"lua-chat","x":0,"y":0,"w":921,"h":500,"z":1})";
constexpr int kChatToX = 150, kChatToY = 54, kLineX = 800, kLineY = 443;
constexpr int kLineX0 = 12, kLineX1 = 908, kLineY0 = 430, kLineY1 = 457;

TEST(ToastClearRoad, ChatsLineBesideAStandingToastShowsWholeAndSends) {
    Shared shared;
    Desk desk(&shared);
    XwdShot s;
    std::string why;
    ASSERT_TRUE(toast_standing(&shared, &desk, k_chat, {}, "Type a line and press Enter", &s, &why)) << why;
    EXPECT_EQ(toast_pixels(s, kLineX0, kLineY0, kLineX1, kLineY1), 0) << "the toast lies over the line to send";
    ASSERT_TRUE(desk.click(kChatToX, kChatToY));
    ASSERT_TRUE(desk.type("N0BBB"));
    ASSERT_TRUE(desk.click(kLineX, kLineY));
    ASSERT_TRUE(desk.type("Beside the toast"));
    ASSERT_TRUE(desk.key("Return"));
    EXPECT_TRUE(wait_for([&] { return outbox_bodies(&shared).find("Beside the toast") != std::string::npos; }, 30000))
        << "the line was not sent: " << outbox_bodies(&shared) << "\n" << desk.text();
}

// The Settings window over the client's window on its levels page: the page's foot (Apply,
// Discard and what they did).
const char *const k_settings = R"({"id":"settings","x":0,"y":0,"w":921,"h":500,"z":1})";
constexpr int kBarX0 = 287, kBarX1 = 912, kBarY0 = 454, kBarY1 = 490;

TEST(ToastClearRoad, TheSettingsPagesFootShowsWholeBesideAStandingToast) {
    Shared shared;
    Desk desk(&shared);
    XwdShot s;
    std::string why;
    ASSERT_TRUE(toast_standing(&shared, &desk, k_settings, {"--nav", "settings:levels"}, "Discard", &s, &why)) << why;
    EXPECT_EQ(toast_pixels(s, kBarX0, kBarY0, kBarX1, kBarY1), 0) << "the toast lies over the page's foot";
}

}  // namespace toast_clear_road_test
