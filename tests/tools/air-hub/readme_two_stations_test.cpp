// The README's "Two stations on one machine", run as it is written: its commands are read from
// the README itself (the hub, the environment, both daemons), their folders are left for the
// daemons to make, and the control commands quoted in its text sign in, subscribe and send a line
// that B must receive. Only the ports and the temporary folder are this run's own.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/json.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/readme_text.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace {

std::string replaced(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(ReadmeTwoStations, TheCommandsRunAsWritten) {
    const std::string section = readme_section("Two stations on one machine");
    ASSERT_FALSE(section.empty()) << "README.md has no section \"Two stations on one machine\"";
    const std::vector<std::string> commands = shell_commands(section);
    ASSERT_FALSE(commands.empty());
    const std::vector<std::string> auth = quoted(section, "{\"command\":\"auth\"");
    const std::vector<std::string> subscribe = quoted(section, "{\"command\":\"subscribe\"");
    const std::vector<std::string> send = quoted(section, "{\"command\":\"send\"");
    ASSERT_EQ(auth.size(), 1u);
    // B to its messages, A to its notifications, in the order the text gives them.
    ASSERT_EQ(subscribe.size(), 2u);
    ASSERT_NE(subscribe[0].find("\"stream\":\"messages\""), std::string::npos) << subscribe[0];
    ASSERT_NE(subscribe[1].find("\"stream\":\"notifications\""), std::string::npos) << subscribe[1];
    ASSERT_EQ(send.size(), 1u);

    TestTempDir tmp("zevra-readme");
    ASSERT_FALSE(tmp.path.empty());
    const std::string bin = ZEVRA_BIN_DIR;
    TestChild hub;
    std::vector<std::unique_ptr<TestChild>> daemons;
    std::vector<uint16_t> control_ports;
    std::vector<std::string> env;
    std::string hub_address;
    for (const std::string &command : commands) {
        std::vector<std::string> w = words(command);
        if (w[0] == "make") {
            EXPECT_EQ(command, "make hub");  // the build has made both programs already
        } else if (w[0] == "export") {
            env.insert(env.end(), w.begin() + 1, w.end());
        } else if (w[0] == "build/bin/zevra-air-hub") {
            ASSERT_TRUE(hub.start(bin + "/zevra-air-hub", {w.begin() + 1, w.end()}, tmp.path));
            ASSERT_TRUE(hub.wait_for_output("listening on 127.0.0.1:", 30000)) << hub.output();
            const std::string out = hub.output();
            const size_t at = out.find("listening on ") + 13;
            hub_address = out.substr(at, out.find_first_of(" \n", at) - at);
        } else if (w[0] == "build/bin/zevrad") {
            ASSERT_FALSE(hub_address.empty()) << "a daemon before the hub";
            std::vector<std::string> args;
            for (size_t i = 1; i < w.size(); i++) {
                std::string a = replaced(w[i], "127.0.0.1:PORT", hub_address);
                if (a.rfind("/tmp/", 0) == 0) a = tmp.path + a.substr(4);  // under TMPDIR, folders not made
                if (w[i - 1] == "--port") {
                    control_ports.push_back(test_free_udp_port());
                    a = std::to_string(control_ports.back());
                }
                args.push_back(a);
            }
            TestChildOptions options;
            options.env = env;
            options.env.push_back("ZEVRA_DATA_DIR=" + tmp.path + "/unused");
            auto z = std::make_unique<TestChild>();
            ASSERT_TRUE(z->start(bin + "/zevrad", args, tmp.path, options));
            daemons.push_back(std::move(z));
        } else {
            ADD_FAILURE() << "a command this test does not know: " << command;
        }
    }
    ASSERT_EQ(daemons.size(), 2u);
    ASSERT_EQ(control_ports.size(), 2u);
    for (auto &z : daemons) ASSERT_TRUE(z->wait_for_output("Press Ctrl+C", 60000)) << z->output();

    // Sign in on each control port, subscribe B to its messages, send from A.
    ControlClient a(control_ports[0]), b(control_ports[1]);
    std::string ids[2];
    ControlClient *clients[2] = {&a, &b};
    for (int i = 0; i < 2; i++) {
        std::string answer;
        for (int tries = 0; tries < 60 && ids[i].empty(); tries++) {
            answer = clients[i]->request(auth[0], 1000);
            const int64_t id = json_get_int64(answer.c_str(), "client_id", 0);
            if (id > 0) ids[i] = std::to_string(id);
        }
        ASSERT_FALSE(ids[i].empty()) << answer << daemons[static_cast<size_t>(i)]->output();
    }
    auto with_id = [](const std::string &command, const std::string &id) {
        return command.substr(0, command.size() - 1) + ",\"client_id\":" + id + "}";
    };
    EXPECT_NE(b.request(with_id(subscribe[0], ids[1]), 5000).find("\"type\":\"subscribed\""), std::string::npos);
    EXPECT_NE(a.request(with_id(subscribe[1], ids[0]), 5000).find("\"type\":\"subscribed\""),
              std::string::npos);
    const std::string sent = a.request(with_id(send[0], ids[0]), 5000);
    EXPECT_EQ(sent.find("\"type\":\"error\""), std::string::npos) << sent;

    const std::string message = json_string_text(json_member(send[0].c_str(), "message"));
    const std::string dst = json_string_text(json_member(send[0].c_str(), "dst"));
    // The text says how the line arrives: base64 in body_b64, and the very text it shows.
    std::vector<char> b64(message.size() * 2 + 8);
    ASSERT_GT(base64_encode(reinterpret_cast<const uint8_t *>(message.data()), message.size(), b64.data(),
                            b64.size()),
              0);
    EXPECT_NE(section.find("`body_b64`"), std::string::npos);
    EXPECT_NE(section.find(std::string("`\"") + b64.data() + "\"`"), std::string::npos) << b64.data();
    bool heard = false;
    std::string last;
    for (int waited = 0; !heard && waited < 120; waited++) {
        ControlMessage m;
        if (!b.receive(&m, 1000) || m.type != CTRL_TYPE_EVENT) continue;
        last = m.text;
        if (m.text.find("\"stream\":\"messages\"") == std::string::npos) continue;
        if (m.text.find("\"sender\":\"N0AAA\"") == std::string::npos) continue;
        const std::string body = json_string_text(json_member(m.text.c_str(), "body_b64"));
        std::vector<uint8_t> bytes(body.size());
        const int64_t n = base64_decode(body.c_str(), body.size(), bytes.data(), bytes.size());
        heard = n >= 0 && std::string(bytes.begin(), bytes.begin() + n) == message;
    }
    EXPECT_TRUE(heard) << "B did not receive \"" << message << "\" for " << dst << "; last event: " << last
                       << "\nA: " << daemons[0]->output() << "\nB: " << daemons[1]->output();
    // A's operator sees B's acknowledgement, as the text promises.
    bool acked = false;
    for (int waited = 0; heard && !acked && waited < 120; waited++) {
        ControlMessage m;
        if (!a.receive(&m, 1000) || m.type != CTRL_TYPE_EVENT) continue;
        acked = m.text.find("\"stream\":\"notifications\"") != std::string::npos &&
                m.text.find("\"code\":\"message_acked\"") != std::string::npos;
    }
    EXPECT_TRUE(!heard || acked) << "A never got message_acked\nA: " << daemons[0]->output();
}

// The demonstration script explains itself and every option.
TEST(ReadmeTwoStations, TheScriptExplainsEveryOption) {
    TestTempDir tmp("zevra-readme");
    TestChild c;
    ASSERT_TRUE(c.start("/usr/bin/python3", {std::string(ZEVRA_SOURCE_DIR) + "/scripts/two-stations.py", "--help"},
                        tmp.path));
    ASSERT_EQ(c.wait_exit(30000), 0) << c.output();
    const std::string help = c.output();
    EXPECT_NE(help.find("Two stations on one machine: starts the simulated-air hub"), std::string::npos) << help;
    EXPECT_NE(help.find("Everything stops at the end"), std::string::npos) << "the description is cut: " << help;
    const size_t options = help.find("\noptions:\n");
    ASSERT_NE(options, std::string::npos) << help;
    std::istringstream lines(help.substr(options + 10));
    int explained = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  -", 0) != 0) continue;
        // "  --name VALUE   what it does", or the text on the next line when the name is long.
        const size_t gap = line.find("  ", 2);
        std::string text = gap == std::string::npos ? "" : line.substr(gap);
        if (text.find_first_not_of(' ') == std::string::npos) std::getline(lines, text);
        EXPECT_NE(text.find_first_not_of(' '), std::string::npos) << "no explanation: " << line;
        explained++;
    }
    EXPECT_GE(explained, 4) << help;  // --help, --bin, --air, --message
}

// Under noise where nothing gets through, the script says every few seconds what it waits for and
// how A's message stands, and gives up after the time it printed at the start (status 1), keeping
// the daemons' output in its folder.
TEST(ReadmeTwoStations, TheScriptSaysWhatItWaitsForAndGivesUpAfterTheTimeItPrinted) {
    TestTempDir tmp("zevra-readme-give-up");
    TestChild c;
    TestChildOptions opts;
    opts.env = {"TMPDIR=" + tmp.path};
    ASSERT_TRUE(c.start("/usr/bin/python3",
                        {std::string(ZEVRA_SOURCE_DIR) + "/scripts/two-stations.py", "--bin", ZEVRA_BIN_DIR,
                         "--noise-snr", "-20", "--give-up", "12"},
                        tmp.path, opts));
    ASSERT_EQ(c.wait_exit(test_wait_ms(120000)), 1) << c.output();
    const std::string out = c.output();
    EXPECT_NE(out.find("Waiting up to 12 s for B to receive it"), std::string::npos) << out;
    EXPECT_NE(out.find("s: waiting for B to receive it; A's message is "), std::string::npos) << out;
    EXPECT_NE(out.find("Gave up after 12 s: B had not received the message"), std::string::npos) << out;
    EXPECT_NE(out.find("The daemons' output is in " + tmp.path), std::string::npos) << out;
}
