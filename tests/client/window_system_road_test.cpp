// What other X programs and the window system do to the client's window, as an operator meets it:
// the real zevra-client on a desktop under an X server of the test's own, against a real quiet
// zevrad, read back from its text log. A drag from a program that ended while dragging over the
// window makes the X server refuse the client's answers to it; those errors end nothing and the
// client still answers the operator. A window moved under a pointer that stays still takes the
// next click where the pointer now is in it, not where it was before the move. The X server
// ending under it ends the client in order: one line says so, the status is a plain failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/support/test_temp.h"
#include "tests/support/x_close.h"

namespace window_system_road_test {

namespace {

using client_road::log_has;
using client_road::wait_for;

// The Start button's middle in the client's window (a 1024 x 600 screen, the window 921 x 540),
// and the line its menu draws.
constexpr int k_start_x = 39, k_start_y = 520;
const char *const k_menu_line = "Search programs";

struct Desk {
    TestTempDir dir{"zevra-windowsys"};
    Xvfb x;
    ZevradChild z;
    TestChild client;
    std::string log = dir.path + "/text.log";

    // The desktop alone (--solo), once its clock shows.
    bool start() {
        const uint16_t port = test_free_udp_port();
        if (!x.start(dir.path, "1024x600x24") ||
            !client_road::start_quiet_station(&z, dir.path + "/d", port, "winsys-pass") ||
            !client_road::start_client(
                &client, dir, x.name(),
                {"--desktop", "--solo", "--host", "127.0.0.1", "--port", std::to_string(port), "--password",
                 "winsys-pass", "--text-log", log}))
            return false;
        return wait_for([&] { return log_has(log, " UTC\n") && log_has(log, "Zevra\n"); }, 60000);
    }
    bool xdo(const std::vector<std::string> &args) { return client_road::xdo(x.name(), dir.path, args); }
    bool running() { return client.wait_exit(0) < 0; }
    int stop() {
        client.signal(SIGTERM);
        return client.wait_exit(test_wait_ms(30000));
    }
};

}  // namespace

TEST(WindowSystemRoad, XErrorsAboutAnotherProgramsGoneWindowEndNothing) {
    Desk d;
    ASSERT_TRUE(d.start()) << test_read_file(d.log) << d.client.errors();
    // The client asks the gone source for its types, answers its position, tells it the drop is
    // not taken: each is refused by the X server as naming no window.
    for (const char *type : {"XdndEnter", "XdndPosition", "XdndDrop"})
        ASSERT_TRUE(x_drag_from_gone_source(d.x.name(), "Zevra Client", type)) << type;
    // It still answers the operator, after those messages: the Start button opens its menu.
    ASSERT_TRUE(d.xdo({"mousemove", "--window", "%1", std::to_string(k_start_x), std::to_string(k_start_y),
                       "sleep", "0.3", "click", "1"}));
    EXPECT_TRUE(wait_for([&] { return log_has(d.log, k_menu_line); }))
        << test_read_file(d.log) << d.client.errors();
    ASSERT_TRUE(d.running()) << d.client.errors();
    const std::string errors = d.client.errors();
    EXPECT_NE(errors.find("[rl] the X server refused a request (BadWindow"), std::string::npos) << errors;
    EXPECT_NE(errors.find("it did nothing and the client goes on."), std::string::npos) << errors;
    EXPECT_EQ(d.stop(), 0) << d.client.errors();
}

TEST(WindowSystemRoad, AWindowMovedUnderAStillPointerTakesTheClickWhereThePointerIs) {
    Desk d;
    ASSERT_TRUE(d.start()) << test_read_file(d.log) << d.client.errors();
    // The pointer over the empty desktop, seen there by a frame.
    const int px = 400, py = 200;
    ASSERT_TRUE(
        d.xdo({"mousemove", "--window", "%1", std::to_string(px), std::to_string(py), "sleep", "0.3"}));
    // The window moves (as a window manager or a fit to the screen moves it) until the Start
    // button lies under the pointer, which does not move; then a click.
    ASSERT_TRUE(d.xdo({"windowmove", "--sync", "--relative", "%1", std::to_string(px - k_start_x),
                       std::to_string(py - k_start_y)}));
    ASSERT_TRUE(d.xdo({"click", "1"}));
    EXPECT_TRUE(wait_for([&] { return log_has(d.log, k_menu_line); }, 20000))
        << "the click went to where the pointer was before the move\n"
        << test_read_file(d.log) << d.client.errors();
    EXPECT_EQ(d.stop(), 0) << d.client.errors();
}

TEST(WindowSystemRoad, TheXServerGoneEndsTheClientWithALineAndAFailureNotAnAbort) {
    Desk d;
    ASSERT_TRUE(d.start()) << test_read_file(d.log) << d.client.errors();
    d.x.child.signal(SIGKILL);
    const int status = d.client.wait_exit(test_wait_ms(30000));
    const std::string errors = d.client.errors();
    EXPECT_EQ(status, 1) << errors;
    EXPECT_NE(errors.find("zevra-client: the X display is gone (its server ended or the connection broke); the "
                          "client ends.\n"),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("terminate called"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("X connection to"), std::string::npos) << errors;
}

}  // namespace window_system_road_test
