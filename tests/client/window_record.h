// A window of one kind for the tests and benchmarks that draw a window's body themselves: the
// desktop's window record with the kind's own record made as it is and freed with it, as the
// desktop does for an open window. Single-threaded use.
#pragma once

#include "client/desktop/vdesktop.h"

struct client_state;

struct TestWindow {
    vd_window w{};
    void (*free_record)(void *) = nullptr;

    TestWindow(void *(*make)(client_state *), void (*free)(void *), client_state *cs = nullptr) : free_record(free) {
        w.record = make(cs);
    }
    ~TestWindow() {
        if (free_record && w.record) free_record(w.record);
    }
    TestWindow(const TestWindow &) = delete;
    TestWindow &operator=(const TestWindow &) = delete;
    vd_window *get() { return &w; }
};
