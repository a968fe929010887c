// A hostile station against the Chat as the operator meets it: zevra-client in a window under the
// test's own X server, on the chat with N0BBB, signed in to a scripted daemon that leaves its
// first ask for the chat list unanswered and damages the next answers (cut short, followed by
// junk, holding a zero byte, 100,000 nested brackets), and whose events between ordinary lines
// are damaged too or carry hostile strings
// (64 KiB, "%n", bytes that are not UTF-8, an escaped zero, a lone surrogate). Every ordinary
// line after an attack is drawn, the list the station gives once it answers properly is drawn,
// and the client quits cleanly.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/platform.h"
#include "tests/client/client_road.h"
#include "tests/client/scripted_station.h"
#include "tests/client/xvfb.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"

namespace chat_hostile_road_test {

namespace {

using client_road::base64_of;
using client_road::log_has;
using client_road::wait_for;

// A chat line heard from N0BBB, as a station publishes it.
std::string line_event(int id, const std::string &text, const std::string &sender = "N0BBB") {
    return R"({"type":"event","stream":"messages","id":)" + std::to_string(id) + R"(,"arrived_ms":)" +
           std::to_string(platform_wall_ms()) + R"(,"sender":")" + sender +
           R"(","dst":"N0AAA","snr_db":3.0,"kind":1,"is_emergency":false,"bytes":)" +
           std::to_string(text.size()) + R"(,"body_b64":")" + base64_of(text) + R"("})";
}

// The damaged forms of a text.
std::string cut(const std::string &t) { return t.substr(0, t.size() * 2 / 3); }
std::string junk(const std::string &t) { return t + "}]xyz"; }
std::string with_nul(const std::string &t) {
    return t.substr(0, t.size() / 2) + std::string(1, '\0') + t.substr(t.size() / 2);
}
std::string nested(const std::string &t) {
    return t.substr(0, t.size() - 1) + R"(,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
}

}  // namespace

TEST(ChatHostileRoad, DamagedAnswersAndEventsNeverSilenceTheChat) {
    TestTempDir dir("zevra-chat-hostile");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    ScriptedStation st;
    st.answers["auth"] = R"({"type":"auth","client_id":9,"role":"administrator"})";
    st.answers["get_config"] = R"({"type":"ok","callsign":"N0AAA","grid":"EM10aa"})";
    const std::string list =
        R"({"type":"messages","messages":[{"id":1,"kind":1,"length":21,"first_heard_ms":)" +
        std::to_string(platform_wall_ms() - 60000) +
        R"(,"sender":"N0BBB","receiver":"N0AAA","preview":"a line the station lists"}]})";
    st.first_answers["get_messages"] = {cut(list), junk(list), with_nul(list), std::string(100000, '['),
                                        nested(list)};
    st.answers["get_messages"] = list;
    st.silent.insert("get_messages");  // the first ask goes unanswered
    st.start();

    const std::string log = dir.path + "/text.log";
    TestChild client;
    ASSERT_TRUE(client_road::start_client(&client, dir, x.name(),
                                          {"--host", "127.0.0.1", "--port", std::to_string(st.fake.port),
                                           "--password", "x", "--nav", "chat:N0BBB", "--text-log", log}));
    ASSERT_TRUE(wait_for([&] {
        return log_has(log, "Chat with N0BBB") && !st.named("get_messages").empty();
    })) << test_read_file(log)
        << client.errors();

    // A line heard while the list's ask goes unanswered; the station answers from now on.
    st.push(line_event(99, "a line heard while the list waits"));
    EXPECT_TRUE(wait_for([&] { return log_has(log, "a line heard while the list waits"); }))
        << client.errors();
    {
        std::lock_guard<std::mutex> lock(st.mu);
        st.silent.clear();
    }

    // Each attack, then an ordinary line: the line is drawn.
    const std::string calm = line_event(100, "a calm line");
    struct attack {
        const char *name;
        std::string event;
    };
    const attack attacks[] = {
        {"an event cut short", cut(calm)},
        {"an event followed by junk", junk(calm)},
        {"an event holding a zero byte", with_nul(calm)},
        {"an event of 100,000 nested brackets", nested(calm)},
        {"a 64 KiB member", calm.substr(0, calm.size() - 1) + R"(,"x":")" + std::string(65536, 'a') + "\"}"},
        {"a 64 KiB line", line_event(101, std::string(65536, 'b'))},
        {"a sender of %n", line_event(102, "percent line", "%n%n%s")},
        {"a sender not UTF-8", line_event(103, "bytes line", "\xff\xfe\xc3")},
        {"an escaped zero", line_event(104, "zero line", "N0\\u0000BBB")},
        {"a lone surrogate", line_event(105, "surrogate \xed\xa0\x80 line", "\\ud800x")},
    };
    int id = 200;
    for (const attack &a : attacks) {
        SCOPED_TRACE(a.name);
        st.push(a.event);
        const std::string after = std::string("after ") + a.name;
        const auto t0 = std::chrono::steady_clock::now();
        st.push(line_event(id++, after));
        EXPECT_TRUE(wait_for([&] { return log_has(log, after); })) << test_read_file(log) << client.errors();
        std::printf("%s: drawn after %.0f ms\n", after.c_str(),
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    // The station's own list, once it answers it whole.
    EXPECT_TRUE(wait_for([&] { return log_has(log, "a line the station lists"); }))
        << st.named("get_messages").size() << " asks\n"
        << client.errors();
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
    EXPECT_EQ(client.errors().find("runtime error"), std::string::npos) << client.errors();
}

}  // namespace chat_hostile_road_test
