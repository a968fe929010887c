// An X server of a test's own (Xvfb) on a display number no other server listens on, for the
// client's window in tests and benchmarks. Stopped when it goes.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_child.h"
#include "tests/support/test_time.h"

// An X server of the test's own on a display number nobody else's server listens on; asked to
// stop when it goes, so it takes its socket with it.
struct Xvfb {
    TestChild child;
    int display = -1;

    Xvfb() = default;
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;
    ~Xvfb() {
        if (display < 0) return;
        child.signal(SIGTERM);
        child.wait_exit(test_wait_ms(5000));
    }

    // screen: the X server's screen as "WxHxD".
    bool start(const std::string &dir, const std::string &screen = "1920x1080x24") {
        // A program on this display finding no desktop bus would have one launched for the
        // display (X11 autolaunch), which forks away from the test and outlives it: the tests'
        // programs are given a bus address that is refused at once instead.
        if (!getenv("DBUS_SESSION_BUS_ADDRESS")) setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zevra-test-bus", 1);
        // -displayfd: the server takes the first display number no other server listens on and
        // writes it to its output once it accepts connections. A socket file alone is no sign of
        // that: a client connecting before the server listens would find no display. -noreset:
        // the server does not start over each time its last client leaves (a screenshot tool
        // polling before the client is up), which a client connecting meanwhile would not survive.
        // ZEVRA_TEST_DISPLAYS=FIRST-LAST keeps the servers to those numbers (a machine shared with
        // others' tests): each is tried in turn until one is free.
        int first = -1, last = -1;
        if (const char *range = getenv("ZEVRA_TEST_DISPLAYS")) {
            if (std::sscanf(range, "%d-%d", &first, &last) != 2 || first < 1 || last < first) return false;
        }
        if (first < 0) return start_on(dir, screen, "");
        for (int n = first; n <= last; n++)
            if (start_on(dir, screen, ":" + std::to_string(n))) return true;
        return false;
    }
    // One server on that display ("" the first free one); false when it did not come up.
    bool start_on(const std::string &dir, const std::string &screen, const std::string &number) {
        TestChild c;
        TestChildOptions o;
        o.split_stderr = true;
        std::vector<std::string> args = {"-displayfd", "1", "-noreset", "-screen", "0", screen, "-nolisten", "tcp"};
        if (!number.empty()) args.insert(args.begin(), number);
        if (!c.start("/usr/bin/Xvfb", args, dir, o)) return false;
        for (int i = 0; i < test_wait_ms(60000) / 20; i++) {
            const std::string out = c.output();
            if (!out.empty() && out.back() == '\n') {
                display = std::atoi(out.c_str());
                child = std::move(c);
                return true;
            }
            if (c.wait_exit(0) >= 0) return false;
            usleep(20 * 1000);
        }
        return false;
    }
    std::string name() const { return ":" + std::to_string(display); }
};

