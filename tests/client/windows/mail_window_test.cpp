// The Mail window as the operator meets it: zevra-client in a window under the test's own X
// server against the scripted daemon, which answers the mail list and logs every command. The
// Inbox shows the mail with its subject and the unread count; a click on the row asks the mail
// and marks it read, and the reader draws its sender.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/toolkit/vs_theme.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/client/client_road.h"

namespace mail_window_test {

namespace {

// The scripted daemon on a thread of its own: each command logged, answered from the table (ok
// for any other).
struct ScriptedStation {
    FakeDaemon fake;
    std::map<std::string, std::string> answers;
    std::mutex mu;
    std::vector<std::string> seen;
    std::atomic<bool> done{false};
    std::thread t;

    void start() {
        t = std::thread([this] {
            std::string cmd;
            while (!done.load())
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
        });
    }
    ~ScriptedStation() {
        done = true;
        if (t.joinable()) t.join();
    }
    // The commands of that name seen so far.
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

}  // namespace

TEST(MailWindow, InboxListsTheMailAndAClickReadsIt) {
    TestTempDir dir("zevra-mailwin");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    ScriptedStation st;
    st.answers = {
        {"auth", "{\"type\":\"auth\",\"client_id\":9,\"role\":\"operator\"}"},
        {"list_mail", "{\"type\":\"ok\",\"rows\":[{\"id\":41,\"from\":\"N0AAA\",\"subject\":\"Field day plan\","
                      "\"crc16\":4660,\"read\":false,\"received_ms\":1700000000000,\"attachment_count\":0}]}"},
        {"get_mail", "{\"type\":\"ok\",\"id\":41,\"from\":\"N0AAA\",\"subject\":\"Field day plan\",\"crc16\":4660,"
                     "\"to\":[\"N0BBB\"],\"received_ms\":1700000000000,\"body_b64\":\"TWVldCBhdCBub29uLg==\"}"},
    };
    st.start();
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = env_of(dir, x.name());
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(st.fake.port), "--password", "x",
                              "--open", "messages", "--solo", "--text-log", log},
                             dir.path, o));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Field day plan") && log_has(log, "Inbox (1)"); }))
        << test_read_file(log) << client.errors();
    // The screenshot: the Inbox row selected in the tree (the classic selection blue); the mail's
    // row lies under the filter row and the headings.
    XwdShot shot;
    ASSERT_TRUE(xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot));
    ASSERT_EQ(shot.w, 1280);
    EXPECT_EQ(shot.at(200, 106), 0x000080u) << "Inbox (1) is the folder shown";
    EXPECT_TRUE(st.named("get_mail").empty());
    EXPECT_TRUE(st.named("mark_read").empty());

    // A click on the row: the mail is asked for and marked read, and the reader shows it.
    TestChild click;
    TestChildOptions co;
    co.env = {"DISPLAY=" + x.name()};
    ASSERT_TRUE(click.start("/usr/bin/xdotool",
                            {"search", "--name", "Zevra Client", "mousemove", "--window", "%1", "700", "174", "click",
                             "1"},
                            dir.path, co));
    EXPECT_EQ(click.wait_exit(test_wait_ms(10000)), 0) << click.errors();
    ASSERT_TRUE(wait_for([&] { return log_has(log, "From: N0AAA"); })) << test_read_file(log);
    const std::vector<std::string> gets = st.named("get_mail"), marks = st.named("mark_read");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_NE(gets[0].find("\"id\":41"), std::string::npos) << gets[0];
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_NE(marks[0].find("\"id\":41,\"read\":true"), std::string::npos) << marks[0];
    EXPECT_TRUE(log_has(log, "Subject: Field day plan"));
    EXPECT_TRUE(log_has(log, "Meet at noon."));
    EXPECT_TRUE(log_has(log, "To: N0BBB"));
    ASSERT_TRUE(wait_for([&] {
        return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && shot.at(1000, 174) == 0x000080u;
    })) << "the row is selected";
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

}  // namespace mail_window_test

namespace mail_window_test {

TEST(MailWindow, ComposerTypedWithTheKeyboardSendsTheMail) {
    TestTempDir dir("zevra-mailcompose");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    ScriptedStation st;
    st.answers = {
        {"auth", "{\"type\":\"auth\",\"client_id\":9,\"role\":\"operator\"}"},
        {"list_mail", "{\"type\":\"ok\",\"rows\":[]}"},
    };
    st.start();
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = env_of(dir, x.name());
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(st.fake.port), "--password", "x",
                              "--open", "messages", "--solo", "--nav", "messages:compose", "--text-log", log},
                             dir.path, o));
    XwdShot shot;
    ASSERT_TRUE(wait_for([&] {
        return log_has(log, "New mail") && xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) &&
               shot.w == 1280 && shot.at(400, 10) == 0x000080u;
    })) << test_read_file(log) << client.errors();

    // To, Subject and Body typed as the operator would: a click in each, then the keys.
    auto xdo = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"search", "--name", "Zevra Client"});
        TestChild t;
        TestChildOptions to;
        to.env = {"DISPLAY=" + x.name()};
        if (!t.start("/usr/bin/xdotool", args, dir.path, to)) return false;
        return t.wait_exit(test_wait_ms(20000)) == 0;
    };
    auto type_into = [&](int px, int py, const std::string &text) {
        ASSERT_TRUE(xdo({"mousemove", "--window", "%1", std::to_string(px), std::to_string(py), "click", "1"}));
        ASSERT_TRUE(xdo({"windowfocus", "--sync", "%1", "type", "--delay", "40", text}));
    };
    // The fields move as the composer explains the route once To holds a callsign: each is found
    // in a fresh screenshot, the next field-coloured band down the column at x 800.
    const uint32_t field = vst_classic.field;
    auto field_below = [&](int from) {
        int at = -1;
        wait_for([&] {
            if (!xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot)) return false;
            for (int py = from; py < shot.h - 1 && at < 0; py++)
                if (shot.at(800, py) == field && shot.at(800, py - 1) != field) at = py;
            return at >= 0;
        });
        return at;
    };
    const int to_y = field_below(100);
    ASSERT_GT(to_y, 0);
    type_into(800, to_y + 8, "N0BBB");
    ASSERT_TRUE(wait_for([&] { return log_has(log, "N0BBB"); })) << test_read_file(log);
    const int subject_y = field_below(to_y + 20);
    ASSERT_GT(subject_y, 0);
    type_into(800, subject_y + 8, "Field day plan");
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Field day plan"); })) << test_read_file(log);
    const int body_y = field_below(subject_y + 20);
    ASSERT_GT(body_y, 0);
    type_into(800, body_y + 40, "Meet at noon.");
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Meet at noon."); })) << test_read_file(log);
    EXPECT_TRUE(st.named("send_mail").empty());
    // Send: its left end, clear of the toasts stacked at the bottom right (300 wide).
    ASSERT_TRUE(xdo({"mousemove", "--window", "%1", "964", "713", "click", "1"}));

    ASSERT_TRUE(wait_for([&] { return !st.named("send_mail").empty(); })) << test_read_file(log);
    const std::string send = st.named("send_mail")[0];
    EXPECT_NE(send.find("\"to\":[\"N0BBB\"]"), std::string::npos) << send;
    EXPECT_NE(send.find("\"subject\":\"Field day plan\""), std::string::npos) << send;
    EXPECT_NE(send.find("\"body\":\"Meet at noon.\""), std::string::npos) << send;
    EXPECT_TRUE(wait_for([&] { return log_has(log, "Mail queued: see Waiting to send."); })) << test_read_file(log);
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

}  // namespace mail_window_test

namespace mail_window_test {

// The program's start-up registers the built-in kinds before either way of running: the headless
// status line counts them.
TEST(MailWindow, TheProgramRegistersTheTwentySixBuiltInKinds) {
    TestTempDir dir("zevra-kinds");
    TestChild c;
    TestChildOptions o;
    o.env = {"XDG_CONFIG_HOME=" + dir.path + "/config", "ZEVRA_DATA_DIR=" + dir.path + "/data", "HOME=" + dir.path,
             "DISPLAY=", "WAYLAND_DISPLAY="};
    o.split_stderr = true;
    ASSERT_TRUE(c.start(ZEVRA_BIN_DIR "/zevra-client", {"--headless", "3", "--no-connect", "--open", "messages"},
                        dir.path, o));
    ASSERT_EQ(c.wait_exit(test_wait_ms(60000)), 3) << c.errors();  // no station named
    EXPECT_NE(c.output().find("\"windows\":1,\"registered\":26,"), std::string::npos) << c.output();
}

// The Mailbox (net) folder against the scripted daemon: choosing it asks the mail server status
// each time, and the first line reads "Loading mailserver status..." until the answer.
TEST(MailWindow, MailboxFolderAsksTheStatusEachTimeItIsChosen) {
    TestTempDir dir("zevra-mailbox-net");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    ScriptedStation st;
    st.answers = {
        {"auth", "{\"type\":\"auth\",\"client_id\":9,\"role\":\"operator\"}"},
        {"list_mail", "{\"type\":\"ok\",\"rows\":[]}"},
    };
    st.start();
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = env_of(dir, x.name());
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(st.fake.port), "--password", "x",
                              "--open", "messages", "--solo", "--text-log", log},
                             dir.path, o));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Mailbox (net)") && log_has(log, "Inbox"); })) << test_read_file(log);
    auto xdo = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"search", "--name", "Zevra Client"});
        TestChild t;
        TestChildOptions to;
        to.env = {"DISPLAY=" + x.name()};
        if (!t.start("/usr/bin/xdotool", args, dir.path, to)) return false;
        return t.wait_exit(test_wait_ms(20000)) == 0;
    };
    auto click = [&](int px, int py) {
        xdo({"mousemove", "--window", "%1", std::to_string(px), std::to_string(py)});
        xdo({"mousedown", "1"});
        xdo({"mouseup", "1"});
    };
    XwdShot shot;
    // Choosing the folder in the tree (Mailbox (net) under Drafts; Inbox at the top) asks each time.
    for (size_t n = 1; n <= 2; n++) {
        ASSERT_TRUE(wait_for([&] {
            if (st.named("get_mailserver_status").size() >= n) return true;
            click(70, 226);
            return st.named("get_mailserver_status").size() >= n;
        })) << client.errors();
        click(70, 106);
    }
    // The folder shown again (its tree row in the selection colour).
    ASSERT_TRUE(wait_for([&] {
        if (xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && shot.w == 1280 &&
            shot.at(200, 226) == 0x000080u)
            return true;
        click(70, 226);
        return false;
    }));
    // Until the answer comes the first line reads so.
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Loading mailserver status..."); })) << test_read_file(log);
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Check via radio"); })) << test_read_file(log);
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

// "Check via radio" in the Mailbox (net) folder asks the station for a radio check with the detail
// wanted, then shows "Asked (Ns)" counting down the answer's cooldown, in which a click asks
// nothing; once it ends the button is back and asks again.
TEST(MailWindow, CheckViaRadioIsSpacedByTheAnswersCooldown) {
    TestTempDir dir("zevra-mailbox-ota");
    Xvfb x;
    ASSERT_TRUE(x.start(dir.path, "1280x800x24")) << "Xvfb did not start";
    ScriptedStation st;
    st.answers = {
        {"auth", "{\"type\":\"auth\",\"client_id\":9,\"role\":\"operator\"}"},
        {"list_mail", "{\"type\":\"ok\",\"rows\":[]}"},
        {"mail_check_ota", "{\"type\":\"ok\",\"cooldown_s\":8}"},
    };
    st.start();
    const std::string log = dir.path + "/text.log";
    TestChild client;
    TestChildOptions o;
    o.env = env_of(dir, x.name());
    o.split_stderr = true;
    ASSERT_TRUE(client.start(ZEVRA_BIN_DIR "/zevra-client",
                             {"--host", "127.0.0.1", "--port", std::to_string(st.fake.port), "--password", "x",
                              "--open", "messages", "--solo", "--nav", "messages:mailbox", "--text-log", log},
                             dir.path, o));
    ASSERT_TRUE(wait_for([&] { return log_has(log, "Check via radio"); }))
        << test_read_file(log) << client.errors();
    auto xdo = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"search", "--name", "Zevra Client"});
        TestChild t;
        TestChildOptions to;
        to.env = {"DISPLAY=" + x.name()};
        if (!t.start("/usr/bin/xdotool", args, dir.path, to)) return false;
        return t.wait_exit(test_wait_ms(20000)) == 0;
    };
    auto click = [&](int px, int py) {
        xdo({"mousemove", "--window", "%1", std::to_string(px), std::to_string(py)});
        xdo({"mousedown", "1"});
        xdo({"mouseup", "1"});
    };
    // An idle client draws no frames: the pointer moved aside keeps them coming.
    int k = 0;
    auto nudge = [&] { xdo({"mousemove", "--window", "%1", std::to_string(1100 + (++k % 2)), "700"}); };
    XwdShot shot;
    // The folder drawn: its row in the tree in the selection colour.
    ASSERT_TRUE(wait_for([&] {
        nudge();
        return xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) && shot.w == 1280 &&
               shot.at(200, 226) == 0x000080u;
    }));
    // The button right of "Check via internet", under the first two lines.
    const int bx = 585, by = 149;
    click(bx, by);
    ASSERT_TRUE(wait_for([&] { return !st.named("mail_check_ota").empty(); })) << test_read_file(log);
    const std::vector<std::string> asked = st.named("mail_check_ota");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("\"detail\":true"), std::string::npos) << asked[0];
    // The answer's cooldown counts down in place of the button; a click there asks nothing.
    ASSERT_TRUE(wait_for([&] { nudge(); return log_has(log, "Asked (7s)") || log_has(log, "Asked (6s)"); }))
        << test_read_file(log);
    click(bx, by);
    ASSERT_TRUE(wait_for([&] { nudge(); return log_has(log, "Asked (4s)"); })) << test_read_file(log);
    EXPECT_EQ(st.named("mail_check_ota").size(), 1u);
    ASSERT_TRUE(wait_for([&] { nudge(); return log_has(log, "Asked (1s)"); })) << test_read_file(log);
    // Then the button again, which asks again.
    ASSERT_TRUE(wait_for([&] {
        nudge();
        if (!xwd_window_shot(x.name(), "Zevra Client", dir.path, &shot) || shot.w != 1280) return false;
        int ink = 0;  // the label in the text colour, where the count-down was dim
        for (int py = by - 8; py < by + 8; py++)
            for (int px = bx - 70; px < bx + 70; px++) ink += shot.at(px, py) == vst_classic.text;
        return ink > 20;
    })) << test_read_file(log);
    click(bx, by);
    ASSERT_TRUE(wait_for([&] { return st.named("mail_check_ota").size() >= 2; })) << test_read_file(log);
    EXPECT_EQ(st.named("mail_check_ota").size(), 2u);
    client.signal(SIGTERM);
    EXPECT_EQ(client.wait_exit(test_wait_ms(30000)), 0) << client.errors();
}

}  // namespace mail_window_test
