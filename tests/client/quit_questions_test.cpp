// Quitting as the operator meets it: the desktop test program under an X server of the test's
// own, started so that it runs its own zevrad (the client's child), read back from its text log.
// A close (the window system's, as its close box sends it) asks "Quit Zevra"; "Stop & quit" ends
// both, "Leave running" ends the client and leaves the daemon answering, "Cancel" keeps both.
// Without a daemon of its own a close quits at once. A signal asks nothing: SIGTERM ends the client
// and the daemon it started, as the question's first choice does.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/client/xvfb.h"
#include "tests/client/xwd.h"
#include "tests/daemon/core/control_client.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"
#include "tests/support/test_time.h"
#include "tests/support/x_close.h"
#include "tests/support/zevrad_child.h"

namespace quit_questions_test {

namespace {

const char *const k_program = ZEVRA_BIN_DIR "/zevra-desktop-test";

// Whether a UDP socket can bind 127.0.0.1:port now (no daemon holds it).
bool udp_port_free(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// The process holding the UDP port (by the socket's inode in /proc), -1 none.
pid_t udp_port_owner(uint16_t port) {
    std::ifstream udp("/proc/net/udp");
    std::string line, inode;
    char want[8];
    std::snprintf(want, sizeof want, ":%04X", port);
    while (std::getline(udp, line)) {
        std::istringstream f(line);
        std::string sl, local, remote, st, q, tr, rt, uid, timeout, ino;
        if (!(f >> sl >> local >> remote >> st >> q >> tr >> rt >> uid >> timeout >> ino)) continue;
        if (local.size() > 5 && local.substr(local.size() - 5) == want) inode = ino;
    }
    if (inode.empty()) return -1;
    const std::string target = "socket:[" + inode + "]";
    for (const auto &p : std::filesystem::directory_iterator("/proc")) {
        const std::string name = p.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        for (const auto &fd : std::filesystem::directory_iterator(p.path() / "fd", ec)) {
            std::error_code ec2;
            if (std::filesystem::read_symlink(fd.path(), ec2).string() == target) return pid_t(std::stol(name));
        }
    }
    return -1;
}

bool wait_port(uint16_t port, bool free) {
    for (int i = 0; i < test_wait_ms(30000) / 50; i++) {
        if (udp_port_free(port) == free) return true;
        usleep(50 * 1000);
    }
    return false;
}

struct Desk {
    TestTempDir dir{"zevra-quit"};
    Xvfb x;
    TestChild client;
    uint16_t port = test_free_udp_port();
    std::string log() const { return dir.path + "/text.log"; }

    bool start(bool own_daemon) {
        if (!x.start(dir.path, "1280x800x24")) return false;
        std::filesystem::create_directories(dir.path + "/config/zevra");
        std::ofstream(dir.path + "/config/zevra/display.cfg") << "shading=flat\n";
        TestChildOptions o;
        o.env = {"DISPLAY=" + x.name(), "XDG_CONFIG_HOME=" + dir.path + "/config", "ZEVRA_DATA_DIR=" + dir.path + "/data",
                 "HOME=" + dir.path, std::string("ZEVRA_DESKTOP_TEST_DAEMON=") + (own_daemon ? "1" : "0")};
        o.split_stderr = true;
        return client.start(k_program, {"--text-log", log(), "--host", "127.0.0.1", "--port", std::to_string(port)},
                            dir.path, o);
    }
    bool logged(const std::vector<std::string> &lines) {
        for (int i = 0; i < test_wait_ms(30000) / 50; i++) {
            const std::string t = "\n" + test_read_file(log());
            bool all = true;
            for (const std::string &l : lines) all = all && t.find("\n" + l + "\n") != std::string::npos;
            if (all) return true;
            usleep(50 * 1000);
        }
        return false;
    }
    bool click(int cx, int cy) {
        TestChild t;
        TestChildOptions o;
        o.env = {"DISPLAY=" + x.name()};
        if (!t.start("/usr/bin/xdotool",
                     {"search", "--name", "Zevra Client", "mousemove", "--window", "%1", std::to_string(cx),
                      std::to_string(cy), "sleep", "0.1", "click", "1"},
                     dir.path, o))
            return false;
        return t.wait_exit(test_wait_ms(10000)) == 0;
    }
    // The clock's seconds drawn so far ("HH:MM:SS Z" lines of the text log).
    size_t seconds_drawn() {
        const std::string t = "\n" + test_read_file(log());
        size_t n = 0;
        for (size_t at = t.find(" Z\n"); at != std::string::npos; at = t.find(" Z\n", at + 1))
            n += at >= 9 && t[at - 9] == '\n' && t[at - 3] == ':' && t[at - 6] == ':';
        return n;
    }
    // Waits until the clock has drawn n more seconds.
    bool seconds_pass(size_t n) {
        const size_t from = seconds_drawn();
        for (int i = 0; i < test_wait_ms(int(n) * 4000) / 50; i++) {
            if (seconds_drawn() >= from + n) return true;
            usleep(50 * 1000);
        }
        return false;
    }
    // Whether the dialog's title bar (navy in the classic theme) shows, or not, within the wait.
    bool dialog_shown(bool shown) {
        for (int i = 0; i < test_wait_ms(30000) / 50; i++) {
            XwdShot s;
            if (xwd_window_shot(x.name(), "Zevra Client", dir.path, &s) && s.w == 1280 && s.h == 800 &&
                (s.at(600, 300 + 8) == 0x000080u) == shown)
                return true;
            usleep(50 * 1000);
        }
        return false;
    }
    // The window system's close of the client's window.
    bool close_window() { return x_close_window(x.name(), "Zevra Client"); }
    // The close and the question it brings, once the desktop is drawn.
    void close_asks() {
        ASSERT_TRUE(logged({"Zevra"})) << test_read_file(log()) << client.errors();
        ASSERT_TRUE(close_window());
        ASSERT_TRUE(logged({"Quit Zevra", "This client started the local daemon.", "Stop & quit", "Leave running"}))
            << test_read_file(log()) << client.errors();
    }
};

// The dialog (380 x 168) centred above the 38-unit taskbar: (450, 297); buttons 36 above its foot.
constexpr int k_button_y = 297 + 168 - 36 + 13;
constexpr int k_stop_x = 450 + 16 + 60, k_leave_x = 450 + 144 + 60, k_cancel_x = 450 + 380 - 16 - 35;

}  // namespace

TEST(QuitQuestions, StopAndQuitEndsTheClientAndItsDaemon) {
    Desk d;
    ASSERT_TRUE(d.start(true));
    ASSERT_TRUE(wait_port(d.port, false)) << "the client's daemon holds its port: " << d.client.errors();
    d.close_asks();
    // The question waits for the operator however long: five seconds on, the client still asks.
    ASSERT_TRUE(d.dialog_shown(true));
    ASSERT_TRUE(d.seconds_pass(5)) << test_read_file(d.log());
    ASSERT_TRUE(d.dialog_shown(true)) << d.client.errors();
    // Cancel keeps both: the client answers a second close with the same question.
    ASSERT_TRUE(d.click(k_cancel_x, k_button_y));
    ASSERT_TRUE(d.dialog_shown(false));
    EXPECT_FALSE(udp_port_free(d.port)) << "the daemon still runs";
    ASSERT_TRUE(d.close_window());
    ASSERT_TRUE(d.dialog_shown(true));
    ASSERT_TRUE(d.click(k_stop_x, k_button_y));
    EXPECT_EQ(d.client.wait_exit(test_wait_ms(30000)), 0) << d.client.errors();
    EXPECT_TRUE(wait_port(d.port, true)) << "no zevrad left on the port";
}

TEST(QuitQuestions, LeaveRunningEndsTheClientTheDaemonStillAnswers) {
    Desk d;
    ASSERT_TRUE(d.start(true));
    ASSERT_TRUE(wait_port(d.port, false)) << d.client.errors();
    d.close_asks();
    ASSERT_TRUE(d.click(k_leave_x, k_button_y));
    EXPECT_EQ(d.client.wait_exit(test_wait_ms(30000)), 0) << d.client.errors();
    ControlClient probe(d.port);
    EXPECT_FALSE(control_wait_for_help(probe).empty()) << "the daemon still answers";
    // The test ends the daemon it caused (found by the port it holds).
    const pid_t pid = udp_port_owner(d.port);
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);
    EXPECT_TRUE(wait_port(d.port, true));
}

TEST(QuitQuestions, WithoutAnOwnDaemonACloseQuitsAtOnce) {
    Desk d;
    ASSERT_TRUE(d.start(false));
    ASSERT_TRUE(d.logged({"Zevra"})) << d.client.errors();
    ASSERT_TRUE(d.close_window());
    EXPECT_EQ(d.client.wait_exit(test_wait_ms(30000)), 0) << d.client.errors();
    EXPECT_EQ(test_read_file(d.log()).find("Quit Zevra"), std::string::npos);
}

// A signal has nobody to answer a question: SIGTERM ends the client at once and stops the daemon it
// started (the question's first choice), so no station is left behind a client that is gone.
TEST(QuitQuestions, ASignalEndsTheClientAndItsDaemonWithoutAsking) {
    Desk d;
    ASSERT_TRUE(d.start(true));
    ASSERT_TRUE(wait_port(d.port, false)) << d.client.errors();
    ASSERT_TRUE(d.logged({"Zevra"})) << d.client.errors();
    d.client.signal(SIGTERM);
    EXPECT_EQ(d.client.wait_exit(test_wait_ms(30000)), 0) << d.client.errors();
    EXPECT_EQ(test_read_file(d.log()).find("Quit Zevra"), std::string::npos);
    EXPECT_TRUE(wait_port(d.port, true)) << "no zevrad left on the port";
}

}  // namespace quit_questions_test
