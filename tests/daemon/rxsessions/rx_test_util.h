// A real event loop with receive sessions attached, for the receive-session tests and benches,
// and a reader of the log lines written since a mark. Single-threaded use on the test thread,
// which stands in for the loop thread.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "daemon/frames/callsign.h"
#include "daemon/loop/event_loop.h"
#include "daemon/air/kept_partials.h"
#include "daemon/loop/loop_handlers.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/air/nav_book.h"
#include "daemon/air/outstanding.h"
#include "daemon/air/pacing.h"
#include "daemon/loop/rx_route_state.h"
#include "daemon/air/tx_inhibit.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/nets/nets_wiring.h"
#include "daemon/mac/mac_deliver.h"
#include "daemon/mac/mac_route.h"
#include "daemon/rxsessions/rx_sessions.h"

// The log lines written since the reader was made (or last cleared), found behind a marker line.
struct LogSince {
    std::string marker;
    LogSince() { clear(); }
    std::vector<std::string> lines() const {
        std::vector<log_record> recs(1024);
        const size_t n = log_get_history(recs.data(), recs.size(), LOG_DEBUG);
        std::vector<std::string> out;
        for (size_t i = n; i > 0; i--) {
            if (marker == recs[i - 1].text) break;
            out.insert(out.begin(), recs[i - 1].text);
        }
        return out;
    }
    // Lines containing every one of the parts.
    int count(std::initializer_list<const char *> parts) const {
        int c = 0;
        for (const std::string &l : lines()) {
            bool all = true;
            for (const char *p : parts) all = all && l.find(p) != std::string::npos;
            c += all;
        }
        return c;
    }
    bool has(std::initializer_list<const char *> parts) const { return count(parts) > 0; }
    std::string dump() const {
        std::string s;
        for (const std::string &l : lines()) s += l + "\n";
        return s;
    }
    void clear() {
        static int serial = 0;
        log_init(0);  // once; later calls do nothing
        log_set_stdout_suppressed(true);
        marker = "--- rx test mark " + std::to_string(++serial) + " ---";
        log_write(LOG_INFO, LOG_CAT_GENERAL, "%s", marker.c_str());
    }
};

struct packed_cs {
    uint8_t b[6]{};
    explicit packed_cs(const char *text) {
        if (!callsign_compress(text, b)) callsign_compress_token(text, b);
    }
    operator const uint8_t *() const { return b; }
};

// An event loop of station "own" with its receive sessions and the MAC.
struct RxLoop {
    event_loop *loop = nullptr;
    explicit RxLoop(const char *own = "B1BBB") {
        const event_loop_config cfg{.callsign = own, .grid = "JO01", .main_queue_capacity = 0,
                                    .decoder_queue_capacity = 0};
        loop = event_loop_create(&cfg);
        if (loop) rx_sessions_attach(loop);
        if (loop) mac_attach(loop);
        if (loop) calibration_attach(loop);
        if (loop) nets_handlers_install(loop);
    }
    ~RxLoop() {
        rx_sessions_detach(loop);
        event_loop_destroy(loop);
    }
    RxLoop(const RxLoop &) = delete;
    RxLoop &operator=(const RxLoop &) = delete;
    rx_sessions *rx() const { return rx_sessions_of(loop); }
};
