// zevra-client as a child process: its command line (errors and exit statuses, the usage text),
// --daemon-only handing over to zevrad, and --headless against a real zevrad, with no display.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/cmdline.h"
#include "common/json.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/zevrad_child.h"

namespace {

const char *const kClient = ZEVRA_BIN_DIR "/zevra-client";
const char *const kPassword = "client-program-pass";

// The client with a configuration and data folder of the test's own and no display.
TestChildOptions client_env(const std::string &dir) {
    TestChildOptions o;
    o.env = {"XDG_CONFIG_HOME=" + dir + "/config", "ZEVRA_DATA_DIR=" + dir + "/data", "DISPLAY=", "WAYLAND_DISPLAY="};
    o.split_stderr = true;
    return o;
}

struct ClientRun {
    int status;
    std::string out, err;
};

ClientRun run_client(const std::string &dir, const std::vector<std::string> &args, int timeout_ms = test_wait_ms(30000)) {
    TestChild c;
    if (!c.start(kClient, args, dir, client_env(dir))) return {-1, "", ""};
    const int st = c.wait_exit(timeout_ms);
    return {st, c.output(), c.errors()};
}

TEST(ClientCommandLine, BadCommandLinesEndWithTwoAndSayWhy) {
    TestTempDir dir("zevra-cl");
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {.args = {"--port"}, .line = "zevra-client: option '--port' needs a value (see zevra-client --help)\n"},
        {.args = {"--host", "h", "--headless"}, .line = "zevra-client: option '--headless' needs a value (see zevra-client --help)\n"},
        {.args = {"--nav"}, .line = "zevra-client: option '--nav' needs a value (see zevra-client --help)\n"},
        {.args = {"--headless", "1", "--daemon-only"},
         .line = "zevra-client: --daemon-only must be the first argument (see zevra-client --help)\n"},
        {.args = {"--bogus"}, .line = "zevra-client: unknown option '--bogus' (see zevra-client --help)\n"},
        {.args = {"--text-log", dir.path + "/no/such/folder/t.log"},
         .line = "zevra-client: cannot open --text-log file '" + dir.path + "/no/such/folder/t.log'\n"},
    };
    for (const Case &c : cases) {
        const ClientRun r = run_client(dir.path, c.args);
        EXPECT_EQ(r.status, 2) << c.line;
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(r.out, "");
    }
}

TEST(ClientCommandLine, HelpPrintsTheUsageTextAndEndsWithZero) {
    TestTempDir dir("zevra-cl");
    const std::vector<std::string> want = {
        "zevra-client - the Zevra operator interface",
        "",
        "usage: zevra-client [options]",
        "       zevra-client --daemon-only [daemon options...]",
        "",
        "With no options, opens the desktop and reconnects to the last-used",
        "daemon (or shows the Connect window, whose \"Start local daemon\"",
        "starts a station on this machine).",
        "",
        "  --host HOST       Connect to the daemon on HOST at startup.",
        "  --port N          Daemon UDP port (default 8488).",
        "  --password PASS   The station password (or an operator account's). A new",
        "                    station's is the built-in \"zevra\" until its operator sets",
        "                    another.",
        "  --no-connect      Start offline; ignore the saved connection.",
        "  --daemon-only     Run the daemon program that comes with the client instead",
        "                    of the client; everything after this flag goes to the daemon.",
        "                    It must be the first argument",
        "                    (zevra-client --daemon-only --help for its manual).",
        "  --open ID         Open a specific window at startup (repeatable).",
        "  --solo            With --open: only those windows, maximized.",
        "  --at-min          With --solo: those windows at their minimum size instead",
        "                    (checking what a window shows when made as small as it goes).",
        "  --phone           Phone layout: one applet per screen, a Back bar and",
        "                    a home list in place of windows and the taskbar.",
        "  --tablet          Tablet layout: the desktop's windows filling the screen,",
        "                    with larger title bars and buttons for a finger.",
        "  --desktop         Desktop layout: windows and a taskbar. Without either",
        "                    flag the client uses the saved choice, then what the",
        "                    device reports, and asks when it cannot tell.",
        "  --touch           Treat the pointer as a finger: tap, drag to scroll,",
        "                    hold for the right-click menu. For a touchscreen",
        "                    (the OS reports its touches as a mouse).",
        "  --headless N      Run N frames without a window, print one status line",
        "                    and exit: 0 signed in, 1 the station refused the sign-in,",
        "                    3 no answer from the station (or none named) (for scripts",
        "                    and tests).",
        "  --no-time-check   Never check this computer's clock against internet time",
        "                    (see Internet below); the station's clock is then never set",
        "                    by itself: a difference is asked about.",
        "  --nav TAG         Navigate once at startup, as a clicked toast would:",
        "                    e.g. settings:levels, organization:people,",
        "                    diagnostics, map:39.74,-75.55,10 (the World Map there,",
        "                    10 km top to bottom) (screenshot checks).",
        "  --text-log FILE   Append every distinct piece of text the client draws",
        "                    to FILE, one per line (test harness use: a check can",
        "                    scan what a screen actually says).",
        "  --wcache          Draw every frame whole, unchanged windows put back from kept pictures.",
        "  --no-wcache       Keep no window pictures, whatever display.cfg says.",
        "  --wcache-verify   Draw each reused window both ways and compare the pixels; print any",
        "                    mismatch with the window's name, and the totals when the client closes.",
        "  --draw-stats      Time the Waterfall's picture, the world map, the map packs and",
        "                    every frame (the GPU finished before and after); print the median",
        "                    and 95th percentile of each when the client closes (SIGUSR1",
        "                    starts the counts again).",
        "  --help            This help.",
        "",
        "Window IDs for --open:",
        "  emergency, messages, nets, forms, stations, map, waterfall, spectrum,",
        "  beacons, station, settings, organization, notifications, notepad,",
        "  tracked_data, inet_sources, help, about, feedback, connect, filepicker,",
        "  notice, first_run, android_welcome, emerg_abort, time;",
        "  a window's name works too, as the start menu shows it (mail, \"World Map\");",
        "  an applet's window is lua-NAME (lua-chat, or chat for short).",
        "",
        "Files:",
        "  Settings in $XDG_CONFIG_HOME/zevra, else ~/.config/zevra (connect.cfg, the last",
        "  station; display.cfg, shell.cfg, alerts.cfg, notifications.cfg, waterfall.cfg).",
        "  Data (applets, forms, map packs, attachments) in client_data under the station's",
        "  data folder: $ZEVRA_DATA_DIR, else ~/.local/share/zevra.",
        "",
        "Internet:",
        "  The client itself reaches only https://zevra.org, one HEAD request read for its",
        "  Date: the internet time check, while connected to a station that has no time",
        "  source of its own, at most every 9 minutes (--no-time-check turns it off).",
        "  Lists and downloads of map packs, applets, forms and rig files go through the",
        "  station, which fetches them (zevrad --help says when, and how to turn each off).",
        "",
    };
    for (const char *flag : {"--help", "-h"}) {
        // Options after --help are not read: it ends the reading.
        const ClientRun r = run_client(dir.path, {"--port", "9", flag, "--bogus"});
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        EXPECT_EQ(lines, want);
        EXPECT_EQ(r.out.back(), '\n');
        // What a newcomer looks for: the built-in password, where the settings are kept, what the
        // client reaches on the internet and how to turn it off, the exit statuses of --headless.
        for (const char *said :
             {"the built-in \"zevra\"", "~/.config/zevra", "--tablet", "https://zevra.org",
              "--no-time-check turns it off", "0 signed in, 1 the station refused the sign-in"})
            EXPECT_NE(r.out.find(said), std::string::npos) << said;
    }
}

TEST(ClientCommandLine, OptionsReadInOrder) {
    auto parse = [](std::vector<std::string> args, client_options *o) {
        args.insert(args.begin(), "zevra-client");
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        std::string out;
        return client_parse_args(int(argv.size()), argv.data(), o, &out);
    };
    client_options o;
    std::vector<std::string> opens = {"--open", "a", "--open", "b", "--open", "c", "--open", "d", "--open",
                                      "e", "--open", "f", "--open", "g", "--open", "h", "--open", "ninth"};
    ASSERT_EQ(parse(opens, &o), -1);
    EXPECT_EQ(o.open_n, 8);
    EXPECT_STREQ(o.open_ids[7], "h");

    struct Frames {
        const char *n;
        int want;
    };
    for (const Frames f : {Frames{"0", 60}, Frames{"-4", 60}, Frames{"abc", 60}, Frames{"40", 40}}) {
        client_options h;
        ASSERT_EQ(parse({"--headless", f.n}, &h), -1);
        EXPECT_TRUE(h.headless);
        EXPECT_EQ(h.headless_frames, f.want) << f.n;
    }

    // --no-connect clears a host given before it; a host after it sets it again. The port is
    // kept with its text; the password is wiped from the arguments once read.
    client_options c;
    std::vector<std::string> args = {"zevra-client", "--host",         "a.example",  "--no-connect",
                                     "--port",       "65535",          "--password", "s3cret",
                                     "--phone",      "--wcache-verify"};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    std::string out;
    ASSERT_EQ(client_parse_args(int(argv.size()), argv.data(), &c, &out), -1);
    EXPECT_TRUE(c.set_host);
    EXPECT_STREQ(c.host, "");
    EXPECT_EQ(c.port, 65535);
    EXPECT_STREQ(c.port_text, "65535");
    EXPECT_STREQ(c.password, "s3cret");
    EXPECT_EQ(std::string(argv[7], 6), std::string(6, '\0'));
    EXPECT_EQ(c.shell_flag, SHELL_FLAG_PHONE);
    EXPECT_EQ(c.wcache_flag, 2);
    EXPECT_FALSE(c.no_time_check);
    client_options t;
    ASSERT_EQ(parse({"--tablet", "--no-time-check"}, &t), -1);
    EXPECT_EQ(t.shell_flag, SHELL_FLAG_TABLET);
    EXPECT_TRUE(t.no_time_check);
}

// A port is a whole number from 1 to 65535 in digits: a larger one never wraps to another port, a
// number with more after it is not taken for its first digits, and either ends the start with a
// sentence that says so.
TEST(ClientCommandLine, APortIsDigitsFromOneTo65535) {
    const struct {
        const char *port;
        int port_or_status;  // the port taken, or -2 for the refusal
    } rows[] = {{"1", 1},         {"8488", 8488}, {"65535", 65535}, {"65536", -2}, {"92566", -2}, {"0", -2},
                {"27030abc", -2}, {"-8488", -2},  {"+8488", -2},    {" 8488", -2}, {"", -2}};
    for (const auto &r : rows) {
        std::vector<std::string> args = {"zevra-client", "--port", r.port};
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        client_options o;
        std::string out;
        const int rc = client_parse_args(int(argv.size()), argv.data(), &o, &out);
        if (r.port_or_status > 0) {
            EXPECT_EQ(rc, -1) << r.port;
            EXPECT_TRUE(o.set_port);
            EXPECT_EQ(o.port, r.port_or_status) << r.port;
        } else {
            EXPECT_EQ(rc, 2) << r.port;
            EXPECT_FALSE(o.set_port) << r.port;
            EXPECT_EQ(out, std::string("zevra-client: --port must be a whole number from 1 to 65535, not '") +
                               r.port + "'\n");
        }
    }
}

TEST(ClientDaemonOnly, HandsEverythingToZevrad) {
    TestTempDir dir("zevra-do");
    // The daemon's own answer and exit status, through the client and without it.
    TestChild direct;
    ASSERT_TRUE(direct.start(ZEVRA_BIN_DIR "/zevrad", {"--version"}, dir.path, client_env(dir.path)));
    ASSERT_EQ(direct.wait_exit(), 0);
    const ClientRun version = run_client(dir.path, {"--daemon-only", "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_FALSE(version.out.empty());
    EXPECT_EQ(version.out, direct.output());

    TestChild bogus_direct;
    ASSERT_TRUE(bogus_direct.start(ZEVRA_BIN_DIR "/zevrad", {"--bogus"}, dir.path, client_env(dir.path)));
    const int bogus_status = bogus_direct.wait_exit();
    const ClientRun bogus = run_client(dir.path, {"--daemon-only", "--bogus"});
    EXPECT_EQ(bogus_status, 2);
    EXPECT_EQ(bogus.status, 2);
    EXPECT_EQ(bogus.err, bogus_direct.errors());
}

// At start the client unpacks the standard forms shipped beside it into its data folder, and
// leaves them alone when the installed ones are as new. A copy of the program ships a set of the
// test's own (the build's own set ships beside the built program).
TEST(ClientStart, UnpacksTheShippedFormsOnceIntoTheDataFolder) {
    TestTempDir dir("zevra-shipped");
    const std::string work = dir.path + "/work", program = dir.path + "/bin/zevra-client",
                      shipped = dir.path + "/bin/resources/winlink_forms";
    const std::string set = dir.path + "/set";
    ASSERT_EQ(system(("mkdir -p '" + shipped + "' '" + set + "' && printf '2.10\\n' > '" + shipped +
                      "/VERSION' && printf '2.10\\n' > '" + set + "/Standard_Forms_Version.dat' && printf 'Form: x.html\\n' > '" +
                      set + "/ICS213.txt' && cd '" + set + "' && tar --format=ustar -cf ../set.tar * && zstd -q -f ../set.tar -o '" +
                      shipped + "/Standard_Forms.tar.zst'")
                         .c_str()),
              0);
    ASSERT_EQ(system(("mkdir -p '" + work + "' && cp '" + kClient + "' '" + program + "'").c_str()), 0);
    TestChildOptions o = client_env(dir.path);
    o.cwd = work;
    const std::string installed = dir.path + "/data/client_data/forms/winlink";
    for (int round = 0; round < 2; round++) {
        TestChild c;
        ASSERT_TRUE(c.start(program, {"--headless", "1", "--port", "9"}, dir.path, o));
        ASSERT_EQ(c.wait_exit(test_wait_ms(30000)), 3) << c.errors();  // no station named
        std::ifstream version(installed + "/Standard_Forms_Version.dat"), form(installed + "/ICS213.txt");
        std::string v, line;
        ASSERT_TRUE(std::getline(version, v)) << round;
        EXPECT_EQ(v, "2.10");
        ASSERT_TRUE(std::getline(form, line)) << round;
        EXPECT_EQ(line, "Form: x.html");
        // A mark left in the installed folder survives the second start: nothing was unpacked again.
        if (round == 0) std::ofstream(installed + "/mark") << "kept";
    }
    EXPECT_TRUE(std::ifstream(installed + "/mark").good());
}

// Without a display to show its window on, the client says so and ends with 1 instead of drawing
// on where nobody sees it.
TEST(ClientStart, WithoutADisplayItSaysSoAndEndsWithOne) {
    TestTempDir dir("zevra-nodisplay");
    // No display named, and a display no server listens on.
    for (const char *display : {"", ":65000"}) {
        SCOPED_TRACE(display);
        TestChildOptions o = client_env(dir.path);
        o.env.push_back(std::string("DISPLAY=") + display);
        TestChild c;
        ASSERT_TRUE(c.start(kClient, {"--no-connect"}, dir.path, o));
        EXPECT_EQ(c.wait_exit(test_wait_ms(30000)), 1) << c.errors();
        EXPECT_NE(c.errors().find("could not open an OpenGL window"), std::string::npos) << c.errors();
    }
}

// The pid of the one child of pid (0 when none yet).
pid_t child_of(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    long c = 0;
    return (f >> c) ? pid_t(c) : 0;
}

bool gone(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) return true;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(ClientDaemonOnly, KillingTheClientEndsTheDaemon) {
    TestTempDir dir("zevra-do");
    const uint16_t port = test_free_udp_port();
    TestChild client;
    ASSERT_TRUE(client.start(kClient,
                             {"--daemon-only", "--port", std::to_string(port), "--local-only", "--ws", "0",
                              "--no-log-file", "--password", kPassword},
                             dir.path, client_env(dir.path)));
    // Once the daemon answers on its port it runs as the client's child.
    ControlClient probe(port);
    ASSERT_FALSE(control_wait_for_help(probe).empty()) << client.output() << client.errors();
    const pid_t daemon = child_of(client.pid);
    ASSERT_GT(daemon, 0);
    client.signal(SIGKILL);
    EXPECT_EQ(client.wait_exit(), 128 + SIGKILL);
    bool ended = false;
    for (int i = 0; i < test_wait_ms(30000) / 20 && !ended; i++) {
        ended = gone(daemon);
        if (!ended) usleep(20 * 1000);
    }
    EXPECT_TRUE(ended) << "zevrad " << daemon << " still runs";
}

// The status line's members in their order.
const std::vector<std::string> kMembers = {
    "access_text", "role_badge", "gate_tech", "rig_need", "rig_gate", "state", "session_id", "role", "outbox",
    "stations", "messages", "windows", "registered", "qsos", "claims", "in_cluster", "cluster_members", "posture",
    "account", "guest", "accounts", "guest_access", "accounts_err", "sessions", "auth_code"};

std::vector<std::string> member_names(const std::string &line) {
    std::vector<std::string> names;
    json_walk w;
    json_value k, v;
    if (!json_object_open(&w, line.c_str(), line.c_str() + line.size())) return names;
    while (json_object_next(&w, &k, &v)) names.push_back(json_string_text(k));
    return names;
}

std::string str_member(const std::string &line, const char *key) {
    char *v = json_get_string(line.c_str(), key);
    std::string s = v ? v : "(absent)";
    std::free(v);
    return s;
}

int role_number(const std::string &name) {
    return name == "operator" ? 1 : name == "technician" ? 2 : name == "administrator" ? 3 : 0;
}

class Headless : public ::testing::Test {
protected:
    TestTempDir dir{"zevra-hl"};
    ZevradChild daemon;
    uint16_t port = 0;

    void SetUp() override {
        port = test_free_udp_port();
        ASSERT_TRUE(daemon.start(ZEVRA_BIN_DIR "/zevrad", dir.path + "/d", port, {"--password", kPassword}));
        ControlClient probe(port);
        ASSERT_FALSE(control_wait_for_help(probe).empty()) << daemon.output();
    }
    // Each frame sends at most one command, and the first signed-in frame queues about sixty:
    // 300 frames leave room on a loaded machine.
    ClientRun headless(const std::string &password, int frames = 300) {
        return run_client(dir.path, {"--headless", std::to_string(frames), "--host", "127.0.0.1", "--port", std::to_string(port),
                                     "--password", password});
    }
    // A command's answer from the daemon itself, signed in as the client is.
    std::string ask(const std::string &command) {
        ControlClient c(port);
        const std::string auth = c.request("{\"command\":\"auth\",\"req_id\":1,\"password\":\"" + std::string(kPassword) +
                                           "\",\"client_name\":\"zevra-frontend\"}");
        const int64_t id = json_get_int64(auth.c_str(), "client_id", 0);
        std::string args = command;
        args.insert(args.size() - 1, ",\"req_id\":2,\"client_id\":" + std::to_string(id));
        return c.request(args);
    }
};

TEST_F(Headless, SignsInAndPrintsTheStatusLine) {
    const ClientRun r = headless(kPassword);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
    EXPECT_EQ(member_names(r.out), kMembers) << r.out;
    EXPECT_EQ(str_member(r.out, "state"), "connected") << r.out << r.err;
    EXPECT_GT(json_get_int64(r.out.c_str(), "session_id", 0), 0);
    EXPECT_EQ(str_member(r.out, "auth_code"), "");

    // Counts the daemon gives itself.
    struct Count {
        const char *member;
        const char *command;
    };
    // The sessions first: each question here signs in one more, as the client's own session ended.
    const Count counts[] = {
        {.member = "sessions", .command = "{\"command\":\"list_sessions\"}"},
        {.member = "outbox", .command = "{\"command\":\"get_outbox\"}"},
        {.member = "stations", .command = "{\"command\":\"get_recent_stations\",\"max_age_seconds\":86400}"},
        {.member = "messages", .command = "{\"command\":\"get_messages\",\"mine\":false}"},
        {.member = "accounts", .command = "{\"command\":\"account_list\"}"},
    };
    for (const Count &c : counts) {
        const std::string answer = ask(c.command);
        EXPECT_EQ(json_get_int(r.out.c_str(), c.member, -1), json_get_int(answer.c_str(), "count", 0))
            << c.member << ": " << answer;
    }
    // The station's help answer lists the one command asked about, with the role it needs.
    const std::string help = ask("{\"command\":\"help\",\"command_name\":\"set_rig\"}");
    const size_t at = help.find("\"role_required\":\"");
    ASSERT_NE(at, std::string::npos) << help;
    const std::string role = help.substr(at + 17, help.find('"', at + 17) - (at + 17));
    EXPECT_EQ(role, "technician") << help;
    EXPECT_EQ(json_get_int(r.out.c_str(), "rig_need", -1), role_number(role.c_str())) << help;
    EXPECT_GE(json_get_int(r.out.c_str(), "sessions", 0), 1);  // its own at least
    // A one-person station: every control, and no gate in front of the radio's settings.
    EXPECT_EQ(str_member(r.out, "access_text"), "One-person station: you have every control.") << r.out;
    EXPECT_EQ(json_get_int(r.out.c_str(), "rig_gate", -1), 0);
    EXPECT_EQ(str_member(r.out, "gate_tech"), "");
}

// A short run ends quietly: it waits for the first frame's commands to be answered, signs out on
// its own and writes no error line.
TEST_F(Headless, AShortRunEndsQuietly) {
    const ClientRun r = headless(kPassword, 5);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(member_names(r.out), kMembers) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    EXPECT_EQ(r.err.find("disconnected"), std::string::npos) << r.err;
    // Nothing on the error stream at all: no catalogue the build does not ship, no time check
    // on a machine without the internet.
    EXPECT_EQ(r.err, "");
}

// The exit status tells a script how the run ended: 1 for a refused sign-in (and nothing is asked
// of a station that refused it), 3 for no answer or no station named; the line is printed anyway.
TEST_F(Headless, AWrongPasswordOrNoDaemonEndWithTheirOwnStatus) {
    const ClientRun bad = headless("not-the-password", 40);
    EXPECT_EQ(bad.status, 1) << bad.err;
    EXPECT_EQ(member_names(bad.out), kMembers) << bad.out;
    EXPECT_EQ(str_member(bad.out, "state"), "auth-failed") << bad.out;
    EXPECT_EQ(str_member(bad.out, "auth_code"), "unauthorized");
    EXPECT_EQ(json_get_int64(bad.out.c_str(), "session_id", -1), 0);
    EXPECT_EQ(bad.err.find("call 'auth' first"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.err, "");

    const ClientRun nobody = run_client(dir.path, {"--headless", "5", "--no-connect"});
    EXPECT_EQ(nobody.status, 3) << nobody.err;
    EXPECT_EQ(str_member(nobody.out, "state"), "disconnected") << nobody.out;

    daemon.stop();
    const ClientRun none = headless(kPassword, 40);
    EXPECT_EQ(none.status, 3) << none.err;
    const std::string state = str_member(none.out, "state");
    EXPECT_TRUE(state == "timed-out" || state == "disconnected") << none.out;
}

// A headless run against the scripted daemon, which answers each command named in answers at
// once and every other one with a plain "ok" (or not at all when others_unanswered).
ClientRun scripted_headless(const std::string &dir, int frames,
                            const std::map<std::string, std::string> &answers,
                            bool others_unanswered = false) {
    FakeDaemon fake;
    std::atomic<bool> done{false};
    std::thread answerer([&] {
        std::string cmd;
        while (!done.load())
            if (fake.next_command(&cmd, 20)) {
                const auto it = answers.find(fake_command_name(cmd));
                if (it != answers.end())
                    fake.answer(cmd, it->second);
                else if (!others_unanswered)
                    fake.answer(cmd, "{\"type\":\"ok\"}");
            }
    });
    const ClientRun r = run_client(dir, {"--headless", std::to_string(frames), "--host", "127.0.0.1",
                                         "--port", std::to_string(fake.port), "--password", "x"});
    done = true;
    answerer.join();
    return r;
}

// The same status line against the scripted daemon: each list the daemon answers reaches the
// model that registered its answer, and the line reports the models' counts.
TEST(HeadlessScripted, TheStatusLineReportsWhatTheModelsTook) {
    TestTempDir dir("zevra-hl-fake");
    const std::map<std::string, std::string> answers = {
        {"auth", "{\"type\":\"auth\",\"client_id\":9}"},
        {"get_outbox", "{\"type\":\"ok\",\"outbox\":[{\"id\":1},{\"id\":2},{\"id\":3}]}"},
        {"get_recent_stations", "{\"type\":\"ok\",\"count\":5,\"stations\":[{\"callsign\":\"N0A\"},{\"callsign\":\"N0B\"},"
                                "{\"callsign\":\"N0C\"},{\"callsign\":\"N0D\"},{\"callsign\":\"N0E\"}]}"},
        {"get_messages", "{\"type\":\"ok\",\"messages\":[{},{}]}"},
        {"get_compose_claims", "{\"type\":\"ok\",\"claims\":[{}]}"},
        {"cluster_status", "{\"type\":\"ok\",\"in_cluster\":true,\"members\":[{},{}]}"},
        {"account_list", "{\"type\":\"ok\",\"accounts\":[{},{},{},{}],\"guest_access\":true}"},
        {"list_sessions", "{\"type\":\"ok\",\"sessions\":[{}]}"},
        {"list_qsos", "{\"type\":\"ok\",\"count\":2,\"total\":2,\"qsos\":[{\"id\":1,\"callsign\":\"N0AAA\"},"
                      "{\"id\":2,\"callsign\":\"N0BBB\"}]}"},
    };
    // A long run, and one whose frames end long before the first frame's commands are answered
    // (one goes at a time): the line waits for the answers either way.
    for (const int frames : {200, 5}) {
        SCOPED_TRACE(frames);
        const ClientRun r = scripted_headless(dir.path, frames, answers);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(member_names(r.out), kMembers) << r.out;
        EXPECT_EQ(str_member(r.out, "state"), "connected") << r.out << r.err;
        const std::pair<const char *, int> want[] = {
            {"outbox", 3},          {"stations", 5}, {"messages", 2},     {"claims", 1},   {"in_cluster", 1},
            {"cluster_members", 2}, {"accounts", 4}, {"guest_access", 1}, {"sessions", 1}, {"qsos", 2},
            {"rig_need", 0}};  // this daemon answers no help: the radio's role stays unknown
        for (const auto &[member, n] : want)
            EXPECT_EQ(json_get_int(r.out.c_str(), member, -1), n) << member << ": " << r.out;
        EXPECT_EQ(str_member(r.out, "accounts_err"), "");
        EXPECT_EQ(r.err.find("gave up"), std::string::npos) << r.err;
    }
}

// A station that signs the client in and then answers nothing: the run gives up waiting, says so,
// prints the line, signs out on its own and drops what is left unanswered without an error line.
TEST(HeadlessScripted, AStationThatStopsAnsweringEndsTheWaitWithAWord) {
    TestTempDir dir("zevra-hl-mute");
    const ClientRun r =
        scripted_headless(dir.path, 5, {{"auth", "{\"type\":\"auth\",\"client_id\":9}"}}, true);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(member_names(r.out), kMembers) << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    EXPECT_EQ(str_member(r.out, "state"), "connected") << r.out << r.err;
    EXPECT_NE(r.err.find("zevra-client: --headless: gave up waiting for the station's answers"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("disconnected"), std::string::npos) << r.err;
}

}  // namespace
