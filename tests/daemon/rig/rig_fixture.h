// Helpers of the rig tests: a pair of pseudo-terminals joined by socat (a serial port whose other
// end the test holds), a line driver that records every drive and can fail, and a clock the test
// steps for the rig thread. Single-threaded use unless said.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <filesystem>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "daemon/rig/rig_control.h"
#include "daemon/rig/rig_dummy.h"
#include "daemon/rig/rig_port.h"
#include "daemon/rig/rig_serial.h"
#include "daemon/rig/rig_thread.h"
#include "tests/support/test_child.h"
#include "tests/support/test_temp.h"

// Two ptys joined by socat: port (the one the code under test opens) and peer.
struct SocatPair {
    TestTempDir dir{"zevra-rig-pty"};
    TestChild socat;
    std::string port, peer;

    bool start() {
        port = dir.path + "/port";
        peer = dir.path + "/peer";
        if (!socat.start("/usr/bin/socat",
                         {"pty,raw,echo=0,link=" + port, "pty,raw,echo=0,link=" + peer}, dir.path))
            return false;
        for (int i = 0; i < 500; i++) {
            if (access(port.c_str(), F_OK) == 0 && access(peer.c_str(), F_OK) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Writes bytes into the port from its other end.
    bool send(const std::string &text) {
        const int fd = open(peer.c_str(), O_WRONLY | O_NOCTTY);
        if (fd < 0) return false;
        const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
        close(fd);
        return ok;
    }
};

// Records every drive of a modem-control output; fail_with makes every drive fail with that errno.
struct RecordingDriver {
    struct drive {
        int output;
        bool high;
    };
    static std::mutex lock;
    static std::vector<drive> drives;
    static std::vector<bool> flows;
    static std::atomic<int> fail_with;

    static int set_line(int, int output, bool high) {
        std::lock_guard<std::mutex> hold(lock);
        drives.push_back({output, high});
        return fail_with.load();
    }
    static int set_flow(int, bool on) {
        std::lock_guard<std::mutex> hold(lock);
        flows.push_back(on);
        return 0;
    }
    static int status(int, int *bits) {
        *bits = 0;
        return 0;
    }
    static const rig_line_driver *install() {
        static const rig_line_driver d{.set_line = set_line,
                                       .set_flow = set_flow,
                                       .status = status,
                                       .handshake_supported = true,
                                       .drive_under_handshake = false};
        clear();
        fail_with.store(0);
        rig_serial_set_line_driver(&d);
        return &d;
    }
    static void clear() {
        std::lock_guard<std::mutex> hold(lock);
        drives.clear();
        flows.clear();
    }
    // The drives so far as text: "D1 R0" (DTR high, RTS low), in order.
    static std::string text() {
        std::lock_guard<std::mutex> hold(lock);
        std::string s;
        for (const drive &d : drives) s += std::string(s.empty() ? "" : " ") + (d.output == RIG_OUT_DTR ? "D" : "R") + (d.high ? "1" : "0");
        return s;
    }
};
inline std::mutex RecordingDriver::lock;
inline std::vector<RecordingDriver::drive> RecordingDriver::drives;
inline std::vector<bool> RecordingDriver::flows;
inline std::atomic<int> RecordingDriver::fail_with{0};

// A clock the test steps: the rig thread's time moves only when the test advances it (sleeps of
// the thread itself move it at once). run_to lets the thread reach each of its deadlines in turn.
struct StepClock {
    std::atomic<uint64_t> now{10000000};
    std::atomic<uint64_t> deadline{0};
    std::atomic<bool> waiting{false};
    std::atomic<uint64_t> waits{0};

    static uint64_t now_ms(void *u) { return static_cast<StepClock *>(u)->now.load(); }
    static void sleep_ms(void *u, uint32_t ms) { static_cast<StepClock *>(u)->now.fetch_add(ms); }
    static void wait(void *u, platform_condvar *cv, platform_mutex *mu, uint32_t ms, const std::atomic<uint32_t> *wake) {
        auto *c = static_cast<StepClock *>(u);
        const uint32_t start = wake->load();
        c->deadline.store(c->now.load() + ms);
        c->waits.fetch_add(1);
        c->waiting.store(true);
        while (wake->load() == start && c->now.load() < c->deadline.load()) platform_condvar_wait_timeout(cv, mu, 1);
        c->waiting.store(false);
    }
    rig_thread_clock clock() {
        rig_thread_clock k;
        k.user = this;
        k.now_ms = now_ms;
        k.sleep_ms = sleep_ms;
        k.wait = wait;
        return k;
    }
    // Waits (real time, 5 s at most) until the thread sits in a wait it entered after `after` waits.
    bool settled(uint64_t after) const {
        for (int i = 0; i < 5000; i++) {
            if (waiting.load() && waits.load() > after) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Lets the thread run until its clock reads to_ms: each of its deadlines on the way is reached.
    bool run_to(uint64_t to_ms) {
        if (!settled(0)) return false;
        while (now.load() < to_ms) {
            const uint64_t seen = waits.load();
            if (!settled(seen - 1)) return false;
            const uint64_t d = deadline.load();
            if (d > to_ms) {
                now.store(to_ms);  // the thread sleeps on past the end
                return true;
            }
            if (d > now.load()) now.store(d);
            if (!settled(seen)) return false;
        }
        return true;
    }
    bool run_for(uint64_t ms) { return run_to(now.load() + ms); }
    // After a post from the test: waits until the thread has served it and waits again.
    bool served() {
        const uint64_t seen = waits.load();
        return settled(seen);
    }
};

// A /sys and /dev of their own, installed as the port roots while it lives: tty class entries lead
// through their device links to USB devices, and /dev/serial/by-id names lead to the nodes.
struct SysTree {
    TestTempDir dir{"zevra-rig-port"};
    std::string sys = dir.path + "/sys", dev = dir.path + "/dev";
    std::string usb = sys + "/devices/pci0000:00/usb1";

    SysTree() { rig_port_set_roots(sys.c_str(), dev.c_str()); }
    ~SysTree() { rig_port_set_roots(nullptr, nullptr); }

    void usb_device(const std::string &port, const char *maker, const char *product, const char *serial) {
        namespace fs = std::filesystem;
        const std::string d = usb + "/" + port;
        fs::create_directories(d);
        test_write_file(d + "/busnum", "1\n");
        test_write_file(d + "/devnum", "4\n");
        test_write_file(d + "/idVendor", "0403\n");
        test_write_file(d + "/idProduct", "6010\n");
        test_write_file(d + "/manufacturer", std::string(maker) + "\n");
        test_write_file(d + "/product", std::string(product) + "\n");
        test_write_file(d + "/serial", std::string(serial) + "\n");
    }
    // An ACM port's device link is its interface; a USB serial adapter's is a port below it. The
    // node is a link to node_target when one is given (a pty standing in for the port), else a file.
    void tty(const std::string &node, const std::string &port, const std::string &iface, const char *num,
             const char *iface_text, bool below, const std::string &by_id, const std::string &node_target = "") {
        namespace fs = std::filesystem;
        const std::string i = usb + "/" + port + "/" + iface;
        fs::create_directories(i);
        test_write_file(i + "/bInterfaceNumber", std::string(num) + "\n");
        if (iface_text[0]) test_write_file(i + "/interface", std::string(iface_text) + "\n");
        const std::string device = below ? i + "/" + node : i;
        fs::create_directories(device);
        fs::create_directories(sys + "/class/tty/" + node);
        fs::create_directory_symlink(device, sys + "/class/tty/" + node + "/device");
        fs::create_directories(dev + "/serial/by-id");
        if (node_target.empty())
            test_write_file(dev + "/" + node, "");
        else
            fs::create_symlink(node_target, dev + "/" + node);
        fs::create_symlink("../../" + node, dev + "/serial/by-id/" + by_id);
    }
    void remove_tty(const std::string &node, const std::string &by_id) {
        namespace fs = std::filesystem;
        fs::remove_all(sys + "/class/tty/" + node);
        fs::remove(dev + "/serial/by-id/" + by_id);
        fs::remove(dev + "/" + node);
    }
    std::string by_id(const std::string &name) const { return dev + "/serial/by-id/" + name; }
};

// The notices and faults a rig thread raised.
inline StepClock *g_clock = nullptr;
inline int64_t event_clock() { return int64_t(g_clock->now.load()); }

struct Notices {
    std::mutex lock;
    std::vector<std::pair<int, std::string>> seen;
    std::vector<int> faults;
    static void notify(void *u, int severity, const char *key, const char *) {
        auto *n = static_cast<Notices *>(u);
        std::lock_guard<std::mutex> hold(n->lock);
        n->seen.emplace_back(severity, key);
    }
    static void fault(void *u, int kind, int) {
        auto *n = static_cast<Notices *>(u);
        std::lock_guard<std::mutex> hold(n->lock);
        n->faults.push_back(kind);
    }
    int count(const std::string &key) {
        std::lock_guard<std::mutex> hold(lock);
        return int(std::count_if(seen.begin(), seen.end(), [&](const auto &s) { return s.second == key; }));
    }
    int severity(const std::string &key) {
        std::lock_guard<std::mutex> hold(lock);
        for (const auto &s : seen)
            if (s.second == key) return s.first;
        return 0;
    }
};

// A rig thread over a rig, on the step clock.
struct Station {
    StepClock clk;
    Notices notices;
    rig_thread *t = nullptr;
    rig_backend *b = nullptr;

    void start(rig_control *rig, int poll_ms = 175) {
        g_clock = &clk;
        b = rig_control_backend_for_test(rig);
        if (b) rig_dummy_set_event_clock(b, event_clock);
        const rig_thread_clock k = clk.clock();
        t = rig_thread_create_clock(rig, poll_ms, &k);
        ASSERT_NE(t, nullptr);
        rig_thread_set_notify(t, Notices::notify, &notices);
        rig_thread_set_fault_hook(t, Notices::fault, &notices);
        ASSERT_TRUE(clk.settled(0));
    }
    void start_dummy(const std::function<void(rig_backend *)> &setup = nullptr, int poll_ms = 175) {
        rig_config c;
        c.kind = RIG_KIND_DUMMY;
        rig_control *rig = rig_control_open(&c);
        if (setup) setup(rig_control_backend_for_test(rig));
        start(rig, poll_ms);
    }
    ~Station() { rig_thread_destroy(t); }

    // Posts a key intent and waits until the thread has served it.
    uint64_t key(bool on) {
        const uint64_t mark = clk.waits.load();
        const uint64_t seq = rig_thread_post_key(t, on);
        EXPECT_TRUE(clk.settled(mark));
        return seq;
    }
    rig_snapshot snap() {
        rig_snapshot s{};
        rig_thread_snapshot(t, &s);
        return s;
    }
    // Times of the test rig's events of one kind.
    std::vector<int64_t> events(char kind) {
        rig_dummy_event ev[1024];
        const int n = rig_dummy_events(b, ev, 1024);
        std::vector<int64_t> out;
        for (int i = 0; i < n; i++)
            if (ev[i].kind == kind) out.push_back(ev[i].t);
        return out;
    }
    std::string writes() {
        char w[256];
        rig_dummy_writes(b, w, sizeof w);
        return w;
    }
};

// A rig thread polling every 50 ms (real time) over the rig file "scripted.ini" of the rig-file
// folders on port, pausing 1 ms after each exchange (the scripted radio needs no gap); null when
// the rig did not open.
inline rig_thread *scripted_rig_thread(const std::string &port) {
    rig_config c;
    c.kind = RIG_KIND_OMNIRIG;
    c.device = port.c_str();
    c.ini = "scripted.ini";
    c.baud = 9600;
    c.cat_pause_ms = 1;
    rig_control *rig = rig_control_open_ex(&c, nullptr);
    return rig ? rig_thread_create_poll(rig, 50) : nullptr;
}
