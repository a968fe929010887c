// The distress channel's tests' station: the send side's real loop (not running: the test thread
// dispatches its messages and ticks it on the sample clock), a station database file, a real
// transmitter, a control server on 127.0.0.1 whose signed-in client is subscribed to the
// "emergency" and "notifications" streams, and the distress channel installed as the daemon does.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/core/control_plane.h"
#include "daemon/control/udp_server.h"
#include "daemon/emergency/el_emergency.h"
#include "daemon/emergency/emergency_wiring.h"
#include "daemon/mac/mac_entry.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/modem/channel_plan.h"
#include "daemon/sendqueue/loop_world.h"
#include "daemon/stationdb/station_settings.h"
#include "tests/daemon/core/control_fixture.h"
#include "tests/daemon/sendqueue/sendq_fixture.h"
#include "tests/daemon/emergency/n0aaa_alert.h"

constexpr uint64_t k_frame_samples = 130560;  // one distress frame on air, its chirp included

struct built_burst {
    uint8_t f[EMERG_BURST_BYTES] = {};
    int count = 0;
    uint8_t seq = 0;
    uint16_t crc16 = 0;
};


// Builds a burst and its message CRC-16 as the send command does (built, parsed back, hashed).
inline built_burst make_call(uint8_t seq, uint8_t kind, const char *text1 = "N0AAA", const char *text2 = "Leg broken",
                             const emergency_alert &a = n0aaa_alert()) {
    built_burst b;
    b.seq = seq;
    EXPECT_GE(emergency_build_burst(&a, text1, text2, seq, kind, b.f, sizeof b.f, &b.count), 0);
    emergency_message m{};
    emergency_parse_burst(b.f, b.count, &m.alert, &m.has_alert, &m.seq, &m.call_kind, m.text1, sizeof m.text1,
                          m.text2, sizeof m.text2);
    b.crc16 = emergency_message_crc16(&m);
    return b;
}

class DistressStation : public SendqTest {
protected:
    void SetUp() override {
        SendqTest::SetUp();
        channel_plan_select(0);
        ASSERT_TRUE(attach_transmitter());
        control_plane_config cfg;
        cfg.store = sm;
        cfg.port = 0;
        cp = control_plane_create(&cfg);
        ASSERT_NE(cp, nullptr);
        ASSERT_TRUE(control_plane_start(cp));
        server = cp->server;
        const el_control_ops ops{
            .ctx = server,
            .publish = [](void *c, const char *stream, const char *json) {
                udp_server_publish(static_cast<udp_server *>(c), stream, json);
            },
            .notify = [](void *c, int severity, const char *code, const char *text) {
                udp_server_publish_notification(static_cast<udp_server *>(c), 0, severity, code, text);
            },
            .blocking = nullptr,
            .publish_message = nullptr,
            .publish_station = nullptr};
        event_loop_set_control_ops(loop, &ops);
        mac_handlers_install(loop);  // decoded frames reach the frame routing, as in the daemon
        ASSERT_TRUE(emergency_install(loop));
        client = new ControlClient(udp_server_bound_port(server));
        const uint32_t id = control_sign_in(*client, "zevra");
        ASSERT_GT(id, 0u);
        for (const char *stream : {"emergency", "notifications"})
            ASSERT_NE(client->request("{\"command\":\"subscribe\",\"client_id\":" + std::to_string(id) +
                                      ",\"stream\":\"" + stream + "\"}")
                          .find("subscribed"),
                      std::string::npos);
        log_events_clear();
    }
    void TearDown() override {
        delete client;
        emergency_remove(loop);
        event_loop_set_control_ops(loop, nullptr);
        control_plane_destroy(cp);
        channel_plan_select(0);
        SendqTest::TearDown();
    }

    el_emergency *channel() { return emergency_of(loop); }

    // The offset the receiver measured on the frames heard (0: none measured).
    float heard_offset_hz = 0.0f;

    // Posts each frame as the decoder delivers it (one decoded frame per distress frame, a pass
    // starting at sample `at`), then dispatches.
    void hear(const built_burst &b, uint64_t at, int from = 0, int to = -1) {
        if (to < 0) to = b.count;
        for (int k = from; k < to; k++) {
            auto *f = static_cast<decoded_frame *>(std::calloc(1, sizeof(decoded_frame)));
            f->lane = RX_LANE_EMERGENCY;
            f->payload = static_cast<uint8_t *>(std::malloc(EMERG_FRAME_BYTES));
            std::memcpy(f->payload, b.f + EMERG_FRAME_BYTES * k, EMERG_FRAME_BYTES);
            f->len = EMERG_FRAME_BYTES;
            f->emerg_b = 20.0f;
            f->snr_db = 6.0f;
            f->sync_abs = at + k_frame_samples * uint64_t(k);
            f->decoded_ms = platform_time_ms();
            f->freq_hz = heard_offset_hz;
            f->freq_measured = heard_offset_hz != 0.0f;
            const loop_message m{LOOP_MSG_FRAME_DECODED, f, sizeof *f, platform_time_ms()};
            ASSERT_EQ(event_loop_post(loop, &m), 0);
        }
        pump();
    }

    // The events of the client's streams, read until one contains want (events read are kept).
    bool wait_event(const std::string &want, std::string *text = nullptr, int timeout_ms = 5000) {
        for (const std::string &e : seen)
            if (e.find(want) != std::string::npos) {
                if (text) *text = e;
                return true;
            }
        ControlMessage m;
        while (client->receive(&m, timeout_ms)) {
            seen.push_back(m.text);
            if (m.text.find(want) != std::string::npos) {
                if (text) *text = m.text;
                return true;
            }
        }
        return false;
    }
    size_t events_containing(const std::string &want) {
        ControlMessage m;
        while (client->receive(&m, 300)) seen.push_back(m.text);
        size_t n = 0;
        for (const std::string &e : seen) n += e.find(want) != std::string::npos;
        return n;
    }
    std::string setting(const char *key) {
        char v[600] = "";
        station_manager_setting_get(sm, key, v, sizeof v);
        return v;
    }
    void tick_for(uint64_t ms, uint64_t step = 100) {
        for (uint64_t t = 0; t < ms; t += step) {
            advance_ms(step);
            mac_tick_at(loop, platform_time_ms());
            pump();
        }
    }

    control_plane *cp = nullptr;
    udp_server *server = nullptr;
    ControlClient *client = nullptr;
    std::vector<std::string> seen;
};
