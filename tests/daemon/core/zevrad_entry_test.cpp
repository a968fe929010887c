// Starts the real zevrad program as a child with a temporary data directory.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "common/env_settings.h"
#include "daemon/core/cmdline.h"
#include "tests/daemon/core/control_fixture.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/zevrad_child.h"

// This file's own namespace: the folder's tests compile as one unit, where its helpers
// could otherwise clash with another file's.
namespace zevrad_entry_test {

namespace {

void write_file(const std::string &path, const std::string &text, mode_t mode = 0644) {
    test_write_file(path, text);
    chmod(path.c_str(), mode);
}

uint64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// Runs program with args; stdout and stderr go to files of their own in dir; env entries are
// NAME=VALUE.
TestChild start(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
                const std::vector<std::string> &env = {}) {
    TestChildOptions options;
    options.env = env;
    options.split_stderr = true;
    TestChild c;
    c.start(program, args, dir, options);
    return c;
}

const std::string kZevrad = std::string(ZEVRA_BIN_DIR) + "/zevrad";

// Runs zevrad to its end with a data directory of its own.
TestChild run_to_end(const std::vector<std::string> &args, const TestTempDir &dir, int *code) {
    TestChild c = start(kZevrad, args, dir.path, {"ZEVRA_DATA_DIR=" + dir.path + "/data"});
    *code = c.wait_exit();
    return c;
}

// A copy of zevrad in a folder of its own, so tests decide what lies beside it.
std::string install_copy(const std::string &folder) {
    mkdir(folder.c_str(), 0755);
    std::string dst = folder + "/zevrad";
    std::string cmd = "cp '" + kZevrad + "' '" + dst + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    return dst;
}

// A stand-in bridge: records its arguments and its pid, then sleeps until stopped.
void install_fake_bridge(const std::string &folder, const std::string &record) {
    mkdir(folder.c_str(), 0755);
    write_file(folder + "/zevrad-ws-bridge",
               "#!/bin/sh\necho $$ > '" + record + ".pid'\nprintf '%s\\n' \"$@\" > '" + record +
                   "'\nexec sleep 60\n",
               0755);
}

// What a stand-in bridge wrote to path, once something is there (up to 5 s), read a moment later
// so that all of it is.
std::string written_text(const std::string &path) {
    const uint64_t end = now_ms() + test_wait_ms(5000);
    while (test_read_file(path).empty() && now_ms() < end) usleep(10000);
    usleep(100000);
    return test_read_file(path);
}

bool process_alive(pid_t pid) { return kill(pid, 0) == 0; }

}  // namespace

TEST(ZevradEntry, VersionAndHelp) {
    TestTempDir dir("zevrad_entry");
    int code = 0;
    TestChild v = run_to_end({"--version"}, dir, &code);
    EXPECT_EQ(code, 0);
    std::string line = v.output();
    EXPECT_EQ(line.rfind("zevrad ", 0), 0u);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_NE(line.find("(linux-"), std::string::npos);

    for (const char *h : {"--help", "-h"}) {
        TestChild c = run_to_end({h}, dir, &code);
        EXPECT_EQ(code, 0);
        std::string help = c.output();
        EXPECT_EQ(help.rfind("zevrad - the Zevra station daemon\n", 0), 0u);
        for (const char *section :
             {"Station:", "Hardware:", "Transmit inhibit:", "Client access (who can connect to this daemon):",
              "Web client (operators use a browser instead of installing anything):", "Storage:",
              "Testing (no radio involved):", "Updates and telemetry (pre-release builds):", "Examples:",
              "--fetch-release-archive", "--cat-wire-log"})
            EXPECT_NE(help.find(section), std::string::npos) << section;
        // Nothing this build has is called missing: the client, the inhibit's lift, the CAT wire log.
        for (const char *missing : {"not built yet", "Not in this build yet", "no radio control yet"})
            EXPECT_EQ(help.find(missing), std::string::npos) << missing << "\n" << help;
        EXPECT_NE(help.find("zevra-client"), std::string::npos) << help;
        EXPECT_NE(help.find("lifts the inhibit from a signed-in client (the control command set_tx_inhibit"),
                  std::string::npos)
            << help;
        EXPECT_NE(help.find("  --cat-wire-log       record every byte to and from the radio's CAT port"),
                  std::string::npos)
            << help;
        EXPECT_EQ(help.find("pipewire (Linux)"), std::string::npos);
        EXPECT_NE(help.find("--transmit-at-start"), std::string::npos);
        // Every address the station may reach, with when and what turns it off; the exit statuses.
        for (const char *said :
             {"Internet (what this station fetches, over https only, and what turns it off):",
              "https://zevra.org/mappacks/manifest.json: the map-pack list, when a client signs in",
              "off: the \"Zevra map packs\" source", "https://zevra.org/rigs/manifest.json",
              "https://zevra.org/applets/manifest.json", "the mail server the operator set (none at first)",
              "only once the telemetry\n      notice is accepted; off: --no-telemetry", "Exit status:\n",
              "  0  the station ran and was stopped", "  1  the station could not start",
              "  2  a mistake on the command line", "  3  another zevrad runs on this station database"})
            EXPECT_NE(help.find(said), std::string::npos) << said << "\n" << help;
    }
    // No data directory, lock or run log is made for these.
    struct stat st;
    EXPECT_NE(stat((dir.path + "/data").c_str(), &st), 0);
}

// The options the help lists are the options the command line accepts, both ways: every line of the
// help that names an option names one the parser takes (with a value where it wants one), and every
// option the parser takes is listed.
TEST(ZevradEntry, TheHelpListsExactlyTheOptionsAccepted) {
    TestTempDir dir("zevrad_entry");
    int code = 0;
    const std::string help = run_to_end({"--help"}, dir, &code).output();
    ASSERT_EQ(code, 0);
    std::vector<std::string> listed;
    for (size_t at = 0; at < help.size();) {
        const size_t end = std::min(help.find('\n', at), help.size());
        const std::string line = help.substr(at, end - at);
        if (line.rfind("  -", 0) == 0) listed.push_back(line.substr(2, line.find(' ', 2) - 2));
        at = end + 1;
    }
    std::vector<std::string> accepted;
    for (int i = 0; zevrad_cmdline_option_name(i); i++) accepted.push_back(zevrad_cmdline_option_name(i));
    EXPECT_EQ(listed, accepted) << help;

    // Each one listed, given alone (with a value the parser takes where it wants one), is accepted.
    // --loopback and --node set the simulated air's environment, put back afterwards.
    std::vector<std::pair<const char *, std::string>> kept;
    for (const char *v : {"MULTI_LOOPBACK_ADDR", "MULTI_LOOPBACK_NODE"})
        if (const char *had = std::getenv(v)) kept.emplace_back(v, had);
    for (const std::string &name : listed) {
        std::vector<std::string> words = {"zevrad", name};
        if (zevrad_cmdline_option_takes_value(name.c_str()))
            words.push_back(name == "--port"       ? "8488"
                            : name == "--ws"       ? "0"
                            : name == "--audio"    ? "null"
                            : name == "--callsign" ? "N0AAA"
                            : name == "--grid"     ? "FN31pr"
                            : name == "--node"     ? "1"
                                                   : "x");
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(w.data());
        char *out_text = nullptr, *err_text = nullptr;
        size_t out_size = 0, err_size = 0;
        FILE *out = open_memstream(&out_text, &out_size);
        FILE *err = open_memstream(&err_text, &err_size);
        zevrad_cmdline cl;
        const int rc = zevrad_cmdline_parse(static_cast<int>(argv.size()), argv.data(), &cl, out, err);
        std::fclose(out);
        std::fclose(err);
        EXPECT_TRUE(rc == ZEVRAD_CMDLINE_RUN || rc == ZEVRAD_CMDLINE_FETCH || rc == 0) << name << " -> " << rc;
        EXPECT_STREQ(err_text, "") << name;
        std::free(out_text);
        std::free(err_text);
    }
    unsetenv("MULTI_LOOPBACK_ADDR");
    unsetenv("MULTI_LOOPBACK_NODE");
    for (const auto &[v, had] : kept) setenv(v, had.c_str(), 1);
    env_settings_reload();
}

// The control port listens on 127.0.0.1 alone unless --control-lan opens it to the network (with
// a password of the station's own); --local-only takes that back. Another address of this
// machine (127.0.0.2) stands for the network.
TEST(ZevradEntry, ControlPortListensOnThisMachineUnlessOpened) {
    TestTempDir dir("zevrad_entry");
    struct row {
        std::vector<std::string> extra;
        bool network;
    } rows[] = {
        {{}, false},
        {{"--control-lan", "--password", "lan-secret"}, true},
        {{"--control-lan", "--local-only"}, false},
    };
    for (const row &r : rows) {
        const int port = test_free_udp_port();
        std::vector<std::string> args = {"--port", std::to_string(port), "--ws", "0", "--no-log-file", "--audio", "null"};
        args.insert(args.end(), r.extra.begin(), r.extra.end());
        TestChild c = start(kZevrad, args, dir.path, {"ZEVRA_DATA_DIR=" + dir.path + "/data"});
        ASSERT_TRUE(c.wait_for_output("Press Ctrl+C", 10000)) << c.output() << c.errors();
        ControlClient local(static_cast<uint16_t>(port));
        EXPECT_FALSE(control_wait_for_help(local).empty());
        ControlClient far(static_cast<uint16_t>(port), 1 << 20, "127.0.0.2");
        far.set_server_ip("127.0.0.2");
        EXPECT_EQ(!far.request("{\"command\":\"help\",\"req_id\":1}", 1000).empty(), r.network)
            << (r.extra.empty() ? "defaults" : r.extra[0]);
        kill(c.pid, SIGTERM);
        EXPECT_EQ(c.wait_exit(), 0);
        if (r.extra.size() == 2 && r.extra[1] == "--local-only") {
            EXPECT_NE(c.errors().find("zevrad: --control-lan ignored: --local-only restricts everything to this machine\n"),
                      std::string::npos);
        }
    }
    int code = 0;
    const std::string help = run_to_end({"--help"}, dir, &code).output();
    EXPECT_NE(help.find("--control-lan        open the control port to the network"), std::string::npos) << help;
    EXPECT_NE(help.find("listening on\n                       127.0.0.1 only"), std::string::npos) << help;
}

namespace {

// The whole refusal of a callsign or grid: what was given and what a valid one looks like.
std::string not_a_callsign(const std::string &given) {
    return "zevrad: --callsign '" + given +
           "' is not a callsign. Give your own: 3 to 9 letters and digits with at least one of each, not "
           "starting with 0 ('/' or '-' may add a prefix or suffix), for example DL2XYZ or N0ABC/P.\n";
}

std::string not_a_grid(const std::string &given) {
    return "zevrad: --grid '" + given +
           "' is not a Maidenhead locator. Give 2, 4, 6 or 8 characters in pairs of letters and digits, for "
           "example FN31 or FN31pr.\n";
}

}  // namespace

TEST(ZevradEntry, RefusalsTable) {
    TestTempDir dir("zevrad_entry");
    std::string pw63(63, 'p'), pw64(64, 'p'), long_log(510, 'l'), ok_log(509, 'l'), long_db(256, 'd');
    struct row {
        std::vector<std::string> args;
        int code;
        std::string err;  // expected on stderr (a part of it)
    } rows[] = {
        {{"--bogus"}, 2, "zevrad: unknown option '--bogus' (see zevrad --help)\n"},
        {{"--db"}, 2, "zevrad: option '--db' needs a value (see zevrad --help)\n"},
        {{"--callsign", "N0AAA", "--feedback"},
         2,
         "zevrad: option '--feedback' needs a value (see zevrad --help)\n"},
        {{"--password", pw64}, 2, "zevrad: --password is too long: give at most 63 characters.\n"},
        {{"--password", pw63, "--version"}, 0, ""},
        {{"--log-file", long_log}, 2, "zevrad: --log-file: path too long\n"},
        {{"--log-file", ok_log, "--version"}, 0, ""},
        {{"--audio", ""},
         2,
         "zevrad: --audio '' is not a sound backend in this build (null, alsa, or auto)\n"},
        {{"--audio", "wasapi"},
         2,
         "zevrad: --audio 'wasapi' is not a sound backend in this build (null, alsa, or auto)\n"},
        {{"--audio", "auto", "--version"}, 0, ""},
        {{"--port", "0"}, 2, "zevrad: --port '0' is not a port number (1 to 65535)\n"},
        {{"--port", "65536"}, 2, "zevrad: --port '65536' is not a port number (1 to 65535)\n"},
        {{"--port", "80x"}, 2, "zevrad: --port '80x' is not a port number"},
        {{"--ws", "65536"}, 2, "zevrad: --ws '65536' is not a port number"},
        {{"--ws", "abc"}, 2, "zevrad: --ws 'abc' is not a port number"},
        {{"--ws", "0", "--version"}, 0, ""},
        {{"--ws", "-5", "--version"},
         2,
         "zevrad: --ws '-5' is not a port number (1 to 65535, or 0 for no web bridge)\n"},
        {{"--node", "abc"},
         2,
         "zevrad: --node 'abc' is not a node number. Give the whole number (0 to 4294967295) this station "
         "has in "
         "the air hub's --nodes list, for example --node 1.\n"},
        {{"--node", "-1"}, 2, "zevrad: --node '-1' is not a node number."},
        {{"--node", "4294967296"}, 2, "zevrad: --node '4294967296' is not a node number."},
        {{"--node", "4294967295", "--version"}, 0, ""},
        {{"--bogus", "--version"}, 2, "unknown option '--bogus'"},
        {{"--version", "--bogus"}, 0, ""},
        {{"--callsign", "YOURCALL", "--version"}, 2, not_a_callsign("YOURCALL")},
        {{"--callsign", "hello world"}, 2, not_a_callsign("hello world")},
        {{"--callsign", "!!!"}, 2, not_a_callsign("!!!")},
        {{"--callsign", ""}, 2, not_a_callsign("")},
        {{"--callsign", "0AB1"}, 2, not_a_callsign("0AB1")},
        {{"--callsign", "K1ABCDEFGHIJKLMNOP"}, 2, not_a_callsign("K1ABCDEFGHIJKLMNOP")},
        {{"--callsign", "n0aaa", "--callsign", "DL2XYZ/P", "--callsign", "N0CALL", "--version"}, 0, ""},
        {{"--grid", "ZZ99"}, 2, not_a_grid("ZZ99")},
        {{"--grid", "FN31prxyz"}, 2, not_a_grid("FN31prxyz")},
        {{"--grid", "FN3"}, 2, not_a_grid("FN3")},
        {{"--grid", "hello"}, 2, not_a_grid("hello")},
        {{"--grid", "FN", "--grid", "fn31PR", "--grid", "FN31pr12", "--version"}, 0, ""},
        {{"--db", long_db}, 2, "zevrad: --db: path too long (max 255 characters)\n"},
        {{"--feedback", "hello"},
         2,
         "zevrad: --feedback: this is a development build; it has no feedback channel. Nothing was sent.\n"},
    };
    for (auto &r : rows) {
        int code = -5;
        TestChild c = run_to_end(r.args, dir, &code);
        std::string what = r.args[0] + (r.args.size() > 1 ? " " + r.args[1].substr(0, 20) : "");
        EXPECT_EQ(code, r.code) << what;
        if (!r.err.empty()) {
            EXPECT_NE(c.errors().find(r.err), std::string::npos) << what << ": " << c.errors();
        }
        if (r.code != 0) {
            EXPECT_EQ(c.output(), "") << what;
        }
        // A refused callsign or grid is never saved: the start ends before any database is made.
        if (r.code == 2 && (r.args[0] == "--callsign" || r.args[0] == "--grid")) {
            struct stat st;
            EXPECT_NE(stat((dir.path + "/data").c_str(), &st), 0) << what;
        }
    }
    // A password too long is told once, as every other mistake on the command line is.
    {
        int code = -5;
        TestChild c = run_to_end({"--password", pw64}, dir, &code);
        EXPECT_EQ(code, 2);
        EXPECT_EQ(c.errors(), "zevrad: --password is too long: give at most 63 characters.\n");
    }
    // The archive fetch answers on standard output, for the updater that runs it; a development
    // build refuses before anything else is read.
    int code = -5;
    TestChild c = run_to_end({"--port", "9000", "--fetch-release-archive", dir.path, "--bogus"}, dir, &code);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(c.output(), "error this is a development build: it is not updated from releases\n");
}

TEST(ZevradEntry, RunsLogsAndStopsOnSignal) {
    for (int sig : {SIGINT, SIGTERM}) {
        TestTempDir dir("zevrad_entry");
        std::string data = dir.path + "/data";
        int port = test_free_udp_port();
        TestChild c = start(kZevrad, {"--ws", "0", "--port", std::to_string(port)}, dir.path,
                            {"ZEVRA_DATA_DIR=" + data});
        ASSERT_TRUE(c.wait_for_output("  Press Ctrl+C to exit\n\n", 10000)) << c.output() << c.errors();
        std::string banner = c.output();
        EXPECT_NE(banner.find("  Callsign: N0CALL (none set: the station only listens)\n"), std::string::npos)
            << banner;
        EXPECT_NE(banner.find("  Grid:     AA00aa (none set)\n"), std::string::npos) << banner;
        EXPECT_NE(banner.find("  UDP port: " + std::to_string(port) + "\n"), std::string::npos);
        EXPECT_NE(banner.find("  DB:       " + data + "/zevra.db\n"), std::string::npos);
        EXPECT_NE(banner.find("  Log file: " + data + "/zevrad.log\n"), std::string::npos);
        EXPECT_NE(banner.find("  Audio:    auto (the saved backend; null until a sound device is chosen)\n"), std::string::npos);
        EXPECT_EQ(banner.find("WS:"), std::string::npos);  // --ws 0: no bridge, no line
        EXPECT_EQ(banner.find("Web:"), std::string::npos);
        kill(c.pid, sig);
        EXPECT_EQ(c.wait_exit(), 0);
        std::string out = c.output();
        EXPECT_GE(out.size(), 16u);
        EXPECT_EQ(out.substr(out.size() - 16), "Daemon stopped.\n");

        std::string log = test_read_file(data + "/zevrad.log");
        EXPECT_EQ(log.find("[0."), 0u);
        EXPECT_NE(log.find("==== start of run "), std::string::npos);
        EXPECT_NE(log.find(" UTC | zevrad "), std::string::npos);
        EXPECT_NE(log.find("==== time "), std::string::npos);
        EXPECT_NE(
            log.find("[info ] [general ] log_file_open path=" + data + "/zevrad.log max_bytes=20971520\n"),
            std::string::npos);
        EXPECT_NE(log.find("run_started version="), std::string::npos);
        EXPECT_NE(log.find(" db=" + data + "/zevra.db\n"), std::string::npos);
        std::string reason = sig == SIGINT ? "sigint" : "sigterm";
        EXPECT_NE(log.find("run_stopping reason=" + reason + " failed=\"\" uptime_s="), std::string::npos)
            << log;
        size_t end = log.find("==== end of run ");
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(log.find('\n', end), log.size() - 1);  // the last line
    }
}

// An operator pressing Ctrl+C again (or a service manager's SIGTERM on top) while the daemon
// shuts down: every later signal is harmless, the stop runs to its end and exits 0.
TEST(ZevradEntry, SignalsDuringShutdownAreHarmless) {
    TestTempDir dir("zevrad_entry");
    int port = test_free_udp_port();
    TestChild c = start(kZevrad, {"--ws", "0", "--port", std::to_string(port), "--no-log-file"}, dir.path,
                        {"ZEVRA_DATA_DIR=" + dir.path + "/data"});
    ASSERT_TRUE(c.wait_for_output("  Press Ctrl+C to exit\n\n", 10000)) << c.output() << c.errors();
    ASSERT_TRUE(c.wait_for_output("Event loop starting...", 10000)) << c.output();
    uint64_t start = now_ms();
    bool stopped = false;
    for (int i = 0; !stopped && now_ms() - start < 8000; i++) {
        kill(c.pid, i % 2 ? SIGINT : SIGTERM);  // the child is not reaped before wait_exit
        usleep(200);
        if (i % 25 == 0) stopped = c.output().find("Daemon stopped.\n") != std::string::npos;
    }
    EXPECT_TRUE(stopped) << c.output();
    EXPECT_EQ(c.wait_exit(), 0) << c.output() << c.errors();
    std::string out = c.output();
    ASSERT_GE(out.size(), 16u);
    EXPECT_EQ(out.substr(out.size() - 16), "Daemon stopped.\n");
    EXPECT_NE(out.find("Event loop destroyed: processed "), std::string::npos);
}

TEST(ZevradEntry, SecondDaemonOnSameDatabaseExits3) {
    TestTempDir dir("zevrad_entry");
    std::string data = dir.path + "/data";
    std::vector<std::string> env = {"ZEVRA_DATA_DIR=" + data};
    TestChild first =
        start(kZevrad, {"--ws", "0", "--port", std::to_string(test_free_udp_port())}, dir.path, env);
    ASSERT_TRUE(first.wait_for_output("Press Ctrl+C", 10000));

    uint64_t t0 = now_ms();
    TestChild second =
        start(kZevrad, {"--ws", "0", "--port", std::to_string(test_free_udp_port())}, dir.path, env);
    EXPECT_EQ(second.wait_exit(), 3);
    uint64_t waited = now_ms() - t0;
    EXPECT_GE(waited, 1900u);
    EXPECT_LT(waited, 6000u);
    EXPECT_EQ(second.errors(),
              "zevrad: another zevrad is already running on this database:\n  " + data +
                  "/zevra.db\nStop it first, or start this one with its own database (--db PATH).\n");

    // With a database of its own it starts.
    TestChild third =
        start(kZevrad,
              {"--ws", "0", "--port", std::to_string(test_free_udp_port()), "--db", dir.path + "/other.db"},
              dir.path, env);
    ASSERT_TRUE(third.wait_for_output("Press Ctrl+C", 10000));
    EXPECT_NE(test_read_file(dir.path + "/other.zevrad.log").find("start of run"), std::string::npos);
    kill(third.pid, SIGTERM);
    EXPECT_EQ(third.wait_exit(), 0);
    kill(first.pid, SIGTERM);
    EXPECT_EQ(first.wait_exit(), 0);
}

TEST(ZevradEntry, BridgeBesideProgramStartedAndStopped) {
    TestTempDir dir("zevrad_entry");
    std::string bin = dir.path + "/bin";
    std::string zevrad = install_copy(bin);
    std::string record = dir.path + "/bridge-args";
    install_fake_bridge(bin, record);
    // A bridge earlier on the search path must not replace the one beside zevrad.
    std::string other = dir.path + "/elsewhere";
    install_fake_bridge(other, dir.path + "/wrong-bridge");
    int port = test_free_udp_port();
    TestChild c = start(zevrad, {"--port", std::to_string(port), "--ws", "18489", "--no-log-file"}, dir.path,
                        {"ZEVRA_DATA_DIR=" + dir.path + "/data", "PATH=" + other + ":/usr/bin:/bin"});
    ASSERT_TRUE(c.wait_for_output("Press Ctrl+C", 10000));
    EXPECT_NE(c.output().find("  WS:       ws://127.0.0.1:18489 (bridge; no web/ directory next to zevrad - "
                              "web client not served)\n"),
              std::string::npos);
    EXPECT_NE(c.output().find("  Log file: none\n"), std::string::npos);
    pid_t bridge = static_cast<pid_t>(atoi(written_text(record + ".pid").c_str()));
    ASSERT_GT(bridge, 0);
    EXPECT_EQ(test_read_file(record),
              "--listen\n18489\n--daemon\n127.0.0.1:" + std::to_string(port) + "\n--bind\n127.0.0.1\n");
    EXPECT_EQ(test_read_file(dir.path + "/wrong-bridge"), "");
    EXPECT_NE(c.output().find("Spawned zevrad-ws-bridge (pid=" + std::to_string(bridge) +
                              ") listening on ws://127.0.0.1:18489"),
              std::string::npos);
    EXPECT_TRUE(process_alive(bridge));
    kill(c.pid, SIGINT);
    EXPECT_EQ(c.wait_exit(), 0);
    EXPECT_FALSE(process_alive(bridge));  // stopped and reaped by zevrad
}

TEST(ZevradEntry, WebFolderAndLanFlags) {
    TestTempDir dir("zevrad_entry");
    std::string bin = dir.path + "/bin";
    std::string zevrad = install_copy(bin);
    std::string record = dir.path + "/bridge-args";
    install_fake_bridge(bin, record);
    mkdir((bin + "/web").c_str(), 0755);
    write_file(bin + "/web/index.html", "<html></html>");
    int port = test_free_udp_port();
    // --local-only cancels --web-lan, in either order, with one message.
    TestChild c =
        start(zevrad,
              {"--web-lan", "--port", std::to_string(port), "--ws", "18490", "--local-only", "--no-log-file"},
              dir.path, {"ZEVRA_DATA_DIR=" + dir.path + "/data"});
    ASSERT_TRUE(c.wait_for_output("Press Ctrl+C", 10000));
    EXPECT_NE(c.output().find(
                  "  Web:      http://127.0.0.1:18490  (this machine only; --web-lan serves your network)\n"),
              std::string::npos);
    EXPECT_EQ(written_text(record), "--listen\n18490\n--daemon\n127.0.0.1:" + std::to_string(port) +
                                        "\n--bind\n127.0.0.1\n--http-root\n" + bin + "/web\n");
    kill(c.pid, SIGTERM);
    EXPECT_EQ(c.wait_exit(), 0);
    std::string err = c.errors();
    std::string msg = "zevrad: --web-lan ignored: --local-only restricts everything to this machine\n";
    ASSERT_NE(err.find(msg), std::string::npos);
    EXPECT_EQ(err.find(msg, err.find(msg) + 1), std::string::npos);

    // Whole network (behind a password of the station's own): bound to every interface, the host
    // name in the banner.
    unlink(record.c_str());
    TestChild lan = start(zevrad,
                          {"--web-lan", "--port", std::to_string(port), "--ws", "18491", "--no-log-file",
                           "--password", "web-secret"},
                          dir.path, {"ZEVRA_DATA_DIR=" + dir.path + "/data"});
    ASSERT_TRUE(lan.wait_for_output("Press Ctrl+C", 10000));
    EXPECT_NE(lan.output().find(".local:18491  <- operators browse here (whole network)\n"),
              std::string::npos);
    EXPECT_NE(written_text(record).find("--bind\n0.0.0.0\n"), std::string::npos);
    kill(lan.pid, SIGTERM);
    EXPECT_EQ(lan.wait_exit(), 0);
}

// The control port and the web bridge open to the network only behind a password of the station's
// own: on the built-in one (nothing stored, its verifier stored by an earlier start, given again
// with --password or as the default by the environment) the start ends with the sentence and
// nothing is started; a password set before opens it.
TEST(ZevradEntry, NetworkOnlyBehindAPasswordOfTheStationsOwn) {
    TestTempDir dir("zevrad_entry");
    const std::string data = "ZEVRA_DATA_DIR=" + dir.path + "/data";
    auto refusal = [](const std::string &flag) {
        return "zevrad: " + flag +
               " would let anyone on your network sign in with the built-in station password and key your "
               "transmitter. Set your own password first (the set_password command from a client on this "
               "machine, "
               "or one start with --password), then start zevrad with " +
               flag + " again. Nothing was started.\n";
    };
    // One start: refused with the sentence (the exit status 2, nothing on standard output, the
    // port free), or running, with the port reached from the network when open to it.
    auto run = [&](std::vector<std::string> args, const std::vector<std::string> &env,
                   const std::string &refused) {
        const int port = test_free_udp_port();
        args.insert(args.end(), {"--port", std::to_string(port), "--no-log-file", "--audio", "null"});
        if (std::find(args.begin(), args.end(), "--ws") == args.end()) args.insert(args.end(), {"--ws", "0"});
        std::vector<std::string> all_env = {data};
        all_env.insert(all_env.end(), env.begin(), env.end());
        TestChild c = start(kZevrad, args, dir.path, all_env);
        if (!refused.empty()) {
            EXPECT_EQ(c.wait_exit(), 2);
            EXPECT_NE(c.errors().find(refusal(refused)), std::string::npos) << c.errors();
            EXPECT_EQ(c.output(), "");
            ControlClient local(static_cast<uint16_t>(port));
            EXPECT_TRUE(local.request("{\"command\":\"help\",\"req_id\":1}", 300).empty())
                << "nothing listens";
            return;
        }
        ASSERT_TRUE(c.wait_for_output("Press Ctrl+C", 10000)) << c.output() << c.errors();
        if (std::find(args.begin(), args.end(), "--control-lan") != args.end()) {
            ControlClient far(static_cast<uint16_t>(port), 1 << 20, "127.0.0.2");
            far.set_server_ip("127.0.0.2");
            EXPECT_FALSE(far.request("{\"command\":\"help\",\"req_id\":1}", 1000).empty());
        }
        kill(c.pid, SIGTERM);
        EXPECT_EQ(c.wait_exit(), 0);
    };
    struct row {
        const char *name;
        std::vector<std::string> args, env;
        std::string refused;  // the flag named in the refusal; empty: it starts
    } rows[] = {
        {"nothing stored", {"--control-lan"}, {}, "--control-lan"},
        {"the bridge", {"--web-lan", "--ws", std::to_string(test_free_udp_port())}, {}, "--web-lan"},
        {"both", {"--control-lan", "--web-lan", "--ws", "18493"}, {}, "--control-lan and --web-lan"},
        {"the built-in one given",
         {"--control-lan", "--password", env_build_default_password()},
         {},
         "--control-lan"},
        {"the built-in one as the default",
         {"--control-lan"},
         {std::string("ZEVRA_DEFAULT_PASSWORD=") + env_build_default_password()},
         "--control-lan"},
        {"no bridge to open", {"--web-lan", "--ws", "0"}, {}, ""},
        {"a start on the built-in password stores its verifier", {}, {}, ""},
        {"its verifier stored", {"--control-lan"}, {}, "--control-lan"},
        {"a password of its own set", {"--password", "own-secret"}, {}, ""},
        {"that password stored", {"--control-lan"}, {}, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        run(r.args, r.env, r.refused);
    }
}

TEST(ZevradEntry, MissingBridgeIsOnlyLogged) {
    TestTempDir dir("zevrad_entry");
    std::string bin = dir.path + "/bin";
    std::string zevrad = install_copy(bin);
    std::string empty = dir.path + "/empty";
    mkdir(empty.c_str(), 0755);
    std::string data = dir.path + "/data";
    TestChild c = start(zevrad, {"--port", std::to_string(test_free_udp_port()), "--ws", "18492"}, dir.path,
                        {"ZEVRA_DATA_DIR=" + data, "PATH=" + empty});
    ASSERT_TRUE(c.wait_for_output("spawn_ws_bridge: could not start zevrad-ws-bridge: ", 10000));
    usleep(100000);
    EXPECT_EQ(waitpid(c.pid, nullptr, WNOHANG), 0);  // still running
    kill(c.pid, SIGTERM);
    EXPECT_EQ(c.wait_exit(), 0);
    std::string log = test_read_file(data + "/zevrad.log");
    EXPECT_NE(
        log.find(
            "[warn ] [general] spawn_ws_bridge: could not start zevrad-ws-bridge: No such file or directory"),
        std::string::npos);
}

TEST(ZevradEntry, ExplicitLogFileAndNamedDatabase) {
    TestTempDir dir("zevrad_entry");
    std::string data = dir.path + "/data";
    mkdir(data.c_str(), 0755);
    std::string log_path = dir.path + "/my.log";
    TestChild c =
        start(kZevrad,
              {"--ws", "0", "--port", std::to_string(test_free_udp_port()), "--db", data + "/field.db",
               "--log-file", log_path, "--callsign", "DL2XYZ/P", "--grid", "FN31pr12"},
              dir.path, {"ZEVRA_DATA_DIR=" + data});
    ASSERT_TRUE(c.wait_for_output("Press Ctrl+C", 10000));
    EXPECT_NE(c.output().find("  Callsign: DL2XYZ/P (given now, saved)\n"), std::string::npos) << c.output();
    EXPECT_NE(c.output().find("  Grid:     FN31pr12 (given now, saved)\n"), std::string::npos) << c.output();
    EXPECT_NE(c.output().find("  Log file: " + log_path + "\n"), std::string::npos);
    kill(c.pid, SIGTERM);
    EXPECT_EQ(c.wait_exit(), 0);
    EXPECT_NE(test_read_file(log_path).find("start of run"), std::string::npos);
    struct stat st;
    EXPECT_EQ(stat((data + "/field.db.lock").c_str(), &st), 0);
    EXPECT_NE(stat((data + "/field.zevrad.log").c_str(), &st), 0);
}

// Anyone on the machine can read a process's arguments: once read, --password is blanked there,
// and the password still works.
TEST(ZevradEntry, PasswordIsWipedFromTheArguments) {
    TestTempDir dir("zevrad_entry");
    int port = test_free_udp_port();
    const std::string secret = "Sekr1t-in-argv";
    TestChild c =
        start(kZevrad, {"--ws", "0", "--port", std::to_string(port), "--password", secret, "--no-log-file"},
              dir.path, {"ZEVRA_DATA_DIR=" + dir.path + "/data"});
    ASSERT_TRUE(c.wait_for_output("  Press Ctrl+C to exit\n\n", 10000)) << c.output() << c.errors();
    const std::string args = test_read_file("/proc/" + std::to_string(c.pid) + "/cmdline");
    EXPECT_NE(args.find("--password"), std::string::npos);
    EXPECT_NE(args.find("--no-log-file"), std::string::npos);
    EXPECT_EQ(args.find(secret), std::string::npos);
    EXPECT_EQ(c.output().find(secret), std::string::npos);
    ControlClient client(static_cast<uint16_t>(port));
    ASSERT_FALSE(control_wait_for_help(client).empty());
    std::string answer;
    EXPECT_NE(control_sign_in(client, secret, "", &answer), 0u) << answer;
    kill(c.pid, SIGTERM);
    EXPECT_EQ(c.wait_exit(), 0);
}

// A named data folder is made with its parents, private to the user; one that cannot be made or
// written ends the start with status 1 and one sentence naming it, and nothing lands in the
// working folder.
TEST(ZevradEntry, DataFolderMadeWithItsParentsOrRefused) {
    TestTempDir dir("zevrad_entry");
    ASSERT_TRUE(test_write_file(dir.path + "/file", "x"));
    const std::string work = dir.path + "/work";
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    const std::string under_file = dir.path + "/file/zevra";
    // What is wrong, and both ways to mend it.
    auto can_not = [](const std::string &folder, const std::string &why) {
        return "zevrad: the data folder " + folder + " cannot be made or written: " + why +
               ". Start zevrad with a folder you can write: ZEVRA_DATA_DIR=DIR for the data folder, or --db "
               "PATH for the station database.\n";
    };
    struct row {
        std::vector<std::string> env;
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"ZEVRA_DATA_DIR=/proc/zevra"}, {}, can_not("/proc/zevra", "No such file or directory")},
        {{"ZEVRA_DATA_DIR=" + under_file}, {}, can_not(under_file, "Not a directory")},
        {{"ZEVRA_DATA_DIR=" + dir.path + "/data"},
         {"--db", under_file + "/station.db"},
         can_not(under_file, "Not a directory")},
        {{"ZEVRA_DATA_DIR=", "XDG_DATA_HOME=", "HOME="},
         {},
         "zevrad: no data folder is known (neither ZEVRA_DATA_DIR nor HOME is set); name one with "
         "ZEVRA_DATA_DIR or the database with --db PATH.\n"},
    };
    for (const row &r : rows) {
        TestChildOptions options;
        options.env = r.env;
        options.split_stderr = true;
        options.cwd = work;
        std::vector<std::string> args = {"--ws", "0", "--port", std::to_string(test_free_udp_port())};
        args.insert(args.end(), r.args.begin(), r.args.end());
        TestChild c;
        ASSERT_TRUE(c.start(kZevrad, args, dir.path, options));
        EXPECT_EQ(c.wait_exit(), 1) << r.err;
        EXPECT_EQ(c.errors(), r.err);
        EXPECT_EQ(c.output(), "");
        EXPECT_EQ(system(("test -z \"$(ls -A '" + work + "')\"").c_str()), 0) << "written in the working folder";
    }

    // Named folders, the data folder's and the database's, are made with their parents.
    const std::string data = dir.path + "/deep/er/data";
    const std::string db_folder = dir.path + "/named/db";
    for (const auto &[env, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"ZEVRA_DATA_DIR=" + data, {}}, {"ZEVRA_DATA_DIR=" + data, {"--db", db_folder + "/zevra.db"}}}) {
        TestChildOptions options;
        options.env = {env};
        options.cwd = work;
        std::vector<std::string> all = {"--ws", "0", "--port", std::to_string(test_free_udp_port())};
        all.insert(all.end(), args.begin(), args.end());
        TestChild c;
        ASSERT_TRUE(c.start(kZevrad, all, dir.path, options));
        ASSERT_TRUE(c.wait_for_output("Press Ctrl+C", 30000)) << c.output();
        kill(c.pid, SIGTERM);
        EXPECT_EQ(c.wait_exit(), 0) << c.output();
    }
    struct stat st;
    for (const std::string &folder : {data, dir.path + "/deep", db_folder, dir.path + "/named"}) {
        ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_EQ(stat((data + "/zevra.db").c_str(), &st), 0);
    EXPECT_EQ(stat((db_folder + "/zevra.db").c_str(), &st), 0);
}

// A control port another program holds ends the start with status 1 and what to do; a web bridge
// port another program holds is a warning with the same advice, and the station runs on.
TEST(ZevradEntry, PortsAlreadyInUse) {
    TestTempDir dir("zevrad_entry");
    const uint16_t port = test_free_udp_port();
    const int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    TestChild c = start(kZevrad, {"--ws", "0", "--port", std::to_string(port), "--no-log-file"}, dir.path,
                        {"ZEVRA_DATA_DIR=" + dir.path + "/data"});
    EXPECT_EQ(c.wait_exit(60000), 1) << c.output();
    EXPECT_NE(c.output().find("The control port " + std::to_string(port) +
                              " is already in use (another zevrad or program holds it): start zevrad with "
                              "another port (--port N)."),
              std::string::npos)
        << c.output();
    // A start that fails shows no banner (nor its "Press Ctrl+C"), and its sentence is the last line.
    EXPECT_EQ(c.output().find("Press Ctrl+C"), std::string::npos) << c.output();
    EXPECT_EQ(c.output().find("  UDP port:"), std::string::npos) << c.output();
    EXPECT_EQ(c.output().find("Daemon stopped."), std::string::npos) << c.output();
    EXPECT_EQ(c.errors(), "zevrad: the control port " + std::to_string(port) +
                              " is already in use (another zevrad or program holds it): start zevrad with "
                              "another port (--port N).\n");
    close(udp);

    const uint16_t ws = test_free_tcp_port();
    const int tcp = socket(AF_INET, SOCK_STREAM, 0);
    sa.sin_port = htons(ws);
    ASSERT_EQ(bind(tcp, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(tcp, 1), 0);
    const int control = test_free_udp_port();
    TestChild b = start(kZevrad, {"--ws", std::to_string(ws), "--port", std::to_string(control), "--no-log-file"},
                        dir.path, {"ZEVRA_DATA_DIR=" + dir.path + "/data"});
    ASSERT_TRUE(b.wait_for_output("The web bridge cannot listen on port " + std::to_string(ws) +
                                      " (it is already in use): browsers cannot reach this station. Start "
                                      "zevrad with another port (--ws N), or --ws 0 for no bridge.",
                                  30000))
        << b.output();
    ControlClient client(static_cast<uint16_t>(control));
    EXPECT_FALSE(control_wait_for_help(client).empty());  // the station itself runs
    EXPECT_EQ(b.output().find("Spawned zevrad-ws-bridge"), std::string::npos);
    // The banner tells the bridge that is not there, and shows no address for it.
    ASSERT_TRUE(b.wait_for_output("Press Ctrl+C", 30000)) << b.output();
    EXPECT_NE(b.output().find("  WS:       none: port " + std::to_string(ws) +
                              " is already in use (--ws N for another port, --ws 0 for no bridge)\n"),
              std::string::npos)
        << b.output();
    EXPECT_EQ(b.output().find("ws://127.0.0.1:" + std::to_string(ws)), std::string::npos) << b.output();
    kill(b.pid, SIGTERM);
    EXPECT_EQ(b.wait_exit(), 0);
    close(tcp);
}

// A first start on "auto" opens no sound device and prints nothing of ALSA; once a device has been
// chosen, "auto" opens the sound card, and alsa-lib's own messages go to the log, never raw to the
// console. An open that fails names the device as the default one, not a saved one.
TEST(ZevradEntry, AutoAudioIsNullUntilASoundDeviceIsChosen) {
    TestTempDir dir("zevrad_entry");
    const std::string data = dir.path + "/data";
    const std::vector<std::string> args = {"--ws", "0", "--port", std::to_string(test_free_udp_port())};
    {
        TestChild c = start(kZevrad, args, dir.path, {"ZEVRA_DATA_DIR=" + data});
        ASSERT_TRUE(c.wait_for_output("Starting audio thread", 30000)) << c.output() << c.errors();
        ASSERT_TRUE(c.wait_for_output("All worker threads started", 30000)) << c.output();
        kill(c.pid, SIGTERM);
        EXPECT_EQ(c.wait_exit(), 0);
        EXPECT_NE(c.output().find("Audio backend: null (auto, and no sound device is chosen)"), std::string::npos)
            << c.output();
        EXPECT_NE(c.output().find("Starting audio thread (backend=null)"), std::string::npos) << c.output();
        EXPECT_EQ(c.output().find("ALSA"), std::string::npos) << c.output();
        EXPECT_EQ(c.errors().find("ALSA"), std::string::npos) << c.errors();
        EXPECT_EQ(c.output().find("audio_device_lost"), std::string::npos);
        // The console says why a first start stays silent, and what mends it.
        EXPECT_NE(
            c.output().find("No callsign is set: this station will not transmit or send beacons. Start "
                            "zevrad with --callsign and your own callsign, for example --callsign AB1CD"),
            std::string::npos)
            << c.output();
        EXPECT_NE(c.output().find("start zevrad with --transmit-at-start to let it transmit"), std::string::npos);
    }
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((data + "/zevra.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "INSERT OR REPLACE INTO settings (key, value) VALUES ('audio_device_chosen', '1')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    TestChild c = start(kZevrad, args, dir.path, {"ZEVRA_DATA_DIR=" + data});
    ASSERT_TRUE(c.wait_for_output("Starting audio thread (backend=auto)", 30000)) << c.output() << c.errors();
    ASSERT_TRUE(c.wait_for_output("All worker threads started", 30000)) << c.output();
    kill(c.pid, SIGTERM);
    EXPECT_EQ(c.wait_exit(), 0);
    const std::string out = c.output();
    // Lines alsa-lib printed itself start with its name; the log's own start with a time stamp.
    EXPECT_EQ(out.find("\nALSA lib"), std::string::npos) << out;
    EXPECT_EQ(c.errors().find("ALSA lib"), std::string::npos) << c.errors();
    EXPECT_EQ(out.find("Cannot open the saved"), std::string::npos) << out;
    if (out.find("audio_device state=open_failed") != std::string::npos) {  // a machine without a sound card
        EXPECT_NE(out.find("Cannot open the default playback device"), std::string::npos) << out;
    }
}

// The banner says what the station runs on: the callsign and grid given now, the saved ones at a
// later start (not the placeholders), and that a fresh station has none. A callsign is kept in
// capitals, also one an older start saved as typed.
TEST(ZevradEntry, TheBannerSaysWhatTheStationRunsOn) {
    TestTempDir dir("zevrad_entry");
    const std::string data = dir.path + "/data";
    auto run = [&](const std::vector<std::string> &extra) {
        std::vector<std::string> args = {"--ws", "0", "--port", std::to_string(test_free_udp_port())};
        args.insert(args.end(), extra.begin(), extra.end());
        TestChild c = start(kZevrad, args, dir.path, {"ZEVRA_DATA_DIR=" + data});
        EXPECT_TRUE(c.wait_for_output("Press Ctrl+C", 30000)) << c.output() << c.errors();
        kill(c.pid, SIGTERM);
        EXPECT_EQ(c.wait_exit(), 0);
        return c.output();
    };
    auto stored_callsign = [&] {
        sqlite3 *db = nullptr;
        std::string v;
        if (sqlite3_open((data + "/zevra.db").c_str(), &db) == SQLITE_OK) {
            sqlite3_stmt *st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT value FROM settings WHERE key='callsign'", -1, &st, nullptr) ==
                    SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW)
                v = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return v;
    };
    std::string out = run({});
    EXPECT_NE(out.find("  Callsign: N0CALL (none set: the station only listens)\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("  Grid:     AA00aa (none set)\n"), std::string::npos) << out;
    out = run({"--callsign", "ab1cd", "--grid", "fn31PR"});
    EXPECT_NE(out.find("  Callsign: AB1CD (given now, saved)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  Grid:     FN31pr (given now, saved)\n"), std::string::npos) << out;
    EXPECT_EQ(stored_callsign(), "AB1CD");
    out = run({});
    EXPECT_NE(out.find("  Callsign: AB1CD (saved)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  Grid:     FN31pr (saved)\n"), std::string::npos) << out;
    const std::string banner =
        out.substr(out.find("  Callsign:"), out.find("Press Ctrl+C") - out.find("  Callsign:"));
    EXPECT_EQ(banner.find("N0CALL"), std::string::npos) << banner;
    EXPECT_EQ(banner.find("AA00aa"), std::string::npos) << banner;
    // A database an older start wrote the callsign into as it was typed.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((data + "/zevra.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE settings SET value='dl2xyz/p' WHERE key='callsign'", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    out = run({});
    EXPECT_NE(out.find("  Callsign: DL2XYZ/P (saved)\n"), std::string::npos) << out;
    EXPECT_EQ(stored_callsign(), "DL2XYZ/P");
}

}  // namespace zevrad_entry_test
