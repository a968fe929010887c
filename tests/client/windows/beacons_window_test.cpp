// The Beacons window as the operator meets it: zevra-client maximised under the test's own X
// server against the scripted daemon, which holds the stored slots and logs every command. A
// slot is sent with its callsign marks filled in, an empty one sends nothing, sixteen is the
// most, and a deletion moves the last slot into the gap and is saved once, after the edits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/toolkit/vs_theme.h"
#include "common/base64.h"
#include "common/control_datagram.h"
#include "common/json.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/client/client_road.h"

namespace beacons_window_test {

namespace {

// The scripted daemon on a thread of its own: each command logged and answered from the table
// (ok for any other), and the events handed to push() sent from the same thread.
struct ScriptedStation {
    FakeDaemon fake;
    std::map<std::string, std::string> answers;
    std::mutex mu;
    std::vector<std::string> seen, events;
    std::atomic<bool> done{false};
    std::thread t;

    void start() {
        t = std::thread([this] {
            std::string cmd;
            while (!done.load()) {
                if (fake.next_command(&cmd, 20)) {
                    const std::string name = fake_command_name(cmd);
                    std::string answer = "{\"type\":\"ok\"}";
                    {
                        std::lock_guard<std::mutex> lock(mu);
                        seen.push_back(cmd);
                        const auto it = answers.find(name);
                        if (it != answers.end()) answer = it->second;
                    }
                    fake.answer(cmd, answer);
                }
                std::vector<std::string> out;
                {
                    std::lock_guard<std::mutex> lock(mu);
                    out.swap(events);
                }
                for (const std::string &e : out) fake.send(CTRL_TYPE_EVENT, e);
            }
        });
    }
    ~ScriptedStation() {
        done = true;
        if (t.joinable()) t.join();
    }
    void push(const std::string &event) {
        std::lock_guard<std::mutex> lock(mu);
        events.push_back(event);
    }
    std::vector<std::string> named(const std::string &name) {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<std::string> out;
        for (const std::string &c : seen)
            if (fake_command_name(c) == name) out.push_back(c);
        return out;
    }
};

using client_road::env_of;

using client_road::wait_for;

using client_road::log_has;

// The client and its X server, maximised on the Beacons window.
struct Station {
    TestTempDir dir{"zevra-beaconswin"};
    Xvfb x;
    ScriptedStation st;
    TestChild client;
    std::string log;

    bool start(const std::string &beacons) {
        if (!x.start(dir.path, "1280x800x24")) return false;
        st.answers = {{"auth", "{\"type\":\"auth\",\"client_id\":9,\"role\":\"operator\"}"}, {"list_beacons", beacons},
                      {"get_config", "{\"type\":\"ok\",\"callsign\":\"N0AAA\"}"}};
        st.start();
        log = dir.path + "/text.log";
        TestChildOptions o;
        o.env = env_of(dir, x.name());
        o.split_stderr = true;
        return client.start(ZEVRA_BIN_DIR "/zevra-client",
                            {"--host", "127.0.0.1", "--port", std::to_string(st.fake.port), "--password", "x", "--open",
                             "beacons", "--solo", "--text-log", log},
                            dir.path, o);
    }
    bool xdo(std::vector<std::string> args) {
        args.insert(args.begin(), {"search", "--name", "Zevra Client"});
        TestChild t;
        TestChildOptions to;
        to.env = {"DISPLAY=" + x.name()};
        if (!t.start("/usr/bin/xdotool", args, dir.path, to)) return false;
        return t.wait_exit(test_wait_ms(20000)) == 0;
    }
    bool click(int px, int py) {
        return xdo({"mousemove", "--window", "%1", std::to_string(px), std::to_string(py), "click", "1"});
    }
    bool type(const std::string &text) { return xdo({"windowfocus", "--sync", "%1", "type", "--delay", "40", text}); }
    bool shot(XwdShot *s) { return xwd_window_shot(x.name(), "Zevra Client", dir.path, s) && s->w == 1280; }
    void stop() {
        client.signal(SIGTERM);
        client.wait_exit(test_wait_ms(30000));
    }
};

}  // namespace

const char *const kThree =
    "{\"type\":\"ok\",\"beacons\":[{\"label\":\"CQ\",\"dst\":\"0CQCQCQ\",\"body\":\"CQ DE %CALLSIGN% %CALLSIGN% K\"},"
    "{\"label\":\"QRZ\",\"dst\":\"N0BBB\",\"body\":\"QRZ\"},{\"label\":\"SEVENTY3\",\"dst\":\"N0CCC\",\"body\":\"73\"}]}";

TEST(BeaconsWindow, ASlotIsSentWithTheCallsignAndADeletionIsSavedOnce) {
    Station s;
    ASSERT_TRUE(s.start(kThree)) << "the client did not start";
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "3 / 16 slots") && log_has(s.log, "SEVENTY3"); }))
        << test_read_file(s.log) << s.client.errors();
    // The first row's SEND: the callsign in both places.
    ASSERT_TRUE(s.click(1211, 84));
    ASSERT_TRUE(wait_for([&] { return !s.st.named("send").empty(); })) << test_read_file(s.log);
    const std::string sent = s.st.named("send")[0];
    EXPECT_NE(sent.find("\"dst\":\"0CQCQCQ\""), std::string::npos) << sent;
    EXPECT_NE(sent.find("\"message\":\"CQ DE N0AAA N0AAA K\""), std::string::npos) << sent;
    EXPECT_TRUE(s.st.named("set_beacons").empty()) << "nothing changed, nothing saved";

    // The first row selected shows its preview; Delete moves the third into its place, and the
    // slots are saved once, after the change.
    ASSERT_TRUE(s.click(60, 84));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "Preview: CQ DE N0AAA N0AAA K"); })) << test_read_file(s.log);
    ASSERT_TRUE(s.click(260, 714));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "2 / 16 slots"); })) << test_read_file(s.log);
    ASSERT_TRUE(wait_for([&] { return !s.st.named("set_beacons").empty(); })) << test_read_file(s.log);
    // The slots go as base64 of their saved text.
    char *b64 = json_get_string(s.st.named("set_beacons")[0].c_str(), "beacons");
    ASSERT_NE(b64, nullptr);
    char text[4096] = {};
    const int64_t n = base64_decode(b64, std::strlen(b64), text, sizeof text - 1);
    std::free(b64);
    ASSERT_GT(n, 0);
    const std::string saved(text, size_t(n));
    const size_t third = saved.find("SEVENTY3"), second = saved.find("QRZ");
    ASSERT_NE(third, std::string::npos) << saved;
    ASSERT_NE(second, std::string::npos) << saved;
    EXPECT_LT(third, second) << "the third slot takes the first place: " << saved;
    EXPECT_EQ(saved.find("CQ DE"), std::string::npos) << saved;
    EXPECT_EQ(s.st.named("set_beacons").size(), 1u);
    s.stop();
}

TEST(BeaconsWindow, SixteenSlotsAtMostAndAnEmptyOneSendsNothing) {
    Station s;
    ASSERT_TRUE(s.start(kThree)) << "the client did not start";
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "3 / 16 slots"); })) << test_read_file(s.log) << s.client.errors();
    ASSERT_TRUE(s.click(56, 50));
    ASSERT_TRUE(wait_for([&] { return log_has(s.log, "4 / 16 slots") && log_has(s.log, "Slot 4"); }))
        << test_read_file(s.log);
    // The new slot is selected, addressed to everyone and empty: its SEND sends nothing, while the
    // first slot's SEND, pressed after it, goes out.
    ASSERT_TRUE(s.click(1211, 84 + 3 * 32));
    ASSERT_TRUE(s.click(1211, 84));
    ASSERT_TRUE(wait_for([&] { return !s.st.named("send").empty(); })) << test_read_file(s.log);
    EXPECT_EQ(s.st.named("send").size(), 1u);
    EXPECT_NE(s.st.named("send")[0].find("CQ DE N0AAA"), std::string::npos);
    // Up to sixteen, one press at a time; the seventeenth press changes nothing (seen once the
    // press after it, a SEND, has been taken).
    for (int n = 5; n <= 16; n++) {
        ASSERT_TRUE(s.click(56, 50));
        const std::string count = std::to_string(n) + " / 16 slots";
        ASSERT_TRUE(wait_for([&] { return log_has(s.log, count); })) << count << "\n" << test_read_file(s.log);
    }
    ASSERT_TRUE(s.click(56, 50));
    ASSERT_TRUE(s.click(1211, 84));
    ASSERT_TRUE(wait_for([&] { return s.st.named("send").size() == 2; })) << test_read_file(s.log);
    EXPECT_FALSE(log_has(s.log, "Slot 17"));
    EXPECT_FALSE(log_has(s.log, "17 / 16"));
    s.stop();
}

}  // namespace beacons_window_test
