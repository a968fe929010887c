// The README's first screen, run as a newcomer runs it: every command it shows (its sh blocks and
// the commands in its text) from the top of the source tree, with the build this test belongs to.
// `make run` starts a station, the client command opens a real client on it under an X server of
// the test's own, where "Set up the station" shows; Ctrl+C ends the station as the text says; the
// password command sets the password a client then signs in with; the --help commands answer.
// `make test` is the command that runs this test: CI runs exactly it. Only the ports, the home and
// data folders and the display are this run's own.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "tests/client/client_road.h"
#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/readme_text.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace {

// A first screen of the README on a laptop's terminal or a repository page.
constexpr int kFirstScreenLines = 40;

// The folder this build is in: the programs' folder's parent.
std::string build_folder() {
    const std::string bin = ZEVRA_BIN_DIR;
    return bin.substr(0, bin.rfind('/'));
}

// Every command the first screen shows: its sh blocks, then the commands quoted in its text.
std::vector<std::string> first_screen_commands(const std::string &screen) {
    std::vector<std::string> out = shell_commands(screen);
    for (const char *prefix : {"make ", "build/bin/"}) {
        for (const std::string &span : quoted(screen, prefix)) {
            bool seen = false;
            for (const std::string &c : out) seen = seen || c == span;
            if (!seen) out.push_back(span);
        }
    }
    return out;
}

// The last line of text that is not empty.
std::string last_line(const std::string &text) {
    size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    const size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1) + 1);
}

struct ReadmeRun {
    TestTempDir dir{"zevra-readme-first"};
    uint16_t port = test_free_udp_port();
    std::vector<std::string> env() const {
        return {"HOME=" + dir.path, "XDG_CONFIG_HOME=" + dir.path + "/config",
                "XDG_DATA_HOME=" + dir.path + "/share", "ZEVRA_DATA_DIR=" + dir.path + "/data",
                "BUILD=" + build_folder()};
    }
    // A make command of the README, its station on this run's port and no web bridge.
    bool start_make(TestChild *c, std::vector<std::string> w) const {
        std::string args = "--port " + std::to_string(port) + " --ws 0";
        bool had = false;
        for (std::string &word : w)
            if (word.rfind("ARGS=", 0) == 0) {
                word += " " + args;
                had = true;
            }
        if (!had) w.push_back("ARGS=" + args);
        TestChildOptions o;
        o.env = env();
        o.cwd = ZEVRA_SOURCE_DIR;
        o.split_stderr = true;
        return c->start("/usr/bin/make", {w.begin() + 1, w.end()}, dir.path, o);
    }
};

// Ctrl+C in the terminal: the signal goes to make and everything it started. Make ends as an
// interrupted program does (130) once the station has stopped.
int interrupt(TestChild *c) {
    kill(-c->pid, SIGINT);
    return c->wait_exit(test_wait_ms(30000));
}

// True once the station the make command started says it runs; false when it ended first or the
// build and start outlast the time given.
bool station_up(TestChild *c) {
    for (int i = 0; i < test_wait_ms(240000) / 50; i++) {
        if (c->output().find("Press Ctrl+C to exit") != std::string::npos) return true;
        if (c->wait_exit(0) >= 0) return false;
        usleep(50 * 1000);
    }
    return false;
}

// The word after `option` in a command, without quotes ("" when there is none).
std::string word_after(const std::string &command, const std::string &option) {
    const size_t at = command.find(option + " ");
    if (at == std::string::npos) return "";
    const size_t from = at + option.size() + 1;
    return command.substr(from, command.find_first_of(" \"", from) - from);
}

// The client ended as a window manager or a session's end ends it.
int end_client(TestChild *c) {
    c->signal(SIGTERM);
    return c->wait_exit(test_wait_ms(30000));
}

}  // namespace

TEST(ReadmeFirstScreen, EveryCommandRunsAsWritten) {
    const std::string screen = readme_first_screen(kFirstScreenLines);
    // The way in is on the first screen, whole.
    for (const char *said : {"## Start here", "\"Start local daemon\"", "\"Set up the\nstation\"", "`zevra`",
                             "~/.local/share/zevra", "~/.config/zevra", "What goes to the internet"})
        EXPECT_NE(screen.find(said), std::string::npos) << said;
    EXPECT_NE(readme_text().find("\n## ", readme_text().find("## Start here") + 3), std::string::npos);
    EXPECT_LT(readme_text().find("\n## ", readme_text().find("## Start here") + 3), screen.size())
        << "the Start here section runs past the first screen";
    const std::vector<std::string> commands = first_screen_commands(screen);
    ASSERT_GE(commands.size(), 4u) << screen;

    ReadmeRun run;
    Xvfb x;
    ASSERT_TRUE(x.start(run.dir.path, "1366x768x24"));
    TestChild station;  // the station the client commands are pointed at
    int ran = 0;
    for (const std::string &command : commands) {
        SCOPED_TRACE(command);
        std::vector<std::string> w = words(command);
        if (command == "make test") {
            // It is what runs this test: CI runs exactly it.
            EXPECT_NE(test_read_file(ZEVRA_SOURCE_DIR "/.ci/run").find("\nmake test\n"), std::string::npos);
            ran++;
        } else if (w[0] == "make" && w.size() >= 2 && w[1] == "run") {
            const std::string given = word_after(command, "--password");
            // A station of its own for a password of its own: the first one still runs.
            ReadmeRun own;
            const ReadmeRun &where = given.empty() ? run : own;
            TestChild c;
            ASSERT_TRUE(where.start_make(&c, w));
            ASSERT_TRUE(station_up(&c)) << c.output() << c.errors();
            if (!given.empty()) {
                // The password given is the one a client signs in with, and the built-in one is not.
                ControlClient k(own.port);
                ASSERT_FALSE(control_wait_for_help(k).empty());
                EXPECT_GT(
                    json_get_int64(k.request("{\"command\":\"auth\",\"password\":\"" + given + "\"}").c_str(),
                                   "client_id", 0),
                    0);
                ControlClient z(own.port);
                EXPECT_EQ(json_get_int64(z.request("{\"command\":\"auth\",\"password\":\"zevra\"}").c_str(),
                                         "client_id", 0),
                          0);
                EXPECT_EQ(interrupt(&c), 130) << c.errors();
                EXPECT_EQ(last_line(c.output()), "Daemon stopped.") << c.output();
            } else {
                station = std::move(c);  // the client commands after it sign in on it
            }
            ran++;
        } else if (w[0] == "build/bin/zevra-client" && w.size() > 1 && w[1] != "--help") {
            ASSERT_GT(station.pid, 0) << "a client command before the station it points at";
            std::vector<std::string> args;
            for (size_t i = 1; i < w.size(); i++)
                args.push_back(w[i - 1] == "--port" ? std::to_string(run.port) : w[i]);
            const std::string log = run.dir.path + "/client-text.log";
            args.insert(args.end(), {"--text-log", log});
            TestChild client;
            ASSERT_TRUE(client_road::start_client(&client, run.dir, x.name(), args));
            // A fresh station: the client signs in and opens "Set up the station" with its steps.
            const bool shown = client_road::wait_for(
                [&] {
                    return client_road::log_has(log, "Set up the station") &&
                           client_road::log_has(log, "Callsign and grid") &&
                           client_road::log_has(log, "Lift the transmit inhibit");
                },
                60000);
            EXPECT_TRUE(shown) << test_read_file(log) << client.errors();
            XwdShot shot;
            EXPECT_TRUE(xwd_window_shot(x.name(), "Zevra Client", run.dir.path, &shot));
            EXPECT_EQ(end_client(&client), 0) << client.errors();
            ran++;
        } else if (w[0] == "build/bin/zevra-client" && w.size() == 1) {
            // Alone: the client opens its desktop without a station (the Connect window's "Start local
            // daemon" is the Connect window's own tests' to press).
            const std::string log = run.dir.path + "/alone-text.log";
            TestChild client;
            ASSERT_TRUE(
                client_road::start_client(&client, run.dir, x.name(), {"--no-connect", "--text-log", log}));
            // The tray says why it has no station.
            EXPECT_TRUE(
                client_road::wait_for([&] { return client_road::log_has(log, "no station chosen"); }, 60000))
                << test_read_file(log);
            EXPECT_EQ(end_client(&client), 0) << client.errors();
            ran++;
        } else if (w[0].rfind("build/bin/", 0) == 0) {
            TestChildOptions o;
            o.env = run.env();
            o.cwd = ZEVRA_SOURCE_DIR;
            o.split_stderr = true;
            TestChild c;
            ASSERT_TRUE(c.start(std::string(ZEVRA_SOURCE_DIR) + "/" + w[0], {w.begin() + 1, w.end()},
                                run.dir.path, o));
            EXPECT_EQ(c.wait_exit(test_wait_ms(30000)), 0) << c.output() << c.errors();
            if (command.find("--help") != std::string::npos) {
                EXPECT_NE(c.output().find("sage: "), std::string::npos) << c.output();  // Usage or usage
            }
            ran++;
        } else {
            ADD_FAILURE() << "a command of the first screen this test does not know: " << command;
        }
    }
    EXPECT_EQ(ran, int(commands.size()));
    // Ctrl+C stops the station, which says so last; nothing of make's follows.
    ASSERT_GT(station.pid, 0) << "the first screen starts no station";
    EXPECT_EQ(interrupt(&station), 130) << station.errors();
    EXPECT_EQ(last_line(station.output()), "Daemon stopped.") << station.output();
    EXPECT_EQ(station.errors().find("make: ***"), std::string::npos) << station.errors();
}

// `make run` with a callsign zevrad refuses ends with zevrad's own sentence, not with make's
// "Error 2", which reads like a failed build; nothing is saved.
TEST(ReadmeFirstScreen, ARefusedStartEndsWithZevradsSentence) {
    ReadmeRun run;
    TestChild c;
    ASSERT_TRUE(run.start_make(&c, {"make", "run", "ARGS=--callsign YOURCALL"}));
    c.wait_exit(test_wait_ms(240000));
    EXPECT_EQ(last_line(c.errors()).rfind("zevrad: --callsign 'YOURCALL' is not a callsign.", 0), 0u)
        << c.errors();
    EXPECT_EQ(c.errors().find("make: ***"), std::string::npos) << c.errors();
    EXPECT_EQ(c.errors().find("Error 2"), std::string::npos) << c.errors();
    EXPECT_EQ(c.output().find("Press Ctrl+C"), std::string::npos) << c.output();
    struct stat st;
    EXPECT_NE(stat((run.dir.path + "/data/zevra.db").c_str(), &st), 0);
}
