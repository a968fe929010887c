// An X server of a test's own (Xvfb) on a display number nobody holds, for the client's window
// in tests and benchmarks. Stopped when it goes.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/test_child.h"
#include "tests/support/test_time.h"

// An X server of the test's own on a display number nobody holds.
struct Xvfb {
    TestChild child;
    int display = -1;

    bool start(const std::string &dir) {
        for (int tries = 0; tries < 50; tries++) {
            const int n = 300 + int((getpid() + tries * 7) % 600);
            struct stat st;
            if (stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &st) == 0) continue;
            TestChild c;
            if (!c.start("/usr/bin/Xvfb", {":" + std::to_string(n), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
                         dir))
                return false;
            const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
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

