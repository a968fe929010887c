// The Rig control page's visit as the running program makes it: zevra-client in a window under the
// test's own X server, opened at Rig control, against the scripted daemon, which keeps every command
// that arrives. Nothing of the visit goes out before the sign-in is answered; once it is, the page
// asks its five entry requests and then keeps asking the rig status and the serial ports while it
// shows, with nobody touching the program.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace rig_visit_road_test {

namespace {

using client_road::env_of;
using client_road::log_has;
using client_road::wait_for;

// The scripted station: holds the sign-in back until the test lets it go, answers it then, and
// answers every other command "ok", keeping each command's name in arrival order.
struct HeldSignIn {
    FakeDaemon fake;
    std::mutex mu;
    std::vector<std::string> names;
    std::string held;
    std::atomic<bool> release{false}, done{false};
    std::thread t;

    void start() {
        t = std::thread([this] {
            std::string cmd;
            while (!done.load()) {
                if (release.load()) {
                    std::lock_guard<std::mutex> lock(mu);
                    if (!held.empty()) {
                        fake.answer(held, "{\"type\":\"auth\",\"client_id\":7,\"role\":\"operator\"}");
                        held.clear();
                    }
                }
                if (!fake.next_command(&cmd, 20)) continue;
                const std::string name = fake_command_name(cmd);
                std::lock_guard<std::mutex> lock(mu);
                names.push_back(name);
                if (name == "auth") {
                    held = cmd;  // answered on the next turn once released
                } else if (name == "get_config") {
                    fake.answer(cmd, "{\"type\":\"config\",\"callsign\":\"N0AAA\",\"grid\":\"DM79\"}");
                } else {
                    fake.answer(cmd, "{\"type\":\"ok\"}");
                }
            }
        });
    }
    void stop() {
        done = true;
        if (t.joinable()) t.join();
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mu);
        return names;
    }
    int count(const std::string &name) {
        int n = 0;
        for (const std::string &s : seen()) n += s == name;
        return n;
    }
};

const char *const kEntry[] = {"get_rig", "list_rigs", "list_serial_ports", "get_radio_self_test", "get_rig_settings"};
const char *const kVisitOnly[] = {"list_rigs", "list_serial_ports", "get_radio_self_test", "rig_status"};

}  // namespace

TEST(RigVisitRoad, NothingBeforeSignInThenTheEntryRequestsAndTheRefreshes) {
    TestTempDir dir("zevra-rig-visit");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    HeldSignIn st;
    st.start();
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = env_of(dir, x.name());
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(st.fake.port), "--password", "pw",
                              "--open", "settings", "--solo", "--nav", "settings:rig", "--text-log", log},
                             dir.path, o));
    // The page shows while the sign-in waits for its answer.
    ASSERT_TRUE(wait_for([&] { return log_has(log, "1. Select your radio") && st.count("auth") > 0; }))
        << test_read_file(log) << client.errors();
    // Two more frames' worth of text log, still unanswered: the page drew them without a link.
    const size_t drawn = test_read_file(log).size();
    ASSERT_TRUE(wait_for([&] { return test_read_file(log).size() > drawn; })) << client.errors();
    for (const char *name : kVisitOnly) EXPECT_EQ(st.count(name), 0) << name << " went out before the sign-in";

    st.release = true;
    // Signed in: the entry requests, then the rig status every 3 s and the ports every 4 s while
    // the page shows, with no input at all.
    ASSERT_TRUE(wait_for([&] { return st.count("rig_status") >= 3 && st.count("list_serial_ports") >= 3; }, 60000))
        << test_read_file(log) << client.errors();
    const std::vector<std::string> seen = st.seen();
    size_t first_status = 0;
    while (seen[first_status] != "rig_status") first_status++;
    for (const char *name : kEntry) {
        bool before = false;
        for (size_t i = 0; i < first_status; i++) before |= seen[i] == name;
        EXPECT_TRUE(before) << name << " is not among the entry requests";
    }
    // The station's lists of rig files and the self test's state are not asked at the ports' pace.
    EXPECT_LT(st.count("list_rigs"), st.count("list_serial_ports"));
    EXPECT_LT(st.count("get_radio_self_test"), st.count("rig_status"));

    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
    st.stop();
}

}  // namespace rig_visit_road_test
