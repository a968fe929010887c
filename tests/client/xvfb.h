// An X server of a test's own (Xvfb) on a display number nobody holds, for the client's window
// in tests and benchmarks. Stopped when it goes.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/test_child.h"
#include "tests/support/test_time.h"

// Whether the display's lock file names a live X server. A lock left by a server that was killed
// (its process gone) is stale: the number is free again once the lock and socket go.
inline bool xvfb_display_held(int n) {
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    FILE *f = std::fopen(lock.c_str(), "r");
    if (!f) return false;
    long pid = 0;
    const bool read = std::fscanf(f, "%ld", &pid) == 1;
    std::fclose(f);
    if (read && pid > 0 && (kill(pid_t(pid), 0) == 0 || errno == EPERM)) return true;
    if (!read) return true;  // being written by a server starting now
    unlink(lock.c_str());
    unlink(("/tmp/.X11-unix/X" + std::to_string(n)).c_str());
    return false;
}

// An X server of the test's own on a display number nobody holds; asked to stop when it goes,
// so it takes its lock and socket with it.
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
        for (int tries = 0; tries < 50; tries++) {
            const int n = 300 + int((getpid() + tries * 7) % 600);
            if (xvfb_display_held(n)) continue;
            TestChild c;
            if (!c.start("/usr/bin/Xvfb", {":" + std::to_string(n), "-screen", "0", screen, "-nolisten", "tcp"},
                         dir))
                return false;
            const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
            struct stat st;
            for (int i = 0; i < test_wait_ms(20000) / 20; i++) {
                if (stat(sock.c_str(), &st) == 0) {
                    child = std::move(c);
                    display = n;
                    return true;
                }
                if (c.wait_exit(0) >= 0) break;  // the number was taken after all
                usleep(20 * 1000);
            }
        }
        return false;
    }
    std::string name() const { return ":" + std::to_string(display); }
};

