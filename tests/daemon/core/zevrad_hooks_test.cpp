// The daemon record's hooks, getters, log publisher and send helpers on real parts: an event loop, a station database in a temporary
// folder and a control server on an ephemeral port with a real UDP client.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "common/env_settings.h"
#include "common/log.h"
#include "common/mqueue.h"
#include "daemon/core/daemon_log_publish.h"
#include "daemon/core/zevrad.h"
#include "daemon/core/zevrad_hooks.h"
#include "daemon/core/zevrad_record.h"
#include "daemon/core/zevrad_send.h"
#include "daemon/receiver/decode_job.h"
#include "daemon/loop/event_loop.h"
#include "daemon/loop/loop_seams.h"
#include "daemon/stationdb/station_manager.h"
#include "daemon/stationdb/station_settings.h"
#include "daemon/rules/fm_ceiling.h"
#include "tests/daemon/core/control_fixture.h"
#include "tests/support/test_temp.h"

namespace {

class LoggingEnv : public ::testing::Environment {
public:
    void SetUp() override {
        log_init(0);
        log_set_stdout_suppressed(true);
    }
};
::testing::Environment *const g_logging = ::testing::AddGlobalTestEnvironment(new LoggingEnv);

// Writes a numbered mark into the log and returns its number, for logged_since. The log's count
// stops at its history's size once the history is full (earlier tests of this program run whole
// fill it), so a count is no place in the log.
size_t log_mark() {
    static size_t marks = 0;
    log_write(LOG_INFO, LOG_CAT_GENERAL, "zevrad_hooks_test_mark n=%zu;", ++marks);
    return marks;
}

// Whether a log record after mark `from` contains text.
bool logged_since(size_t from, const std::string &text) {
    static log_record recs[1024];
    const size_t n = log_get_history(recs, 1024, LOG_TRACE);
    const std::string mark = "zevrad_hooks_test_mark n=" + std::to_string(from) + ";";
    size_t i = n;
    while (i > 0 && !std::strstr(recs[i - 1].text, mark.c_str())) i--;
    for (; i > 0 && i < n; i++)
        if (std::strstr(recs[i].text, text.c_str())) return true;
    return false;
}

decode_job *new_job(int32_t lane) {
    auto *job = static_cast<decode_job *>(std::calloc(1, sizeof(decode_job)));
    job->lane = lane;
    job->count = 1200;
    job->samples = static_cast<float *>(std::calloc(job->count, sizeof(float)));
    return job;
}

// Reads events until one contains want (or none is left).
bool receive_containing(ControlClient &c, const std::string &want, std::string *text = nullptr) {
    ControlMessage m;
    while (c.receive(&m, 2000)) {
        if (m.text.find(want) != std::string::npos) {
            if (text) *text = m.text;
            return true;
        }
    }
    return false;
}

}  // namespace

TEST(ZevradHooks, DecodeJobsGoToTheWorkersInFlight) {
    zevrad_daemon d;
    event_loop_config cfg{"N0CALL", "AA00aa", 16, 4};
    d.loop = event_loop_create(&cfg);
    ASSERT_NE(d.loop, nullptr);
    EXPECT_FALSE(event_loop_rx_inflight(d.loop));
    // An EMERGENCY job with the sample clock off changes no in-flight count.
    on_rx_decode_job(new_job(0), &d);
    EXPECT_FALSE(event_loop_rx_inflight(d.loop));
    // A BULK job is counted in flight and queued for the workers with its stamp.
    on_rx_decode_job(new_job(4), &d);
    EXPECT_TRUE(event_loop_rx_inflight(d.loop));
    EXPECT_EQ(mqueue_size(event_loop_get_decoder_queue(d.loop)), 2u);
    on_rx_decode_job(nullptr, &d);  // nothing
    event_loop_destroy(d.loop);     // frees the queued jobs
    d.loop = nullptr;
}

TEST(ZevradHooks, ARefusedDecodeJobIsLoggedAndFreed) {
    zevrad_daemon d;  // no loop: the post is refused
    const size_t from = log_mark();
    on_rx_decode_job(new_job(2), &d);
    EXPECT_TRUE(logged_since(from, "rx_decoder_queue_full ch=ANNOUNCE_1"));
    on_rx_decode_job(new_job(9), &d);
    EXPECT_TRUE(logged_since(from, "rx_decoder_queue_full ch=CH?"));
    on_rx_decode_job(new_job(1), nullptr);  // no record: dropped and freed
}

TEST(ZevradHooks, SettingsAdapters) {
    ControlStation st;
    ASSERT_TRUE(st.start());
    zevrad_daemon d;
    d.store = st.sm;
    char buf[64];
    EXPECT_FALSE(rig_consent_load(&d, "IC-7300", buf, sizeof buf));
    EXPECT_TRUE(rig_consent_save(&d, "IC-7300", "granted"));
    ASSERT_TRUE(rig_consent_load(&d, "IC-7300", buf, sizeof buf));
    EXPECT_STREQ(buf, "granted");
    ASSERT_TRUE(station_manager_setting_get(st.sm, "rig_consent:IC-7300", buf, sizeof buf));
    zevrad_daemon none;
    const size_t from = log_mark();
    EXPECT_FALSE(rig_consent_save(&none, "FT-991", "granted"));
    EXPECT_TRUE(logged_since(from, "rig_settings_consent_not_kept radio=FT-991"));

    wwv_away_save(st.sm, "wwv_away", "");
    EXPECT_FALSE(wwv_away_load(st.sm, "wwv_away", buf, sizeof buf));  // stored but empty
    wwv_away_save(st.sm, "wwv_away", "1700000000000");
    EXPECT_TRUE(wwv_away_load(st.sm, "wwv_away", buf, sizeof buf));
    EXPECT_FALSE(wwv_away_load(nullptr, "wwv_away", buf, sizeof buf));
    EXPECT_TRUE(levels_set(st.sm, "tx_level_db", "-6.0"));
    EXPECT_TRUE(levels_get(st.sm, "tx_level_db", buf, sizeof buf));
    EXPECT_STREQ(buf, "-6.0");
    EXPECT_FALSE(levels_get(nullptr, "tx_level_db", buf, sizeof buf));

    health_rig_device(&d, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    station_manager_setting_set(st.sm, "rig_device", "/dev/ttyUSB0");
    health_rig_device(&d, buf, sizeof buf);
    EXPECT_STREQ(buf, "/dev/ttyUSB0");
    health_rig_device(nullptr, buf, sizeof buf);
    EXPECT_STREQ(buf, "");

    EXPECT_EQ(zevrad_get_udp_server(nullptr), nullptr);
    EXPECT_EQ(zevrad_get_station_manager(&d), st.sm);
    EXPECT_EQ(zevrad_get_snr(nullptr), 0.0f);
}

TEST(ZevradHooks, QueryChangesAndRigNoticesReachSubscribers) {
    ControlStation st;
    ASSERT_TRUE(st.start());
    zevrad_daemon d;
    d.store = st.sm;
    d.control = st.cp;
    ControlClient c(st.port);
    const uint32_t id = control_sign_in(c, "zevra");
    ASSERT_GT(id, 0u);
    for (const char *stream : {"inet_queries", "notifications", "source_data"}) {
        ASSERT_NE(c.request("{\"command\":\"subscribe\",\"client_id\":" + std::to_string(id) +
                            ",\"stream\":\"" + stream + "\"}")
                      .find("subscribed"),
                  std::string::npos);
    }

    // A query without a row: only type, id and removed.
    std::string ev;
    daemon_query_changed_cb(&d, 4242);
    ASSERT_TRUE(receive_containing(c, "query_changed", &ev));
    EXPECT_NE(ev.find("\"id\":4242"), std::string::npos) << ev;
    EXPECT_NE(ev.find("\"removed\":true"), std::string::npos) << ev;
    EXPECT_EQ(ev.find("source_id"), std::string::npos) << ev;

    // A row: its members, nulls as their defaults.
    station_manager_lock(st.sm);
    ASSERT_EQ(sqlite3_exec(station_manager_db(st.sm),
                           "INSERT INTO inet_query(id,source_id,params_json,params_hash,output_kind,mode,"
                           "last_status,last_fetched_ms,created_ms,updated_ms) VALUES(7,'wttr_now','{}','h1',"
                           "'weather_obs','track',200,1700000000123,1,1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    station_manager_unlock(st.sm);
    daemon_query_changed_cb(&d, 7);
    ASSERT_TRUE(receive_containing(c, "query_changed", &ev));
    for (const char *part :
         {"\"source_id\":\"wttr_now\"", "\"label\":\"\"", "\"freshness_max_s\":0", "\"enabled\":true",
          "\"last_status\":200", "\"last_fetched_ms\":1700000000123", "\"transport\":\"inet\""})
        EXPECT_NE(ev.find(part), std::string::npos) << part << "\n" << ev;
    EXPECT_EQ(ev.find("removed"), std::string::npos) << ev;

    daemon_source_refreshed_cb(st.cp->server, "nws_obs", nullptr, 200, 99, "{\"temp_c\":4.5}", "");
    ASSERT_TRUE(receive_containing(c, "source_refreshed", &ev));
    EXPECT_NE(ev.find("\"payload\":{\"temp_c\":4.5}"), std::string::npos) << ev;
    EXPECT_EQ(ev.find("params_json"), std::string::npos) << ev;
    EXPECT_EQ(ev.find("\"error\""), std::string::npos) << ev;

    // Rig notices: advisory first, then the blocking notice they name.
    zevrad_rig_notify_adapter(st.cp->server, 2, "ptt_stuck", "The radio's PTT is stuck on.");
    ASSERT_TRUE(receive_containing(c, "\"code\":\"ptt_stuck\"", &ev));
    EXPECT_NE(ev.find("advisory"), std::string::npos) << ev;
    ASSERT_TRUE(receive_containing(c, "\"code\":\"ptt_fail\"", &ev));
    EXPECT_NE(ev.find("raised"), std::string::npos) << ev;
    zevrad_rig_notify_adapter(st.cp->server, 1, "ptt_stuck_cleared", "PTT released.");
    ASSERT_TRUE(receive_containing(c, "\"code\":\"ptt_fail\"", &ev));
    EXPECT_EQ(ev.find("raised"), std::string::npos) << ev;
    // A transmission not the station's, and the station's own one unkeyed, stand for later clients.
    zevrad_rig_notify_adapter(st.cp->server, 2, "rig_transmit_not_ours", "The radio reads transmit.");
    ASSERT_TRUE(receive_containing(c, "\"state\":\"raised\"", &ev));
    EXPECT_NE(ev.find("\"code\":\"rig_transmit_not_ours\""), std::string::npos) << ev;
    EXPECT_NE(ev.find("\"blocks_tx\":true"), std::string::npos) << ev;
    zevrad_rig_notify_adapter(st.cp->server, 1, "rig_transmit_not_ours_cleared", "The radio reads receive again.");
    ASSERT_TRUE(receive_containing(c, "\"state\":\"cleared\"", &ev));
    EXPECT_NE(ev.find("\"code\":\"rig_transmit_not_ours\""), std::string::npos) << ev;
    zevrad_rig_notify_adapter(st.cp->server, 2, "rig_left_keyed", "Zevra unkeyed it.");
    ASSERT_TRUE(receive_containing(c, "\"state\":\"raised\"", &ev));
    EXPECT_NE(ev.find("\"code\":\"rig_left_keyed\""), std::string::npos) << ev;
    EXPECT_NE(ev.find("\"blocks_tx\":false"), std::string::npos) << ev;

    health_notify(&d, 2, "rx_silent", "No audio from the radio.");
    ASSERT_TRUE(receive_containing(c, "\"code\":\"rx_silent\"", &ev));
    EXPECT_NE(ev.find("\"severity\":\"warning\""), std::string::npos) << ev;
}

TEST(ZevradHooks, SendHelpersRefuseWithoutTheirParts) {
    zevrad_daemon d;
    const uint8_t body[3] = {1, 2, 3};
    int64_t outbox = 5;
    EXPECT_EQ(zevrad_send_data_tx(&d, "W1AW", body, 0, 0, &outbox), -1);
    EXPECT_EQ(outbox, -1);
    EXPECT_EQ(zevrad_send_data(&d, nullptr, body, 3, 0), -1);
    const size_t from = log_mark();
    EXPECT_EQ(zevrad_send_data(&d, "W1AW", body, 3, 0), -1);  // no outbox in this build
    EXPECT_TRUE(logged_since(from, "tx_data_submit to=W1AW len=3"));
    EXPECT_TRUE(logged_since(from, "tx_data_submit_failed"));
    EXPECT_EQ(zevrad_send_announce(&d), -1);
    EXPECT_EQ(zevrad_send_geopoll(&d, body), -1);
    EXPECT_EQ(zevrad_send_aprs_pos(&d, 1, 2, 3, 4, '>', false), -1);
    EXPECT_EQ(zevrad_send_announce(nullptr), -1);
}

TEST(ZevradHooks, LogRecordsReachTheLogStreamWithoutLockingTheLogger) {
    ControlStation st;
    ASSERT_TRUE(st.start());
    ControlClient c(st.port);
    const uint32_t id = control_sign_in(c, "zevra");
    ASSERT_GT(id, 0u);
    ASSERT_NE(
        c.request("{\"command\":\"subscribe\",\"client_id\":" + std::to_string(id) + ",\"stream\":\"log\"}")
            .find("subscribed"),
        std::string::npos);
    daemon_log_publish_set_server(st.cp->server);
    log_add_publish_sink(daemon_log_publish_cb);
    log_set_level(LOG_SINK_PUBLISH, LOG_INFO);
    log_sink_enable(LOG_SINK_PUBLISH, true);
    log_write(LOG_INFO, LOG_CAT_GENERAL, "hello from the record test");
    std::string ev;
    EXPECT_TRUE(receive_containing(c, "hello from the record test", &ev));
    EXPECT_NE(ev.find("\"stream\":\"log\""), std::string::npos) << ev;

    // One thread logs while holding the session lock, another logs at the same time: the publish
    // sink must never wait for the session lock under the logger's lock (that would deadlock).
    std::thread a([&] {
        for (int i = 0; i < 300; i++) {
            udp_server_lock(st.cp->server);
            log_write(LOG_INFO, LOG_CAT_GENERAL, "under the session lock %d", i);
            udp_server_unlock(st.cp->server);
        }
    });
    std::thread b([] {
        for (int i = 0; i < 300; i++) log_write(LOG_INFO, LOG_CAT_GENERAL, "beside it %d", i);
    });
    a.join();
    b.join();

    log_sink_enable(LOG_SINK_PUBLISH, false);
    log_clear_publish_sinks();
    daemon_log_publish_set_server(nullptr);
}

namespace {

// A record made in this process on a temporary database, without a run log.
struct InProcessRecord {
    TestTempDir tmp{"zevra-hooks"};  // removed after the record is destroyed
    std::string dir = tmp.path;
    zevrad_daemon *d = nullptr;
    zevrad_config config{};
    InProcessRecord() {
        std::snprintf(config.callsign, sizeof config.callsign, "N0CALL");
        std::snprintf(config.grid, sizeof config.grid, "AA00aa");
        std::snprintf(config.db_path, sizeof config.db_path, "%s/zevra.db", dir.c_str());
        config.udp_port = 0;
        config.no_log_file = true;
    }
    ~InProcessRecord() {
        zevrad_destroy(d);
        log_set_stdout_suppressed(true);
    }
};

}  // namespace

TEST(ZevradHooks, RadioAudioFollowsTheBackendAndTheSimulatedAir) {
    // Automatic is a sound card only once a device is chosen; until then the null backend.
    struct Case {
        const char *backend;
        bool hub_env;
        bool device_chosen;
        bool radio_audio;
    };
    const Case cases[] = {{"", false, false, false},    {"", false, true, true},      {"null", false, false, false},
                          {"alsa", false, false, true}, {"auto", false, false, false}, {"auto", false, true, true},
                          {"alsa", true, false, false}, {"", true, true, false}};
    for (const Case &k : cases) {
        if (k.hub_env) setenv("MULTI_LOOPBACK_ADDR", "127.0.0.1:9999", 1);
        env_settings_reload();
        InProcessRecord r;
        std::snprintf(r.config.audio_backend, sizeof r.config.audio_backend, "%s", k.backend);
        if (k.device_chosen) std::snprintf(r.config.playback_device, sizeof r.config.playback_device, "hw:9,0");
        r.config.audio_backend_given = k.backend[0] != '\0';
        r.d = zevrad_create(&r.config);
        log_set_stdout_suppressed(true);
        ASSERT_NE(r.d, nullptr);
        EXPECT_EQ(event_loop_radio_audio(zevrad_get_event_loop(r.d)), k.radio_audio)
            << k.backend << " " << k.hub_env << " " << k.device_chosen;
        unsetenv("MULTI_LOOPBACK_ADDR");
        env_settings_reload();
    }
}

// An empty hub address names no hub: a station with a chosen sound device stays on its radio,
// not on the simulated air.
TEST(ZevradHooks, AnEmptyHubAddressIsNotTheSimulatedAir) {
    setenv("MULTI_LOOPBACK_ADDR", "", 1);
    env_settings_reload();
    {
        InProcessRecord r;
        std::snprintf(r.config.playback_device, sizeof r.config.playback_device, "hw:9,0");
        r.d = zevrad_create(&r.config);
        log_set_stdout_suppressed(true);
        ASSERT_NE(r.d, nullptr);
        EXPECT_TRUE(event_loop_radio_audio(zevrad_get_event_loop(r.d)));
    }
    unsetenv("MULTI_LOOPBACK_ADDR");
    env_settings_reload();
}

// The FM air-time estimates have the FZevra modem's figures while a station record lives: made
// with the record, taken back when it is destroyed.
TEST(ZevradHooks, TheFmAirTimeEstimatesHaveTheModemsFiguresWhileTheRecordLives) {
    {
        InProcessRecord r;
        r.d = zevrad_create(&r.config);
        log_set_stdout_suppressed(true);
        ASSERT_NE(r.d, nullptr);
        const uint32_t control = fm_control_exchange_ms(60), bulk = fm_bulk_exchange_ms(60, 0);
        EXPECT_GT(control, 0u);
        EXPECT_GT(bulk, 0u);
        EXPECT_EQ(fm_send_on_control(60), control <= bulk);
        // A longer message takes longer on either road.
        EXPECT_GT(fm_control_exchange_ms(400), control);
        EXPECT_GT(fm_bulk_exchange_ms(4000, 0), bulk);
    }
    EXPECT_EQ(fm_control_exchange_ms(60), 0u);
}

TEST(ZevradHooks, ASecondRunOfARunningRecordDoesNothing) {
    InProcessRecord r;
    r.d = zevrad_create(&r.config);
    log_set_stdout_suppressed(true);
    ASSERT_NE(r.d, nullptr);
    std::thread runner([&] { zevrad_run(r.d); });
    for (int i = 0; i < 500 && !event_loop_is_running(zevrad_get_event_loop(r.d)); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(event_loop_is_running(zevrad_get_event_loop(r.d)));
    zevrad_run(r.d);  // returns at once
    EXPECT_STREQ(zevrad_stop_reason(r.d), "");
    EXPECT_GT(zevrad_start_time_ms(r.d), 0);
    zevrad_request_stop_async(r.d);
    runner.join();
}

TEST(ZevradHooks, TheLoopReachesClientsThroughTheRecordsControlServer) {
    InProcessRecord r;
    r.d = zevrad_create(&r.config);
    log_set_stdout_suppressed(true);
    ASSERT_NE(r.d, nullptr);
    event_loop *loop = zevrad_get_event_loop(r.d);
    std::thread runner([&] { zevrad_run(r.d); });
    for (int i = 0; i < 500 && !event_loop_is_running(loop); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(event_loop_is_running(loop));
    ControlClient c(udp_server_bound_port(zevrad_get_udp_server(r.d)));
    const uint32_t id = control_sign_in(c, "zevra");
    EXPECT_GT(id, 0u);
    for (const char *stream : {"inet_queries", "notifications"})
        EXPECT_NE(c.request("{\"command\":\"subscribe\",\"client_id\":" + std::to_string(id) +
                            ",\"stream\":\"" + stream + "\"}")
                      .find("subscribed"),
                  std::string::npos);
    EXPECT_TRUE(event_loop_publish(loop, "inet_queries", "{\"type\":\"loop_probe\"}"));
    EXPECT_TRUE(receive_containing(c, "loop_probe"));
    EXPECT_TRUE(event_loop_notify(loop, 2, "loop_notice_probe", "from the loop"));
    std::string ev;
    EXPECT_TRUE(receive_containing(c, "loop_notice_probe", &ev));
    EXPECT_NE(ev.find("from the loop"), std::string::npos) << ev;
    zevrad_request_stop_async(r.d);
    runner.join();
}

TEST(ZevradHooks, ControlServerStartSaysWhyItDoesNotListen) {
    ControlStation st;
    ASSERT_TRUE(st.start());
    control_start why = CONTROL_START_LISTENING;
    EXPECT_FALSE(control_plane_start(nullptr, &why));
    EXPECT_EQ(why, CONTROL_START_NO_THREAD);
    EXPECT_FALSE(control_plane_start(st.cp, &why));  // already running
    EXPECT_EQ(why, CONTROL_START_NO_THREAD);

    // A second plane on the taken port: its thread starts, cannot bind and ends; the cause is logged.
    control_plane_config cfg;
    cfg.port = st.port;
    control_plane *taken = control_plane_new(&cfg);
    ASSERT_NE(taken, nullptr);
    ASSERT_TRUE(control_plane_open_server(taken));
    const size_t from = log_mark();
    EXPECT_FALSE(control_plane_start(taken, &why));
    EXPECT_EQ(why, CONTROL_START_BIND_FAILED);
    EXPECT_TRUE(logged_since(
        from, "udp_server_not_listening why=bind_failed port=" + std::to_string(st.port) + " waited_ms=0"));
    control_plane_destroy(taken);  // joins the ended thread
}
