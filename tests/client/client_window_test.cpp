// zevra-client's window under Xvfb against a real zevrad: the window opens at 1280 x 800 titled
// "Zevra Client", the client signs in, and closing it ends the program with 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"
#include "tests/client/xvfb.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace client_window_test {

namespace {

const char *const kPassword = "client-window-pass";

// The output of a program run to its end.
std::string run_out(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
                    const std::vector<std::string> &env) {
    TestChild c;
    TestChildOptions o;
    o.env = env;
    if (!c.start(program, args, dir, o)) return "";
    c.wait_exit();
    return c.output();
}

TEST(ClientWindow, OpensSignsInAndClosesWithZero) {
    TestTempDir dir("zevra-win");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path)) << "Xvfb did not start";
    const uint16_t port = test_free_udp_port();
    ZevradChild daemon;
    ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", kPassword}));
    ControlClient probe(port);
    ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();

    TestChild client;
    TestChildOptions o;
    o.env = {"DISPLAY=" + x.name(), "XDG_CONFIG_HOME=" + dir.path + "/config", "ZEVRA_DATA_DIR=" + dir.path + "/data"};
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(port), "--password", kPassword}, dir.path,
                             o));

    // The window, as the X server lists it.
    std::string tree;
    bool seen = false;
    for (int i = 0; i < test_wait_ms(30000) / 50 && !seen; i++) {
        tree = run_out("/usr/bin/xwininfo", {"-root", "-tree", "-display", x.name()}, dir.path, {});
        seen = tree.find("\"Zevra Client\"") != std::string::npos;
        if (!seen) usleep(50 * 1000);
    }
    ASSERT_TRUE(seen) << tree << client.errors();
    const size_t at = tree.find("\"Zevra Client\"");
    const std::string line = tree.substr(at, tree.find('\n', at) - at);
    EXPECT_NE(line.find("1280x800"), std::string::npos) << line;

    // Signed in: the daemon lists a session of the client's name.
    const std::string auth = probe.request("{\"command\":\"auth\",\"req_id\":10,\"password\":\"" + std::string(kPassword) +
                                           "\",\"client_name\":\"probe\"}");
    const int64_t id = json_get_int64(auth.c_str(), "client_id", 0);
    bool signed_in = false;
    std::string sessions;
    for (int i = 0; i < test_wait_ms(30000) / 50 && !signed_in; i++) {
        sessions = probe.request("{\"command\":\"list_sessions\",\"req_id\":" + std::to_string(11 + i) +
                                 ",\"client_id\":" + std::to_string(id) + "}");
        signed_in = sessions.find("\"client_name\":\"zevra-frontend\"") != std::string::npos;
        if (!signed_in) usleep(50 * 1000);
    }
    EXPECT_TRUE(signed_in) << sessions << client.errors();

    // A close (the window system's quit) ends the client with 0, signed out.
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

}  // namespace

}  // namespace client_window_test
