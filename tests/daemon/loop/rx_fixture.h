// The receive-side tests' fixture: a loop (not running; handlers are called directly) on a
// station database in a temporary folder, with its publishes and notifications captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/air/air_record.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/calibration/calibration_wiring.h"
#include "daemon/nets/nets_wiring.h"
#include "daemon/mac/mac_route.h"
#include "daemon/relay/relay_loop_ops.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/rules/frame_chain.h"
#include "tests/daemon/loop/loop_test_util.h"
#include "tests/support/test_temp.h"

// A frame chain where a beacon binds the lane and every later frame is the bound station's (its
// own MAC event kept).
inline frame_chain_result rx_chain_bind_by_beacon(uint32_t state, const frame_chain_input *in) {
    frame_chain_result r{};
    r.event = FRAME_CHAIN_NO_EVENT;
    r.next = FC_STATE_PRESENCE;
    r.action = in->kind == FC_PRESENCE_BEACON ? FC_ACT_WRITE_BIND
               : state == FC_STATE_PRESENCE    ? FC_ACT_CONSUME_BIND_EMIT
                                               : FC_ACT_DROP;
    return r;
}

struct RxCaptured {
    std::vector<std::pair<std::string, std::string>> published;  // stream, json
    std::vector<std::string> notices;                            // "code|severity|text"
};

class RxLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        loop_test_log_init();
        log_set_level(LOG_SINK_STDOUT, LOG_TRACE);
        // The log's history outlives a test: what this test logged follows its mark.
        mark = "rx_fixture_mark " + std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
               "." + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        log_write(LOG_INFO, LOG_CAT_GENERAL, "%s", mark.c_str());
        sm = station_manager_create((dir.path + "/station.db").c_str(), 3600);
        ASSERT_NE(sm, nullptr);
        event_loop_config cfg{"W1AW", "FN31pr", 16, 16};
        loop = event_loop_create(&cfg);
        ASSERT_NE(loop, nullptr);
        air_handlers_install(loop);
        mac_attach(loop);
        calibration_attach(loop);
        nets_handlers_install(loop);
        relay_attach(loop);
        event_loop_set_station_manager(loop, sm);
        el_control_ops ops{.ctx = &cap, .publish = on_publish, .notify = on_notify, .blocking = on_blocking,
                           .publish_message = nullptr, .publish_station = nullptr};
        event_loop_set_control_ops(loop, &ops);
    }
    void TearDown() override {
        event_loop_destroy(loop);
        station_manager_destroy(sm);
    }
    static void on_publish(void *ctx, const char *stream, const char *json) {
        static_cast<RxCaptured *>(ctx)->published.emplace_back(stream, json);
    }
    static void on_notify(void *ctx, int severity, const char *code, const char *text) {
        static_cast<RxCaptured *>(ctx)->notices.push_back(std::string(code) + "|" + std::to_string(severity) +
                                                          "|" + text);
    }
    static void on_blocking(void *ctx, bool raise, const char *code, const char *text) {
        static_cast<RxCaptured *>(ctx)->notices.push_back(std::string(raise ? "raise:" : "clear:") + code + "|" + text);
    }
    // The number of lines containing needle logged since this test began: whatever ran before it
    // in this process does not count.
    size_t logged(const char *needle) const { return lines_since_start(needle).size(); }
    // Lines containing needle logged since this test began.
    std::vector<std::string> lines_since_start(const char *needle) const {
        std::vector<std::string> all = loop_test_logged(""), hits;
        size_t from = 0;
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].find(mark) != std::string::npos) from = i;
        for (size_t i = from; i < all.size(); ++i)
            if (all[i].find(needle) != std::string::npos) hits.push_back(all[i]);
        return hits;
    }

    TestTempDir dir{"zevra-rx"};
    station_manager *sm = nullptr;
    event_loop *loop = nullptr;
    RxCaptured cap;
    std::string mark;
};
